/*
 * Tests the mapping between the touch square and desktop pixels. Each test builds a FakeSystem,
 * which swaps in a fake desktop whose primary display is 1920x1080 and sets the output-area mode,
 * frame size and orientation both when it is built and when it is destroyed, so no test inherits
 * another's geometry. Map and Back wrap the process-wide in-place mappings so that a test can read
 * one coordinate of a result. Each case drives the public setters, such as SetSingle,
 * UpdateOrientationTransform and SetOutputAreaMode, and then checks the mapped numbers or the
 * stored geometry.
 */
#include "commonlib/system/ScreenGeometry.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "commonlib/system/SystemTestSupport.h"

namespace KX_MT_Service {
namespace {

using test_support::FakeSystem;
using test_support::HasErrorEntry;
using test_support::LogCapture;

struct Pair {
    std::int32_t x;
    std::int32_t y;
};

Pair Map(std::int32_t x, std::int32_t y) {
    MapToScreenPixels(x, y);
    return {x, y};
}

Pair Back(std::int32_t x, std::int32_t y) {
    PixelsToTouchSpace(x, y);
    return {x, y};
}

// Covers both edges of the square (0 and 32768), its centre, one short of the far edge, and odd
// values that do not fall on a whole pixel.
const std::int32_t kSamples[] = {0, 1, 17, 555, 8191, 16384, 20000, 32000, 32767, 32768};

TEST(ScreenGeometryTest, PrimaryScreenCentreMapsBothWays) {
    FakeSystem system;
    const ScreenGeometry g = GetScreenGeometry();
    EXPECT_EQ(g.areaWidth, 1920);
    EXPECT_EQ(g.areaHeight, 1080);
    EXPECT_DOUBLE_EQ(g.touchPerPixelX, 32768.0 / 1920);
    EXPECT_DOUBLE_EQ(g.pixelsPerTouchY, 1080 / 32768.0);
    // 16384 * 1920 / 32768 = 960 and 16384 * 1080 / 32768 = 540; going back, 960 * 32768 / 1920 =
    // 16384, so the centre survives the round trip exactly.
    const Pair pixel = Map(16384, 16384);
    EXPECT_EQ(pixel.x, 960);
    EXPECT_EQ(pixel.y, 540);
    const Pair touch = Back(960, 540);
    EXPECT_EQ(touch.x, 16384);
    EXPECT_EQ(touch.y, 16384);
}

struct RotationCase {
    int degrees;
    // For 90 and 270 degrees the rotated display reports its size swapped, 1080x1920.
    int width;   // desktop size of the rotated display
    int height;
    Pair forwardOf1000_2000;
    Pair cornerPixel;  // where touch (0, 0) lands
    Pair extentPixels; // touch extent (3276, 16384) in pixels
};

// Traced for 90 degrees: (1000, 2000) turns to (32768 - 2000, 1000) = (30768, 1000). Touch (0, 0)
// lands on the right edge at (1080, 0). The swapped extent (16384, 3276) becomes 16384 * 1080 /
// 32768 = 540 by 3276 * 1920 / 32768 = 191, truncated from 191.96.
const RotationCase kRotations[] = {
    {0, 1920, 1080, {1000, 2000}, {0, 0}, {191, 540}},
    {90, 1080, 1920, {30768, 1000}, {1080, 0}, {540, 191}},
    {180, 1920, 1080, {31768, 30768}, {1920, 1080}, {191, 540}},
    {270, 1080, 1920, {2000, 31768}, {0, 1920}, {540, 191}},
};

TEST(ScreenGeometryTest, RotationsFollowTheDisplayAndInvert) {
    FakeSystem system;
    for (const RotationCase& c : kRotations) {
        SCOPED_TRACE(c.degrees);
        system.display.SetSingle(c.width, c.height, c.degrees);
        // Passing true binds the frame to the display, so the transforms follow the rotation that
        // SetSingle just gave the fake display.
        UpdateOrientationTransform(true);

        std::int32_t fx = 1000;
        std::int32_t fy = 2000;
        RotateToDisplayOrientation(fx, fy);
        EXPECT_EQ(fx, c.forwardOf1000_2000.x);
        EXPECT_EQ(fy, c.forwardOf1000_2000.y);

        // Forward then inverse must give back every integer sample exactly, because a rotation of
        // whole numbers on the square loses nothing.
        for (std::int32_t x : kSamples) {
            for (std::int32_t y : kSamples) {
                std::int32_t rx = x;
                std::int32_t ry = y;
                RotateToDisplayOrientation(rx, ry);
                RotateFromDisplayOrientation(rx, ry);
                EXPECT_EQ(rx, x);
                EXPECT_EQ(ry, y);
            }
        }

        const Pair corner = Map(0, 0);
        EXPECT_EQ(corner.x, c.cornerPixel.x);
        EXPECT_EQ(corner.y, c.cornerPixel.y);

        std::int32_t w = 3276;
        std::int32_t h = 16384;
        // An extent takes no origin; only the quarter turns swap its sides.
        MapExtentToScreenPixels(w, h);
        EXPECT_EQ(w, c.extentPixels.x);
        EXPECT_EQ(h, c.extentPixels.y);
    }
}

TEST(ScreenGeometryTest, PixelRoundTripStaysWithinAPixelOnEveryRotation) {
    FakeSystem system;
    for (const RotationCase& c : kRotations) {
        SCOPED_TRACE(c.degrees);
        system.display.SetSingle(c.width, c.height, c.degrees);
        UpdateOrientationTransform(true);
        const ScreenGeometry g = GetScreenGeometry();
        // One pixel covers up to touchPerPixel touch units, plus 1 for truncation. At 0 degrees
        // that is 32768 / 1080 + 1, about 31.3.
        const double touchSlack = std::max(g.touchPerPixelX, g.touchPerPixelY) + 1;
        for (std::int32_t x : kSamples) {
            for (std::int32_t y : kSamples) {
                const Pair pixel = Map(x, y);
                const Pair touch = Back(pixel.x, pixel.y);
                EXPECT_LE(std::abs(touch.x - x), touchSlack) << x << "," << y;
                EXPECT_LE(std::abs(touch.y - y), touchSlack) << x << "," << y;
                // Mapping the recovered touch point again must land within one pixel of the first
                // result.
                const Pair again = Map(touch.x, touch.y);
                EXPECT_LE(std::abs(again.x - pixel.x), 1) << x << "," << y;
                EXPECT_LE(std::abs(again.y - pixel.y), 1) << x << "," << y;
            }
        }
    }
}

TEST(ScreenGeometryTest, UnboundFrameIgnoresTheDisplayRotation) {
    FakeSystem system;
    system.display.SetSingle(1080, 1920, 90);
    // With the frame unbound, the transforms stay identity even on a rotated display. The corner
    // stays at (0, 0) and the extent is not swapped: 3276 * 1080 / 32768 = 107 and 16384 * 1920 /
    // 32768 = 960.
    UpdateOrientationTransform(false);
    const Pair corner = Map(0, 0);
    EXPECT_EQ(corner.x, 0);
    EXPECT_EQ(corner.y, 0);
    std::int32_t w = 3276;
    std::int32_t h = 16384;
    MapExtentToScreenPixels(w, h);
    EXPECT_EQ(w, 3276 * 1080 / 32768);
    EXPECT_EQ(h, 16384 * 1920 / 32768);
}

TEST(ScreenGeometryTest, VirtualScreenModeUsesTheWholeDesktopWithItsOrigin) {
    FakeSystem system;
    // A primary display at the origin and a second one to its left, so that the virtual screen
    // starts at x = -1920.
    system.display.monitors = {
        {0, 0, 1920, 1080, 0, true},
        {-1920, 0, 1920, 1080, 0, false},
    };
    SetOutputAreaMode(1);
    UpdateScreenMetrics();
    EXPECT_EQ(Map(0, 0).x, 0);
    EXPECT_EQ(Map(32768, 32768).x, 1920);

    // In mode 0 the area spans both displays, 3840 wide. Touch 0 maps to -1920 and touch 32768
    // maps to -1920 + 3840 = 1920. Pixel 0 maps back to (0 + 1920) * 32768 / 3840 = 16384.
    SetOutputAreaMode(0);
    UpdateScreenMetrics();
    const ScreenGeometry g = GetScreenGeometry();
    EXPECT_EQ(g.areaX, -1920);
    EXPECT_EQ(g.areaWidth, 3840);
    EXPECT_EQ(g.areaHeight, 1080);
    EXPECT_EQ(Map(0, 0).x, -1920);
    EXPECT_EQ(Map(32768, 32768).x, 1920);
    EXPECT_EQ(Map(32768, 32768).y, 1080);
    EXPECT_EQ(Back(-1920, 0).x, 0);
    EXPECT_EQ(Back(0, 0).x, 16384);
    for (std::int32_t x : kSamples) {
        const Pair pixel = Map(x, 20000);
        const Pair touch = Back(pixel.x, pixel.y);
        const Pair again = Map(touch.x, touch.y);
        EXPECT_LE(std::abs(again.x - pixel.x), 1) << x;
        EXPECT_LE(std::abs(again.y - pixel.y), 1) << x;
        // Left of the origin, truncation toward zero lands on the same pixel.
        if (pixel.x < 0) {
            EXPECT_EQ(again.x, pixel.x) << x;
        }
    }

    SetOutputAreaMode(7);
    // The display is shrunk first, so a recomputed area would show up as a changed width.
    system.display.SetSingle(800, 600);
    UpdateScreenMetrics();
    EXPECT_EQ(GetScreenGeometry().areaWidth, 3840) << "other modes keep the area";
}

TEST(ScreenGeometryTest, UnsignedMappingReadsCoordinatesAsUnsigned) {
    FakeSystem system;
    std::uint32_t x = 16384;
    std::uint32_t y = 32768;
    MapToScreenPixelsUnsigned(x, y);
    EXPECT_EQ(x, 960u);
    EXPECT_EQ(y, 1080u);
    // The all-ones value is read as 4294967295, not as -1, so it maps to a large positive pixel
    // and never a negative one.
    x = static_cast<std::uint32_t>(-1);
    y = 0;
    MapToScreenPixelsUnsigned(x, y);
    EXPECT_EQ(x, static_cast<std::uint32_t>(4294967295.0 * 1920 / 32768));
    EXPECT_EQ(y, 0u);
}

TEST(ScreenGeometryTest, MissingDisplayKeepsAreaAndTransformsAndIsLogged) {
    FakeSystem system;
    // A 270-degree setup first makes the transforms non-identity, so the test can tell whether
    // they are kept after the display disappears.
    system.display.SetSingle(1080, 1920, 270);
    UpdateOrientationTransform(true);
    system.display.monitors.clear();
    LogCapture log;
    UpdateOrientationTransform(true);
    const std::string text = log.Text();
    const ScreenGeometry g = GetScreenGeometry();
    EXPECT_EQ(g.areaWidth, 1080);
    // When the second update fails, the transforms from the first update stay in place: three
    // quarters forward, a quarter turn back, and sides swapped.
    EXPECT_EQ(g.forwardTransform, &RotateThreeQuarters);
    EXPECT_EQ(g.inverseTransform, &RotateQuarter);
    EXPECT_EQ(g.extentTransform, &SwapExtent);
    EXPECT_TRUE(HasErrorEntry(text, "EnumDisplaySettings fail:No such device\n")) << text;
    EXPECT_TRUE(HasErrorEntry(text, "GetDisplayOrientation fail:No such device\n")) << text;
    int code = -1;
    // On failure the query leaves its output untouched, so the -1 put there before the call
    // survives.
    EXPECT_FALSE(QueryDisplayOrientation(code));
    EXPECT_EQ(code, -1);
}

TEST(ScreenGeometryTest, DisplayProblemsAreLogged) {
    FakeSystem system;
    // Problems that the fake display reports must be copied into the error log when the metrics
    // are recomputed.
    system.display.problems = {"KORVEX_DISPLAYS: display 1 \"x\": width is not a number; using one 1920x1080 display"};
    LogCapture log;
    UpdateScreenMetrics();
    EXPECT_TRUE(HasErrorEntry(log.Text(), "KORVEX_DISPLAYS: display 1 \"x\": width is not a number; using one "
                                          "1920x1080 display\n"));
}

TEST(ScreenGeometryTest, PhysicalSizeSetsTheTouchUnit) {
    FakeSystem system;
    // The default frame gives 65536 / (700 + 394) = 59.9, which is stored as 59. A 1000 x 600
    // frame gives 65536 / 1600 = 40.96, stored as 40.
    EXPECT_DOUBLE_EQ(GetScreenGeometry().touchUnit, 59.0);
    EXPECT_TRUE(SetPhysicalSizeMm(1000, 600));
    EXPECT_EQ(GetScreenGeometry().physicalWidthMm, 1000);
    EXPECT_DOUBLE_EQ(GetScreenGeometry().touchUnit, 40.0);
    // A size below 1 mm on either side is refused and leaves the stored size as it was.
    EXPECT_FALSE(SetPhysicalSizeMm(0, 600));
    EXPECT_FALSE(SetPhysicalSizeMm(600, -3));
    EXPECT_EQ(GetScreenGeometry().physicalWidthMm, 1000);
}

}  // namespace
}  // namespace KX_MT_Service
