#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// A fixed group of auto-reset events that one thread can wait on together.
// A set event stays set until a wait reports it; a wait that finds several set
// reports the lowest index first and leaves the others set, so a stop event
// placed at index 0 always wins over data.
class AutoResetEvents {
public:
    explicit AutoResetEvents(std::size_t count);
    AutoResetEvents(const AutoResetEvents&) = delete;
    AutoResetEvents& operator=(const AutoResetEvents&) = delete;

    void Set(std::size_t index);
    void Reset(std::size_t index);

    // Waits until one event is set and returns its index, clearing it.
    std::size_t WaitAny();
    // As WaitAny, but gives up after `timeoutMs` of real time with nothing.
    std::optional<std::size_t> WaitAnyFor(std::uint32_t timeoutMs);

private:
    std::optional<std::size_t> TakeLowestSet();

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<bool> set_;
};

}  // namespace platform
