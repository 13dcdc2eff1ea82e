#pragma once

#include <cstdint>

namespace KX_MT_Service {

// Paces the output dispatcher at one turn per period: a turn's work is charged
// to the budget, and an overrun is carried into the next period, whose turn
// then starts without waiting.
class DispatchPacer {
public:
    void SetPeriod(std::int32_t periodMs) { period_ = periodMs; }

    // Before a turn: how long to wait first (0: no wait).
    std::int64_t Wait() {
        if (budget_ > 0) {
            const std::int64_t wait = budget_;
            budget_ = period_;
            return wait;
        }
        budget_ += period_;
        return 0;
    }
    // After a turn that took `workMs`.
    void Charge(std::int64_t workMs) { budget_ -= workMs; }

private:
    std::int32_t period_ = 0;
    std::int64_t budget_ = 0;
};

}  // namespace KX_MT_Service
