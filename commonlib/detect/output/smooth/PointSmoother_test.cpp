/*
 * Checks PointSmoother through its public calls. Each test feeds device frames point by point with
 * SmoothPoint and reads back what FlushSmoothedFrames returns. A few tests also read the
 * diagnostic getters or the curve smoother's control-point counts. SmootherTest covers the
 * non-balanced rules, with every point given width 10 and height 20. BalancedTest drives the
 * balanced rule for one id along the x axis. Each helper call feeds one frame and flushes it at
 * once, so the frames it returns belong to that frame alone.
 */
#include "commonlib/detect/output/smooth/PointSmoother.h"

#include <gtest/gtest.h>

#include "commonlib/detect/settings/ScopedLogCapture.h"

namespace KX_MT_Service {
namespace {

// One raw point of a test frame: type 0 is down, 1 move and 2 up. Frame fills in the width, height
// and deltas.
struct In {
    int type;
    int id;
    float x;
    float y;
};

class SmootherTest : public ::testing::Test {
protected:
    // The distances match the ones ConstructionDefaults reads from a fresh smoother, so between
    // tests only the algorithm changes.
    void Use(std::int32_t algorithm) {
        SmoothSettings s;
        s.algorithm = algorithm;
        s.distance_of_sawtooth = 160;
        s.distance_for_fitting_upper = 3200;
        s.distance_for_fitting_lower = 4;
        s.fitting_ratio_for_most_smooth = 10;
        smoother.ConfigureSmoother(s);
    }
    // Feeds one device frame and returns what its frame end flushes.
    std::vector<SmoothedFrame> Frame(const std::vector<In>& points) {
        for (const In& p : points) {
            // Width 10, height 20 and zero deltas for every point; the expected frames below carry
            // these as w and h.
            smoother.SmoothPoint(p.type, p.id, p.x, 10, 0, p.y, 20, 0);
        }
        return smoother.FlushSmoothedFrames();
    }

    PointSmoother smoother;
};

// A fresh smoother starts with more_smooth, the distances 160, 3200 and 4, and the non-balanced
// path.
TEST_F(SmootherTest, ConstructionDefaults) {
    EXPECT_EQ(smoother.Algorithm(), kSmoothMoreSmooth);
    EXPECT_EQ(smoother.SawtoothDistance(), 160);
    EXPECT_EQ(smoother.UpperDistance(), 3200);
    EXPECT_EQ(smoother.LowerDistance(), 4);
    EXPECT_FALSE(smoother.Balanced());
}

// Under none a point passes unchanged. The down goes out with type 0 and a move with type 1. The
// up spreads over three frames: two copies of its point as moves, then the up itself with type 2.
TEST_F(SmootherTest, NonePassesPointsAndSpreadsTheUp) {
    Use(kSmoothNone);
    auto frames = Frame({{0, 3, 100, 200}});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (SmoothedFrame{{3, 100, 200, 10, 20, 0}}));
    frames = Frame({{1, 3, 110, 205}});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (SmoothedFrame{{3, 110, 205, 10, 20, 1}}));
    frames = Frame({{2, 3, 120, 210}});
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], (SmoothedFrame{{3, 120, 210, 10, 20, 1}}));
    EXPECT_EQ(frames[1], (SmoothedFrame{{3, 120, 210, 10, 20, 1}}));
    EXPECT_EQ(frames[2], (SmoothedFrame{{3, 120, 210, 10, 20, 2}}));
}

// A move 2 and 1 away from the last output is held at 1000,1000 for six frames in a row. The next
// move, the seventh small step and 4 away in x, goes out with its raw x.
TEST_F(SmootherTest, JitterIsNotPushedMoreThanSixTimesInARow) {
    Use(kSmoothMoreSmooth);
    Frame({{0, 1, 1000, 1000}});
    for (int i = 0; i < 6; ++i) {
        auto frames = Frame({{1, 1, 1002, 1001}});
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0][0].x, 1000) << i;
        EXPECT_EQ(frames[0][0].y, 1000) << i;
    }
    auto frames = Frame({{1, 1, 1004, 1000}});
    EXPECT_EQ(frames[0][0].x, 1004);
}

