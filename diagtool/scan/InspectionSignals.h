#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/clock/Clock.h"

namespace scopewell {

// How the inspection thread, the device threads and the UI meet: the cancel
// flag (stays raised until cleared) and the sample-started and sample-done
// signals (each taken by the wait that sees it). Waits are measured on the
// clock, so tests drive their time-outs by hand.
class InspectionSignals {
public:
    enum class Woken { Cancel, Signal, Timeout };

    explicit InspectionSignals(platform::Clock& clock) : clock_(clock) {}

    void RaiseCancel();
    void ClearCancel();
    bool Cancelled() const { return cancel_; }
    void SetSampleStarted() { Set(started_); }
    void SetSampleDone() { Set(done_); }

    // Waits for cancel or the sample start, up to `timeoutMs`.
    Woken WaitSampleStarted(std::uint64_t timeoutMs) { return Wait(started_, timeoutMs); }
    // Waits for cancel or the end of sampling, without limit.
    Woken WaitSampleDone() { return Wait(done_, UINT64_MAX); }
    // Sleeps `ms` on the clock unless a cancel comes first; true when cancelled.
    bool SleepUnlessCancelled(std::uint64_t ms) { return Wait(never_, ms) == Woken::Cancel; }

private:
    void Set(bool& signal);
    Woken Wait(bool& signal, std::uint64_t timeoutMs);

    platform::Clock& clock_;
    std::atomic<bool> cancel_{false};
    std::mutex lock_;
    std::condition_variable changed_;
    bool started_ = false;
    bool done_ = false;
    bool never_ = false;
};

}  // namespace scopewell
