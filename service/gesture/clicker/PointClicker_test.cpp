/*
 * Checks PointClicker's double-click pairing, pinning and up classification with a 100-unit radius
 * and a 200 ms interval. The cases include the inclusive radius, the exclusive interval, the
 * rectangle variant and clock values beyond 2^31.
 */
#include "service/gesture/clicker/PointClicker.h"

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

constexpr std::int64_t kRadius = 100;
constexpr std::int64_t kInterval = 200;

// The last two fields are fixed at 10, so points here differ only by position and id.
ForwardedPoint At(std::int32_t x, std::int32_t y, std::int16_t id = 1) { return {id, x, y, 10, 10}; }

TEST(PointClicker, SecondDownInsideRadiusAndInterval) {
    // The first click's up at 1100 sets click_time. "inside" is 60 by 80 away, exactly the radius
    // of 100, at 199 ms. The case at 1300 is 200 ms after the click, which the exclusive interval
    // rejects.
    const struct {
        const char* what;
        ForwardedPoint second;
        std::uint64_t at;
        bool expected;
    } cases[] = {
        {"inside", At(1060, 1080, 2), 1299, true},
        {"radius is inclusive", At(1100, 1000, 2), 1100, true},
        {"just outside the radius", At(1101, 1000, 2), 1100, false},
        {"interval is exclusive", At(1000, 1000, 2), 1300, false},
    };
    for (const auto& c : cases) {
        PointClicker clicker;
        ForwardedPoint first = At(1000, 1000);
        clicker.CheckSecondDown(kRadius, kInterval, first, 1000);
        ASSERT_EQ(clicker.ClassifyUp(kRadius, first, kInterval, 1100), 1) << c.what;
        ForwardedPoint second = c.second;
        EXPECT_EQ(clicker.CheckSecondDown(kRadius, kInterval, second, c.at), c.expected) << c.what;
        // A paired second down moves onto the first click; an unpaired one keeps its position. In
        // both cases it becomes the new down point.
        EXPECT_EQ(second, c.expected ? At(1000, 1000) : c.second) << c.what;
        EXPECT_EQ(clicker.down_point, second) << c.what;
    }
}

TEST(PointClicker, ClickThenDoubleClickAtTheFirstClick) {
    PointClicker clicker;
    ForwardedPoint point = At(5000, 5000);
    EXPECT_FALSE(clicker.CheckSecondDown(kRadius, kInterval, point, 1000));
    point = At(5030, 5040);
    // The up at 5030,5040 is 50 from the down, at 100 ms, so it is a click snapped to 5000,5000.
    EXPECT_EQ(clicker.ClassifyUp(kRadius, point, kInterval, 1100), 1);
    EXPECT_EQ(point, At(5000, 5000)) << "a click moves onto the down point";
    EXPECT_EQ(clicker.click_point, At(5000, 5000));

    point = At(5050, 5000, 2);
    // The down is 50 away and 100 ms after the click, so it pairs.
    EXPECT_TRUE(clicker.CheckSecondDown(kRadius, kInterval, point, 1200));
    ForwardedPoint pinned = At(5010, 5010, 2);
    clicker.PinToDownPoint(kRadius, pinned, kInterval, 1250);
    EXPECT_EQ(pinned, At(5000, 5000)) << "pinned while the second click is pending";
    point = At(5070, 5000, 2);
    // 5070 is 70 from the down point 5000, and 100 ms after the down, so this is a double click,
    // and the click record is cleared.
    EXPECT_EQ(clicker.ClassifyUp(kRadius, point, kInterval, 1300), 2);
    EXPECT_EQ(point, At(5000, 5000));
    EXPECT_EQ(clicker.click_point, ForwardedPoint{});
    EXPECT_EQ(clicker.click_time, 0u);
    EXPECT_FALSE(clicker.second_pending);
}

TEST(PointClicker, LateUpIsNoClickAndClearsThePendingSecond) {
    PointClicker clicker;
    ForwardedPoint point = At(5000, 5000);
    clicker.CheckSecondDown(kRadius, kInterval, point, 1000);
    clicker.ClassifyUp(kRadius, point, kInterval, 1100);
    point = At(5000, 5000);
    // The down is 50 ms after the click, so a second click is pending.
    ASSERT_TRUE(clicker.CheckSecondDown(kRadius, kInterval, point, 1150));
    ForwardedPoint unpinned = At(5010, 5010);
    // 1350 is 200 ms after the down at 1150, so the exclusive interval stops both pinning and
    // classification. The 0 result also clears second_pending.
    clicker.PinToDownPoint(kRadius, unpinned, kInterval, 1350);
    EXPECT_EQ(unpinned, At(5010, 5010));
    point = At(5000, 5000);
    EXPECT_EQ(clicker.ClassifyUp(kRadius, point, kInterval, 1350), 0);
    EXPECT_FALSE(clicker.second_pending);
}

TEST(PointClicker, RectangleVariantTestsTheDownPointWithInclusiveEdges) {
    const struct {
        ClickRect rect;
        int expected;
    } cases[] = {
        {{100, 100, 200, 200}, 1}, {{150, 150, 300, 300}, 1}, {{151, 100, 300, 300}, 0}, {{0, 0, 150, 149}, 0}};
    // Only the down at 150,150 is tested and the far up point is ignored. A left edge of 151 or a
    // bottom of 149 excludes the down.
    for (const auto& c : cases) {
        PointClicker clicker;
        ForwardedPoint point = At(150, 150);
        clicker.CheckSecondDown(kRadius, kInterval, point, 1000);
        ForwardedPoint far = At(9000, 9000);
        EXPECT_EQ(clicker.ClassifyUpInRect(c.rect, far, kInterval, 1100), c.expected);
    }
}

TEST(PointClicker, LongRunningClockKeepsClassifying) {
    PointClicker clicker;
    // Times beyond 2^31 ms would go negative in a signed 32-bit value. The 64-bit arithmetic in
    // Within keeps classifying them.
    const std::uint64_t late = (1ULL << 31) + 50;
    ForwardedPoint point = At(100, 100);
    clicker.CheckSecondDown(kRadius, kInterval, point, late - 100);
    EXPECT_EQ(clicker.ClassifyUp(kRadius, point, kInterval, late), 1);
    point = At(100, 100);
    EXPECT_TRUE(clicker.CheckSecondDown(kRadius, kInterval, point, late + 100));
}

}  // namespace
}  // namespace KX_MT_Service
