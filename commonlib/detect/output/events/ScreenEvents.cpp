/*
 * Records a screen's device reports as events. Each handler drops repeats, copies the serial under
 * the lock and builds the event through the builder, and Keep then stores a copy in the ordered
 * set. DrainScreenEvents empties that set under the lock and replays each copy to the hooks with
 * code 3 outside it.
 */
#include "commonlib/detect/output/events/ScreenEvents.h"

#include <vector>

#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {

void ScreenEvents::SetSerial(const std::u16string& serial) {
    std::lock_guard<std::mutex> guard(lock_);
    serial_ = serial;
}

void ScreenEvents::OnPowerSupplyState(std::int32_t state) {
    // State 3 returns before the exchange, so it leaves lastPowerState_ unchanged. Because that
    // starts at 0, a first report of 0 is taken as a repeat.
    if (state == 3) {
        return;
    }
    // The exchange makes two device threads reporting the same change record it once.
    if (lastPowerState_.exchange(state) == state) {
        return;
    }
    std::u16string serial;
    {
        std::lock_guard<std::mutex> guard(lock_);
        serial = serial_;
    }
    // States 1 and 2 both post code 1, yet a change between them is still posted because the exact
    // state is stored.
    PostTextEvent(kScreenEventPowerSupply, state != 0 ? 1 : 0, WideStringToString(serial));
}

void ScreenEvents::OnLightInstability() {
    // fetch_add returns the old count, so only the call that saw 0 posts.
    if (lightInstabilityCount_.fetch_add(1) >= 1) {
        return;
    }
    std::u16string serial;
    {
        std::lock_guard<std::mutex> guard(lock_);
        serial = serial_;
    }
    PostWideTextEvent(kScreenEventLightInstability, 1, serial);
}

EventValue ScreenEvents::PostPropertyEvent(std::int32_t category, std::int32_t code, std::int32_t value) {
    return Keep(builder_.MakeIntEvent(category, code, value));
}

EventValue ScreenEvents::PostTextEvent(std::int32_t category, std::int32_t code, const std::string& value) {
    return Keep(builder_.MakeTextEvent(category, code, value));
}

EventValue ScreenEvents::PostWideTextEvent(std::int32_t category, std::int32_t code, const std::u16string& value) {
    return Keep(builder_.MakeWideTextEvent(category, code, value));
}

EventValue ScreenEvents::Keep(EventValue record) {
    std::lock_guard<std::mutex> guard(lock_);
    kept_.insert(record);
    return record;
}

void ScreenEvents::DrainScreenEvents() {
    std::vector<EventValue> records;
    {
        std::lock_guard<std::mutex> guard(lock_);
        records.assign(kept_.begin(), kept_.end());
        kept_.clear();
    }
    for (EventValue& record : records) {
        record.code = 3;
        builder_.RunHooks(record);
    }
}

std::size_t ScreenEvents::KeptCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return kept_.size();
}

}  // namespace KX_MT_Service
