#include "platform/input/UinputEncoder.h"

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr auto kAbs = UinputTarget::AbsolutePointer;
constexpr auto kRel = UinputTarget::RelativePointer;
constexpr auto kKbd = UinputTarget::Keyboard;

UinputEvent Syn(UinputTarget target) {
    return {target, EV_SYN, SYN_REPORT, 0};
}

struct EncodeCase {
    const char* name;
    InputRecord record;
    std::vector<UinputEvent> expected;
};

TEST(UinputEncoderTest, RecordsBecomeTheExpectedEventStream) {
    const std::vector<EncodeCase> cases = {
        {"absolute move", MakeMouseRecord(32768, 70000, 0, kMouseMove | kMouseAbsolute),
         {{kAbs, EV_ABS, ABS_X, 32768}, {kAbs, EV_ABS, ABS_Y, 65535}, Syn(kAbs)}},
        {"absolute without the move flag moves nothing", MakeMouseRecord(100, 100, 0, kMouseAbsolute | kMouseLeftDown),
         {{kAbs, EV_KEY, BTN_LEFT, 1}, Syn(kAbs)}},
        {"negative absolute clamps to 0", MakeMouseRecord(-5, 10, 0, kMouseMove | kMouseAbsolute),
         {{kAbs, EV_ABS, ABS_X, 0}, {kAbs, EV_ABS, ABS_Y, 10}, Syn(kAbs)}},
        {"relative move skips a zero axis", MakeMouseRecord(-7, 0, 0, kMouseMove),
         {{kRel, EV_REL, REL_X, -7}, Syn(kRel)}},
        {"relative move and a click go to two devices", MakeMouseRecord(3, 4, 0, kMouseMove | kMouseRightDown),
         {{kRel, EV_REL, REL_X, 3}, {kRel, EV_REL, REL_Y, 4}, Syn(kRel), {kAbs, EV_KEY, BTN_RIGHT, 1}, Syn(kAbs)}},
        {"down and up in one record", MakeMouseRecord(0, 0, 0, kMouseMiddleDown | kMouseMiddleUp),
         {{kAbs, EV_KEY, BTN_MIDDLE, 1}, {kAbs, EV_KEY, BTN_MIDDLE, 0}, Syn(kAbs)}},
        {"x buttons by mouse data", MakeMouseRecord(0, 0, 2, kMouseXDown),
         {{kAbs, EV_KEY, BTN_EXTRA, 1}, Syn(kAbs)}},
        {"wheel notch", MakeMouseRecord(0, 0, static_cast<std::uint32_t>(-120), kMouseWheel),
         {{kRel, EV_REL, REL_WHEEL_HI_RES, -120}, {kRel, EV_REL, REL_WHEEL, -1}, Syn(kRel)}},
        {"part of a notch is high resolution only", MakeMouseRecord(0, 0, 60, kMouseHWheel),
         {{kRel, EV_REL, REL_HWHEEL_HI_RES, 60}, Syn(kRel)}},
        {"key down", MakeKeyRecord(0x41, 0x1E, 0), {{kKbd, EV_KEY, KEY_A, 1}, Syn(kKbd)}},
        {"unicode key is not typed", MakeKeyRecord(0x41, 0x41, kKeyUnicode), {}},
        {"key by scan code", MakeKeyRecord(0, 0x1E, kKeyScanCode), {{kKbd, EV_KEY, KEY_A, 1}, Syn(kKbd)}},
        {"key by extended scan code released", MakeKeyRecord(0, 0x4B, kKeyScanCode | kKeyExtended | kKeyUp),
         {{kKbd, EV_KEY, KEY_LEFT, 0}, Syn(kKbd)}},
        {"unknown scan code", MakeKeyRecord(0x41, 0x7F, kKeyScanCode), {}},
        {"key without a desktop key", MakeKeyRecord(0x01, 0, 0), {}},
        {"command records are not input", MakeCommandRecord(0, 250), {}},
    };
    for (const EncodeCase& c : cases) {
        UinputEncoder encoder;
        EXPECT_EQ(encoder.Encode(c.record), c.expected) << c.name;
    }
}

TEST(UinputEncoderTest, RepeatedKeyDownIsAnAutorepeatUntilReleased) {
    UinputEncoder encoder;
    const InputRecord down = MakeKeyRecord(0x0D, 0x1C, 0);
    const InputRecord up = MakeKeyRecord(0x0D, 0x1C, kKeyUp);
    EXPECT_EQ(encoder.Encode(down), (std::vector<UinputEvent>{{kKbd, EV_KEY, KEY_ENTER, 1}, Syn(kKbd)}));
    EXPECT_EQ(encoder.Encode(down), (std::vector<UinputEvent>{{kKbd, EV_KEY, KEY_ENTER, 2}, Syn(kKbd)}));
    EXPECT_EQ(encoder.Encode(up), (std::vector<UinputEvent>{{kKbd, EV_KEY, KEY_ENTER, 0}, Syn(kKbd)}));
    EXPECT_EQ(encoder.Encode(down), (std::vector<UinputEvent>{{kKbd, EV_KEY, KEY_ENTER, 1}, Syn(kKbd)}));
}

TEST(UinputEncoderTest, AKeyHeldByVirtualKeyAndPressedByScanCodeIsTheSameKey) {
    UinputEncoder encoder;
    EXPECT_EQ(encoder.Encode(MakeKeyRecord(0x0D, 0x1C, 0)),
              (std::vector<UinputEvent>{{kKbd, EV_KEY, KEY_ENTER, 1}, Syn(kKbd)}));
    EXPECT_EQ(encoder.Encode(MakeKeyRecord(0, 0x1C, kKeyScanCode)),
              (std::vector<UinputEvent>{{kKbd, EV_KEY, KEY_ENTER, 2}, Syn(kKbd)}));
    EXPECT_EQ(encoder.Encode(MakeKeyRecord(0, 0x1C, kKeyScanCode | kKeyUp)),
              (std::vector<UinputEvent>{{kKbd, EV_KEY, KEY_ENTER, 0}, Syn(kKbd)}));
    EXPECT_EQ(encoder.Encode(MakeKeyRecord(0, 0x1C, kKeyScanCode | kKeyExtended)),
              (std::vector<UinputEvent>{{kKbd, EV_KEY, KEY_KPENTER, 1}, Syn(kKbd)}))
        << "after E0 the code is the keypad's Enter";
}

}  // namespace
}  // namespace platform