// A window filled by three far moves, then the up.
std::vector<In> FarPath(int id, float y) {
    // Steps of 200 in x, beyond the sawtooth distance of 160, at a fixed y; the first point is the
    // down.
    return {{0, id, 1000, y}, {1, id, 1200, y}, {1, id, 1400, y}};
}

// An up after a full window yields a first frame with a smoothed move behind the raw point. The
// raw up point then follows as a plain move and again as the up. This gives three frames under
// more_smooth and four under most_smooth, and any frame between the first and the last two is left
// unchecked.
TEST_F(SmootherTest, UpWithAFullWindowSpreadsOverSubFrames) {
    struct Case {
        std::int32_t algorithm;
        std::size_t frames;
    };
    for (const Case& c : {Case{kSmoothMoreSmooth, 3}, Case{kSmoothMostSmooth, 4}}) {
        // A fresh smoother per case, so nothing of the previous algorithm carries over; dx 200
        // matches the x steps of FarPath.
        PointSmoother s;
        SmoothSettings settings;
        settings.algorithm = c.algorithm;
        settings.distance_of_sawtooth = 160;
        settings.distance_for_fitting_upper = 3200;
        s.ConfigureSmoother(settings);
        for (const In& p : FarPath(1, 500)) {
            s.SmoothPoint(p.type, p.id, p.x, 10, 200, p.y, 20, 0);
            // Flushing after each point makes each of the three points a frame of its own.
            s.FlushSmoothedFrames();
        }
        s.SmoothPoint(2, 1, 1600, 10, 200, 500, 20, 0);
        auto frames = s.FlushSmoothedFrames();
        ASSERT_EQ(frames.size(), c.frames) << c.algorithm;
        EXPECT_EQ(frames[0][0].type, 1);
        EXPECT_LT(frames[0][0].x, 1600);  // smoothed, behind the raw point
        EXPECT_EQ(frames[c.frames - 2], (SmoothedFrame{{1, 1600, 500, 10, 20, 1}}));
        EXPECT_EQ(frames[c.frames - 1], (SmoothedFrame{{1, 1600, 500, 10, 20, 2}}));
        // The touch is over: a later move of its id gives nothing.
        EXPECT_EQ(s.SmoothPointByRule(1, 1, 1700, 10, 0, 500, 20, 0).id, -1);
    }
}

// Two touches move in step until touch 1 ends while touch 2 keeps moving. Under more_smooth every
// sub-frame after the first carries both touches, under less_latency and none only one. The last
// sub-frame starts with the up.
TEST_F(SmootherTest, SubFramesCarryAMovingTouchOnlyUnderTheFittingRules) {
    struct Case {
        std::int32_t algorithm;
        std::size_t perSubFrame;
    };
    for (const Case& c : {Case{kSmoothMoreSmooth, 2}, Case{kSmoothLessLatency, 1}, Case{kSmoothNone, 1}}) {
        // The one fixture smoother runs all three cases; only its configuration changes between
        // them.
        Use(c.algorithm);
        for (std::size_t i = 0; i < 3; ++i) {
            // Frame i carries point i of both paths, so the two touches go down together and move
            // in step.
            const auto a = FarPath(1, 500)[i];
            const auto b = FarPath(2, 900)[i];
            Frame({a, b});
        }
        // Touch 1 lifts at 1600 while touch 2 takes one step past its path, also to 1600.
        auto frames = Frame({{2, 1, 1600, 500}, {1, 2, 1600, 900}});
        ASSERT_GE(frames.size(), 3u) << c.algorithm;
        for (std::size_t j = 1; j < frames.size(); ++j) {
            EXPECT_EQ(frames[j].size(), c.perSubFrame) << c.algorithm << " frame " << j;
        }
        EXPECT_EQ(frames.back()[0].type, 2);
    }
}

TEST_F(SmootherTest, ShortSawtoothIsRaisedAndScalesTheUpperDistance) {
    SmoothSettings s;
    s.distance_of_sawtooth = 2;
    s.distance_for_fitting_upper = 100;
    s.distance_for_fitting_lower = 4;
    smoother.ConfigureSmoother(s);
    // Sawtooth 2 is raised to 4, and the upper distance grows by the same factor: 100 × 4 / 2 =
    // 200.
    EXPECT_EQ(smoother.SawtoothDistance(), 4);
    EXPECT_EQ(smoother.UpperDistance(), 200);

    s.distance_of_sawtooth = 160;
    s.fitting_ratio_for_most_smooth = 0;
    s.algorithm = kSmoothMostSmooth;
    smoother.ConfigureSmoother(s);
    EXPECT_EQ(smoother.UpperDistance(), 200);  // ratio 0 acts as 2
    // The lower distance 4 doubles to 8 under the same ratio.
    EXPECT_EQ(smoother.LowerDistance(), 8);
    // Under most_smooth the anchor reads 0; a fresh smoother has 1.
    EXPECT_EQ(smoother.Anchor(), 0);
}

