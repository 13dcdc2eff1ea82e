#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "commonlib/event/EventBuilder.h"
#include "commonlib/event/EventValue.h"

namespace KX_MT_Service {

// Event categories of a screen's device happenings.
enum ScreenEventCategory : std::int32_t {
    kScreenEventProperty = 4,
    kScreenEventPowerSupply = 7,
    kScreenEventLightInstability = 8,
};

// A screen's record of its device happenings: each is built through the event
// builder, whose hooks see it at once, and a copy is kept until Drain
// announces it again with code 3.
class ScreenEvents {
public:
    explicit ScreenEvents(EventBuilder& builder = GetEventBuilder()) : builder_(builder) {}
    ScreenEvents(const ScreenEvents&) = delete;
    ScreenEvents& operator=(const ScreenEvents&) = delete;

    // The frame's serial, as its 12-character HID serial string.
    void SetSerial(const std::u16string& serial);

    // state 0..3; 3 (unknown) and a repeated state are not recorded.
    void OnPowerSupplyState(std::int32_t state);
    // Only the first report of a screen's life is recorded.
    void OnLightInstability();
    // Each returns the record it built. The property value is version << 16 | build.
    EventValue PostPropertyEvent(std::int32_t category, std::int32_t code, std::int32_t value);
    EventValue PostTextEvent(std::int32_t category, std::int32_t code, const std::string& value);
    EventValue PostWideTextEvent(std::int32_t category, std::int32_t code, const std::u16string& value);

    // Runs the hooks once more on every kept record, with code 3, in set order,
    // and empties the set. Hooks run outside the lock so that they may post.
    void DrainScreenEvents();

    std::size_t KeptCount() const;

private:
    EventValue Keep(EventValue record);

    EventBuilder& builder_;
    mutable std::mutex lock_;
    std::set<EventValue> kept_;
    std::u16string serial_;
    std::atomic<std::int32_t> lastPowerState_{0};
    std::atomic<std::int32_t> lightInstabilityCount_{0};
};

}  // namespace KX_MT_Service
