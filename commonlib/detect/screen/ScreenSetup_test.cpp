/*
 * Unit tests for screen set-up. ComputeScreenGeometry turns a frame's hardware property, model and
 * parser settings into a beam image geometry, or refuses with a reason. ComputeDetectionSetup then
 * turns millimetre settings into pixel values from that geometry, and MaxTouchCountOf and
 * ComputePhysicalSize are checked on their own. The helpers build a property with given LED counts
 * and lengths, and two kinds of model: one flagged as LED geometry and one not. Every detection
 * test first requires the geometry call to succeed, because the pixel values it checks depend on
 * that geometry.
 */
#include "commonlib/detect/screen/ScreenSetup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "commonlib/device/FrameModels.h"
#include "commonlib/device/sim/SimulatedFrame.h"

namespace KX_MT_Service {
namespace {

// Fills only the LED counts, the lengths and the serial, and every other field keeps what a
// default HardwareProperty holds. The serial is copied as exactly 12 characters with no terminator
// added.
HardwareProperty Property(int ledsX, int ledsY, int lengthX, int lengthY) {
    HardwareProperty p;
    p.ledCntX = static_cast<std::uint16_t>(ledsX);
    p.ledCntY = static_cast<std::uint16_t>(ledsY);
    p.lengthX = static_cast<std::uint16_t>(lengthX);
    p.lengthY = static_cast<std::uint16_t>(lengthY);
    std::memcpy(p.sn, "KX0000000001", 12);
    return p;
}

// The third field marks the model as LED geometry. The fourth is true only when the firmware's
// high byte is 0x07, so LedModel(0x0712) sets it and the default 0x0412 does not.
FrameModel LedModel(std::uint16_t firmware = 0x0412, std::uint16_t build = 20) {
    return {firmware, build, true, (firmware & 0xFF00) == 0x0700, false};
}

// Every flag is false; the resolution-frame tests use this model.
FrameModel ResolutionModel() {
    return {0x0123, 1, false, false, false};
}

// The expected width equals 450 * 1000 / 560 = 803.57 truncated. Raising the height to 450 rows
// therefore keeps the 1000 : 560 aspect of the physical size, and with no margins the LED area
// fills the image.
TEST(ScreenSetup, ResolutionFrameRaisesAShortImageTo450Rows) {
    const HardwareProperty p = Property(96, 54, 1000, 560);
    ParserSettings s;
    BeamImageGeometry g;
    std::string why;
    ASSERT_TRUE(ComputeScreenGeometry(p, ResolutionModel(), s, g, why)) << why;
    EXPECT_EQ(g.imageWidth, 803);
    EXPECT_EQ(g.imageHeight, 450);
    EXPECT_EQ(g.physicalWidth, 1000);
    EXPECT_EQ(g.ledAreaWidth, 803);
    EXPECT_EQ(g.ledAreaHeight, 450);
    EXPECT_EQ(g.ledAreaLeft, 0);
}

// The resolution in the settings equals the physical size plus margins, 1000 + 10 + 10 by 600 +
// 20, so one pixel stands for one millimetre.
TEST(ScreenSetup, ResolutionFrameWithMarginsPlacesTheLedArea) {
    HardwareProperty p = Property(96, 54, 1000, 600);
    p.rMarginLengthY = 10;  // left
    p.eMarginLengthY = 10;  // right
    p.rMarginLengthX = 20;  // top
    ParserSettings s;
    s.resolution.x = 1020;
    s.resolution.y = 620;
    BeamImageGeometry g;
    std::string why;
    ASSERT_TRUE(ComputeScreenGeometry(p, ResolutionModel(), s, g, why)) << why;
    EXPECT_EQ(g.imageWidth, 1020);
    EXPECT_EQ(g.ledAreaLeft, 10);  // 1020 * 10 / 1020
    EXPECT_EQ(g.ledAreaTop, 20);   // 620 * 20 / 620
    EXPECT_EQ(g.ledAreaWidth, 1000);
    EXPECT_EQ(g.ledAreaHeight, 600);
}

// Traced from the expectations: the 25 mm side margins are 5 LEDs at 5 mm and the 50 mm top margin
// is 10 LEDs, each LED 6 pixels wide. The image is therefore 6 * (100 + 5 + 5) by 6 * (60 + 10),
// and the LED area starts at 6 * 5 = 30 and 6 * 10 = 60.
TEST(ScreenSetup, LedFrameGeometryFromPitchAndMargins) {
    HardwareProperty p = Property(100, 60, 5000, 5000);
    p.rMarginLengthY = 25;  // left, 5 LEDs of 5 mm
    p.eMarginLengthY = 25;
    p.rMarginLengthX = 50;  // top, 10 LEDs
    ParserSettings s;
    BeamImageGeometry g;
    std::string why;
    ASSERT_TRUE(ComputeScreenGeometry(p, LedModel(), s, g, why)) << why;
    EXPECT_DOUBLE_EQ(g.ledPitchX, 5.0);
    // 500 = 100 LEDs * 5 mm and 300 = 60 LEDs * 5 mm, so the physical size follows count times
    // pitch.
    EXPECT_EQ(g.physicalWidth, 500);
    EXPECT_EQ(g.physicalHeight, 300);
    EXPECT_EQ(g.imageWidth, 6 * 110);
    EXPECT_EQ(g.imageHeight, 6 * 70);
    EXPECT_EQ(g.ledAreaLeft, 30);
    EXPECT_EQ(g.ledAreaTop, 60);
    EXPECT_EQ(g.ledAreaWidth, 600);
    EXPECT_EQ(g.ledAreaHeight, 360);
}

// With firmware 0x0312 and build 18 the pitch is 5.9 on both axes, so the width is 100 * 5.9 = 590
// with the same lengths as the test above.
TEST(ScreenSetup, Model03WithBuild18UsesPitch59) {
    const HardwareProperty p = Property(100, 60, 5000, 5000);
    ParserSettings s;
    BeamImageGeometry g;
    std::string why;
    ASSERT_TRUE(ComputeScreenGeometry(p, LedModel(0x0312, 18), s, g, why)) << why;
    EXPECT_DOUBLE_EQ(g.ledPitchX, 5.9);
    EXPECT_DOUBLE_EQ(g.ledPitchY, 5.9);
    EXPECT_EQ(g.physicalWidth, 590);
}

// Lengths are 0, yet set-up succeeds for an LED geometry model. The offsets 3 and -2 come out as 6
// and -4 because the 0x07 high byte sets the model's fourth flag.
TEST(ScreenSetup, Model07DoublesTheOffsetStep) {
    HardwareProperty p = Property(100, 60, 0, 0);
    p.offsetX = 3;
    p.offsetY = -2;
    BeamImageGeometry g;
    std::string why;
    ASSERT_TRUE(ComputeScreenGeometry(p, LedModel(0x0712), ParserSettings{}, g, why));
    EXPECT_EQ(g.axisOffsetStepX, 6);
    EXPECT_EQ(g.axisOffsetStepY, -4);
}

// One input set that ComputeScreenGeometry must refuse; the name labels the failure message.
struct RefusedCase {
    const char* name;
    HardwareProperty property;
    FrameModel model;
    ParserSettings settings;
};

// Each case changes one or two values from inputs that the tests above accept.
std::vector<RefusedCase> RefusedCases() {
    std::vector<RefusedCase> cases;
    cases.push_back({"zero length without LED geometry", Property(96, 54, 0, 560), ResolutionModel(), {}});
    HardwareProperty zeroResolution = Property(96, 54, 1000, 560);
    zeroResolution.resolutionX = 0;
    cases.push_back({"zero resolution", zeroResolution, ResolutionModel(), {}});
    ParserSettings zeroRatio;
    zeroRatio.resolution.ratio_to_physical = 0;
    cases.push_back({"zero pixels per millimetre", Property(96, 54, 1000, 560), ResolutionModel(), zeroRatio});
    cases.push_back({"huge LED counts", Property(65535, 65535, 0, 0), LedModel(), {}});
    ParserSettings zeroPitchY;
    zeroPitchY.resolution.x_led_phy_length = 5.0;
    // Setting only the x pitch leaves y at 0, while leaving both at 0 is accepted, as in the LED
    // geometry tests.
    cases.push_back({"zero y pitch", Property(100, 60, 0, 0), LedModel(), zeroPitchY});
    ParserSettings zeroPixelsPerLed;
    zeroPixelsPerLed.resolution.ratio_to_led_count = 0;
    cases.push_back({"zero pixels per LED", Property(100, 60, 0, 0), LedModel(), zeroPixelsPerLed});
    ParserSettings negativeMargin;
    negativeMargin.assembly_margin.distance_to_left = -400;
    cases.push_back({"LED area left of the image", Property(100, 60, 0, 0), LedModel(), negativeMargin});
    // A 0.001 mm pitch over 100 LEDs gives 0.1 mm, which truncates to a physical size of 0.
    HardwareProperty tinyPitch = Property(100, 60, 0, 0);
    ParserSettings tiny;
    tiny.resolution.x_led_phy_length = 0.001;
    tiny.resolution.y_led_phy_length = 0.001;
    cases.push_back({"physical size truncated to 0", tinyPitch, LedModel(), tiny});
    return cases;
}

// A fresh geometry and reason per case keep one case's output from hiding another's; each refusal
// must explain itself.
TEST(ScreenSetup, UnusableValuesAreRefusedWithAReason) {
    for (const RefusedCase& c : RefusedCases()) {
        BeamImageGeometry g;
        std::string why;
        EXPECT_FALSE(ComputeScreenGeometry(c.property, c.model, c.settings, g, why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
}

// Serials starting with TW in either case give 2 whatever the firmware, while a lone T gets the
// firmware's own count, as KX1 does.
TEST(ScreenSetup, MaxTouchCountTable) {
    EXPECT_EQ(MaxTouchCountOf(0x0410, "KX1"), 10);
    EXPECT_EQ(MaxTouchCountOf(0x0400, "KX1"), 64);
    EXPECT_EQ(MaxTouchCountOf(0x0480, "KX1"), 128);
    EXPECT_EQ(MaxTouchCountOf(0x0432, "KX1"), 32);
    EXPECT_EQ(MaxTouchCountOf(0x0432, "TW0001"), 2);
    EXPECT_EQ(MaxTouchCountOf(0x0400, "tW0001"), 2);
    EXPECT_EQ(MaxTouchCountOf(0x0410, "T"), 10);
}

// Every expected value below follows from 10/9 pixels per millimetre: the 54 mm filter margins and
// the 54 mm exclusion square become 60 pixels, and the 10.8 mm finger becomes 12.
TEST(ScreenSetup, DetectionValuesInPixels) {
    HardwareProperty p = Property(100, 60, 0, 0);
    p.offsetX = 2;
    p.offsetY = 3;
    ParserSettings s;
    s.parse_with_main_axis.threshold_distance_of_merging_axis = 5.4;
    s.filter_margin.distance_to_left = 54;
    s.filter_margin.distance_to_right = 54;
    s.filter_rect.push_back({0, 0, 54, 54});
    s.filter_rect.push_back({10, 10, 10, 20});  // empty: dropped
    s.finger.physical_x = 10.8;
    s.finger.physical_y = 10.8;
    BeamImageGeometry g;
    std::string why;
    ASSERT_TRUE(ComputeScreenGeometry(p, LedModel(0x0410), s, g, why));
    // 600 x 360 pixels for 540 x 324 mm: 10/9 pixels per millimetre.
    const DetectionSetup d = ComputeDetectionSetup(p, LedModel(0x0410), s, 20, g, 1000.0f / 60);
    EXPECT_NEAR(d.k2, 960.0 / 864.0, 1e-12);
    EXPECT_NEAR(d.k, 10.0 / 9.0, 1e-6);
    EXPECT_EQ(d.mainAxisMergeDistance, 6);  // trunc(5.4 * 10 / 9)
    EXPECT_EQ(d.blobClassRadiusPx, 493);    // trunc((20 * 10 / 9)^2)
    EXPECT_NEAR(d.fingerSizeX, 12.0, 1e-4);
    EXPECT_TRUE(d.minBlobSideSet);
    // 600 * 0.125 = 75 and 360 * 0.125 = 45 inset from each edge.
    EXPECT_EQ(d.marginRect, (EdgeRect{75, 45, 525, 315}));
    // Only left and right distances are set, 54 * 10 / 9 = 60 pixels each, so the rectangle spans
    // the full height.
    EXPECT_EQ(d.acceptRect, (EdgeRect{60, 0, 540, 360}));
    EXPECT_TRUE(d.acceptRectOn);
    ASSERT_EQ(d.exclusionRects.size(), 1u);
    // Only the first filter rectangle remains, scaled from 54 mm to 60 pixels.
    EXPECT_EQ(d.exclusionRects[0], (EdgeRect{0, 0, 60, 60}));
    EXPECT_FLOAT_EQ(d.twoPointsGapX, 12.0f);  // 2 * 600 / 100
    EXPECT_FLOAT_EQ(d.twoPointsGapY, 18.0f);  // 3 * 360 / 60
    // Matches the table test: firmware 0x0410 with a serial that does not start with TW.
    EXPECT_EQ(d.maxTouchCount, 10);
    EXPECT_NEAR(d.antiJitter.interval_of_speed, 1.0, 1e-12);
}

TEST(ScreenSetup, SmallMergeDistanceIsRaisedTo4) {
    const HardwareProperty p = Property(100, 60, 0, 0);
    ParserSettings s;
    s.parse_with_main_axis.threshold_distance_of_merging_axis = 1.0;
    BeamImageGeometry g;
    std::string why;
    ASSERT_TRUE(ComputeScreenGeometry(p, LedModel(), s, g, why));
    // 1 mm converts to fewer than 4 pixels here, so the floor of 4 is returned.
    EXPECT_EQ(ComputeDetectionSetup(p, LedModel(), s, 20, g, 16.6f).mainAxisMergeDistance, 4);
}

// Each scenario line is parsed into a simulated frame, and the frame's firmware sets the model
// flags with build 0. The computed physical size must then match the size written in the line
// within 1 mm.
TEST(ScreenSetup, SimulatedFramesGiveBackTheirPhysicalSize) {
    struct Case {
        const char* frame;
        std::uint16_t widthMm;
        std::uint16_t heightMm;
    };
    const Case cases[] = {
        {"frame S1 firmware=410 leds=192,108 size_mm=1040,585 axes=1,1 offset=0,0 rate=50\n", 1040, 585},
        {"frame S1 firmware=1004 leds=150,90 size_mm=1650,930 axes=3,3 offset=2,2 rate=50\n", 1650, 930},
        {"frame S1 firmware=123 leds=96,54 size_mm=1040,585 axes=1,1 offset=0,0 rate=50\n", 1040, 585},
        {"frame S1 firmware=250 leds=96,54 size_mm=2200,1240 axes=3,3 offset=2,2 rate=50\n", 2200, 1240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        auto scenario = std::make_shared<Scenario>();
        std::string why;
        ASSERT_TRUE(ParseScenario(c.frame, *scenario, why)) << why;
        const SimulatedFrame frame(scenario->frames[0], scenario);
        const std::uint16_t firmware = frame.Config().firmware;
        const FrameModel model{firmware, 0, IsLedGeometryModel(firmware, 0), IsModel07(firmware), false};
        BeamImageGeometry g;
        ASSERT_TRUE(ComputePhysicalSize(frame.Property(), model, ParserSettings{}, g, why)) << why;
        EXPECT_NEAR(g.physicalWidth, c.widthMm, 1);
        EXPECT_NEAR(g.physicalHeight, c.heightMm, 1);
    }
}

}  // namespace
}  // namespace KX_MT_Service
