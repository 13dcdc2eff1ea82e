#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock/Clock.h"

namespace platform {

// A clock that moves only when a test advances it. SleepMs blocks until another
// thread has advanced the clock far enough, or, with auto-advance on, moves the
// clock itself, so single-threaded loops that sleep run instantly.
class FakeClock final : public Clock {
public:
    explicit FakeClock(std::chrono::system_clock::time_point wallStart = {},
                       std::uint64_t monotonicStartMs = 1000);

    std::uint64_t NowMs() const override;
    std::chrono::system_clock::time_point WallNow() const override;
    void SleepMs(std::uint32_t ms) override;

    void AdvanceMs(std::uint64_t ms);
    void SetWallTime(std::chrono::system_clock::time_point wall);
    void SetAutoAdvance(bool on);
    // Number of SleepMs calls currently blocked; lets a test wait until a worker sleeps.
    int Sleepers() const;

private:
    mutable std::mutex lock_;
    std::condition_variable moved_;
    std::uint64_t nowMs_;
    std::chrono::system_clock::time_point wall_;
    bool autoAdvance_ = false;
    int sleepers_ = 0;
};

}  // namespace platform
