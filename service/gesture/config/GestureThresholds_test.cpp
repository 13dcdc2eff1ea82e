/*
 * Checks GestureThresholds on its own instances: defaults, the delay table, document reads through
 * ApplyGestureConfiguration, device size selection by serial prefix, refusal of sizes that are not
 * positive, and the errors logged for documents that fail to load or lack sections.
 */
#include "service/gesture/config/GestureThresholds.h"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "commonlib/config/ConfigTestSupport.h"
#include "service/gesture/config/GestureToleranceReader.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using config_test::LogCapture;

TEST(GestureThresholds, DefaultsWithoutDocumentOrDevice) {
    GestureThresholds t;
    EXPECT_EQ(t.Scaled(ScaledThreshold::ClickDis), 800);
    EXPECT_EQ(t.Scaled(ScaledThreshold::BigPointArea), 2560000);
    EXPECT_EQ(t.Scaled(ScaledThreshold::NearParallelDis), 4020);
    EXPECT_EQ(t.Time(TimeThreshold::WaitNextPointTime), 60);
    EXPECT_EQ(t.Time(TimeThreshold::DbclickInterval), 200);
    EXPECT_DOUBLE_EQ(t.Plain(PlainThreshold::AreaMinTotalCount), 5);
    EXPECT_DOUBLE_EQ(t.Scale(), 59.0);
    EXPECT_EQ(t.Physical(), (PhysicalSize{700, 394}));
    EXPECT_EQ(t.ActiveMoveTolerance(), 0);
}

TEST(GestureThresholds, DelayTable) {
    GestureThresholds t;
    // Sweeps past both ends of the code range. Only the listed codes get WaitNextPointTime (60) or
    // DbclickInterval (200). Primary down stays 0 because its wait time defaults to 0.
    for (int code = -1; code < 260; ++code) {
        int expected = 0;
        if (code == 1 || code == 25 || code == 40 || code == 53 || code == 55 || code == 71) {
            expected = 60;
        } else if (code == 8 || code == 27 || code == 47 || code == 58 || code == 72) {
            expected = 200;
        }
        EXPECT_EQ(t.Delay(code), expected) << code;
    }
    GestureToleranceConfig config;
    config.times[static_cast<std::size_t>(TimeThreshold::PrimaryDownWaitTime)] = 15;
    // 0 is a real time here, unlike the -1 that marks one as unset.
    config.times[static_cast<std::size_t>(TimeThreshold::WaitNextPointTime)] = 0;
    t.Apply(config);
    EXPECT_EQ(t.Delay(kGesturePrimaryDown), 0) << "a copy: changes only when rebuilt";
    t.ResetDelays();
    EXPECT_EQ(t.Delay(kGesturePrimaryDown), 15);
    EXPECT_EQ(t.Delay(kGestureDown), 0) << "times accept 0";
}

// Physical 1000 by 600 gives scale 40. The "zz" entry has a zero side, and both nearparallel
// spellings set the same threshold.
constexpr const char* kDocument = R"(<multitouch><gesture_tolerance>
  <physical phy_x_length="1000" phy_y_length="600">
    <hardware serial="AB" x="400" y="200" />
    <hardware serial="ABC" x="300" y="100" />
    <hardware serial="zz" x="0" y="100" />
    <hardware x="10" y="100" />
  </physical>
  <common><move dis="2" /><other corner_width="10.9" /></common>
  <singlepoint><click dis="10" /><big_point big_point_area="2" /></singlepoint>
  <twopoints><rotate delta_angle_threshold="3" /><nearparallel dis="50" /><nearparrel dis="60" /></twopoints>
  <multipoints><area min_total_count="0" min_delta_ratio="0.25" /></multipoints>
</gesture_tolerance></multitouch>)";

