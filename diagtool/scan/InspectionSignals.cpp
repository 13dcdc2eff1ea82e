/*
 * Implements the shared flags: each setter changes a flag under the lock and then wakes every
 * waiter. Wait reads the flags under the same lock and looks again every 5 ms, so its time-outs
 * follow the injected clock.
 */
#include "diagtool/scan/InspectionSignals.h"

#include <chrono>

namespace scopewell {

void InspectionSignals::RaiseCancel() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        cancel_ = true;
    }
    changed_.notify_all();
}

void InspectionSignals::ClearCancel() {
    std::lock_guard<std::mutex> guard(lock_);
    cancel_ = false;
    // Signals that were set but not yet taken are dropped along with the cancel.
    started_ = false;
    done_ = false;
}

void InspectionSignals::Set(bool& signal) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        signal = true;
    }
    changed_.notify_all();
}

InspectionSignals::Woken InspectionSignals::Wait(bool& signal, std::uint64_t timeoutMs) {
    const std::uint64_t start = clock_.NowMs();
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        // A cancel wins over a pending signal, and a taken signal is reset, so the next wait needs
        // a new Set.
        if (cancel_) return Woken::Cancel;
        if (signal) {
            signal = false;
            return Woken::Signal;
        }
        if (timeoutMs != UINT64_MAX && clock_.NowMs() - start >= timeoutMs) return Woken::Timeout;
        // Measured on the clock; real time only paces the look.
        changed_.wait_for(guard, std::chrono::milliseconds(5));
    }
}

}  // namespace scopewell
