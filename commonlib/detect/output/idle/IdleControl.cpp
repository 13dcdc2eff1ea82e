/*
 * Runs a thread that, once per scan interval, measures how long no blobs have been seen and moves
 * the target to the deepest idle level whose threshold that time has passed. The frame thread
 * calls OnBlobsFound to wake the target and restart the idle time, and wakeLock_ keeps a look and
 * a wake from interleaving. Start sets up the loop, Begin resets it, and Stop ends it.
 */
#include "commonlib/detect/output/idle/IdleControl.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <system_error>

#include "commonlib/log/ErrorLog.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {

void IdleControl::Start(const ParserSettings::IdleState& settings) {
    ignoreSetting_.store(settings.ignore_idle_frame_count);
    // A running thread may be reading the settings it started with.
    if (thread_.joinable()) {
        return;
    }
    // Copied even when no thread starts, so Begin and Look driven by hand still see these levels.
    settings_ = settings;
    if (!settings.use || settings.levels.empty()) {
        return;
    }
    stop_.Reset(0);
    try {
        thread_ = std::thread([this] {
            platform::NameCurrentThread("idle-control");
            Run();
        });
    } catch (const std::system_error& error) {
        GetErrorLog().LogError("create idle thread fail:%d\n", error.code().value());
    }
}

void IdleControl::Stop() {
    if (thread_.joinable()) {
        stop_.Set(0);
        thread_.join();
    }
}

void IdleControl::Begin() {
    idleClock_.store(static_cast<std::int64_t>(clock_.NowMs()));
    currentLevel_.store(0);
    levels_ = settings_.levels;
}

void IdleControl::Look() {
    if (levels_.empty()) {
        return;
    }
    // Held from reading the clock to the device calls, so that a wake on the
    // frame thread cannot be overwritten by a level decided before it.
    std::lock_guard<std::mutex> guard(wakeLock_);
    const std::int64_t elapsed = static_cast<std::int64_t>(clock_.NowMs()) - idleClock_.load();
    if (elapsed < levels_.begin()->first) {
        return;
    }
    // Every look past the first threshold rearms the count of frames to ignore, even when the
    // level is unchanged.
    ignoreFrames_.store(ignoreSetting_.load());
    auto above = levels_.upper_bound(static_cast<std::int32_t>(std::min<std::int64_t>(elapsed, INT32_MAX)));
    // elapsed is at least the first key, so upper_bound never returns begin: with keys 30000 and
    // 120000, an elapsed 30500 lands on the 30000 entry.
    const std::int32_t value = std::prev(above)->second;
    if (currentLevel_.load() == value) {
        return;
    }
    target_.SetIdle(true);
    target_.SetSkipDownWait(true);
    target_.SetIdleInterval(value);
    currentLevel_.store(value);
}

void IdleControl::OnBlobsFound() {
    std::lock_guard<std::mutex> guard(wakeLock_);
    idleClock_.store(static_cast<std::int64_t>(clock_.NowMs()));
    if (ignoreFrames_.load() > 0) {
        ignoreFrames_.fetch_sub(1);
    }
    currentLevel_.store(0);
    target_.SetIdle(false);
    target_.SetSkipDownWait(false);
}

void IdleControl::Run() {
    // A non-positive interval becomes 1, so the unsigned wait never gets zero or a wrapped
    // negative value.
    const std::int32_t scanInterval = settings_.scan_interval > 0 ? settings_.scan_interval : 1;
    Begin();
    if (levels_.empty()) {
        return;
    }
    while (!stop_.WaitAnyFor(static_cast<std::uint32_t>(scanInterval))) {
        Look();
    }
}

}  // namespace KX_MT_Service
