#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/event/EventValue.h"

namespace KX_MT_Service {

using EventHook = void (*)(const EventValue& record, void* user);

// The empty hook the service registers.
void DoNothing(const EventValue& record, void* user);

// Builds event records and passes each new record to every registered hook, on
// the producer's thread, before handing a copy back.
class EventBuilder {
public:
    EventBuilder() = default;
    EventBuilder(const EventBuilder&) = delete;
    EventBuilder& operator=(const EventBuilder&) = delete;

    EventValue MakeIntEvent(std::int32_t category, std::int32_t code, std::int32_t value);
    // A null text gives a record whose text has neither form.
    EventValue MakeTextEvent(std::int32_t category, std::int32_t code, const char* text);
    EventValue MakeTextEvent(std::int32_t category, std::int32_t code, const std::string& text);
    EventValue MakeWideTextEvent(std::int32_t category, std::int32_t code, const char16_t* text);
    EventValue MakeWideTextEvent(std::int32_t category, std::int32_t code, const std::u16string& text);
    EventValue MakeListEvent(std::int32_t category, std::int32_t code, const std::vector<EventItem>& items);

    // Calls every hook in order (null functions skipped) and returns a copy of the record.
    EventValue RunHooks(const EventValue& record);

    // Appends (DoNothing, user).
    void AddHook(void* user);
    void AddHook(EventHook function, void* user);
    // Removes the first hook (DoNothing, user) or (function, user) by moving the
    // last hook into its place, so the order of the others is not kept. Nothing
    // happens when none matches.
    void RemoveHook(void* user);
    void RemoveHook(EventHook function, void* user);

private:
    // Hooks change at service start and stop while device threads may be
    // building records; hooks run on a snapshot, outside the lock.
    std::mutex mutex_;
    std::vector<std::pair<EventHook, void*>> hooks_;
};

// The process-wide builder, made on first use.
EventBuilder& GetEventBuilder();

}  // namespace KX_MT_Service
