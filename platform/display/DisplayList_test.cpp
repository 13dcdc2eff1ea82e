/*
 * Table tests for ParseDisplayList, for EnvDisplayInfo's fallback and one-time problem report, and
 * for VirtualScreenBounds and PrimaryMonitor. It also tests ReadXRandRMonitors against an
 * unreachable display name and the live $DISPLAY.
 */
#include "platform/display/DisplayList.h"

#include <gtest/gtest.h>

#include "platform/display/XRandRDisplayInfo.h"

namespace platform {
namespace {

TEST(DisplayListTest, GoodListsPlaceMonitorsLeftToRight) {
    struct Case {
        const char* text;
        std::vector<MonitorInfo> expected;
    };
    const Case cases[] = {
        {"1920x1080", {{0, 0, 1920, 1080, 0, true}}},
        {"1920x1080@0", {{0, 0, 1920, 1080, 0, true}}},
        {"1920x1080@90,1280x1024", {{0, 0, 1080, 1920, 90, true}, {1080, 0, 1280, 1024, 0, false}}},
        {"800x600@180,1024x768@270,640x480",
         {{0, 0, 800, 600, 180, true}, {800, 0, 768, 1024, 270, false}, {1568, 0, 640, 480, 0, false}}},
    };
    // Expected monitors are listed in field order: x, y, width, height, rotation, primary.
    for (const Case& c : cases) {
        std::vector<MonitorInfo> monitors;
        std::string error;
        EXPECT_TRUE(ParseDisplayList(c.text, monitors, error)) << c.text << ": " << error;
        EXPECT_EQ(monitors, c.expected) << c.text;
    }
}

TEST(DisplayListTest, BadListsNameTheItemAndReason) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "display 1 \"\": expected WIDTHxHEIGHT"},
        {"1920", "display 1 \"1920\": expected WIDTHxHEIGHT"},
        {"1920x1080,", "display 2 \"\": expected WIDTHxHEIGHT"},
        {"axb", "display 1 \"axb\": width is not a number"},
        {"1920x", "display 1 \"1920x\": height is not a number"},
        {"1920x1080@45", "display 1 \"1920x1080@45\": rotation must be 0, 90, 180 or 270"},
        {"1920x1080,1280x1024@up", "display 2 \"1280x1024@up\": rotation is not a number"},
        {"0x1080", "display 1 \"0x1080\": width and height must be 1 to 65535"},
        {"-5x1080", "display 1 \"-5x1080\": width and height must be 1 to 65535"},
        {"99999x1080", "display 1 \"99999x1080\": width and height must be 1 to 65535"},
        {" 1920x1080", "display 1 \" 1920x1080\": width is not a number"},
    };
    // Each case starts from a sentinel monitor so the test can show that a failed parse leaves the
    // vector unchanged.
    for (const Case& c : cases) {
        std::vector<MonitorInfo> monitors = {MonitorInfo{1, 2, 3, 4, 0, true}};
        const std::vector<MonitorInfo> before = monitors;
        std::string error;
        EXPECT_FALSE(ParseDisplayList(c.text, monitors, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(monitors, before) << c.text;
    }
}

TEST(DisplayListTest, EnvironmentFallsBackToDefaultAndReportsOnce) {
    EnvDisplayInfo unset(nullptr);
    EXPECT_EQ(unset.Monitors(), DefaultMonitors());
    EXPECT_TRUE(unset.TakeProblems().empty());

    // One bad item discards the whole list, including the good first item.
    EnvDisplayInfo bad("1920x1080,12x");
    EXPECT_EQ(bad.Monitors(), DefaultMonitors());
    const std::vector<std::string> problems = bad.TakeProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "KORVEX_DISPLAYS: display 2 \"12x\": height is not a number; using one 1920x1080 display");
    // The problem was handed out once, so a second take is empty.
    EXPECT_TRUE(bad.TakeProblems().empty());

    EnvDisplayInfo good("1280x1024@270");
    EXPECT_EQ(good.Monitors(), (std::vector<MonitorInfo>{{0, 0, 1024, 1280, 270, true}}));
}

TEST(DisplayInfoTest, VirtualScreenAndPrimary) {
    const std::vector<MonitorInfo> monitors = {
        {0, 0, 1920, 1080, 0, false},
        {-1280, 100, 1280, 1024, 0, true},
        {1920, -200, 800, 600, 0, false},
    };
    // Left min(0,-1280,1920)=-1280, top min(0,100,-200)=-200, right max(1920,0,2720)=2720, bottom
    // max(1080,1124,400)=1124. That gives a width of 4000 and a height of 1324.
    EXPECT_EQ(VirtualScreenBounds(monitors), (ScreenRect{-1280, -200, 4000, 1324}));
    // The primary flag wins over list position.
    EXPECT_EQ(PrimaryMonitor(monitors), &monitors[1]);
    const std::vector<MonitorInfo> noPrimary = {{0, 0, 10, 10, 0, false}, {10, 0, 10, 10, 0, false}};
    EXPECT_EQ(PrimaryMonitor(noPrimary), &noPrimary[0]);
    EXPECT_EQ(PrimaryMonitor({}), nullptr);
    EXPECT_EQ(VirtualScreenBounds({}), ScreenRect{});
}

TEST(XRandRDisplayInfoTest, UnreachableServerGivesNothing) {
    // An unreachable display yields no value at all, not an empty list.
    EXPECT_FALSE(ReadXRandRMonitors(":4093").has_value());
}

TEST(XRandRDisplayInfoTest, LiveServerHasAPrimaryMonitor) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        GTEST_SKIP() << "no X display";
    }
    const auto monitors = ReadXRandRMonitors(name);
    ASSERT_TRUE(monitors.has_value());
    ASSERT_FALSE(monitors->empty());
    const MonitorInfo* primary = PrimaryMonitor(*monitors);
    ASSERT_NE(primary, nullptr);
    EXPECT_TRUE(primary->primary);
    EXPECT_GT(primary->width, 0);
    EXPECT_GT(primary->height, 0);
}

}  // namespace
}  // namespace platform
