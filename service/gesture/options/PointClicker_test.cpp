/*
 * Drives the clicker through down, move and up sequences on a fake clock, checking the inclusive
 * radius and rectangle edges, the exclusive interval, pinning only while a second click is
 * pending, and times past 32 bits.
 */
#include "service/gesture/options/PointClicker.h"

#include <gtest/gtest.h>

#include "platform/clock/FakeClock.h"

namespace KX_MT_Service {
namespace {

constexpr std::int32_t kRadius = 100;
constexpr std::int32_t kInterval = 300;

struct ClickerTest : ::testing::Test {
    platform::FakeClock clock;
    PointClicker clicker{clock};

    // A first tap at (1000, 1000) that classifies as a click.
    void FirstClick() { FirstClick(clicker); }
    // The up comes 50 ms after the down, offset (20, -10), well inside the radius of 100.
    void FirstClick(PointClicker& clicker) {
        ClickPoint down{0, 1000, 1000, 40, 40};
        ASSERT_FALSE(PointClicker::CheckSecondDown(kRadius, kInterval, clicker, down));
        clock.AdvanceMs(50);
        ClickPoint up{0, 1020, 990, 30, 30};
        ASSERT_EQ(PointClicker::ClassifyUp(kRadius, clicker, up, kInterval), 1);
        // A click lands on its down point.
        EXPECT_EQ(up, (ClickPoint{0, 1000, 1000, 40, 40}));
        EXPECT_EQ(clicker.click_point, up);
    }
};

TEST_F(ClickerTest, SecondTapWithinRadiusAndIntervalIsADoubleClickOnTheFirstSpot) {
    FirstClick();
    // 299 ms after the first click's up, one less than the exclusive interval.
    clock.AdvanceMs(kInterval - 1);
    ClickPoint second{1, 1060, 1080, 50, 50};  // distance 100: inside, radius inclusive
    EXPECT_TRUE(PointClicker::CheckSecondDown(kRadius, kInterval, clicker, second));
    EXPECT_EQ(second, (ClickPoint{0, 1000, 1000, 40, 40}));
    EXPECT_TRUE(clicker.second_pending);

    // 10 ms after the second down, within the interval from down_time, so the move is pinned.
    clock.AdvanceMs(10);
    ClickPoint move{1, 1040, 1040, 45, 45};
    PointClicker::PinToDownPoint(kRadius, clicker, move, kInterval);
    EXPECT_EQ(move, clicker.down_point);

    ClickPoint up{1, 1030, 1030, 45, 45};
    // The up is 10 ms after the second down and near the pinned down point, so the double click is
    // reported at the first spot.
    EXPECT_EQ(PointClicker::ClassifyUp(kRadius, clicker, up, kInterval), 2);
    EXPECT_EQ(up, (ClickPoint{0, 1000, 1000, 40, 40}));
    EXPECT_EQ(clicker.click_point, ClickPoint{});
    EXPECT_EQ(clicker.click_time, 0u);
    EXPECT_FALSE(clicker.second_pending);
}

TEST_F(ClickerTest, SecondDownOutsideTheIntervalOrRadiusStartsAfresh) {
    struct Case {
        const char* name;
        std::uint64_t wait;
        ClickPoint down;
    };
    // Waiting exactly kInterval fails because elapsed must be strictly less; y 1101 is 101 units
    // from the click, one past the radius.
    for (const Case& c : {Case{"interval is exclusive", kInterval, {1, 1000, 1000, 1, 1}},
                          Case{"beyond the radius", 10, {1, 1000, 1101, 1, 1}}}) {
        PointClicker clicker(clock);
        FirstClick(clicker);
        clock.AdvanceMs(c.wait);
        ClickPoint down = c.down;
        EXPECT_FALSE(PointClicker::CheckSecondDown(kRadius, kInterval, clicker, down)) << c.name;
        // A missed second down keeps its own position and still becomes the recorded down.
        EXPECT_EQ(down, c.down) << c.name;
        EXPECT_EQ(clicker.down_point, c.down) << c.name;
    }
}

TEST_F(ClickerTest, PinningOnlyWhileASecondClickIsPending) {
    ClickPoint down{0, 500, 500, 10, 10};
    // With no earlier click nearby, this down is not a second down, so nothing is pending.
    PointClicker::CheckSecondDown(kRadius, kInterval, clicker, down);
    ClickPoint move{0, 520, 520, 10, 10};
    PointClicker::PinToDownPoint(kRadius, clicker, move, kInterval);
    EXPECT_EQ(move, (ClickPoint{0, 520, 520, 10, 10}));
}

TEST_F(ClickerTest, LateUpIsNoClickAndClearsAPendingSecondClick) {
    FirstClick();
    ClickPoint second{0, 1000, 1000, 40, 40};
    ASSERT_TRUE(PointClicker::CheckSecondDown(kRadius, kInterval, clicker, second));
    // 301 ms after the second down, past the interval measured from down_time.
    clock.AdvanceMs(kInterval + 1);
    ClickPoint up{0, 1000, 1000, 40, 40};
    EXPECT_EQ(PointClicker::ClassifyUp(kRadius, clicker, up, kInterval), 0);
    EXPECT_FALSE(clicker.second_pending);
}

TEST_F(ClickerTest, RectangleVariantTestsTheDownPointWithInclusiveEdges) {
    const ClickRect rect{100, 200, 300, 400};
    struct Case {
        std::int32_t x, y;
        int expected;
    };
    // Both corners count as inside; x 99 is left of the left edge and y 401 is past the bottom
    // edge.
    for (const Case& c : {Case{100, 200, 1}, Case{300, 400, 1}, Case{99, 300, 0}, Case{200, 401, 0}}) {
        PointClicker clicker(clock);
        ClickPoint down{2, c.x, c.y, 5, 5};
        PointClicker::CheckSecondDown(kRadius, kInterval, clicker, down);
        // The up's own position plays no part.
        ClickPoint up{2, 5000, 5000, 5, 5};
        EXPECT_EQ(PointClicker::ClassifyUpInRect(rect, clicker, up, kInterval), c.expected) << c.x << "," << c.y;
    }
}

TEST_F(ClickerTest, TimesBeyondThirtyTwoBitsStillMeasureIntervals) {
    // Starts the clock past 2^32 ms, so the click and down times need the full 64 bits.
    clock.AdvanceMs(std::uint64_t{1} << 32);
    FirstClick();
    clock.AdvanceMs(10);
    ClickPoint second{0, 1000, 1000, 1, 1};
    EXPECT_TRUE(PointClicker::CheckSecondDown(kRadius, kInterval, clicker, second));
}

}  // namespace
}  // namespace KX_MT_Service
