#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum class DeviceEventKind { Arrival, Removal };

struct DeviceEvent {
    DeviceEventKind kind = DeviceEventKind::Arrival;
    std::u16string interfaceClass;  // "{...}", lower case
    std::u16string path;
};

using DeviceEventHandler = std::function<void(const DeviceEvent&)>;

class DeviceEventHub;

// Keeps a handler registered while it lives. Destroying it waits for a call of
// the handler in progress on another thread; from inside the handler itself it
// just unregisters.
class DeviceEventSubscription {
public:
    DeviceEventSubscription() = default;
    DeviceEventSubscription(DeviceEventSubscription&& other) noexcept;
    DeviceEventSubscription& operator=(DeviceEventSubscription&& other) noexcept;
    DeviceEventSubscription(const DeviceEventSubscription&) = delete;
    DeviceEventSubscription& operator=(const DeviceEventSubscription&) = delete;
    ~DeviceEventSubscription();

    void Reset();
    bool Active() const { return id_ != 0; }

private:
    friend class DeviceEventHub;
    struct State;
    DeviceEventSubscription(std::weak_ptr<State> state, std::uint64_t id);

    std::weak_ptr<State> state_;
    std::uint64_t id_ = 0;
};

// The handler list behind HidSystem::Subscribe, for every implementation.
class DeviceEventHub {
public:
    DeviceEventHub();

    DeviceEventSubscription Subscribe(DeviceEventHandler handler);
    // Calls every registered handler in registration order on this thread.
    void Publish(const DeviceEvent& event);
    std::size_t HandlerCount() const;

private:
    std::shared_ptr<DeviceEventSubscription::State> state_;
};

}  // namespace platform
