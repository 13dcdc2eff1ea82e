/*
 * Implements a test clock whose monotonic and wall times move together only through AdvanceMs or,
 * with auto-advance on, through SleepMs itself. All state sits under one mutex, and the condition
 * variable moved_ wakes blocked sleepers whenever monotonic time moves.
 */
#include "platform/clock/FakeClock.h"

namespace platform {

FakeClock::FakeClock(std::chrono::system_clock::time_point wallStart, std::uint64_t monotonicStartMs)
    : nowMs_(monotonicStartMs), wall_(wallStart) {}

std::uint64_t FakeClock::NowMs() const {
    std::lock_guard<std::mutex> guard(lock_);
    return nowMs_;
}

std::chrono::system_clock::time_point FakeClock::WallNow() const {
    std::lock_guard<std::mutex> guard(lock_);
    return wall_;
}

void FakeClock::SleepMs(std::uint32_t ms) {
    std::unique_lock<std::mutex> guard(lock_);
    // The target is fixed on entry, so a 50 ms sleep begun at the default start of 1000 returns
    // once NowMs reaches 1050, even if AdvanceMs gets there in several steps.
    const std::uint64_t until = nowMs_ + ms;
    if (autoAdvance_) {
        wall_ += std::chrono::milliseconds(until - nowMs_);
        nowMs_ = until;
        moved_.notify_all();
        return;
    }
    // The sleeper is counted before it blocks, so Sleepers() reports it for the whole wait.
    ++sleepers_;
    moved_.notify_all();
    moved_.wait(guard, [&] { return nowMs_ >= until; });
    --sleepers_;
}

void FakeClock::AdvanceMs(std::uint64_t ms) {
    std::lock_guard<std::mutex> guard(lock_);
    nowMs_ += ms;
    wall_ += std::chrono::milliseconds(ms);
    moved_.notify_all();
}

// Only wall time moves; sleepers wait on monotonic time alone, so no one needs waking.
void FakeClock::SetWallTime(std::chrono::system_clock::time_point wall) {
    std::lock_guard<std::mutex> guard(lock_);
    wall_ = wall;
}

void FakeClock::SetAutoAdvance(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    autoAdvance_ = on;
}

int FakeClock::Sleepers() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sleepers_;
}

}  // namespace platform
