/*
 * Unit tests for TwoPointTracker built from hand-placed points. They check the history bits after
 * init and after moves, the move threshold and the refusal of unknown fingers together with their
 * log lines, and eviction at sixteen points. They also check the 0.6 dominance cut, the ten-degree
 * parallel and opposite limits, trail directions, and the triangle angle including near-collinear
 * rounding. The last test tells the pivot angle of a circling finger from that of a leaving one.
 */
#include "service/gesture/states/TwoPointTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "commonlib/config/ConfigTestSupport.h"
#include "service/gesture/states/TrajectoryScript.h"

namespace KX_MT_Service {
namespace {

using gesture_testing::kDegree;

// Point with the given id and position; its two remaining fields are zero.
ForwardedPoint P(std::int16_t id, int x, int y) { return {id, x, y, 0, 0}; }

TEST(TwoPointTracker, InitNamesTheSecondFingerNewest) {
    TwoPointTracker tracker;
    tracker.TrackerInit(P(4, 1000, 1000), P(9, 4000, 5000));
    // Binary 10: bit 0 is clear, naming the second finger as the newest.
    EXPECT_EQ(tracker.history, 2);
    EXPECT_EQ(tracker.LastMoved().id, 9);
    // (1000, 1000) to (4000, 5000) is the 3-4-5 triangle scaled by 1000.
    EXPECT_DOUBLE_EQ(tracker.distance, 5000.0);
    EXPECT_EQ(tracker.PointCount(), 2U);
}

TEST(TwoPointTracker, MovesShorterThanTheThresholdAndStrangersAreNotRecorded) {
    config_test::LogCapture log;
    TwoPointTracker tracker;
    tracker.TrackerInit(P(1, 1000, 1000), P(2, 5000, 1000));
    EXPECT_FALSE(tracker.AddMove(P(1, 1024, 1000), 24));  // exactly the threshold
    // 25 squared is 625, above 576, so this move is recorded.
    EXPECT_TRUE(tracker.AddMove(P(1, 1025, 1000), 24));
    EXPECT_FALSE(tracker.AddMove(P(3, 9000, 9000), 24));
    EXPECT_EQ(tracker.PointCount(), 3U);
    EXPECT_EQ(tracker.history, 5);  // 101: first, second, first
    // The first finger moved from x 1000 to 1025, toward the second at 5000: the span 4000 becomes
    // 3975.
    EXPECT_DOUBLE_EQ(tracker.distance, 3975.0);
    EXPECT_DOUBLE_EQ(tracker.distanceChange, -25.0);
    EXPECT_EQ(tracker.LastMoved(), P(1, 1025, 1000));
    EXPECT_EQ(config_test::LogCapture::Count(
                  log.Text(), " a point which is not the two point, not_id: 3, fst_id:1, snd_id:2 \n"),
              1);
}

TEST(TwoPointTracker, OperationsBeforeInitAreNeutral) {
    config_test::LogCapture log;
    TwoPointTracker tracker;
    // Id -1 equals the unset firstId, so the call gets past the id check and reaches the init
    // check, which logs.
    EXPECT_FALSE(tracker.AddMove(P(-1, 10, 10), 0));
    EXPECT_EQ(tracker.LastMoved().id, -1);
    EXPECT_EQ(tracker.Backs().first.id, -1);
    // One log line each from AddMove, LastMoved and Backs.
    EXPECT_EQ(config_test::LogCapture::Count(log.Text(), "not init at first! \n"), 3);
}

TEST(TwoPointTracker, SixteenPointsAtMostWithTheOldestOfTheNamedFingerGoing) {
    TwoPointTracker tracker;
    tracker.TrackerInit(P(1, 0, 0), P(2, 10000, 0));
    // Fifteen moves of the second finger fill the trails to 17 before eviction.
    for (int i = 1; i <= 14; ++i) {
        // Init holds two points, so fourteen recorded moves reach 16 with history 0x8000: only the
        // first finger's lone point carries a 1.
        ASSERT_TRUE(tracker.AddMove(P(2, 10000 + 100 * i, 0), 24));
    }
    ASSERT_EQ(tracker.PointCount(), 16U);
    // Bit 15 names the first finger's lone point: the second trail loses its
    // oldest instead, and bit 14 goes on naming the first finger.
    ASSERT_TRUE(tracker.AddMove(P(2, 11500, 0), 24));
    EXPECT_EQ(tracker.PointCount(), 16U);
    EXPECT_EQ(tracker.trail1.size(), 1U);
    EXPECT_EQ(tracker.trail2.front().x, 10100);
    EXPECT_NE(tracker.history & 0x8000, 0);
    // Once the first finger has more than one point, its own oldest goes.
    ASSERT_TRUE(tracker.AddMove(P(1, 100, 0), 24));
    // The previous call kept the lone (0, 0) by dropping another second-finger point; now trail1
    // holds two, so (0, 0) is evicted and 100 becomes its front.
    ASSERT_TRUE(tracker.AddMove(P(1, 200, 0), 24));
    EXPECT_EQ(tracker.PointCount(), 16U);
    EXPECT_EQ(tracker.trail1.front().x, 100);
    EXPECT_EQ(tracker.trail1.size(), 2U);
}

// Trails of two points each: the first from (0, 0) by (dx1, dy1), the second
// from (5000, 0) by (dx2, dy2).
TwoPointTracker Trails(int dx1, int dy1, int dx2, int dy2) {
    TwoPointTracker tracker;
    tracker.TrackerInit(P(1, 0, 0), P(2, 5000, 0));
    // Threshold 0 records any move that changes position; a zero offset would be refused and leave
    // that trail with one point.
    tracker.AddMove(P(1, dx1, dy1), 0);
    tracker.AddMove(P(2, 5000 + dx2, dy2), 0);
    return tracker;
}

TEST(TwoPointTracker, DominantPairAboveTheRatioOnly) {
    // r = (L1 - L2) / (L1 + L2): 122/200 and 118/200.
    ForwardedPoint pivot;
    ForwardedPoint moving;
    // L1 161 and L2 39 give 0.61, above 0.6.
    EXPECT_TRUE(Trails(161, 0, 0, 39).DominantPair(0.6, pivot, moving));
    EXPECT_EQ(moving, P(1, 161, 0));
    EXPECT_EQ(pivot, P(2, 5000, 39));
    EXPECT_TRUE(Trails(0, 39, 161, 0).DominantPair(0.6, pivot, moving));
    EXPECT_EQ(moving, P(2, 5161, 0));
    EXPECT_EQ(pivot, P(1, 0, 39));
    pivot = moving = ForwardedPoint{};
    // L1 159 and L2 41 give 0.59: no mover, and the reset outputs stay untouched.
    EXPECT_FALSE(Trails(159, 0, 0, 41).DominantPair(0.6, pivot, moving));
    EXPECT_EQ(moving.id, -1);
    // Neither finger moved: no ratio, no mover.
    TwoPointTracker still;
    still.TrackerInit(P(1, 0, 0), P(2, 10, 0));
    // Both trails hold only their start point, so both lengths are 0 and Dominance falls back to
    // 0.
    EXPECT_FALSE(still.DominantPair(0.6, pivot, moving));
    EXPECT_EQ(still.Dominance(), 0.0F);
}

TEST(TwoPointTracker, ParallelAndOppositeWithinTenDegrees) {
    const double limit = 10 * kDegree;
    // tan(10 degrees) = 0.17633: 176/1000 lies just inside, 177/1000 just outside.
    EXPECT_TRUE(Trails(1000, 0, 1000, -176).IsParallel(limit));
    EXPECT_FALSE(Trails(1000, 0, 1000, -177).IsParallel(limit));
    // Leftwards and upward by the same slope: 180 minus 9.98 degrees apart, within ten degrees of
    // pi.
    EXPECT_TRUE(Trails(1000, 0, -1000, -176).IsOpposite(limit));
    EXPECT_FALSE(Trails(1000, 0, -1000, -177).IsOpposite(limit));
    // Same direction: a difference of 0, far from pi.
    EXPECT_FALSE(Trails(1000, 0, 1000, 0).IsOpposite(limit));
    // Slightly up and slightly down of rightwards are neighbours, not 354 degrees apart.
    EXPECT_TRUE(Trails(1000, -50, 1000, 50).IsParallel(limit));
    // Right and up at 2.9 degrees against left and up at 177.1 degrees: 174.3 apart.
    EXPECT_FALSE(Trails(1000, -50, -1000, -50).IsParallel(limit));
}

TEST(TwoPointTracker, TooFewPointsCountAsParallelAndNeverOpposite) {
    TwoPointTracker tracker;
    tracker.TrackerInit(P(1, 0, 0), P(2, 5000, 0));
    tracker.AddMove(P(1, -1000, 0), 0);
    // Only the first trail has two points, so neither direction pair exists: parallel under any
    // limit, opposite under none, even pi.
    EXPECT_TRUE(tracker.IsParallel(0.01));
    EXPECT_FALSE(tracker.IsOpposite(std::numbers::pi));
}

TEST(TwoPointTracker, DirectionsCountUpwardsFromRight) {
    const struct {
        int dx;
        int dy;
        double degrees;
    } cases[] = {{100, 0, 0}, {0, -100, 90}, {-100, 0, 180}, {0, 100, 270}, {100, 100, 315}};
    for (const auto& c : cases) {
        const std::deque<ForwardedPoint> trail{P(1, 1000, 1000), P(1, 1000 + c.dx, 1000 + c.dy)};
        EXPECT_NEAR(TwoPointTracker::TrailDirection(trail), c.degrees * kDegree, 1e-5) << c.dx << "," << c.dy;
    }
    EXPECT_EQ(TwoPointTracker::TrailDirection({P(1, 5, 5)}), 0.0F);
    EXPECT_EQ(TwoPointTracker::TrailLength({P(1, 5, 5)}), 0.0F);
}

TEST(TwoPointTracker, AngleAtTheThirdCorner) {
    // Right angle at the origin between the x and the y axis.
    EXPECT_NEAR(TwoPointTracker::AngleAt(P(0, 1000, 0), P(0, 0, 1000), P(0, 0, 0)), std::numbers::pi / 2, 1e-6);
    // Between (1000, 0) and the diagonal to (1000, 1000): 45 degrees.
    EXPECT_NEAR(TwoPointTracker::AngleAt(P(0, 1000, 0), P(0, 1000, 1000), P(0, 0, 0)), std::numbers::pi / 4, 1e-6);
    // Q lies on R, so QR is zero and the guard returns 0.
    EXPECT_EQ(TwoPointTracker::AngleAt(P(0, 1000, 0), P(0, 0, 0), P(0, 0, 0)), 0.0F);
    // Nearly straight lines never give NaN from a cosine rounded past 1.
    int rounded = 0;
    for (int k = 1; k < 10922; k += 97) {
        // (3k, k) lies exactly on the line from the origin to (32766, 10922), as 32766 is 3 times
        // 10922; the true angle is 0 and only float rounding moves it.
        const float angle = TwoPointTracker::AngleAt(P(0, 3 * k, k), P(0, 32766, 10922), P(0, 0, 0));
        EXPECT_FALSE(std::isnan(angle)) << k;
        EXPECT_LT(angle, 0.01F) << k;
        rounded += angle == 0.0F ? 1 : 0;
    }
    // At least one case computes a cosine at or past 1 and is clamped to an exact 0.
    EXPECT_GT(rounded, 0);
}

TEST(TwoPointTracker, PivotAngleTellsCirclingFromLeaving) {
    TwoPointTracker circling;
    circling.TrackerInit(P(1, 10000, 10000), P(2, 15000, 10000));
    for (int deg = 2; deg <= 10; deg += 2) {
        const double a = deg * kDegree;
        // The second finger walks a 5000 radius round the first in 2-degree steps, each a chord of
        // about 175 units, far above the 24 threshold; the first never moves, so dominance is 1.
        circling.AddMove(P(2, static_cast<int>(std::lround(10000 + 5000 * std::cos(a))),
                           static_cast<int>(std::lround(10000 + 5000 * std::sin(a)))),
                         24);
    }
    // The chord of a 10-degree arc meets the radius at 85 degrees.
    EXPECT_NEAR(circling.PivotAngle(), 85 * kDegree, 0.2 * kDegree);

    TwoPointTracker leaving;
    leaving.TrackerInit(P(1, 10000, 10000), P(2, 15000, 10000));
    // Two radial steps of 500 along x away from the pivot: start, newest point and pivot are
    // collinear, so the angle is 0.
    leaving.AddMove(P(2, 15500, 10000), 24);
    leaving.AddMove(P(2, 16000, 10000), 24);
    EXPECT_NEAR(leaving.PivotAngle(), 0.0, 1e-3);

    // Equal moves give dominance 0, so DominantPair fails and PivotAngle returns 0.
    EXPECT_EQ(Trails(100, 0, 100, 0).PivotAngle(), 0.0F);
}

}  // namespace
}  // namespace KX_MT_Service
