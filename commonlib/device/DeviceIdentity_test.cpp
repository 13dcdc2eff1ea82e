/*
 * Tests the identity reads against fake and simulated frames. It covers firmware strings that
 * parse or fail, the texts made from them, and revision and string 15 taken only where present. It
 * also checks a serial read whose open failure is logged once, and the demo scenario's frame
 * answering every read without errors.
 */
#include "commonlib/device/DeviceIdentity.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"
#include "commonlib/text/StringHelpers.h"
#include "platform/clock/FakeClock.h"

namespace KX_MT_Service {
namespace {

// One firmware string and its expected outcome; the two texts are checked only when ok holds.
struct InfoCase {
    const char* what;
    std::u16string firmware;
    bool ok;
    const char* firmwareText;
    const char* touchPoints;
};

TEST(DeviceIdentityTest, FirmwareStringsAndTheirTexts) {
    // "1a" shows %x keeping the model's own digits while "02" loses its zero. "no build" fails
    // with nothing after character 6, "short" because [3,5) runs past the end, and "build too big"
    // because 0x10000 exceeds 16 bits.
    const InfoCase cases[] = {
        {"plain", u"02.50.0000", true, "2.50.0000", "50 "},
        {"long build", u"1a.07.00C3", true, "1a.07.00C3", "7 "},
        {"zero points", u"02.00.0001", true, "2.00.0001", "32 "},
        {"128 points", u"03.80.0001", true, "3.80.0001", "128 "},
        {"no build", u"02.50.", false, "", ""},
        {"short", u"02.5", false, "", ""},
        {"not hex", u"0x.50.0000", false, "", ""},
        {"build too big", u"02.50.10000", false, "", ""},
        {"empty", u"", false, "", ""},
    };
    for (const InfoCase& c : cases) {
        // A fresh frame for each case, its own firmware string 4 overwritten with the case's text.
        testing_device::FakeFrame frame(0x0250);
        frame.device->SetIndexedString(4, c.firmware);
        DeviceInfo info;
        const bool ok = ReadDeviceInfo(frame.system, testing_device::FramePath(), info, [](const std::string&) {});
        EXPECT_EQ(ok, c.ok) << c.what;
        if (ok) {
            EXPECT_EQ(FirmwareText(info), c.firmwareText) << c.what;
            EXPECT_EQ(TouchPointsText(info), c.touchPoints) << c.what;
        }
    }
}

TEST(DeviceIdentityTest, RevisionAndStringFifteenAreReadWhereTheFrameHasThem) {
    // The serial is 14 units long, so unit 13 is 'N'.
    testing_device::FakeFrame frame(0x0250, u"ABCDEFGHIJKLMN");
    frame.device->SetIndexedString(15, u"\x0102");
    DeviceInfo info;
    ASSERT_TRUE(ReadDeviceInfo(frame.system, testing_device::FramePath(), info, [](const std::string&) {}));
    EXPECT_EQ(info.revision, u'N');
    EXPECT_EQ(info.string15, 0x0102);
    // info is reused, but a successful read replaces it whole, so the zeros come from this frame:
    // its serial is under 14 units and it sets no string 15.
    testing_device::FakeFrame shortSerial(0x0250, u"SHORT");
    ASSERT_TRUE(ReadDeviceInfo(shortSerial.system, testing_device::FramePath(), info, [](const std::string&) {}));
    EXPECT_EQ(info.revision, 0);
    EXPECT_EQ(info.string15, 0);
}

TEST(DeviceIdentityTest, SerialIsReadOrTriedTenTimes) {
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    testing_device::FakeFrame frame(0x0250, u"KX0001");
    std::vector<std::string> errors;
    const auto log = [&](const std::string& line) { errors.push_back(line); };
    EXPECT_EQ(ReadDeviceSerial(frame.system, testing_device::FramePath(), clock, log), u"KX0001");
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(ListTouchFrames(frame.system), std::vector<std::u16string>{testing_device::FramePath()});

    // With the open failing, the serial read logs exactly one line carrying the errno and returns
    // empty, and ReadDeviceInfo fails as well.
    frame.system.SetOpenError(testing_device::FramePath(), EACCES);
    EXPECT_EQ(ReadDeviceSerial(frame.system, testing_device::FramePath(), clock, log), u"");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], " create file fail:" + std::to_string(EACCES) + "\n");
    DeviceInfo info;
    EXPECT_FALSE(ReadDeviceInfo(frame.system, testing_device::FramePath(), info, log));
}

// The panel's reads of the built-in demo frame: its serial without the
// revision behind it, and its firmware, touch points and revision from its
// strings, so that the main window and About show them.
TEST(DeviceIdentityTest, TheDemoFrameAnswersEveryIdentityRead) {
    platform::FakeClock clock;
    // The scenario must hold exactly one frame, whose configured serial, firmware and revision the
    // reads must echo.
    const Scenario demo = DemoScenario();
    ASSERT_EQ(demo.frames.size(), 1u);
    const SimFrameConfig& config = demo.frames[0];
    SimulatedHidSystem system(demo, clock);
    const std::vector<std::u16string> frames = ListTouchFrames(system);
    ASSERT_EQ(frames.size(), 1u);
    std::vector<std::string> errors;
    const auto log = [&](const std::string& line) { errors.push_back(line); };
    // The configured serial is converted to UTF-16 before comparing.
    EXPECT_EQ(ReadDeviceSerial(system, frames[0], clock, log), StringToWideString(config.serial));
    DeviceInfo info;
    ASSERT_TRUE(ReadDeviceInfo(system, frames[0], info, log));
    EXPECT_EQ(info.firmwareHigh, config.firmware);
    ASSERT_TRUE(config.revision);
    EXPECT_EQ(info.revision, *config.revision);
    // Every read, including the serial retries, must succeed first time with nothing logged.
    EXPECT_EQ(errors, std::vector<std::string>{});
}

}  // namespace
}  // namespace KX_MT_Service
