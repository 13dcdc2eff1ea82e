/*
 * Keeps a list of event handlers in a State that the hub holds by shared_ptr and each subscription
 * holds by weak_ptr, so a subscription can outlive its hub. Publish takes a snapshot of the ids
 * under `lock` and then calls each handler that is still registered, while holding the recursive
 * `dispatch` mutex for the whole round. Reset takes `dispatch` before erasing, so from another
 * thread it waits for a round in progress, while from inside a handler on the same thread it goes
 * straight through. A handler subscribed during a round is not in that round's snapshot, so it is
 * first called in the next round.
 */
#include "platform/hid/DeviceEventHub.h"

#include <algorithm>
#include <utility>

namespace platform {

struct DeviceEventSubscription::State {
    // Held while handlers run, so that unregistering waits for a call in
    // progress; recursive so that a handler may unregister itself.
    std::recursive_mutex dispatch;
    // Guards nextId and handlers only, and is never held while a handler runs, so a handler may
    // subscribe or unsubscribe without deadlock.
    std::mutex lock;
    // Ids start at 1 because id 0 marks an inactive subscription.
    std::uint64_t nextId = 1;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<DeviceEventHandler>>> handlers;

    std::shared_ptr<DeviceEventHandler> Find(std::uint64_t id) {
        std::lock_guard guard(lock);
        auto it = std::find_if(handlers.begin(), handlers.end(), [id](const auto& h) { return h.first == id; });
        // The returned shared_ptr keeps the handler alive even if it is erased during its own
        // call.
        return it == handlers.end() ? nullptr : it->second;
    }
};

DeviceEventSubscription::DeviceEventSubscription(std::weak_ptr<State> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

DeviceEventSubscription::DeviceEventSubscription(DeviceEventSubscription&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

DeviceEventSubscription& DeviceEventSubscription::operator=(DeviceEventSubscription&& other) noexcept {
    if (this != &other) {
        Reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

DeviceEventSubscription::~DeviceEventSubscription() { Reset(); }

void DeviceEventSubscription::Reset() {
    // Clearing the id first makes a second Reset, or the destructor after a Reset, do nothing.
    const std::uint64_t id = std::exchange(id_, 0);
    auto state = state_.lock();
    state_.reset();
    // An expired State means the hub is gone, so there is no list left to erase from.
    if (id == 0 || !state) return;
    std::lock_guard dispatch(state->dispatch);
    std::lock_guard guard(state->lock);
    std::erase_if(state->handlers, [id](const auto& h) { return h.first == id; });
}

DeviceEventHub::DeviceEventHub() : state_(std::make_shared<DeviceEventSubscription::State>()) {}

DeviceEventSubscription DeviceEventHub::Subscribe(DeviceEventHandler handler) {
    // An empty handler gets an inactive subscription and is never stored.
    if (!handler) return {};
    std::lock_guard guard(state_->lock);
    const std::uint64_t id = state_->nextId++;
    state_->handlers.emplace_back(id, std::make_shared<DeviceEventHandler>(std::move(handler)));
    return DeviceEventSubscription(state_, id);
}

void DeviceEventHub::Publish(const DeviceEvent& event) {
    std::lock_guard dispatch(state_->dispatch);
    std::vector<std::uint64_t> ids;
    {
        std::lock_guard guard(state_->lock);
        for (const auto& h : state_->handlers) ids.push_back(h.first);
    }
    // A handler removed by an earlier one in this round is not called.
    for (std::uint64_t id : ids) {
        // The lookup is repeated for each id, so removals made by earlier handlers in this round
        // take effect at once.
        if (auto handler = state_->Find(id)) (*handler)(event);
    }
}

std::size_t DeviceEventHub::HandlerCount() const {
    std::lock_guard guard(state_->lock);
    return state_->handlers.size();
}

}  // namespace platform
