#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "commonlib/detect/output/dispatch/FrameSender.h"
#include "commonlib/detect/output/smooth/PointSmoother.h"
#include "platform/clock/Clock.h"
#include "platform/sync/AutoResetEvents.h"

namespace KX_MT_Service {

// One queued point; type 4 records carry the frame time.
struct DispatchTouchPoint {
    std::int32_t id = -1;
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    std::int32_t type = -1;
    float dx = 0;
    float dy = 0;
    // Kept whole: a float x loses milliseconds once the clock passes 2^24.
    std::uint32_t frameTime = 0;
    // On a frame begin: the transforms changed since the frame before.
    bool restart = false;
};

using DispatchFrameList = std::vector<DispatchTouchPoint>;

// Sends a screen's frames from a thread of its own at a fixed period: frames
// queued by the frame thread pass through a smoother of its own, and the moves
// of the last frame are repeated a set number of times.
class OutputDispatcher {
public:
    OutputDispatcher(FrameSender& sender, platform::Clock& clock);
    ~OutputDispatcher();
    OutputDispatcher(const OutputDispatcher&) = delete;
    OutputDispatcher& operator=(const OutputDispatcher&) = delete;

    void Configure(std::int32_t periodMs, std::int32_t repeatCount);
    // Configures and starts the thread; a running one only takes the new
    // period and count.
    void Start(std::int32_t periodMs, std::int32_t repeatCount);
    // Signals the thread and joins it once it has sent every queued frame.
    void Stop();
    bool Running() const { return thread_.joinable(); }

    // Frame thread: builds the current frame; a type 5 record closes it into
    // the queue.
    void Append(const DispatchTouchPoint& point);
    std::size_t QueuedFrames() const;

    // One turn of the thread after its wait: repeat the kept frame, or send
    // the oldest queued frame. False when there was nothing to send.
    bool Turn();
    void DispatchFrame(const DispatchFrameList& frame, DispatchFrameList* keep);
    // Sends every frame still queued, oldest first.
    void Drain();

    PointSmoother& Smoother() { return smoother_; }

private:
    void Run();
    bool TakeOldest(DispatchFrameList& frame);

    FrameSender& sender_;
    platform::Clock& clock_;
    PointSmoother smoother_;
    std::atomic<std::int32_t> period_{0};
    std::atomic<std::int32_t> repeatCount_{0};
    std::int32_t repeat_ = 0;
    DispatchFrameList kept_;
    DispatchFrameList current_;
    mutable std::mutex queueLock_;
    std::deque<DispatchFrameList> queue_;
    platform::AutoResetEvents stop_{1};
    std::thread thread_;
};

}  // namespace KX_MT_Service
