#include "platform/sync/AutoResetEvents.h"

#include <chrono>

namespace platform {

AutoResetEvents::AutoResetEvents(std::size_t count) : set_(count, false) {}

void AutoResetEvents::Set(std::size_t index) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        set_.at(index) = true;
    }
    // One thread waits on the group.
    changed_.notify_one();
}

void AutoResetEvents::Reset(std::size_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    set_.at(index) = false;
}

std::optional<std::size_t> AutoResetEvents::TakeLowestSet() {
    for (std::size_t i = 0; i < set_.size(); ++i) {
        if (set_[i]) {
            set_[i] = false;
            return i;
        }
    }
    return std::nullopt;
}

std::size_t AutoResetEvents::WaitAny() {
    std::unique_lock<std::mutex> guard(lock_);
    std::optional<std::size_t> taken;
    changed_.wait(guard, [&] { return (taken = TakeLowestSet()).has_value(); });
    return *taken;
}

std::optional<std::size_t> AutoResetEvents::WaitAnyFor(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    std::optional<std::size_t> taken;
    changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                      [&] { return (taken = TakeLowestSet()).has_value(); });
    return taken;
}

}  // namespace platform
