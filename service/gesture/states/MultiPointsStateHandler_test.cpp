/*
 * Drives the multi-point handler through scripted touch timelines and checks the gestures
 * delivered. A script places fingers, waits, moves, lifts and ends frames. Play runs it and
 * returns each delivered gesture with its name, parameters and keep flag, which Only and NamesOf
 * filter. The cases cover the order of multidown and multiup among the one- and two-finger events,
 * corner codes, click and double-click timing, and frame-by-frame group and direction moves. They
 * also cover the pinch, extend and restore limits on finger count, spread, location and down
 * times. The last case checks PointGroup's box and id bookkeeping directly.
 */
#include "service/gesture/states/MultiPointsStateHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "service/gesture/states/TrajectoryScript.h"

namespace KX_MT_Service {
namespace {

using gesture_testing::Delivered;
using gesture_testing::GestureRig;
using gesture_testing::NamesOf;
using gesture_testing::Only;
using gesture_testing::Play;
using gesture_testing::TrajectoryScript;

using Names = std::vector<std::string>;

// True when at least one delivered gesture has this name.
bool Has(const std::vector<Delivered>& delivered, const std::string& name) { return !Only(delivered, name).empty(); }

// Four fingers on the corners of a square, down 10 ms apart; the last one at
// `lastDown`.
TrajectoryScript Square(int left, int top, int right, int bottom, std::uint64_t lastDown = 30) {
    TrajectoryScript script;
    // Fingers 1, 2 and 3 go down at 0, 10 and 20 ms; a large lastDown stretches the span of down
    // times.
    script.Down(1, left, top).Wait(10).Down(2, right, top).Wait(10).Down(3, left, bottom);
    script.At(lastDown).Down(4, right, bottom).FrameEnd();
    return script;
}

// Every frame each corner finger moves `d` towards the middle (negative: away).
TrajectoryScript& Close(TrajectoryScript& script, int d, int frames) {
    // The signs send every finger towards the middle for positive d, so each side of the box
    // shrinks by 2d per 20 ms frame.
    return script.Translate({{1, {d, d}}, {2, {-d, d}}, {3, {d, -d}}, {4, {-d, -d}}}, frames, 20, true);
}

TEST(MultiPointStates, ThreeFingersFormAGroupThatFallsBackToTwo) {
    TrajectoryScript script;
    script.Down(1, 14000, 14000).FrameEnd().Wait(100).Down(2, 18000, 14000).FrameEnd();
    // Finger 3 joins at 200 ms; lifting it leaves two, so the group hands back to the two-point
    // state before the last lifts.
    script.Wait(100).Down(3, 16000, 16000).FrameEnd().Wait(400).Up(3).FrameEnd().Wait(100).Up(2).Up(1);
    const std::vector<Delivered> delivered = Play(script);
    const Names expected{"primarydown", "touchstart",   "down",      "up",           "seconddown", "secondup",
                         "twopointsend", "multidown",   "multiup",   "twopointsend", "primaryup",  "touchend"};
    EXPECT_EQ(NamesOf(delivered), expected);
    // Topmost, earliest, the middle of the group's box, latest.
    const std::vector<double> values{14000, 14000, 14000, 14000, 16000, 15000, 16000, 16000};
    // Fingers at (14000,14000), (18000,14000) and (16000,16000) give the box middle (16000,15000);
    // finger 1 is topmost and earliest, finger 3 latest.
    EXPECT_EQ(Only(delivered, "multidown").at(0).params, values);
    const Delivered up = Only(delivered, "multiup").at(0);
    EXPECT_EQ(up.params, values);
    // The handler sets keepNext just before the multiup.
    EXPECT_EQ(up.keep, 1);
}

TEST(MultiPointStates, GroupInACornerAddsTheCornerCodes) {
    TrajectoryScript script;
    // All three fingers go down at once and lift 100 ms later, inside the multi click interval.
    script.Down(1, 2000, 2000).Down(2, 5000, 2000).Down(3, 3500, 4000).FrameEnd().Wait(100).Up(3).Up(2).Up(1);
    const std::vector<Delivered> delivered = Play(script);
    // The group's middle (3500, 3000) lies within 4800 of the corner for the
    // down and within 9600 for the click.
    EXPECT_TRUE(Has(delivered, "multidownatlefttop"));
    EXPECT_TRUE(Has(delivered, "multiclick"));
    const Delivered corner = Only(delivered, "multiclickatlefttop").at(0);
    EXPECT_EQ(corner.params[4], 3500);
    EXPECT_EQ(corner.params[5], 3000);
}

TrajectoryScript ThreeFingerTap(TrajectoryScript script, int firstId, int x, std::uint64_t held) {
    // The three fingers span a 2000 by 2000 box whose middle is (x + 1000, 15000).
    script.Down(firstId, x, 14000).Down(firstId + 1, x + 2000, 14000).Down(firstId + 2, x + 1000, 16000).FrameEnd();
    script.Wait(held).Up(firstId + 2).Up(firstId + 1).Up(firstId).FrameEnd();
    return script;
}

TEST(MultiPointStates, ThreeFingerTapsClickAndDoubleClick) {
    TrajectoryScript script = ThreeFingerTap(TrajectoryScript{}, 1, 14000, 100);
    script.At(300);
    // The second tap starts at 300 ms, 100 to the right; the first click at (15000,15000) lies
    // inside its box 14100..16100 × 14000..16000, so its down counts as a second down.
    script = ThreeFingerTap(script, 4, 14100, 100);
    const std::vector<Delivered> delivered = Play(script);
    // The drag of the first two fingers is cancelled by the third at once.
    const Names second{"primarydown", "touchstart", "twopointsend", "clickterminate", "multidown", "multiup",
                       "multidbclick", "twopointsend", "primaryup", "touchend"};
    const Names names = NamesOf(delivered);
    ASSERT_GE(names.size(), second.size());
    EXPECT_EQ(Names(names.end() - static_cast<std::ptrdiff_t>(second.size()), names.end()), second);
    EXPECT_EQ(Only(delivered, "multiclick").size(), 1U);
    // A middle at (15000,15000) is far beyond the 9600 corner reach.
    EXPECT_TRUE(Only(delivered, "multiclickatlefttop").empty());
    // Both clicks are reported at the first group's middle.
    EXPECT_EQ(Only(delivered, "multiclick").at(0).params[4], 15000);
    EXPECT_EQ(Only(delivered, "multidbclick").at(0).params[4], 15000);
    EXPECT_EQ(Only(delivered, "multidbclick").at(0).params[5], 15000);
}

TEST(MultiPointStates, MultiClickIntervalIsTheClickIntervalTimesOnePointFour) {
    // 200 ms times a single-precision 1.4, truncated: 279 ms.
    const struct {
        std::uint64_t held;
        bool click;
    } cases[] = {{278, true}, {279, false}};
    for (const auto& c : cases) {
        const std::vector<Delivered> delivered = Play(ThreeFingerTap(TrajectoryScript{}, 1, 14000, c.held));
        EXPECT_EQ(Has(delivered, "multiclick"), c.click) << c.held;
        EXPECT_TRUE(Has(delivered, "multiup")) << c.held;
    }
}

TEST(MultiPointStates, MovingGroupMovesEveryFrameAndInDirectionsFromTheThirdSegment) {
    TrajectoryScript script;
    script.Down(1, 10000, 10000).Wait(100).Down(2, 14000, 10000).Wait(100).Down(3, 12000, 12000).FrameEnd();
    // From 400 ms every finger moves 300 right in each of 16 frames of 20 ms, so each frame's mean
    // step is 300.
    script.At(400).Translate({{1, {300, 0}}, {2, {300, 0}}, {3, {300, 0}}}, 16, 20, true);
    script.FrameEnd();
    const std::vector<Delivered> delivered = Play(script);
    const std::vector<Delivered> moves = Only(delivered, "multimove");
    // A frame without movement moves nothing.
    ASSERT_EQ(moves.size(), 16U);
    for (std::size_t i = 0; i < moves.size(); ++i) {
        // The position starts at the box middle (12000, 11000); finger 1 stays topmost as it moves
        // with the rest.
        EXPECT_EQ(moves[i].params[4], 12000 + 300 * static_cast<int>(i + 1)) << i;
        EXPECT_EQ(moves[i].params[5], 11000) << i;
        EXPECT_EQ(moves[i].params[0], 10000 + 300 * static_cast<int>(i + 1)) << i;
    }
    // Segments end once the group is more than 1080 from the anchor, every
    // fourth frame; the first two are silent.
    const std::vector<Delivered> rights = Only(delivered, "multimoveright");
    // Segments end every fourth frame (1200 from the anchor); the third and fourth emit, at 12000
    // + 12 × 300 = 15600 and 16800, with dx 1200 and dy 0.
    ASSERT_EQ(rights.size(), 2U);
    EXPECT_EQ(rights[0].params, (std::vector<double>{13600, 10000, 13600, 10000, 15600, 11000, 15600, 12000, 1200, 0}));
    EXPECT_EQ(rights[1].params[4], 16800);
}

TEST(MultiPointStates, GroupClosingInPinchesAndSpreadingRestores) {
    TrajectoryScript script = Square(13000, 13000, 19000, 19000);
    script.At(400);
    // The square closes for six frames, then opens for eight, then all four fingers lift.
    Close(script, 86, 6);
    Close(script, -86, 8);
    script.Wait(20).Up(1).Up(2).Up(3).Up(4).FrameEnd();
    const std::vector<Delivered> delivered = Play(script);
    const Names expected{"primarydown",     "touchstart",      "seconddown", "secondup", "twopointsend",
                         "multidown",       "multipinch",      "multiarearestore", "primarychanged", "multiup",
                         "twopointsend",    "primaryup",       "touchend"};
    // Per-frame moves are left out, leaving the state sequence.
    EXPECT_EQ(NamesOf(delivered, {"primarymove", "multimove"}), expected);
    // Six frames of 86 from each side: 4968 x 4968 against 6000 x 6000.
    const Delivered pinch = Only(delivered, "multipinch").at(0);
    EXPECT_DOUBLE_EQ(pinch.params.at(0), (4968.0 * 4968.0 - 36e6) / 36e6);
    // Against the box of the pinch, the first frame that grew by 30 percent.
    const double restore = Only(delivered, "multiarearestore").at(0).params.at(0);
    EXPECT_GE(restore, 0.3);
    EXPECT_LT(restore, 0.45);
}

TEST(MultiPointStates, SpreadingGroupExtends) {
    TrajectoryScript script = Square(13000, 13000, 19000, 19000);
    script.At(400);
    Close(script, -100, 6);
    const std::vector<Delivered> extends = Only(Play(script), "multiareaextend");
    // The extend fires once the growth passes the ratio; further growth while extended emits
    // nothing.
    ASSERT_EQ(extends.size(), 1U);
    EXPECT_GE(extends[0].params.at(0), 0.3);
}

// `count` fingers evenly on a circle of radius 4000 around the middle, down
// 10 ms apart.
TrajectoryScript Ring(int count, std::vector<int>& ids) {
    TrajectoryScript script;
    for (int i = 0; i < count; ++i) {
        const double angle = (10.0 + 360.0 * i / count) * std::numbers::pi / 180.0;
        ids.push_back(i + 1);
        // Positions are rounded to the nearest unit around (16000, 16000).
        script.Down(i + 1, static_cast<int>(std::lround(16000 + 4000 * std::cos(angle))),
                    static_cast<int>(std::lround(16000 + 4000 * std::sin(angle))));
        script.Wait(10);
    }
    return script.FrameEnd();
}

TEST(MultiPointStates, AreaGesturesNeedFourToEightFingers) {
    const struct {
        int count;
        double step;
        const char* expected;
    } cases[] = {
        {3, -120, nullptr},           {4, -120, "multipinch"}, {5, -120, "multipinch"},
        {5, 120, "multiareaextend"}, {8, -120, "multipinch"}, {9, -120, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<int> ids;
        TrajectoryScript script = Ring(c.count, ids);
        // Every finger moves along its radius for eight frames; negative steps pinch and positive
        // ones extend here.
        script.At(400).Radial(ids, 16000, 16000, c.step, 8, 20, true);
        const std::vector<Delivered> delivered = Play(script);
        // Three and nine fingers fall outside the rig's finger count range, so they still get the
        // multidown but no area gesture.
        EXPECT_TRUE(Has(delivered, "multidown")) << c.count;
        for (const char* name : {"multipinch", "multiareaextend", "multiarearestore"}) {
            const bool expected = c.expected != nullptr && std::string(name) == c.expected;
            EXPECT_EQ(Only(delivered, name).size(), expected ? 1U : 0U) << c.count << " " << name;
        }
    }
}

TEST(MultiPointStates, PinchNeedsThirtyPercentOverFiveChanges) {
    const struct {
        const char* what;
        int d;
        int frames;
        bool pinch;
    } cases[] = {
        // 6000 - 12 x 78 = 5064: 28.8 percent less area.
        {"just below the ratio", 78, 6, false},
        // 4968: 31.4 percent less.
        {"just above the ratio", 86, 6, true},
    };
    for (const auto& c : cases) {
        TrajectoryScript script = Square(13000, 13000, 19000, 19000);
        script.At(400);
        Close(script, c.d, c.frames);
        EXPECT_EQ(Has(Play(script), "multipinch"), c.pinch) << c.what;
    }
    // The one finger holding the right and bottom edges moves alone: one
    // change per move; four are too few, the fifth decides.
    for (const int moves : {4, 5}) {
        TrajectoryScript script;
        script.Down(1, 13000, 13000).Wait(10).Down(2, 17000, 13000).Wait(10).Down(3, 13000, 17000);
        // Finger 4 alone holds the right and bottom edges at 19000. Each of its moves shrinks the
        // square by 300, and after four the 4800 square is 36 percent smaller: the ratio suffices
        // but the change count does not.
        script.Wait(10).Down(4, 19000, 19000).FrameEnd().At(400);
        script.Translate({{4, {-300, -300}}}, moves, 20, true);
        EXPECT_EQ(Has(Play(script), "multipinch"), moves == 5) << moves;
    }
}

TEST(MultiPointStates, OnlyACompactCentralGroupThatWentDownTogetherPinches) {
    const struct {
        const char* what;
        int left;
        int right;
        std::uint64_t lastDown;
        int frames;
        bool pinch;
    } cases[] = {
        {"on the central square's edge", 4096, 10096, 30, 6, true},
        {"one unit outside the central square", 4095, 10095, 30, 6, false},
        {"as wide as allowed", 7000, 24700, 30, 12, true},
        {"one unit wider", 7000, 24701, 30, 12, false},
        {"last finger down 2000 ms after the first", 13000, 19000, 2000, 6, true},
        {"last finger down 2001 ms after the first", 13000, 19000, 2001, 6, false},
    };
    for (const auto& c : cases) {
        // Under the rig's thresholds, left 4096 lies on the central square and 4095 outside. A
        // 17700-wide box is at the width limit and 17701 over it. A last down 2000 ms after the
        // first is within the span, 2001 ms outside. The wide boxes need twelve frames to lose 30
        // percent.
        TrajectoryScript script = Square(c.left, 13000, c.right, 19000, c.lastDown);
        // Moves start 400 ms after the last down.
        script.At(c.lastDown + 400);
        Close(script, 86, c.frames);
        EXPECT_EQ(Has(Play(script), "multipinch"), c.pinch) << c.what;
    }
}

TEST(MultiPointStates, PinchHoldsTheGroupUntilTheLastFingerLifts) {
    TrajectoryScript script = Square(13000, 13000, 19000, 19000);
    script.At(400);
    Close(script, 86, 6);
    // After the pinch the fingers lift one per frame.
    script.Wait(20).Up(1).FrameEnd().Wait(20).Up(2).FrameEnd().Wait(20).Up(3).FrameEnd().Wait(20).Up(4).FrameEnd();
    // Moves and primarychanged are filtered out, leaving the state sequence.
    const Names names = NamesOf(Play(script), {"primarymove", "multimove", "primarychanged"});
    const Names tail(std::find(names.begin(), names.end(), "multipinch"), names.end());
    // No two-finger episode: the group goes straight to wait.
    EXPECT_EQ(tail, (Names{"multipinch", "primaryup", "multiup", "touchend"}));
}

TEST(MultiPointStates, GroupOnOneLineGivesNoAreaRatio) {
    // A ratio limit no shrinking can reach keeps the closing group undecided
    // while its changes add up.
    GestureToleranceConfig config;
    // No shrink can reach a ratio of 2, since area falls by at most its whole size.
    config.plain[static_cast<std::size_t>(PlainThreshold::AreaMinDeltaRatio)] = 2.0;
    GestureRig rig;
    rig.thresholds.Apply(config);
    TrajectoryScript script = Square(13000, 13000, 19000, 19000);
    // Fingers 1 and 2 move down and 3 and 4 up by 500 for six frames: 13000 + 3000 and 19000 −
    // 3000 meet at y 16000.
    script.At(400).Translate({{1, {0, 500}}, {2, {0, 500}}, {3, {0, -500}}, {4, {0, -500}}}, 6, 20, true);
    // The fingers now lie on one row; a fifth joins them there, so the
    // reference box has no area.
    script.Wait(20).Down(5, 16000, 16000).FrameEnd().Wait(20).FrameEnd();
    // The points run on the rig's adjusted thresholds until 500 ms after the script ends.
    rig.Run(script.Points(), script.Now() + 500);
    EXPECT_TRUE(Has(rig.delivered, "multidown"));
    EXPECT_FALSE(Has(rig.delivered, "multipinch"));
    EXPECT_FALSE(Has(rig.delivered, "multiareaextend"));
}

TEST(MultiPointStates, GroupBoxFollowsItsFingers) {
    PointGroup group;
    // Each point lists id, x and y first: fingers at (100,500), (300,200) and (100,900).
    group.Rebuild({{1, {1, 100, 500, 0, 0}}, {2, {2, 300, 200, 0, 0}}, {3, {3, 100, 900, 0, 0}}});
    EXPECT_EQ(group.box, (GroupBox{100, 200, 300, 900}));
    EXPECT_EQ(group.formationBox, group.box);
    // Two fingers share x = 100: moving one keeps the other's value.
    EXPECT_TRUE(group.Move({1, 150, 500, 0, 0}));
    EXPECT_EQ(group.box, (GroupBox{100, 200, 300, 900}));
    // The frame movement is 150 − 100 = 50, with three fingers counted before the move.
    EXPECT_EQ(group.frameDX, 50);
    EXPECT_EQ(group.previousCount, 3);
    // An id not in the group is refused.
    EXPECT_FALSE(group.Move({7, 0, 0, 0, 0}));
    group.Remove(3);
    // Only fingers 1 and 2 are left; the formation box keeps the shape the group formed with.
    EXPECT_EQ(group.box, (GroupBox{150, 200, 300, 500}));
    EXPECT_EQ(group.formationBox, (GroupBox{100, 200, 300, 900}));
    group.UpdateIds({{1, 40}, {2, 40}});
    // Finger 2 has the smaller y, 200.
    EXPECT_EQ(group.topmostId, 2);
    EXPECT_EQ(group.earliestId, 1);  // ties keep the lower id
    EXPECT_EQ(group.latestId, 1);
    group.Remove(1);
    group.Remove(2);
    // An empty group falls back to the default box.
    EXPECT_EQ(group.box, GroupBox{});
}

}  // namespace
}  // namespace KX_MT_Service
