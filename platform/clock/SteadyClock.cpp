/*
 * Backs SystemClock() with real time: steady_clock truncated to whole milliseconds, system_clock
 * for wall time, and real thread sleeps.
 */
#include "platform/clock/SteadyClock.h"

#include <thread>

namespace platform {

std::uint64_t SteadyClock::NowMs() const {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::chrono::system_clock::time_point SteadyClock::WallNow() const {
    return std::chrono::system_clock::now();
}

void SteadyClock::SleepMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A function-local static, so the one process clock is built on first use, thread-safely.
Clock& SystemClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace platform
