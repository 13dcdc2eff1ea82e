/*
 * Builds typed event records and passes each one through a list of registered hook functions
 * before returning it. Every Make method wraps its value in an EventValue and sends it through
 * RunHooks. RunHooks copies the hook list under the mutex and then calls the hooks without holding
 * it. AddHook and RemoveHook edit that list under the same mutex, and their single-argument forms
 * pair the user value with DoNothing. GetEventBuilder hands out one shared instance.
 */
#include "commonlib/event/EventBuilder.h"

#include <algorithm>

namespace KX_MT_Service {

void DoNothing(const EventValue&, void*) {}

EventValue EventBuilder::MakeIntEvent(std::int32_t category, std::int32_t code, std::int32_t value) {
    return RunHooks(EventValue{EventItem::Int(value), category, code, {}});
}

EventValue EventBuilder::MakeTextEvent(std::int32_t category, std::int32_t code, const char* text) {
    return RunHooks(EventValue{EventItem::Text(text), category, code, {}});
}

EventValue EventBuilder::MakeTextEvent(std::int32_t category, std::int32_t code, const std::string& text) {
    return RunHooks(EventValue{EventItem::Text(text), category, code, {}});
}

EventValue EventBuilder::MakeWideTextEvent(std::int32_t category, std::int32_t code, const char16_t* text) {
    return RunHooks(EventValue{EventItem::WideText(text), category, code, {}});
}

EventValue EventBuilder::MakeWideTextEvent(std::int32_t category, std::int32_t code, const std::u16string& text) {
    return RunHooks(EventValue{EventItem::WideText(text), category, code, {}});
}

EventValue EventBuilder::MakeListEvent(std::int32_t category, std::int32_t code, const std::vector<EventItem>& items) {
    // The record's own item carries only the list type, with a zero number and null text; the
    // caller's items are copied into the record's list.
    return RunHooks(EventValue{EventItem{kEventList, 0, nullptr}, category, code, items});
}

EventValue EventBuilder::RunHooks(const EventValue& record) {
    std::vector<std::pair<EventHook, void*>> hooks;
    {
        std::lock_guard lock(mutex_);
        // The list is copied under the lock and the hooks are called after it is released. A hook
        // can therefore call AddHook or RemoveHook without relocking the non-recursive mutex, and
        // a hook removed meanwhile still receives this record.
        hooks = hooks_;
    }
    for (const auto& [function, user] : hooks) {
        if (function != nullptr) {
            function(record, user);
        }
    }
    return record;
}

void EventBuilder::AddHook(void* user) {
    AddHook(DoNothing, user);
}

void EventBuilder::AddHook(EventHook function, void* user) {
    std::lock_guard lock(mutex_);
    hooks_.emplace_back(function, user);
}

void EventBuilder::RemoveHook(void* user) {
    RemoveHook(DoNothing, user);
}

void EventBuilder::RemoveHook(EventHook function, void* user) {
    std::lock_guard lock(mutex_);
    // A match needs both the function and the user value, so removing (DoNothing, x) leaves
    // (Record, x) in place.
    const auto found = std::find(hooks_.begin(), hooks_.end(), std::pair<EventHook, void*>(function, user));
    if (found == hooks_.end()) {
        return;
    }
    *found = hooks_.back();
    hooks_.pop_back();
}

EventBuilder& GetEventBuilder() {
    // A function-local static is initialised once, on first call, even when several threads call
    // at the same time.
    static EventBuilder builder;
    return builder;
}

}  // namespace KX_MT_Service
