#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

// A fixed group of auto-reset events that one thread can wait on together.
// A set event stays set until a wait reports it; a wait that finds several set
// reports the lowest index first and leaves the others set, so a stop event
// placed at index 0 always wins over data.
//
// The events are the bits of one futex word. A hand-off between the service's
// threads happens every frame, so setting costs one atomic operation and a wake
// call only while somebody sleeps, and a woken waiter takes its event without
// a lock.
class AutoResetEvents {
public:
    static constexpr std::size_t kMaxEvents = 32;

    // Throws std::invalid_argument for no events or more than kMaxEvents.
    explicit AutoResetEvents(std::size_t count);
    AutoResetEvents(const AutoResetEvents&) = delete;
    AutoResetEvents& operator=(const AutoResetEvents&) = delete;

    // Both throw std::out_of_range for an index outside the group.
    void Set(std::size_t index);
    void Reset(std::size_t index);

    // Waits until one event is set and returns its index, clearing it.
    std::size_t WaitAny();
    // As WaitAny, but gives up after `timeoutMs` of real time with nothing.
    std::optional<std::size_t> WaitAnyFor(std::uint32_t timeoutMs);

private:
    std::uint32_t Bit(std::size_t index) const;
    std::optional<std::size_t> TakeLowestSet();
    // Sleeps while no event is set, at most `timeoutNs` when it is not negative.
    void Sleep(std::int64_t timeoutNs);

    const std::size_t count_;
    std::atomic<std::uint32_t> set_{0};
    std::atomic<std::uint32_t> sleepers_{0};
};

}  // namespace platform
