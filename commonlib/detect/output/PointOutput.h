#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "commonlib/detect/output/OutputTransform.h"
#include "commonlib/detect/output/dispatch/DispatchObject.h"
#include "commonlib/detect/output/dispatch/FrameSender.h"
#include "commonlib/detect/output/dispatch/OutputDispatcher.h"
#include "commonlib/detect/output/filter/AntiJitterFilter.h"
#include "commonlib/detect/output/filter/WidthHeightAverager.h"
#include "commonlib/detect/output/smooth/PointSmoother.h"
#include "commonlib/detect/output/strategy/ApplicationStrategy.h"
#include "commonlib/point/TouchPointData.h"
#include "platform/clock/Clock.h"

namespace KX_MT_Service {

// The LED area and bezel of a screen in image pixels.
struct OutputArea {
    std::int32_t ledAreaLeft = 0;
    std::int32_t ledAreaTop = 0;
    std::int32_t ledAreaWidth = 800;
    std::int32_t ledAreaHeight = 450;
    std::int32_t bezelLeft = 0;
    std::int32_t bezelTop = 0;
    std::int32_t bezelWidthSum = 0;
    std::int32_t bezelHeightSum = 0;
};

// Turns a screen's tracked touches into the TouchPointData records its owner
// receives: normalised to 0..32768, reversed, oriented, calibrated, smoothed
// or sent at once, and framed by a frame begin and a frame end. The frame's
// thread sends them, or queues them for the dispatcher's thread, and sets the
// output up at each property while that thread may be sending; no other thread
// sends through it.
class PointOutput final : public FrameSender {
public:
    explicit PointOutput(platform::Clock& clock = platform::SystemClock());
    ~PointOutput() override;
    PointOutput(const PointOutput&) = delete;
    PointOutput& operator=(const PointOutput&) = delete;

    // Set-up. An area without room inside its bezel is refused with a log line.
    bool SetArea(const OutputArea& area);
    void SetSmooth(bool smooth) { smooth_ = smooth; }
    void SetInterpolateCount(std::int32_t count) { dispatch_.SetInterpolateCount(count); }
    // Starts the dispatcher thread, or gives a running one the new period.
    void StartDispatcher(std::int32_t periodMs, std::int32_t repeatCount);
    void StopDispatcher();
    bool DispatcherRunning() const { return dispatching_.load(); }

    // `frameSent`, when given, runs once every record of a frame has gone to
    // `callback` (interpolated frames included), so that the owner can pass the
    // whole frame on at once.
    void SetOwner(TouchPointCallback callback, void* user, FrameSentCallback frameSent = {});
    void SetDigitizer(std::shared_ptr<IDigitizerDevice> digitizer);
    std::shared_ptr<IDigitizerDevice> Digitizer() const;

    // Frame path: the frame's millisecond time and the last frame interval in
    // units of 100 ms, taken at each frame.
    void SetFrameTime(std::uint32_t ms) { frameTime_.store(ms); }
    void SetFrameInterval(float interval) { frameInterval_.store(interval); }

    // A tracked touch in image pixels; kind 0 down, 1 move, 2 up.
    void OnTouchEvent(std::int32_t id, std::int32_t kind, float x, float y, float w, float h, float dx, float dy);
    // The frame path's frame end: closes a frame that has begun.
    void EndFrame();
    bool FrameBegun() const { return frameBegun_.load(); }

    // The output callback's two forms; the values are normalised.
    void OutputTouch(std::int32_t id, std::int32_t kind, float x, float y, float w, float h, float dx, float dy);
    void QueueTouchForDispatcher(std::int32_t id, std::int32_t kind, float x, float y, float w, float h, float dx,
                                 float dy);

    void SendFrameBegin(std::uint32_t time) override;
    void SendTouchPoint(float x, float y, float w, float h, std::int32_t type, std::int32_t id) override;
    void SendSmoothedFrame(const SmoothedFrame& points) override;
    std::int32_t FrameCounter() const override { return static_cast<std::int32_t>(frameCounter_.load()); }
    void ForgetSentPoints() override { dispatch_.ForgetLastPoints(); }

    OutputTransform& Transform() { return transform_; }
    PointSmoother& Smoother() { return smoother_; }
    WidthHeightAverager& Averager() { return averager_; }
    AntiJitterFilter& AntiJitter() { return antiJitter_; }
    ApplicationStrategy& Strategy() { return strategy_; }
    OutputDispatcher& Dispatcher() { return dispatcher_; }

private:
    struct Owner {
        TouchPointCallback callback;
        void* user = nullptr;
        FrameSentCallback frameSent;
    };
    std::shared_ptr<const Owner> CurrentOwner() const;
    bool TransformChanged();
    // A frame end with `announce` tells the owner that the frame is sent.
    void Send(const TouchPointData& record, bool announce);
    void SendPoint(float x, float y, float w, float h, std::int32_t type, std::int32_t id, bool announce);
    void SendFrame(const SmoothedFrame& points, bool announce);

    OutputTransform transform_;
    OutputArea area_;
    bool smooth_ = false;
    PointSmoother smoother_;
    WidthHeightAverager averager_;
    AntiJitterFilter antiJitter_;
    ApplicationStrategy strategy_;
    DispatchObject dispatch_;

    mutable std::mutex ownerLock_;
    std::shared_ptr<const Owner> owner_;
    std::shared_ptr<IDigitizerDevice> digitizer_;

    std::atomic<std::uint32_t> frameCounter_{0};
    std::atomic<bool> frameBegun_{false};
    std::atomic<std::uint32_t> frameTime_{0};
    std::atomic<float> frameInterval_{0};
    std::atomic<bool> dispatching_{false};
    // The transforms' generation the points of the frame thread were made in.
    std::uint32_t pointsGeneration_ = 0;
    // Last member: stopped and joined before anything it sends through goes.
    OutputDispatcher dispatcher_;
};

}  // namespace KX_MT_Service
