/*
 * Tests play scripted touch trajectories through the two-finger handling and check the names and
 * parameters of the delivered events. Each test builds a TrajectoryScript of downs, moves, waits
 * and ups, Play returns the Delivered events in order, and NamesOf and Only pick out names or
 * single kinds. Most cases come as pairs of values just under and just over a limit, so the tests
 * pin the rotation angle, pivot anchor, determine offset, split distance, near-parallel down
 * distance and delay, and both click intervals.
 */
#include "service/gesture/states/TwoPointsStateHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "service/gesture/states/TrajectoryScript.h"

namespace KX_MT_Service {
namespace {

using gesture_testing::Delivered;
using gesture_testing::kDegree;
using gesture_testing::NamesOf;
using gesture_testing::Only;
using gesture_testing::Play;
using gesture_testing::TrajectoryScript;

using Names = std::vector<std::string>;

// The primary finger is held at its down position for 300 ms, so trajectories
// start moving after that.
TrajectoryScript CirclingSecondFinger(double stepDeg, int steps) {
    // The second finger goes down 5000 units right of the first, on the radius-5000 circle around
    // it that Circle then follows, starting at angle 0.
    TrajectoryScript script;
    // The circling starts 20 ms after the second down, each step 20 ms apart.
    script.Down(1, 16000, 16000).At(300).Down(2, 21000, 16000).At(320);
    script.Circle(2, 16000, 16000, 5000, 0.0, stepDeg, steps, 20);
    return script;
}

// Twelve steps of 1.5 degrees in each direction give four rotation gestures of 3 degrees each,
// with the first finger as pivot.
TEST(TwoPointStates, CirclingFingerRotatesAroundThePivot) {
    const struct {
        const char* what;
        double stepDeg;
        const char* gesture;
    } cases[] = {{"clockwise on the screen", 1.5, "rotateclockwise"},
                 {"anticlockwise on the screen", -1.5, "rotateanticlockwise"}};
    for (const auto& c : cases) {
        TrajectoryScript script = CirclingSecondFinger(c.stepDeg, 12);
        // The circling finger lifts first, so rotateend comes before twopointsend and the pivot's
        // own up.
        script.Wait(20).Up(2).Wait(20).Up(1);
        const std::vector<Delivered> delivered = Play(script);
        // Four moves settle the debounce; the other eight give one gesture per
        // two steps of 1.5 degrees, the first sum above 2 degrees.
        const Names expected{"primarydown", "touchstart", "down",      "up",      "seconddown", "secondup",
                             "rotatestart", c.gesture,    c.gesture,   c.gesture, c.gesture,    "rotateend",
                             "twopointsend", "primaryup", "touchend"};
        EXPECT_EQ(NamesOf(delivered), expected) << c.what;
        // The gesture parameters are the angle, the pivot and the moving finger, which stays on
        // its radius to within 2 units.
        for (const Delivered& d : Only(delivered, c.gesture)) {
            ASSERT_EQ(d.params.size(), 5U);
            EXPECT_NEAR(d.params[0], 3.0 * kDegree, 0.1 * kDegree) << c.what;
            EXPECT_EQ(d.params[1], 16000);
            EXPECT_EQ(d.params[2], 16000);
            EXPECT_NEAR(std::hypot(d.params[3] - 16000, d.params[4] - 16000), 5000, 2) << c.what;
        }
        // The end carries the pivot and where the circling finger lifted.
        const auto& lift = script.Points()[script.Points().size() - 2];
        EXPECT_EQ(Only(delivered, "rotateend").at(0).params,
                  (std::vector<double>{16000, 16000, static_cast<double>(lift.x), static_cast<double>(lift.y)}))
            << c.what;
    }
}

// Steps are summed until the total passes 2 degrees, so the per-gesture angle is a multiple of the
// step: 3 × 0.9 = 2.7 and 2 × 1.1 = 2.2.
TEST(TwoPointStates, RotationGestureNeedsMoreThanTheDeltaAngle) {
    // 2 degrees: two steps of 0.9 stay below it and a third is needed; two of
    // 1.1 are above it.
    const struct {
        double stepDeg;
        double perGestureDeg;
    } cases[] = {{0.9, 2.7}, {1.1, 2.2}};
    for (const auto& c : cases) {
        TrajectoryScript script = CirclingSecondFinger(c.stepDeg, 24);
        const std::vector<Delivered> rotations = Only(Play(script), "rotateclockwise");
        // Of 24 steps, four go to the debounce; the remaining 20 give six gestures at 0.9 and ten
        // at 1.1.
        ASSERT_GE(rotations.size(), 5U) << c.stepDeg;
        for (const Delivered& d : rotations) {
            EXPECT_NEAR(d.params[0], c.perGestureDeg * kDegree, 0.1 * kDegree) << c.stepDeg;
        }
    }
}

// After twelve clockwise steps ending at 18 degrees, four steps go back. The clockwise run still
// gives four gestures, and the reversal gives one anticlockwise gesture.
TEST(TwoPointStates, RotationReversalCountsAfterThreeSteps) {
    TrajectoryScript script = CirclingSecondFinger(1.5, 12);
    script.Circle(2, 16000, 16000, 5000, 18.0, -1.5, 4, 20);
    const std::vector<Delivered> delivered = Play(script);
    EXPECT_EQ(Only(delivered, "rotateclockwise").size(), 4U);
    const std::vector<Delivered> back = Only(delivered, "rotateanticlockwise");
    ASSERT_EQ(back.size(), 1U);
    // The three reversed steps together, though two already passed 2 degrees.
    EXPECT_NEAR(back[0].params[0], 4.5 * kDegree, 0.1 * kDegree);
    // The next-to-last point is the third reversed step, where the gesture fired. The fourth
    // step's 1.5 degrees alone stays under 2 and gives nothing.
    EXPECT_EQ(back[0].params[3], script.Points()[script.Points().size() - 2].x);
}

// The pivot jumps in one move after the rotation is under way. 1500 units stays inside the anchor
// and 1700 leaves it.
TEST(TwoPointStates, PivotLeavingItsAnchorEndsTheRotation) {
    // The rotate anchor is 1600 units.
    const struct {
        int pivotTravel;
        bool ends;
    } cases[] = {{1500, false}, {1700, true}};
    for (const auto& c : cases) {
        TrajectoryScript script = CirclingSecondFinger(1.5, 12);
        script.Wait(20).Move(1, 16000 + c.pivotTravel, 16000);
        const Names names = NamesOf(Play(script));
        const bool ended = std::find(names.begin(), names.end(), "rotateend") != names.end();
        EXPECT_EQ(ended, c.ends) << c.pivotTravel;
    }
}

// Three steps of 400 reach 1200 units. A fourth of 400 brings the travel to exactly 1600 and no
// decision is made; 401 passes it and the decision falls to rotation.
TEST(TwoPointStates, TravelBeyondTheDetermineOffsetForcesADecision) {
    // Straight towards the pivot fits neither rotation nor split; only the
    // travel from the start, 1600 units at most, holds the decision back.
    const struct {
        int lastStep;
        bool decided;
    } cases[] = {{400, false}, {401, true}};
    for (const auto& c : cases) {
        TrajectoryScript script;
        script.Down(1, 10000, 16000).At(300).Down(2, 16000, 16000).At(320);
        script.Translate({{2, {-400, 0}}}, 3, 20).Translate({{2, {-c.lastStep, 0}}}, 1, 20);
        const std::vector<Delivered> delivered = Play(script);
        EXPECT_EQ(Only(delivered, "rotatestart").size(), c.decided ? 1U : 0U) << c.lastStep;
        EXPECT_EQ(Only(delivered, "splitstart").size(), 0U) << c.lastStep;
    }
}

// The split anchors where the fingers coincide, so the start distance is zero and the ratio
// parameter is 0.
TEST(TwoPointStates, SplitFromOneSpotHasNoRatio) {
    // The second finger jumps just past the first, comes back onto it, and the
    // split starts there.
    TrajectoryScript script;
    script.Down(1, 10000, 16000).At(300).Down(2, 16000, 16000).At(400).Move(2, 9900, 16000);
    script.Wait(20).Move(2, 9800, 16000).Wait(20).Move(2, 10000, 16000).Wait(20).Move(2, 10200, 16000);
    const std::vector<Delivered> delivered = Play(script);
    // Both start points are 10000,16000, where the second finger came back onto the first.
    EXPECT_EQ(Only(delivered, "splitstart").at(0).params, (std::vector<double>{10000, 16000, 10000, 16000}));
    const Delivered apart = Only(delivered, "splitapart").at(0);
    // The first apart gesture carries 200, the move from 10000 to 10200, and then both fingers'
    // positions.
    EXPECT_EQ(apart.params, (std::vector<double>{200, 0, 10000, 16000, 10200, 16000}));
}

// The fingers go down 5000 units apart, centred on x 16000. Each frame moves both by step, first
// outwards, then inwards.
TrajectoryScript Spreading(int step, int apartFrames, int closeFrames) {
    TrajectoryScript script;
    script.Down(1, 13500, 16000).At(300).Down(2, 18500, 16000).At(300);
    script.Translate({{1, {-step, 0}}, {2, {step, 0}}}, apartFrames, 20);
    script.Translate({{1, {step, 0}}, {2, {-step, 0}}}, closeFrames, 20);
    return script;
}

// Each frame has two moves, and each move changes the distance by 40. So six frames after the
// debounce give twelve steps, or four gestures of 120. Closing gives four as well: three reversed
// steps, then three more triples.
TEST(TwoPointStates, SpreadingAndClosingFingersSplit) {
    TrajectoryScript script = Spreading(40, 10, 6);
    script.Wait(20).Up(2).Up(1);
    const std::vector<Delivered> delivered = Play(script);
    // The debounce settles on the fourth frame; every third 40-unit step then
    // passes 80. Closing needs three reversed steps first.
    const Names expected{"primarydown", "touchstart", "down",       "up",         "seconddown", "secondup",
                         "splitstart",  "splitapart", "splitapart", "splitapart", "splitapart", "splitclose",
                         "splitclose",  "splitclose", "splitclose", "splitend",   "twopointsend", "primaryup",
                         "touchend"};
    EXPECT_EQ(NamesOf(delivered), expected);
    const Delivered start = Only(delivered, "splitstart").at(0);
    // Four frames of 40 pass before the start: 13500 − 160 = 13340 and 18500 + 160 = 18660.
    EXPECT_EQ(start.params, (std::vector<double>{13340, 16000, 18660, 16000}));
    // The start distance is 18660 − 13340 = 5320. Each gesture's second parameter is its distance
    // over this start distance.
    const double startDistance = start.params[2] - start.params[0];
    for (const char* name : {"splitapart", "splitclose"}) {
        for (const Delivered& d : Only(delivered, name)) {
            ASSERT_EQ(d.params.size(), 6U);
            EXPECT_EQ(d.params[0], 120) << name;
            EXPECT_DOUBLE_EQ(d.params[1], 120 / startDistance) << name;
        }
    }
    // The last apart gesture lands on the tenth frame, with the fingers 400 out: 13100 and 18900.
    EXPECT_EQ(Only(delivered, "splitapart").back().params,
              (std::vector<double>{120, 120 / startDistance, 13100, 16000, 18900, 16000}));
}

// The distance is summed per finger move until it passes 80. So 40 needs three steps (120), and 41
// needs two (82).
TEST(TwoPointStates, SplitGestureNeedsMoreThanTheDeltaDistance) {
    // 80 units: two steps of 40 reach it without passing it, two of 41 pass it.
    const struct {
        int step;
        double perGesture;
    } cases[] = {{40, 120}, {41, 82}};
    for (const auto& c : cases) {
        // Twelve spreading frames and no closing: 24 moves, enough for at least four gestures at
        // either step.
        const std::vector<Delivered> apart = Only(Play(Spreading(c.step, 12, 0)), "splitapart");
        ASSERT_GE(apart.size(), 4U) << c.step;
        for (const Delivered& d : apart) {
            EXPECT_EQ(d.params[0], c.perGesture) << c.step;
        }
    }
}

// Downs 3000 apart and 20 ms apart start the near-parallel drag at once, with the midpoint 16500
// as its anchor.
TEST(TwoPointStates, CloseFingersDraggingTogetherMoveAsOne) {
    TrajectoryScript script;
    script.Down(1, 15000, 16000).At(20).Down(2, 18000, 16000).At(400);
    script.Translate({{1, {50, 0}}, {2, {50, 0}}}, 30, 20);
    script.Wait(20).Up(2).Wait(10).Up(1);
    const std::vector<Delivered> delivered = Play(script);
    const Names expected{"primarydown", "touchstart",   "nearparalleldown", "nearparallelmoveright",
                         "nearparallelup", "twopointsend", "primaryup",       "touchend"};
    // The per-move events are left out of the name list here and checked on their own below.
    EXPECT_EQ(NamesOf(delivered, {"primarymove", "nearparallelmove"}), expected);
    EXPECT_EQ(Only(delivered, "nearparalleldown").at(0).params,
              (std::vector<double>{16500, 16000, 15000, 16000, 18000, 16000}));
    // Every move of either finger shifts the midpoint by 25.
    const std::vector<Delivered> moves = Only(delivered, "nearparallelmove");
    // Thirty frames of two moves each give sixty move events.
    ASSERT_EQ(moves.size(), 60U);
    EXPECT_EQ(moves.front().params, (std::vector<double>{16525, 16000, 15050, 16000, 18000, 16000}));
    // The first midpoint more than 1080 from the anchor.
    EXPECT_EQ(Only(delivered, "nearparallelmoveright").at(0).params,
              (std::vector<double>{17600, 16000, 16100, 16000, 19100, 16000, 1100, 0}));
    const Delivered up = Only(delivered, "nearparallelup").at(0);
    // At the up, each finger has moved 1500 and the midpoint is 16500 + 1500 = 18000.
    EXPECT_EQ(up.params, (std::vector<double>{18000, 16000, 16500, 16000, 19500, 16000}));
    EXPECT_EQ(up.keep, 1);
}

// Each limit is crossed on its own: 4000 units fails on distance and 60 ms fails on delay, while a
// 0 ms gap still starts the drag.
TEST(TwoPointStates, SimultaneousCloseDownsStartTheDrag) {
    // Closer than 4000 units and less than 60 ms apart.
    const struct {
        int apart;
        std::uint64_t later;
        const char* first;
    } cases[] = {{3999, 59, "nearparalleldown"},
                 {4000, 59, "seconddown"},
                 {3999, 60, "seconddown"},
                 {3000, 0, "nearparalleldown"}};
    for (const auto& c : cases) {
        TrajectoryScript script;
        script.Down(1, 16000, 16000).At(c.later).Down(2, 16000 + c.apart, 16000);
        const Names names = NamesOf(Play(script));
        ASSERT_GE(names.size(), 3U);
        EXPECT_EQ(names[2], c.first) << c.apart << " " << c.later;
        // With the second finger down within 60 ms, neither outcome produces the single-finger
        // down event.
        const bool singleTrace = std::find(names.begin(), names.end(), "down") != names.end();
        EXPECT_FALSE(singleTrace) << c.apart << " " << c.later;
    }
}

// The two downs are about 2062 units apart and 10 ms apart, so the drag starts. Their corner event
// follows the drag's down directly.
TEST(TwoPointStates, DragInACornerAddsTheCornerCode) {
    TrajectoryScript script;
    script.Down(1, 1000, 31000).At(10).Down(2, 3000, 31500);
    const Names names = NamesOf(Play(script));
    const auto down = std::find(names.begin(), names.end(), "nearparalleldown");
    ASSERT_NE(down, names.end());
    ASSERT_NE(down + 1, names.end());
    EXPECT_EQ(*(down + 1), "nearparalleldownatleftbottom");
    EXPECT_EQ(std::find(names.begin(), names.end(), "down"), names.end());
}

// The second finger goes down 10 ms after the first and 1000 units right of it. It lifts upAfter
// ms after its down, and the first finger lifts 10 ms later. The script is taken and returned by
// value, so taps can be chained.
TrajectoryScript DragTap(TrajectoryScript script, int firstId, int x, std::uint64_t upAfter) {
    const std::uint64_t start = script.Now();
    script.Down(firstId, x, 16000).Wait(10).Down(firstId + 1, x + 1000, 16000);
    script.At(start + 10 + upAfter).Up(firstId + 1).Wait(10).Up(firstId);
    return script;
}

TEST(TwoPointStates, DragTapsClickAndDoubleClick) {
    TrajectoryScript script = DragTap(TrajectoryScript{}, 1, 16000, 90);
    script.At(200);
    // The second tap starts at 200 ms, 50 units right of the first.
    script = DragTap(script, 3, 16050, 90);
    const std::vector<Delivered> delivered = Play(script);
    // The second tap's first finger starts as a single down, which ends the
    // first click's delay before the drag's clickterminate can cancel it.
    const Names expected{"primarydown",  "touchstart",     "nearparalleldown", "nearparallelup",
                         "nearparallelclick", "twopointsend", "primaryup",      "touchend",
                         "primarydown",  "touchstart",     "clickterminate",   "nearparalleldown",
                         "nearparallelup", "nearparalleldbclick", "twopointsend", "primaryup",
                         "touchend"};
    EXPECT_EQ(NamesOf(delivered), expected);
    // The double click lands where the first tap clicked.
    EXPECT_EQ(Only(delivered, "nearparalleldbclick").at(0).params,
              (std::vector<double>{16500, 16000, 16050, 16000, 17050, 16000}));
}

// The second-finger click interval is 200 ms (see below), so the drag's is 200 × 1.2 = 240: 239 ms
// still clicks and 240 does not.
TEST(TwoPointStates, DragClickIntervalIsTheClickIntervalTimesOnePointTwo) {
    const struct {
        std::uint64_t upAfter;
        bool click;
    } cases[] = {{239, true}, {240, false}};
    for (const auto& c : cases) {
        const std::vector<Delivered> delivered = Play(DragTap(TrajectoryScript{}, 1, 16000, c.upAfter));
        const std::vector<Delivered> clicks = Only(delivered, "nearparallelclick");
        ASSERT_EQ(clicks.size(), c.click ? 1U : 0U) << c.upAfter;
        if (c.click) {
            EXPECT_EQ(clicks[0].params, (std::vector<double>{16500, 16000, 16000, 16000, 17000, 16000}));
        }
        // The drag's up has keep 1 whether or not the tap counted as a click.
        EXPECT_EQ(Only(delivered, "nearparallelup").at(0).keep, 1) << c.upAfter;
    }
}

// The second finger taps for 100 ms. Another finger then taps 100 units away while the first is
// still held.
TEST(TwoPointStates, SecondFingerTapsClickAndDoubleClick) {
    TrajectoryScript script;
    script.Down(1, 10000, 10000).At(300).Down(2, 20000, 10000).At(400).Up(2);
    script.At(500).Down(3, 20100, 10000).At(600).Up(3).At(800).Up(1);
    const std::vector<Delivered> delivered = Play(script);
    const Names expected{"primarydown", "touchstart",  "down",          "up",           "seconddown",
                         "secondup",    "twopointsend", "clickterminate", "seconddown",  "secondup",
                         "seconddbclick", "twopointsend", "primaryup",    "touchend"};
    // The first tap yields no secondclick of its own. The second tap, after clickterminate, turns
    // into seconddbclick.
    EXPECT_EQ(NamesOf(delivered), expected);
    const std::vector<Delivered> ups = Only(delivered, "secondup");
    ASSERT_EQ(ups.size(), 2U);
    EXPECT_EQ(ups[0].keep, 1);
    // The up's parameters are the lifting finger, then the first finger.
    EXPECT_EQ(ups[0].params, (std::vector<double>{20000, 10000, 10000, 10000}));
    // The double click is reported where the first tap clicked.
    EXPECT_EQ(Only(delivered, "seconddbclick").at(0).params, (std::vector<double>{20000, 10000, 10000, 10000}));
}

// The click interval is 200 ms of holding: 199 clicks and 200 does not, yet the up is kept either
// way.
TEST(TwoPointStates, SecondFingerClickNeedsALiftWithinTheClickInterval) {
    const struct {
        std::uint64_t held;
        bool click;
    } cases[] = {{199, true}, {200, false}};
    for (const auto& c : cases) {
        TrajectoryScript script;
        script.Down(1, 10000, 10000).At(300).Down(2, 20000, 10000).At(300 + c.held).Up(2);
        const std::vector<Delivered> delivered = Play(script);
        EXPECT_EQ(Only(delivered, "secondclick").size(), c.click ? 1U : 0U) << c.held;
        EXPECT_EQ(Only(delivered, "secondup").at(0).keep, 1) << c.held;
    }
}

// The first finger lifts 150 ms after the second down. The second finger then carries on alone as
// a single trace.
TEST(TwoPointStates, FirstFingerLiftingLeavesTheSecondOnItsOwn) {
    // The first finger lifts within the click interval of the second down, yet
    // only the second finger's own lift is tested for a click.
    TrajectoryScript script;
    script.Down(1, 10000, 10000).At(300).Down(2, 20000, 20000).At(450).Up(1).At(500).Move(2, 20500, 20000);
    script.At(600).Up(2);
    const std::vector<Delivered> delivered = Play(script);
    const Names expected{"primarydown",  "touchstart",       "down",       "up",
                         "seconddown",   "primarychanged",   "secondup",   "twopointsend",
                         "secondsinglestart", "secondsinglemove", "primaryup", "secondsingleend",
                         "touchend"};
    EXPECT_EQ(NamesOf(delivered), expected);
    const Delivered up = Only(delivered, "secondup").at(0);
    // When the first finger lifts, the second finger's up has keep 0 and no click follows.
    EXPECT_EQ(up.keep, 0);
    // The parameters are the second finger's position, then the first finger's.
    EXPECT_EQ(up.params, (std::vector<double>{20000, 20000, 10000, 10000}));
}

// The drag starts at 20 ms, and a third finger comes down at 200 ms.
TEST(TwoPointStates, ThirdFingerEndsTheTwoFingerEpisode) {
    TrajectoryScript script;
    script.Down(1, 15000, 16000).At(20).Down(2, 18000, 16000).At(200).Down(3, 16000, 20000);
    const std::vector<Delivered> delivered = Play(script);
    const Names names = NamesOf(delivered);
    const Names head(names.begin(), names.begin() + 5);
    EXPECT_EQ(head, (Names{"primarydown", "touchstart", "nearparalleldown", "nearparallelup", "twopointsend"}));
    // A drag ended by a third finger is no click.
    EXPECT_EQ(Only(delivered, "nearparallelup").at(0).keep, 0);
    EXPECT_TRUE(Only(delivered, "nearparallelclick").empty());
}

}  // namespace
}  // namespace KX_MT_Service
