/*
 * Tests the edge helpers against a FakeSystem whose window system, display, clock and keys each
 * test sets. The primary screen is 1920 x 1080 pixels over 700 x 394 mm, as the tests' own numbers
 * assume. Cases are written in pixels and turned into touch coordinates by TouchX and TouchY,
 * which check their own round trip. Expected touch results come from TouchOfPixelX and
 * TouchOfPixelY, so assertions use the same conversion as the code under test. The charm-bar
 * fixture clears the process-wide swipe record before each test, because that state outlives any
 * single test.
 */
#include "commonlib/system/EdgeAssistance.h"

#include <gtest/gtest.h>

#include "commonlib/system/ScreenGeometry.h"
#include "commonlib/system/SystemTestSupport.h"
#include "platform/window/EmptyWindowSystem.h"

namespace KX_MT_Service {
namespace {

using test_support::FakeSystem;
using test_support::HasErrorEntry;
using test_support::LogCapture;

// The smallest touch coordinate that lands on a pixel of the output area.
std::int32_t TouchX(std::int32_t px) {
    // Ceiling division picks the least touch value whose truncating map lands on px. Pixel 1910 of
    // 1920 gives 1910*32768/1920 = 32597.3, rounded up to 32598; the EXPECT then checks the round
    // trip.
    const ScreenGeometry g = GetScreenGeometry();
    const std::int32_t touch =
        static_cast<std::int32_t>((static_cast<std::int64_t>(px - g.areaX) * 32768 + g.areaWidth - 1) / g.areaWidth);
    std::int32_t x = touch;
    std::int32_t y = 0;
    MapToScreenPixels(x, y);
    EXPECT_EQ(x, px);
    return touch;
}

// The vertical counterpart of TouchX, over the area's height.
std::int32_t TouchY(std::int32_t py) {
    const ScreenGeometry g = GetScreenGeometry();
    const std::int32_t touch =
        static_cast<std::int32_t>((static_cast<std::int64_t>(py - g.areaY) * 32768 + g.areaHeight - 1) / g.areaHeight);
    std::int32_t x = 0;
    std::int32_t y = touch;
    MapToScreenPixels(x, y);
    EXPECT_EQ(y, py);
    return touch;
}

// Converts the pixel in place through PixelsToTouchSpace and returns the touch coordinate, as the
// code under test converts its results.
std::int32_t TouchOfPixelX(std::int32_t px) {
    std::int32_t y = 0;
    PixelsToTouchSpace(px, y);
    return px;
}

std::int32_t TouchOfPixelY(std::int32_t py) {
    std::int32_t x = 0;
    PixelsToTouchSpace(x, py);
    return py;
}

TEST(AdjustPointForTaskbarTest, PointNearTheTaskbarSideMovesOntoIt) {
    FakeSystem system;
    struct Case {
        int edge;
        platform::ScreenRect rect;
        std::int32_t pixelX;  // the touched point in pixels
        std::int32_t pixelY;
        bool moved;
        std::int32_t touchX;  // the result in touch units
        std::int32_t touchY;
    };
    // A negative touchX or touchY means that coordinate is not moved and is expected as the plain
    // conversion of the touched pixel. With tolerance 8: bottom 1075 is 5 from 1080 and moves,
    // while 1071 is 9 away. At the top, 8 moves and 9 does not; on the right, 1913 is 7 from 1920,
    // while 1900 is 20 away. Edge 7 is not a known side.
    const Case cases[] = {
        {platform::kEdgeBottom, {0, 1040, 1920, 40}, 700, 1075, true, -1, 32768},
        {platform::kEdgeBottom, {0, 1040, 1920, 40}, 700, 1071, false, 0, 0},
        {platform::kEdgeTop, {0, 0, 1920, 40}, 700, 8, true, -1, TouchOfPixelY(0)},
        {platform::kEdgeTop, {0, 0, 1920, 40}, 700, 9, false, 0, 0},
        {platform::kEdgeLeft, {0, 0, 60, 1080}, 3, 500, true, 0, -1},
        {platform::kEdgeRight, {1860, 0, 60, 1080}, 1913, 500, true, 32768, -1},
        {platform::kEdgeRight, {1860, 0, 60, 1080}, 1900, 500, false, 0, 0},
        {7, {0, 1040, 1920, 40}, 700, 1079, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "edge " << c.edge << " at " << c.pixelX << "," << c.pixelY);
        system.windows.taskbar = {platform::kTaskbarAlwaysOnTop, c.edge, c.rect};
        const std::int32_t x = TouchX(c.pixelX);
        const std::int32_t y = TouchY(c.pixelY);
        std::int32_t pixelX = x;
        std::int32_t pixelY = y;
        MapToScreenPixels(pixelX, pixelY);
        ASSERT_EQ(pixelX, c.pixelX);
        ASSERT_EQ(pixelY, c.pixelY);
        // The -5 sentinels show that the outputs are left untouched on false.
        std::int32_t outX = -5;
        std::int32_t outY = -5;
        EXPECT_EQ(AdjustPointForTaskbar(x, y, 8, outX, outY), c.moved);
        if (c.moved) {
            EXPECT_EQ(outX, c.touchX >= 0 ? c.touchX : TouchOfPixelX(c.pixelX));
            EXPECT_EQ(outY, c.touchY >= 0 ? c.touchY : TouchOfPixelY(c.pixelY));
        } else {
            EXPECT_EQ(outX, -5);
            EXPECT_EQ(outY, -5);
        }
    }
}

TEST(AdjustPointForTaskbarTest, NothingToActOnWithoutATaskbar) {
    FakeSystem system;
    std::int32_t outX = -5;
    std::int32_t outY = -5;
    // Neither the fake system as constructed nor an empty window system reports a taskbar, so both
    // calls answer false.
    EXPECT_FALSE(AdjustPointForTaskbar(16000, 32700, 8, outX, outY));

    platform::EmptyWindowSystem empty;
    SystemEnvironment env = CurrentSystemEnvironment();
    env.windows = &empty;
    ScopedSystemEnvironment scope(env);
    EXPECT_FALSE(AdjustPointForTaskbar(16000, 32700, 8, outX, outY));
    EXPECT_EQ(outX, -5);
    EXPECT_EQ(outY, -5);
}

TEST(AdjustPointForTaskbarTest, OlderSystemsNeedAnAutoHidingTaskbar) {
    FakeSystem system;
    SystemEnvironment env = CurrentSystemEnvironment();
    // Version 6.0 is older than Windows 7, so only an auto-hiding taskbar counts. Pixel 1078 is 2
    // pixels from the bottom side.
    env.os.majorVersion = 6;
    env.os.minorVersion = 0;
    ScopedSystemEnvironment scope(env);
    std::int32_t outX = 0;
    std::int32_t outY = 0;
    const std::int32_t y = TouchY(1078);
    system.windows.taskbar = {platform::kTaskbarAlwaysOnTop, platform::kEdgeBottom, {0, 1040, 1920, 40}};
    EXPECT_FALSE(AdjustPointForTaskbar(16000, y, 8, outX, outY));
    system.windows.taskbar.state |= platform::kTaskbarAutoHide;
    EXPECT_TRUE(AdjustPointForTaskbar(16000, y, 8, outX, outY));
    EXPECT_EQ(outY, 32768);
}

TEST(WithinMovementToleranceTest, UsesMillimetresOfEachAxis) {
    FakeSystem system;
    // 10 mm is 468 touch units across 700 mm and 831 across 394 mm.
    EXPECT_TRUE(WithinMovementTolerance({1000, 1000}, 10, {1468, 1831}));
    // 1469 is one unit past 468, and 168 is 832 below 1000, one past 831.
    EXPECT_FALSE(WithinMovementTolerance({1000, 1000}, 10, {1469, 1000}));
    EXPECT_FALSE(WithinMovementTolerance({1000, 1000}, 10, {1000, 168}));
    EXPECT_TRUE(WithinMovementTolerance({1000, 1000}, 10, {532, 169}));
}

TEST(WindowHasMaximizeBoxTest, ReadsTheStyleOfTheWindowUnderThePoint) {
    FakeSystem system;
    // Window 1 covers the left half with the maximise bit set and window 2 the right half without
    // it; touch x 8000 and 24000 fall in each.
    system.windows.windows = {
        {1, {0, 0, 960, 1080}, {platform::kStyleMaximizeBox | 0xCF0000, 0x100}, "Editor", "a", 10, true},
        {2, {960, 0, 960, 1080}, {0x80880000, 0x8}, "Dialog", "b", 11, true},
    };
    LogCapture log;
    EXPECT_TRUE(WindowHasMaximizeBox(8000, 16000));
    EXPECT_FALSE(WindowHasMaximizeBox(24000, 16000));
    const std::string text = log.Text();
    EXPECT_TRUE(HasErrorEntry(text, "GWL_STYLE = cf0000, GWL_EXSTYLE = 100\n")) << text;
    EXPECT_TRUE(HasErrorEntry(text, "GWL_STYLE = 80880000, GWL_EXSTYLE = 8\n")) << text;
    // Each query makes exactly one WindowAt call.
    EXPECT_EQ(system.windows.windowAtCalls, 2);
}

TEST(WindowHasMaximizeBoxTest, NoWindowNoAnswer) {
    FakeSystem system;
    LogCapture log;
    EXPECT_FALSE(WindowHasMaximizeBox(8000, 16000));
    // With no windows nothing is found, so no style is logged.
    EXPECT_EQ(log.Text().find("GWL_STYLE"), std::string::npos);
}

// Points and results are in pixels. snapped false with edge -9 means the edge must stay unwritten
// and the outputs go unchecked.
struct SnapCase {
    const char* name;
    std::int32_t pixelX;
    std::int32_t pixelY;
    std::int32_t refPixelX;
    std::int32_t refPixelY;
    bool snapped;
    int edge;
    std::int32_t resultPixelX;  // where the result lies, in pixels
    std::int32_t resultPixelY;
};

TEST(SnapToEdgeTest, PointsInTheBandStartAtTheOffsetInsideTheSide) {
    FakeSystem system;
    // A 10 mm band is 27 pixels on both axes of 1920 x 1080 over 700 x 394 mm.
    const SnapCase cases[] = {
        {"left", 10, 540, 10, 540, true, kSnapEdgeLeft, 5, 540},
        {"left, moved right", 20, 540, 5, 540, true, kSnapEdgeLeft, 20, 540},
        {"right", 1910, 540, 1910, 540, true, kSnapEdgeRight, 1915, 540},
        {"top", 900, 20, 900, 20, true, kSnapEdgeTop, 900, 5},
        {"bottom, moved up", 900, 1070, 900, 1075, true, kSnapEdgeBottom, 900, 1070},
        {"middle", 900, 540, 900, 540, false, -9, 0, 0},
        {"outside the band", 28, 540, 28, 540, false, -9, 0, 0},
        {"left-top corner", 10, 10, 10, 10, false, -9, 0, 0},
        {"left, below the corner zone", 10, 185, 10, 185, true, kSnapEdgeLeft, 5, 185},
        {"left, in the corner zone", 10, 175, 10, 175, false, -9, 0, 0},
    };
    // Corner fraction 0.05, a 10 mm band of 27 pixels and offset 5. Pixel 28 is one outside the
    // band. Left-side points at y 175 are within 180 pixels of the top and refused as corner,
    // while 185 is not. The bottom case, down at 1075 and now at 1070, lands at 1080-5-5 = 1070.
    for (const SnapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t x = TouchX(c.pixelX);
        const std::int32_t y = TouchY(c.pixelY);
        const Point32 reference{TouchX(c.refPixelX), TouchY(c.refPixelY)};
        std::int32_t outX = 0;
        std::int32_t outY = 0;
        int edge = -9;
        EXPECT_EQ(SnapToEdge(x, y, reference, 0.05, 10, 5, outX, outY, edge), c.snapped);
        EXPECT_EQ(edge, c.edge);
        if (c.snapped) {
            std::int32_t px = outX;
            std::int32_t py = outY;
            MapToScreenPixels(px, py);
            EXPECT_LE(std::abs(px - c.resultPixelX), 1);
            EXPECT_LE(std::abs(py - c.resultPixelY), 1);
            // Beyond lying within a pixel, outX must be the exact converted pixel: the snapped one
            // for a left or right snap, otherwise the untouched x.
            EXPECT_EQ(outX, TouchOfPixelX(c.edge == kSnapEdgeLeft || c.edge == kSnapEdgeRight ? c.resultPixelX
                                                                                             : c.pixelX));
        }
    }
}

TEST(SnapToEdgeTest, SidesAreThoseOfAnAreaThatStartsLeftOfZero) {
    FakeSystem system;
    // A second monitor left of the primary widens the area to start at pixel -1920 under output
    // area mode 0 once the metrics are updated.
    system.display.monitors = {{0, 0, 1920, 1080, 0, true}, {-1920, 0, 1920, 1080, 0, false}};
    SetOutputAreaMode(0);
    UpdateScreenMetrics();
    std::int32_t outX = 0;
    std::int32_t outY = 0;
    int edge = -1;
    // The area's left side is pixel -1920; the middle of the area is pixel 0.
    EXPECT_TRUE(SnapToEdge(40, 16384, {40, 16384}, 0.05, 10, 5, outX, outY, edge));
    EXPECT_EQ(edge, kSnapEdgeLeft);
    std::int32_t px = outX;
    std::int32_t py = outY;
    MapToScreenPixels(px, py);
    EXPECT_LE(std::abs(px - (-1915)), 1);
    edge = -1;
    // Pixel 0 is the middle of the wide area, far from every side, so edge stays -1.
    EXPECT_FALSE(SnapToEdge(16384, 16384, {16384, 16384}, 0.05, 10, 5, outX, outY, edge));
    EXPECT_EQ(edge, -1);
}

class CharmBarSwipeTest : public ::testing::Test {
protected:
    // An up for contact -2, never a followed id, clears whatever contact an earlier test left
    // followed.
    CharmBarSwipeTest() {
        // Let no swipe of an earlier test linger.
        DetectCharmBarSwipe(0, 0, -2, kPointUp, 15);
    }

