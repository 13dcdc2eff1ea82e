/*
 * Keeps the event group as bits of one atomic word that doubles as a futex. Set ORs in a bit and
 * makes the wake call only while a waiter is counted in sleepers_. A wait takes the lowest set bit
 * with a compare-exchange, else sleeps on the word until a wake, a change or the time limit. Sleep
 * counts itself before reading the word, so a Set that lands in between still finds it counted.
 */
#include "platform/sync/AutoResetEvents.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <climits>
#include <ctime>
#include <stdexcept>

namespace platform {

namespace {

// The futex call works on a plain 32-bit word, so the atomic must have exactly that size and need
// no hidden lock for its address to stand for the word.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

std::uint32_t* FutexWord(std::atomic<std::uint32_t>& word) {
    return reinterpret_cast<std::uint32_t*>(&word);
}

}  // namespace

AutoResetEvents::AutoResetEvents(std::size_t count) : count_(count) {
    if (count == 0 || count > kMaxEvents) {
        throw std::invalid_argument("an event group holds 1 to 32 events");
    }
}

// Set and Reset both pass through here, so a bad index throws before the word changes; index 3
// gives 0b1000.
std::uint32_t AutoResetEvents::Bit(std::size_t index) const {
    if (index >= count_) {
        throw std::out_of_range("no such event in the group");
    }
    return std::uint32_t{1} << index;
}

void AutoResetEvents::Set(std::size_t index) {
    set_.fetch_or(Bit(index));
    // Both sides use sequentially consistent order: either this sees the
    // sleeper counted, or the sleeper sees the bit before it sleeps (and the
    // kernel compares the word again before putting it to sleep).
    if (sleepers_.load() != 0) {
        // INT_MAX wakes every sleeper; each retries TakeLowestSet, and those that find nothing go
        // back to sleep.
        syscall(SYS_futex, FutexWord(set_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
}

void AutoResetEvents::Reset(std::size_t index) {
    // No wake is needed, since clearing a bit gives no waiter anything to take.
    set_.fetch_and(~Bit(index));
}

std::optional<std::size_t> AutoResetEvents::TakeLowestSet() {
    std::uint32_t seen = set_.load();
    while (seen != 0) {
        // ~seen + 1 is the two's complement negation, and ANDing keeps only the lowest 1 bit: seen
        // 0b0110 gives 0b0010, index 1.
        const std::uint32_t lowest = seen & (~seen + 1);
        // On failure, including a spurious one, seen is reloaded with the current word and the
        // loop retries.
        if (set_.compare_exchange_weak(seen, seen & ~lowest)) {
            return static_cast<std::size_t>(std::countr_zero(lowest));
        }
    }
    return std::nullopt;
}

void AutoResetEvents::Sleep(std::int64_t timeoutNs) {
    // Counted before the load, so a Set after the load sees a sleeper and makes the wake call.
    sleepers_.fetch_add(1);
    const std::uint32_t seen = set_.load();
    // The kernel sleeps only while the word still equals seen, so a Set between the load and the
    // call makes it return at once.
    if (seen == 0) {
        // E.g. 1'500'000'000 ns becomes 1 s and 500'000'000 ns.
        timespec timeout{static_cast<std::time_t>(timeoutNs / 1'000'000'000),
                         static_cast<long>(timeoutNs % 1'000'000'000)};
        // Returns early on a wake, a signal, or a word that changed meanwhile.
        syscall(SYS_futex, FutexWord(set_), FUTEX_WAIT_PRIVATE, seen, timeoutNs < 0 ? nullptr : &timeout,
                nullptr, 0);
    }
    sleepers_.fetch_sub(1);
}

std::size_t AutoResetEvents::WaitAny() {
    for (;;) {
        if (const std::optional<std::size_t> taken = TakeLowestSet()) return *taken;
        // Waking does not mean the event is ours; another waiter may have taken it first, hence
        // the loop.
        Sleep(-1);
    }
}

std::optional<std::size_t> AutoResetEvents::WaitAnyFor(std::uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so early wakes do not restart the full timeout.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (const std::optional<std::size_t> taken = TakeLowestSet()) return taken;
        // With timeoutMs 0 this is at most 0 after one TakeLowestSet, so the call is a single
        // check.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        Sleep(left);
    }
}

}  // namespace platform
