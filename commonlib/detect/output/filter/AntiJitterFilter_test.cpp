/*
 * Checks the filter against a fake clock with a frame step of 1, so every move closes a speed
 * interval. Each test sends id 1 with a 40 by 40 box and reads where it leaves.
 */
#include "commonlib/detect/output/filter/AntiJitterFilter.h"

#include <gtest/gtest.h>

#include "platform/clock/FakeClock.h"

namespace KX_MT_Service {
namespace {

class AntiJitterTest : public ::testing::Test {
protected:
    AntiJitterTest() {
        settings.use = true;
        settings.wait_time_of_click = 300;
        settings.distance_to_click = 100;
        settings.wait_time_of_init = 1000;
        settings.interval_of_speed = 1;  // one 100-ms step
        settings.interval_of_immove = 300;
        settings.speed_of_move = 200;
        settings.speed_of_immove = 20;
        settings.distance_to_move = 50;
        settings.cover_ratio_to_start_moving = 1.0;
        settings.cover_ratio_to_keep_moving = 0.5;
        filter.Configure(settings);
        filter.SetFrameStep(1);
    }

    // Sends a point and returns where it leaves.
    std::pair<float, float> Send(int type, float x, float y) {
        filter.Filter(1, type, x, y, 40, 40);
        return {x, y};
    }

    platform::FakeClock clock;
    ParserSettings::AntiJitter settings;
    AntiJitterFilter filter{clock};
};

TEST_F(AntiJitterTest, RestingFingerIsHeldAtItsDown) {
    Send(0, 1000, 1000);
    clock.AdvanceMs(100);
    EXPECT_EQ(Send(1, 1010, 990), std::make_pair(1000.0f, 1000.0f));
    clock.AdvanceMs(2000);
    // At 2100 ms past the down the init wait is over: the phase 0 branch turns the touch still and
    // holds it in the same call.
    EXPECT_EQ(Send(1, 1020, 1005), std::make_pair(1000.0f, 1000.0f));  // now still (phase 2), covered
}

TEST_F(AntiJitterTest, FarMoveInsideTheClickWindowIsHeldThenReleased) {
    Send(0, 1000, 1000);
    clock.AdvanceMs(100);
    EXPECT_EQ(Send(1, 1060, 1000), std::make_pair(1000.0f, 1000.0f));  // within click distance and time
    clock.AdvanceMs(300);
    // At 400 ms past the down the click window is closed, so a point 70 beyond the held point
    // moves and the touch becomes moving.
    EXPECT_EQ(Send(1, 1070, 1000), std::make_pair(1070.0f, 1000.0f));  // click time over: moves
}

TEST_F(AntiJitterTest, FarMoveBeyondTheClickDistanceMovesAtOnce) {
    Send(0, 1000, 1000);
    clock.AdvanceMs(10);
    // A step of 200 exceeds the click distance of 100, so the click window does not hold it.
    EXPECT_EQ(Send(1, 1200, 1000), std::make_pair(1200.0f, 1000.0f));
}

TEST_F(AntiJitterTest, SlowingFingerIsHeldUntilItLeavesItsCover) {
    Send(0, 1000, 1000);
    clock.AdvanceMs(10);
    EXPECT_EQ(Send(1, 1500, 1000), std::make_pair(1500.0f, 1000.0f));  // moving, speed 250
    clock.AdvanceMs(100);
    // Each short step halves the speed until it is below speed_of_immove.
    Send(1, 1510, 1000);
    Send(1, 1515, 1000);
    Send(1, 1517, 1000);
    Send(1, 1518, 1000);
    Send(1, 1518, 1000);
    Send(1, 1518, 1000);
    // Still: held at the last position that moved.
    const auto held = Send(1, 1519, 1000);
    EXPECT_EQ(held, std::make_pair(1515.0f, 1000.0f));
    EXPECT_EQ(Send(1, 1525, 1000), held);
    // Leaves the held box (w 40 at ratio 1 covers +-20): moves again.
    EXPECT_EQ(Send(1, 1545, 1000), std::make_pair(1545.0f, 1000.0f));
}

TEST_F(AntiJitterTest, HeldUpLeavesAtTheHeldPositionAndEndsTheState) {
    Send(0, 1000, 1000);
    clock.AdvanceMs(50);
    // Only 50 ms after the down and 10 away, the up is held by the init wait.
    EXPECT_EQ(Send(2, 1010, 1010), std::make_pair(1000.0f, 1000.0f));
    EXPECT_FALSE(filter.Tracks(1));
}

TEST_F(AntiJitterTest, MoveWithoutDownOrFilterOffPassesUnchanged) {
    EXPECT_EQ(Send(1, 1234, 567), std::make_pair(1234.0f, 567.0f));
    settings.use = false;
    filter.Configure(settings);
    Send(0, 1000, 1000);
    // With the filter off, a down makes no state.
    EXPECT_FALSE(filter.Tracks(1));
    EXPECT_EQ(Send(1, 1010, 1000), std::make_pair(1010.0f, 1000.0f));
}

TEST_F(AntiJitterTest, ANewDownReplacesTheStateOfALostUp) {
    Send(0, 1000, 1000);
    Send(0, 5000, 5000);
    clock.AdvanceMs(10);
    // The hold at 5000 shows the second down replaced the state. Measured from 1000, the point
    // would be far beyond the click distance and would move at once.
    EXPECT_EQ(Send(1, 5005, 5005), std::make_pair(5000.0f, 5000.0f));
}

}  // namespace
}  // namespace KX_MT_Service
