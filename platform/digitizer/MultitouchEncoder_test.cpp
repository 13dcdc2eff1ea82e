/*
 * Checks the encoder's exact event streams against recorded expectations. One test follows two
 * fingers through touch, move, lift and slot reuse, one fills every slot and overflows by one, and
 * one runs the tracking id through its whole range. Each test builds its own encoder, so no state
 * passes between tests.
 */
#include "platform/digitizer/MultitouchEncoder.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>

namespace platform {
namespace {

using Events = std::vector<InputEventRecord>;

// Builds an EV_ABS record, the type of every multitouch axis event expected here.
InputEventRecord Abs(std::uint16_t code, std::int32_t value) { return {EV_ABS, code, value}; }
const InputEventRecord kSyn{EV_SYN, SYN_REPORT, 0};

// A touching contact whose width and height become touch minor and major.
ReportedContact Touch(std::uint8_t id, std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
    return {ContactStatus::Touching, id, x, y, w, h};
}

// A recording of the stream a two-finger touch produces, report by report.
TEST(MultitouchEncoder, TwoContactsTouchMoveLiftAndReuseASlot) {
    MultitouchEncoder encoder;
    // No ABS_MT_SLOT comes before the first contact because the encoder's slot already starts at
    // 0. Width 30 and height 50 give major 50 and minor 30; 60 and 40 give major 60 and minor 40.
    // BTN_TOUCH and ABS_X/ABS_Y follow slot 0, the lowest busy slot.
    EXPECT_EQ(encoder.Encode({Touch(1, 100, 200, 30, 50), Touch(2, 1000, 2000, 60, 40)}),
              (Events{Abs(ABS_MT_TRACKING_ID, 0), Abs(ABS_MT_POSITION_X, 100), Abs(ABS_MT_POSITION_Y, 200),
                      Abs(ABS_MT_TOUCH_MAJOR, 50), Abs(ABS_MT_TOUCH_MINOR, 30), Abs(ABS_MT_SLOT, 1),
                      Abs(ABS_MT_TRACKING_ID, 1), Abs(ABS_MT_POSITION_X, 1000), Abs(ABS_MT_POSITION_Y, 2000),
                      Abs(ABS_MT_TOUCH_MAJOR, 60), Abs(ABS_MT_TOUCH_MINOR, 40), {EV_KEY, BTN_TOUCH, 1},
                      Abs(ABS_X, 100), Abs(ABS_Y, 200), kSyn}));

    // Slot 0 must be selected again because the last report left slot 1 current. Only ABS_X is
    // sent for the pointer because y stays 200, and BTN_TOUCH is not repeated.
    EXPECT_EQ(encoder.Encode({Touch(1, 110, 200, 30, 50), {ContactStatus::Lifted, 2, 1000, 2000, 60, 40}}),
              (Events{Abs(ABS_MT_SLOT, 0), Abs(ABS_MT_POSITION_X, 110), Abs(ABS_MT_POSITION_Y, 200),
                      Abs(ABS_MT_TOUCH_MAJOR, 50), Abs(ABS_MT_TOUCH_MINOR, 30), Abs(ABS_MT_SLOT, 1),
                      Abs(ABS_MT_TRACKING_ID, -1), Abs(ABS_X, 110), kSyn}));

    // The second entry of the lifted contact adds nothing.
    EXPECT_TRUE(encoder.Encode({{ContactStatus::Released, 2, 1000, 2000, 60, 40}}).empty());

    // A new contact takes the freed slot with a fresh tracking id; positions beyond 0x7FFF are clamped.
    EXPECT_EQ(encoder.Encode({Touch(3, 0x9000, 5, 0, 0)}),
              (Events{Abs(ABS_MT_TRACKING_ID, 2), Abs(ABS_MT_POSITION_X, 0x7FFF), Abs(ABS_MT_POSITION_Y, 5),
                      Abs(ABS_MT_TOUCH_MAJOR, 0), Abs(ABS_MT_TOUCH_MINOR, 0), kSyn}));

    // Both slots are lifted in slot order, and BTN_TOUCH drops once at the end.
    EXPECT_EQ(encoder.ReleaseAll(), (Events{Abs(ABS_MT_SLOT, 0), Abs(ABS_MT_TRACKING_ID, -1), Abs(ABS_MT_SLOT, 1),
                                            Abs(ABS_MT_TRACKING_ID, -1), {EV_KEY, BTN_TOUCH, 0}, kSyn}));
    // With nothing left down there are no events at all, not even a SYN_REPORT.
    EXPECT_TRUE(encoder.ReleaseAll().empty());
}

TEST(MultitouchEncoder, ContactsBeyondTheSlotsAreIgnoredUntilASlotFrees) {
    MultitouchEncoder encoder;
    Events all;
    // Contacts 1 to 16 take slots 0 to 15; contact 17 finds no free slot and is dropped.
    for (int id = 1; id <= MultitouchEncoder::kSlotCount + 1; ++id) {
        const Events events = encoder.Encode({Touch(static_cast<std::uint8_t>(id), 10, 10, 1, 1)});
        all.insert(all.end(), events.begin(), events.end());
    }
    const auto tracked = std::count_if(all.begin(), all.end(), [](const InputEventRecord& e) {
        return e.type == EV_ABS && e.code == ABS_MT_TRACKING_ID && e.value >= 0;
    });
    // Only 16 tracking ids are handed out, so the dropped contact used none.
    EXPECT_EQ(tracked, MultitouchEncoder::kSlotCount);

    // Lifting contact 4 frees slot 3; the contact that found no slot now gets it.
    const Events lift = encoder.Encode({{ContactStatus::Lifted, 4, 10, 10, 1, 1}});
    ASSERT_GE(lift.size(), 2u);
    // Slot 15 was current, so selecting slot 3 comes first.
    EXPECT_EQ(lift[0], Abs(ABS_MT_SLOT, 3));
    EXPECT_EQ(lift[1], Abs(ABS_MT_TRACKING_ID, -1));
    const Events late = encoder.Encode({Touch(MultitouchEncoder::kSlotCount + 1, 20, 20, 1, 1)});
    ASSERT_FALSE(late.empty());
    // The late contact gets tracking id 16, the next unused one, and needs no slot event because
    // slot 3 is already current.
    EXPECT_EQ(late[0], Abs(ABS_MT_TRACKING_ID, MultitouchEncoder::kSlotCount));
}

TEST(MultitouchEncoder, TrackingIdsWrapWithinTheirRange) {
    MultitouchEncoder encoder;
    // 0x10000 touch-and-lift rounds use up every tracking id from 0 to 0xFFFF.
    for (int i = 0; i <= MultitouchEncoder::kMaxTrackingId; ++i) {
        encoder.Encode({Touch(1, 1, 1, 1, 1)});
        encoder.Encode({{ContactStatus::Lifted, 1, 1, 1, 1, 1}});
    }
    const Events next = encoder.Encode({Touch(1, 1, 1, 1, 1)});
    ASSERT_FALSE(next.empty());
    // The next touch wraps to 0 instead of going past kMaxTrackingId.
    EXPECT_EQ(next[0], Abs(ABS_MT_TRACKING_ID, 0));
}

}  // namespace
}  // namespace platform
