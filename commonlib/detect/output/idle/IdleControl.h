#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "commonlib/detect/settings/ParserSettings.h"
#include "platform/clock/Clock.h"
#include "platform/sync/AutoResetEvents.h"

namespace KX_MT_Service {

// What idle control drives: the device's scan rate and the tracker's
// skip-down-wait flag.
class IdleTarget {
public:
    virtual ~IdleTarget() = default;
    virtual void SetIdle(bool idle) = 0;
    virtual void SetIdleInterval(std::int32_t ms) = 0;
    virtual void SetSkipDownWait(bool skip) = 0;
};

// Slows a screen's frame rate level by level while no blobs are seen, from a
// thread of its own; the frame path ends idle at the first frame with blobs.
class IdleControl {
public:
    IdleControl(IdleTarget& target, platform::Clock& clock) : target_(target), clock_(clock) {}
    ~IdleControl() { Stop(); }
    IdleControl(const IdleControl&) = delete;
    IdleControl& operator=(const IdleControl&) = delete;

    // Takes the settings; starts the thread when `use` is set and none runs.
    // A running thread keeps the scan interval and levels it started with.
    void Start(const ParserSettings::IdleState& settings);
    // Signals the thread and joins it. The owner calls this before the device
    // and the tracker go away.
    void Stop();
    bool Running() const { return thread_.joinable(); }

    // One look of the thread, after `Begin`. Public so that tests can drive it
    // with a fake clock.
    void Begin();
    void Look();

    // Frame side. False while frames after idle are still to be ignored.
    bool FrameIsTracked() const { return ignoreFrames_.load() <= 0; }
    // A frame in which blobs were found.
    void OnBlobsFound();

    std::int32_t CurrentLevel() const { return currentLevel_.load(); }

private:
    void Run();

    IdleTarget& target_;
    platform::Clock& clock_;
    ParserSettings::IdleState settings_;
    std::map<std::int32_t, std::int32_t> levels_;
    std::mutex wakeLock_;
    std::atomic<std::int64_t> idleClock_{0};
    std::atomic<std::int32_t> currentLevel_{0};
    std::atomic<std::int32_t> ignoreFrames_{0};
    std::atomic<std::int32_t> ignoreSetting_{0};
    platform::AutoResetEvents stop_{1};
    std::thread thread_;
};

}  // namespace KX_MT_Service
