/*
 * Turns decoded contact lists into Linux multitouch protocol B events, binding each touching
 * contact id to a slot with a fresh tracking id and ending it with tracking id -1. Finish adds
 * BTN_TOUCH and ABS_X/ABS_Y from the lowest busy slot, but only as changes, and then a SYN_REPORT.
 * The selected slot and the pointer state persist across calls, so events must reach the device in
 * the order produced.
 */
#include "platform/digitizer/MultitouchEncoder.h"

#include <linux/input-event-codes.h>

#include <algorithm>

namespace platform {

namespace {

// Caps at kDigitizerMaxCoordinate; widths and heights go through it too.
std::int32_t Clamp(std::uint16_t value) { return std::min<std::int32_t>(value, kDigitizerMaxCoordinate); }

}  // namespace

std::vector<InputEventRecord> MultitouchEncoder::Encode(const std::vector<ReportedContact>& contacts) {
    std::vector<InputEventRecord> events;
    for (const ReportedContact& contact : contacts) {
        int slot = SlotOf(contact.contactId);
        // Released and Lifted both end the contact; an id with no slot produces no events.
        if (contact.status != ContactStatus::Touching) {
            if (slot >= 0) Release(slot, events);
            continue;
        }
        const bool fresh = slot < 0;
        if (fresh) {
            slot = FreeSlot();
            // With every slot busy, a new contact is skipped for this frame and tried again as
            // fresh on its next report.
            if (slot < 0) continue;
        }
        SelectSlot(slot, events);
        Slot& state = slots_[slot];
        if (fresh) {
            state.busy = true;
            state.contactId = contact.contactId;
            events.push_back({EV_ABS, ABS_MT_TRACKING_ID, nextTrackingId_});
            // The mask wraps the counter within kMaxTrackingId.
            nextTrackingId_ = (nextTrackingId_ + 1) & kMaxTrackingId;
        }
        state.x = Clamp(contact.x);
        state.y = Clamp(contact.y);
        events.push_back({EV_ABS, ABS_MT_POSITION_X, state.x});
        events.push_back({EV_ABS, ABS_MT_POSITION_Y, state.y});
        events.push_back({EV_ABS, ABS_MT_TOUCH_MAJOR, Clamp(std::max(contact.width, contact.height))});
        events.push_back({EV_ABS, ABS_MT_TOUCH_MINOR, Clamp(std::min(contact.width, contact.height))});
    }
    Finish(events);
    return events;
}

std::vector<InputEventRecord> MultitouchEncoder::ReleaseAll() {
    std::vector<InputEventRecord> events;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (slots_[slot].busy) Release(slot, events);
    }
    Finish(events);
    return events;
}

void MultitouchEncoder::SelectSlot(int slot, std::vector<InputEventRecord>& events) {
    // ABS_MT_SLOT is sent only on a change, because the selected slot carries over from earlier
    // frames.
    if (slot == currentSlot_) return;
    currentSlot_ = slot;
    events.push_back({EV_ABS, ABS_MT_SLOT, slot});
}

void MultitouchEncoder::Release(int slot, std::vector<InputEventRecord>& events) {
    SelectSlot(slot, events);
    slots_[slot].busy = false;
    events.push_back({EV_ABS, ABS_MT_TRACKING_ID, -1});
}

void MultitouchEncoder::Finish(std::vector<InputEventRecord>& events) {
    // A frame that produced no events gets no SYN_REPORT and leaves the touch state as it was.
    if (events.empty()) return;
    // The lowest busy slot drives the single-touch pointer and BTN_TOUCH.
    const auto pointer = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.busy; });
    const bool touching = pointer != slots_.end();
    if (touching != touching_) {
        touching_ = touching;
        events.push_back({EV_KEY, BTN_TOUCH, touching ? 1 : 0});
    }
    if (touching) {
        // The assignment inside the event records the last sent position, so an unchanged one is
        // not sent again.
        if (pointer->x != pointerX_) events.push_back({EV_ABS, ABS_X, pointerX_ = pointer->x});
        if (pointer->y != pointerY_) events.push_back({EV_ABS, ABS_Y, pointerY_ = pointer->y});
    }
    events.push_back({EV_SYN, SYN_REPORT, 0});
}

int MultitouchEncoder::SlotOf(std::uint8_t contactId) const {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (slots_[slot].busy && slots_[slot].contactId == contactId) return slot;
    }
    return -1;
}

int MultitouchEncoder::FreeSlot() const {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (!slots_[slot].busy) return slot;
    }
    return -1;
}

}  // namespace platform
