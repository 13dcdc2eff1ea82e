#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/digitizer/DigitizerReports.h"

namespace platform {

// One evdev event as it is written to uinput (the kernel stamps the time).
struct InputEventRecord {
    std::uint16_t type = 0;
    std::uint16_t code = 0;
    std::int32_t value = 0;

    bool operator==(const InputEventRecord&) const = default;
};

// Turns the contacts of digitizer reports into a multitouch event stream of
// protocol B: a slot per contact id, a fresh tracking id at each touch, the
// position in 0..32767, touch major and minor from the larger and the smaller
// of width and height, BTN_TOUCH and the single-touch position of the lowest
// busy slot, and a SYN_REPORT closing each report. Pure; not thread-safe.
class MultitouchEncoder {
public:
    static constexpr int kSlotCount = 16;
    static constexpr std::int32_t kMaxTrackingId = 0xFFFF;

    // Status 7 touches (a new contact takes the lowest free slot; without one
    // it is ignored), status 6 and 4 release; a release of an unknown contact
    // is ignored, so the second entry of a lifted contact adds nothing.
    std::vector<InputEventRecord> Encode(const std::vector<ReportedContact>& contacts);
    // Lifts every contact still down; empty when none is.
    std::vector<InputEventRecord> ReleaseAll();

private:
    struct Slot {
        bool busy = false;
        std::uint8_t contactId = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
    };

    void SelectSlot(int slot, std::vector<InputEventRecord>& events);
    void Release(int slot, std::vector<InputEventRecord>& events);
    void Finish(std::vector<InputEventRecord>& events);
    int SlotOf(std::uint8_t contactId) const;
    int FreeSlot() const;

    std::array<Slot, kSlotCount> slots_{};
    int currentSlot_ = 0;  // the kernel's slot starts at 0
    std::int32_t nextTrackingId_ = 0;
    bool touching_ = false;
    std::int32_t pointerX_ = -1;
    std::int32_t pointerY_ = -1;
};

}  // namespace platform