// Ids 0 to 127 fit the 128 slots. Ids 128 and -1 are refused with a point whose id and type are
// -1, and an error is logged. A point accepted through SmoothPointByRule still reaches the next
// flush.
TEST_F(SmootherTest, IdsUpToTheTrackersLastAreSmoothedAndOthersRefused) {
    Use(kSmoothNone);
    EXPECT_EQ(smoother.SmoothPointByRule(0, 127, 5, 1, 0, 6, 1, 0).id, 127);
    // Only lines logged from here on are searched below.
    test_support::ScopedLogCapture log;
    for (int id : {128, -1}) {
        EXPECT_EQ(smoother.SmoothPointByRule(0, id, 5, 1, 0, 6, 1, 0), (SmoothedPoint{-1, 0, 0, 0, 0, -1}));
    }
    const std::string text = log.Text();
    EXPECT_NE(text.find("[ERROR]:"), std::string::npos);
    EXPECT_NE(text.find(" *** find a point with id >= 128, return the point (0,0)"), std::string::npos);
    auto frames = smoother.FlushSmoothedFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), 1u);  // only id 127
}

// For each non-balanced rule, a move and an up of an id that never went down flush one frame with
// no points in it.
TEST_F(SmootherTest, MoveWithoutADownContributesNothing) {
    for (std::int32_t algorithm : {kSmoothNone, kSmoothMoreSmooth, kSmoothLessLatency, kSmoothMostSmooth}) {
        Use(algorithm);
        auto frames = Frame({{1, 9, 100, 100}, {2, 9, 120, 100}});
        ASSERT_EQ(frames.size(), 1u) << algorithm;
        EXPECT_TRUE(frames[0].empty()) << algorithm;
    }
}

// Code 0 leaves balanced on. After a known code switches it off, the first down comes back
// unchanged with type 0, as under none.
TEST_F(SmootherTest, LeavingBalancedForAnotherRuleTakesEffect) {
    smoother.SetSmoothAlgorithm(kSmoothBalanced);
    EXPECT_TRUE(smoother.Balanced());
    smoother.SetSmoothAlgorithm(0);
    EXPECT_TRUE(smoother.Balanced());
    smoother.SetSmoothAlgorithm(kSmoothNone);
    EXPECT_FALSE(smoother.Balanced());
    auto frames = Frame({{0, 1, 50, 60}});
    EXPECT_EQ(frames[0], (SmoothedFrame{{1, 50, 60, 10, 20, 0}}));
}

// Drives the balanced rule for id 1 along x with y fixed at 0. The wait distance is 3, and the
// segment length and the cap are set per test.
class BalancedTest : public ::testing::Test {
protected:
    void Use(double segment, double maxCount) {
        SmoothSettings s;
        s.algorithm = kSmoothBalanced;
        s.distance_of_sawtooth = 160;
        s.distance_for_fitting_upper = 3200;
        s.wait_distance = 3;
        s.curve_segment_length = segment;
        s.max_segment_count = static_cast<std::int32_t>(maxCount);
        smoother.ConfigureSmoother(s);
    }
    // One point per frame, flushed at once.
    std::vector<SmoothedFrame> Frame(int type, float x) {
        smoother.SmoothPoint(type, 1, x, 10, 0, 0, 20, 0);
        return smoother.FlushSmoothedFrames();
    }

    PointSmoother smoother;
};

