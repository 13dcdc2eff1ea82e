/*
 * Declares the real-time Clock that SystemClock() returns, reading the standard steady and system
 * clocks.
 */
#pragma once

#include "platform/clock/Clock.h"

namespace platform {

class SteadyClock final : public Clock {
public:
    std::uint64_t NowMs() const override;
    std::chrono::system_clock::time_point WallNow() const override;
    void SleepMs(std::uint32_t ms) override;
};

}  // namespace platform
