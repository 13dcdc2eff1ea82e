/*
 * Keeps the bus's listener list and its name-to-id table, each under its own mutex. Send copies
 * the list of shared entries under the lock and delivers with no lock held, so an entry removed
 * meanwhile stays alive through that copy. Deliver counts each running call, by thread, inside the
 * entry. RemoveListener unlinks the entry, marks it removed and waits until only its own thread's
 * calls remain. Ids come from a counter that only grows, and a name is dropped once its uses fall
 * to zero.
 */
#include "panel/bus/MessageDispatcher.h"

#include <algorithm>

namespace KX_MT_Service {

void MessageDispatcher::AddListener(IMessageListener* listener) {
    std::lock_guard<std::mutex> guard(listenerLock_);
    const bool present = std::any_of(listeners_.begin(), listeners_.end(),
                                     [&](const auto& entry) { return entry->listener == listener; });
    // A listener added twice is kept once, so it hears each message once and a single removal
    // drops it.
    if (present) return;
    auto entry = std::make_shared<Entry>();
    entry->listener = listener;
    listeners_.push_back(std::move(entry));
}

void MessageDispatcher::RemoveListener(IMessageListener* listener) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> guard(listenerLock_);
        auto it = std::find_if(listeners_.begin(), listeners_.end(),
                               [&](const auto& e) { return e->listener == listener; });
        if (it == listeners_.end()) return;
        entry = std::move(*it);
        *it = std::move(listeners_.back());
        listeners_.pop_back();
    }
    std::unique_lock<std::mutex> guard(entry->lock);
    entry->removed = true;
    const auto self = std::this_thread::get_id();
    // Calls on this thread are left out of the wait, because a handler that removes itself would
    // otherwise wait on its own delivery forever.
    entry->idle.wait(guard, [&] { return entry->delivering.size() == entry->delivering.count(self); });
}

void MessageDispatcher::Deliver(Entry& entry, const BusMessage& message) {
    std::multiset<std::thread::id>::iterator mine;
    {
        std::lock_guard<std::mutex> guard(entry.lock);
        // Checked under the same entry lock that RemoveListener sets the flag under, so no
        // delivery starts after a removal's wait has ended.
        if (entry.removed) return;
        mine = entry.delivering.insert(std::this_thread::get_id());
    }
    entry.listener->onMessage(message);
    std::lock_guard<std::mutex> guard(entry.lock);
    // Erasing by iterator drops only this call's thread id, not every equal id in the multiset.
    entry.delivering.erase(mine);
    entry.idle.notify_all();
}

void MessageDispatcher::Send(const BusMessage& message) {
    std::vector<std::shared_ptr<Entry>> copy;
    {
        std::lock_guard<std::mutex> guard(listenerLock_);
        copy = listeners_;
    }
    for (const auto& entry : copy) {
        if (entry->listener == message.sender) continue;
        if (message.target != nullptr && entry->listener != message.target) continue;
        Deliver(*entry, message);
    }
}

std::int32_t MessageDispatcher::GetMessageId(const std::string& name) {
    std::lock_guard<std::mutex> guard(nameLock_);
    auto [it, inserted] = names_.try_emplace(name);
    // Ids are never reused: a name released and registered again gets a fresh id, e.g. 0 and 1 are
    // taken, the first name is released fully, and its next registration gets 2.
    if (inserted) it->second.id = nextId_++;
    ++it->second.uses;
    return it->second.id;
}

void MessageDispatcher::ReleaseMessageId(const std::string& name) {
    std::lock_guard<std::mutex> guard(nameLock_);
    auto it = names_.find(name);
    if (it == names_.end()) return;
    if (--it->second.uses <= 0) names_.erase(it);
}

MessageDispatcher& GetMessageDispatcher() {
    static MessageDispatcher* dispatcher = new MessageDispatcher();
    return *dispatcher;
}

}  // namespace KX_MT_Service