// Points go in at x 0, 6, 10 and 14. The frame count of the last point is one more than its
// segment count: three segments under cap 5, the cap of 2 otherwise. Every case ends at x 8.
TEST_F(BalancedTest, SegmentCountFollowsFrameLengthAndItsCap) {
    struct Case {
        double maxCount;
        std::vector<float> xs;
    };
    for (const Case& c : {Case{5, {4.4375f, 5.75f, 6.9375f, 8}}, Case{2, {0, 0, 8}}}) {
        PointSmoother fresh;
        // Assigning a fresh smoother over the fixture's one means the second case starts without
        // the first case's curve.
        smoother = fresh;
        Use(2, c.maxCount);
        EXPECT_EQ(Frame(0, 0)[0][0].type, 0);
        EXPECT_EQ(Frame(1, 6)[0][0].x, 3);  // straight to the midpoint
        EXPECT_EQ(Frame(1, 10)[0][0].x, 3);  // three points: held
        // Four points: frame length 3 + 4 = 7, so 7 / 2 = 3 segments, or the cap.
        auto frames = Frame(1, 14);
        ASSERT_EQ(frames.size(), c.xs.size()) << c.maxCount;
        // Only the uncapped case checks each x; the capped case checks the count and the last
        // point.
        if (c.maxCount == 5) {
            for (std::size_t j = 0; j < frames.size(); ++j) {
                EXPECT_FLOAT_EQ(frames[j][0].x, c.xs[j]) << j;
                EXPECT_EQ(frames[j][0].type, 1);
            }
        }
        EXPECT_EQ(frames.back()[0].x, 8);
    }
}

// The down goes out once with type 0. A move of 1, under the wait distance of 3, repeats the
// down's position as a move instead of sending the down again.
TEST_F(BalancedTest, OneControlPointSendsItsDownOnce) {
    Use(0.5, 5);
    auto first = Frame(0, 100);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], (SmoothedFrame{{1, 100, 0, 10, 20, 0}}));
    auto second = Frame(1, 101);  // below the wait distance: no new control point
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], (SmoothedFrame{{1, 100, 0, 10, 20, 1}}));
}

// A down at 0 and a move to 3 give two control points. Six moves to 5 and then one to 5.5, each
// less than 3 from x 3, leave two until the seventh, which adds the third.
TEST_F(BalancedTest, SmallMovesAddAControlPointOnlyAfterMoreThanFive) {
    Use(0.5, 5);
    smoother.SmoothPoint(0, 1, 0, 10, 0, 0, 20, 0);
    smoother.SmoothPoint(1, 1, 3, 10, 0, 0, 20, 0);
    EXPECT_EQ(smoother.Curves().ControlPointCount(1), 2u);
    for (int i = 0; i < 6; ++i) {
        smoother.SmoothPoint(1, 1, 5, 10, 0, 0, 20, 0);
    }
    EXPECT_EQ(smoother.Curves().ControlPointCount(1), 2u);
    smoother.SmoothPoint(1, 1, 5.5f, 10, 0, 0, 20, 0);
    EXPECT_EQ(smoother.Curves().ControlPointCount(1), 3u);
}

// An up after a down ends the frames with the up and leaves no control points. Afterwards the test
// checks four logged lines: a move and an up of the ended id, the refused id 200, and two downs in
// a row of id 1.
TEST_F(BalancedTest, UpEndsTheCurveAndPointsWithoutADownAreLogged) {
    Use(0.5, 5);
    Frame(0, 0);
    auto frames = Frame(2, 10);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back()[0].type, 2);
    EXPECT_EQ(smoother.Curves().ControlPointCount(1), 0u);

    test_support::ScopedLogCapture log;
    // Id 1 has ended, so its move and its up flush no frames at all, not even an empty one.
    EXPECT_TRUE(Frame(1, 10).empty());
    EXPECT_TRUE(Frame(2, 10).empty());
    // Fed without a flush of its own; the next Frame call flushes it together with id 1's down.
    smoother.SmoothPoint(0, 200, 0, 1, 0, 0, 1, 0);
    Frame(0, 1);
    Frame(0, 1);
    const std::string text = log.Text();
    EXPECT_NE(text.find(" *** moving point doesn't exist."), std::string::npos);
    EXPECT_NE(text.find(" *** mouse-up points 1 doesn't exist."), std::string::npos);
    EXPECT_NE(text.find(" *** find a point with id 200 >= 128, return the point (0,0)"), std::string::npos);
    EXPECT_NE(text.find(" *** point with id 1 has already touched down."), std::string::npos);
}

}  // namespace
}  // namespace KX_MT_Service