    // Touch coordinates of a pixel of the 1920 x 1080 primary screen.
    static std::int32_t X(std::int32_t px) { return TouchX(px); }
    static std::int32_t Y(std::int32_t py) { return TouchY(py); }

    FakeSystem system_;
};

TEST_F(CharmBarSwipeTest, SwipeFromTheRightSideOpensTheCharmBarOnce) {
    // 20 mm is 55 pixels across 1920 pixels for 700 mm.
    struct Case {
        const char* name;
        std::int32_t endPixelX;
        std::uint64_t heldMs;
        bool counts;
    };
    const Case cases[] = {
        {"20 mm in 1.5 s", 1910 - 55, 1500, true},
        {"20 mm in 2 s", 1910 - 55, 2000, false},
        {"5 mm", 1910 - 14, 1500, false},
        {"more than a sixth of the width", 1910 - 350, 1500, false},
    };
    // Each case uses a new contact id and lifts after heldMs, split into two clock steps. Each
    // ends with a second up that must fail because the first cleared the contact. With a 15 mm
    // band, 55 pixels is 20 mm, inside 7..116 mm. 14 pixels is 5 mm, too short, and 350 pixels is
    // 127 mm, over 116. 2000 ms is not under the 2000 ms limit.
    int id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system_.keys.events.clear();
        ++id;
        EXPECT_FALSE(DetectCharmBarSwipe(X(1910), Y(500), id, kPointDown, 15));
        system_.clock.AdvanceMs(c.heldMs / 2);
        EXPECT_FALSE(DetectCharmBarSwipe(X((1910 + c.endPixelX) / 2), Y(502), id, kPointMove, 15));
        system_.clock.AdvanceMs(c.heldMs - c.heldMs / 2);
        EXPECT_EQ(DetectCharmBarSwipe(X(c.endPixelX), Y(505), id, kPointUp, 15), c.counts);
        if (c.counts) {
            // Left Windows down, C down, Windows up, C up.
            const std::vector<std::pair<int, bool>> expected = {{0x5B, true}, {0x43, true}, {0x5B, false}, {0x43, false}};
            EXPECT_EQ(system_.keys.events, expected);
        } else {
            EXPECT_TRUE(system_.keys.events.empty());
        }
        // The swipe is forgotten after its contact went up.
        EXPECT_FALSE(DetectCharmBarSwipe(X(c.endPixelX), Y(505), id, kPointUp, 15));
    }
}

TEST_F(CharmBarSwipeTest, OtherContactsAndVerticalMovesDropTheSwipe) {
    EXPECT_FALSE(DetectCharmBarSwipe(X(1910), Y(500), 1, kPointDown, 15));
    system_.clock.AdvanceMs(500);
    // Contact 2 is not the followed contact, so its lift clears contact 1's swipe.
    EXPECT_FALSE(DetectCharmBarSwipe(X(1855), Y(500), 2, kPointUp, 15));
    EXPECT_FALSE(DetectCharmBarSwipe(X(1855), Y(500), 1, kPointUp, 15)) << "the other contact's lift dropped it";

    EXPECT_FALSE(DetectCharmBarSwipe(X(1910), Y(500), 3, kPointDown, 15));
    // A sixth of 394 mm is 65 mm, about 179 pixels of 1080.
    EXPECT_FALSE(DetectCharmBarSwipe(X(1880), Y(700), 3, kPointMove, 15));
    // The move to 200 pixels away, about 72 mm, broke the swipe, so the lift back at y 500 does
    // not count.
    EXPECT_FALSE(DetectCharmBarSwipe(X(1855), Y(500), 3, kPointUp, 15));

    // 1700 is 220 pixels from the right side, outside the 80-pixel band.
    EXPECT_FALSE(DetectCharmBarSwipe(X(1700), Y(500), 4, kPointDown, 15)) << "starts too far from the side";
    EXPECT_FALSE(DetectCharmBarSwipe(X(1645), Y(500), 4, kPointUp, 15));
    EXPECT_TRUE(system_.keys.events.empty());
}

TEST_F(CharmBarSwipeTest, ShownCharmBarIsNotOpenedAgain) {
    // While the window is enabled the swipe returns true and sends no keys; once it is disabled,
    // the four key events go out.
    system_.windows.windows = {{9, {1500, 0, 420, 1080}, {}, "NativeHWNDHost", "Charm Bar", 4, true}};
    EXPECT_FALSE(DetectCharmBarSwipe(X(1910), Y(500), 1, kPointDown, 15));
    EXPECT_TRUE(DetectCharmBarSwipe(X(1855), Y(500), 1, kPointUp, 15));
    EXPECT_TRUE(system_.keys.events.empty());

    system_.windows.windows[0].enabled = false;
    EXPECT_FALSE(DetectCharmBarSwipe(X(1910), Y(500), 1, kPointDown, 15));
    EXPECT_TRUE(DetectCharmBarSwipe(X(1855), Y(500), 1, kPointUp, 15));
    EXPECT_EQ(system_.keys.events.size(), 4u);
}

TEST_F(CharmBarSwipeTest, WithoutAnInputDeviceTheKeysAreLoggedAndDropped) {
    // Without a key device the swipe is still detected, and the dropped keys are logged.
    SystemEnvironment env = CurrentSystemEnvironment();
    env.keys = nullptr;
    ScopedSystemEnvironment scope(env);
    LogCapture log;
    EXPECT_FALSE(DetectCharmBarSwipe(X(1910), Y(500), 1, kPointDown, 15));
    EXPECT_TRUE(DetectCharmBarSwipe(X(1855), Y(500), 1, kPointUp, 15));
    EXPECT_NE(log.Text().find("charm bar keys dropped: no input device\n"), std::string::npos);
    EXPECT_TRUE(system_.keys.events.empty());
}

}  // namespace
}  // namespace KX_MT_Service