TEST(GestureThresholds, ApplyConvertsMillimetresWithThePhysicalScale) {
    LogCapture log;
    GestureThresholds t;
    ASSERT_EQ(ApplyGestureConfiguration(t, kDocument), 0);
    EXPECT_DOUBLE_EQ(t.Scale(), 40.0);  // 65536 / 1600 = 40.96
    EXPECT_EQ(t.Scaled(ScaledThreshold::ClickDis), 400);
    // move dis 2 mm * 40 = 80, which also becomes the active move tolerance.
    EXPECT_EQ(t.Scaled(ScaledThreshold::MoveDis), 80);
    EXPECT_EQ(t.ActiveMoveTolerance(), 80);
    EXPECT_EQ(t.Scaled(ScaledThreshold::CornerWidth), 400) << "corner widths are whole millimetres";
    // An area of 2 * 40 * 40 = 3200.
    EXPECT_EQ(t.Scaled(ScaledThreshold::BigPointArea), 3200);
    EXPECT_EQ(t.Scaled(ScaledThreshold::NearParallelDis), 2400) << "the misspelt element wins";
    EXPECT_EQ(t.Scaled(ScaledThreshold::DbclickDis), 1120) << "never configured: default kept";
    // 3 converted to radians: 3 * pi / 180.
    EXPECT_NEAR(t.Plain(PlainThreshold::DeltaAngleThreshold), 0.0523598776, 1e-9);
    EXPECT_DOUBLE_EQ(t.Plain(PlainThreshold::AreaMinTotalCount), 5) << "0 keeps the default";
    EXPECT_DOUBLE_EQ(t.Plain(PlainThreshold::AreaMinDeltaRatio), 0.25);
    EXPECT_EQ(t.Time(TimeThreshold::ClickInterval), 200);

    std::uint16_t width = 500;
    std::uint16_t height = 300;
    // "XY12" matches no prefix, so the reported 500 by 300 is used. 65536 / 800 = 81.92, truncated
    // to 81, and ClickDis 10 mm becomes 810.
    t.SelectPhysicalSize("XY12", width, height);
    EXPECT_DOUBLE_EQ(t.Scale(), 81.0);
    EXPECT_EQ(t.Scaled(ScaledThreshold::ClickDis), 810);
    EXPECT_EQ(width, 500);

    // The scale becomes 65536 / 600 = 109.2, truncated to 109.
    t.SelectPhysicalSize("abcd", width, height);
    EXPECT_EQ(width, 400) << "AB comes before ABC and matches without regard to case";
    EXPECT_EQ(height, 200);
    EXPECT_DOUBLE_EQ(t.Scale(), 109.0);

    width = 0;
    height = 0;
    // A reported 0 by 0 also skips the fallback, so the scale stays.
    t.SelectPhysicalSize("ZZ9", width, height);
    EXPECT_EQ(width, 0) << "an entry with a zero size is not kept";
    EXPECT_DOUBLE_EQ(t.Scale(), 109.0);
    const std::string text = log.Text();
    EXPECT_FALSE(LogCapture::HasError(text, " get the common node"));
}

TEST(GestureThresholds, EmptyPrefixMatchesEverySerial) {
    GestureThresholds t;
    GestureToleranceConfig config;
    config.hardware[""] = {100, 100};
    t.Apply(config);
    std::uint16_t width = 1;
    std::uint16_t height = 1;
    // 100 by 100 gives 65536 / 200 = 327.68, truncated to 327.
    t.SelectPhysicalSize("anything", width, height);
    EXPECT_EQ(width, 100);
    EXPECT_DOUBLE_EQ(t.Scale(), 327.0);
}

TEST(GestureThresholds, SizesThatAreNotPositiveAreRefused) {
    GestureThresholds t;
    GestureToleranceConfig config;
    config.physical = {-300, 300};
    config.hardware["A"] = {-100, 500};
    config.hardware["AB"] = {200, 200};
    config.millimetres[static_cast<std::size_t>(ScaledThreshold::ClickDis)] = 10;
    // The negative physical size is refused, so scale 59 converts ClickDis 10 mm to 590.
    t.Apply(config);
    EXPECT_DOUBLE_EQ(t.Scale(), 59.0);
    EXPECT_EQ(t.Scaled(ScaledThreshold::ClickDis), 590);
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // "A" matches first but is negative, so "AB" gives 65536 / 400 = 163.84, truncated to 163.
    t.SelectPhysicalSize("AB1", width, height);
    EXPECT_EQ(width, 200) << "the matching entry with a negative size is passed over";
    EXPECT_DOUBLE_EQ(t.Scale(), 163.0);
}

TEST(GestureThresholds, ReadFailures) {
    LogCapture log;
    GestureThresholds t;
    // Document text and file paths both go through the same call. A load failure returns -1, while
    // missing sections return 0 and only log.
    EXPECT_EQ(ApplyGestureConfiguration(t, "<multitouch><oops></multitouch>"), -1);
    EXPECT_EQ(ApplyGestureConfiguration(t, "/nonexistent/gesture.xml"), -1);
    EXPECT_EQ(ApplyGestureConfiguration(t, "<multitouch><server /></multitouch>"), 0);
    EXPECT_EQ(ApplyGestureConfiguration(t, "<multitouch><gesture_tolerance /></multitouch>"), 0);
    const std::string text = log.Text();
    EXPECT_TRUE(LogCapture::HasError(text, " load cfg doc:<multitouch><oops></multitouch> fail:"));
    EXPECT_TRUE(LogCapture::HasError(text, " get the ges_tolerance ele in cfg file: <multitouch><server />"));
    EXPECT_TRUE(LogCapture::HasError(text, " get the common node in cfg file: "));
    EXPECT_TRUE(LogCapture::HasError(text, " get the singlepoint node in cfg file: "));
    EXPECT_TRUE(LogCapture::HasError(text, " get the twopoints node in cfg file error: "));
    // A missing multipoints section logs nothing.
    EXPECT_EQ(LogCapture::Count(text, "multipoints node"), 0);
}

TEST(GestureThresholds, ReadsADocumentFromAPath) {
    // The same document read from a file must give the same values as the inline text.
    testing_support::TempDir dir;
    const std::string path = (dir.path() / "gesture.xml").string();
    std::ofstream(path) << kDocument;
    GestureThresholds t;
    ASSERT_EQ(ApplyGestureConfiguration(t, path), 0);
    EXPECT_EQ(t.Scaled(ScaledThreshold::ClickDis), 400);
}

}  // namespace
}  // namespace KX_MT_Service
