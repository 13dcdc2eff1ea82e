#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Time as the rest of the system sees it. Every timing rule (waits, delays,
// debounces, watchdogs, file ages) reads time through a Clock so that tests can
// drive it by hand.
class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic milliseconds since an arbitrary origin.
    virtual std::uint64_t NowMs() const = 0;
    // Wall-clock time, for time stamps and file ages.
    virtual std::chrono::system_clock::time_point WallNow() const = 0;
    // Blocks the caller for about `ms` milliseconds of this clock's time.
    virtual void SleepMs(std::uint32_t ms) = 0;
};

// The process clock: the steady clock and the system's wall clock.
Clock& SystemClock();

}  // namespace platform
