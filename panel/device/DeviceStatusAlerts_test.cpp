/*
 * Checks device status handling with a fake clock and a recording notifier: the power box's
 * one-minute spacing against the trace of every power record, that only a failed configuration
 * raises a box among the other records, and the status-line texts that StatusBoard::Text gives for
 * a set of categories and states.
 */
#include "panel/device/DeviceStatusAlerts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/core/PresenterHooks.h"
#include "panel/ui/StatusBoard.h"
#include "platform/clock/FakeClock.h"
#include "platform/notifier/RecordingNotifier.h"

namespace KX_MT_Service {
namespace {

// Every record here carries its value as wide text, so the alerts read it through the wide-text
// branch.
EventValue Status(std::int32_t category, std::int32_t state, const std::u16string& value) {
    EventValue status;
    status.value = EventItem::WideText(value);
    status.category = category;
    status.code = state;
    return status;
}

TEST(DeviceStatusAlertsTest, ThePowerBoxShowsAtMostOnceAMinute) {
    platform::FakeClock clock;
    platform::RecordingNotifier notifier;
    std::vector<std::string> trace;
    DeviceStatusAlerts alerts({clock, notifier, [&](const std::string& line) { trace.push_back(line); }});
    // At 0 the first failure shows the box; at 30000 the second is held back; the done record only
    // traces; at 59999 the failure is still inside the minute.
    alerts.OnStatus(Status(kStatusPower, kStatusFailed, u"KX0001"));
    clock.AdvanceMs(30000);
    alerts.OnStatus(Status(kStatusPower, kStatusFailed, u"KX0001"));
    alerts.OnStatus(Status(kStatusPower, kStatusDone, u"KX0001"));
    clock.AdvanceMs(29999);
    alerts.OnStatus(Status(kStatusPower, kStatusFailed, u"KX0001"));
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(notifier.Notices()[0].title, "Power Supply Too Low");
    // At 60000 a full minute has passed since the shown box, so the next failure shows the second
    // one.
    clock.AdvanceMs(1);
    alerts.OnStatus(Status(kStatusPower, kStatusFailed, u"KX0001"));
    EXPECT_EQ(notifier.Notices().size(), 2u);
    // Five records, five trace lines: the spacing limits boxes, never trace lines.
    EXPECT_EQ(trace, (std::vector<std::string>{"fail: voltage low [KX0001]\n", "fail: voltage low [KX0001]\n",
                                               "voltage OK [KX0001]\n", "fail: voltage low [KX0001]\n",
                                               "fail: voltage low [KX0001]\n"}));
}

TEST(DeviceStatusAlertsTest, AConfigurationThatFailedRaisesItsBoxAndOthersNothing) {
    platform::FakeClock clock;
    platform::RecordingNotifier notifier;
    std::vector<std::string> trace;
    DeviceStatusAlerts alerts({clock, notifier, [&](const std::string& line) { trace.push_back(line); }});
    alerts.OnStatus(Status(kStatusConfiguration, kStatusFailed, u"config.xml"));
    alerts.OnStatus(Status(kStatusConfiguration, kStatusDone, u"config.xml"));
    // A failed open-device record is no category with a box, so it shows nothing.
    alerts.OnStatus(Status(kStatusOpenDevice, kStatusFailed, u"KX0001"));
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(notifier.Notices()[0].title, "Error");
    EXPECT_EQ(notifier.Notices()[0].text, "Fail to load configure file: config.xml.");
    EXPECT_TRUE(trace.empty());
}

TEST(DeviceStatusTextTest, TheTextsOfTheTable) {
    struct Case {
        std::int32_t category;
        std::int32_t state;
        const char* text;
    };
    // The value appears in some texts and not in others, with and without a space before its
    // bracket, and categories 2 and 5 are given as bare numbers.
    const Case cases[] = {
        {kStatusOpenDevice, kStatusFailed, "fail: open device [KX0001]"},
        {kStatusDeviceProperty, kStatusInProgress, " getting device property"},
        {kStatusDeviceProperty, kStatusFailed, "fail: get device property"},
        {kStatusPower, kStatusFailed, "fail: voltage low [KX0001]"},
        {kStatusConfiguration, kStatusFailed, "fail: load cfg file[KX0001]"},
        {2, kStatusInProgress, "opening: phy digitizer[KX0001]"},
        {5, kStatusFailed, "stop from connecting device"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusBoard::Text(Status(c.category, c.state, u"KX0001"), c.state), c.text) << c.category;
    }
}

}  // namespace
}  // namespace KX_MT_Service
