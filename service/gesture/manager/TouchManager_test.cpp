/*
 * Tests TouchManager through GestureRig, which feeds scripted points (time, kind, id, x, y, and w
 * and h that default to 100) and collects the delivered gestures. The fixture's hook records every
 * call and returns answer_, so each test can check both the hook traffic and the answer. Covered
 * are the answer and kind 3, frame markers in the context, primary pinning, the jitter filter,
 * moves without downs and their rate-limited complaint, stray ups and repeated downs,
 * ReleaseAllFingers, the walk through the state table, concurrent feeders and a manager that is
 * never enabled.
 */
#include "service/gesture/manager/TouchManager.h"

#include <thread>

#include <gtest/gtest.h>

#include "commonlib/config/ConfigTestSupport.h"
#include "service/gesture/testing/GestureRecorder.h"

namespace KX_MT_Service {
namespace {

using config_test::LogCapture;
using gesture_testing::D;
using gesture_testing::Delivered;
using gesture_testing::GestureRig;
using gesture_testing::M;
using gesture_testing::ScriptedPoint;
using gesture_testing::U;

struct HookCall {
    int id, kind, x, y, w, h;
    bool operator==(const HookCall&) const = default;
};

class TouchManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig_.manager.SetTouchHook([this](std::int16_t id, int kind, std::int32_t x, std::int32_t y,
                                         std::int32_t w, std::int32_t h) {
            calls_.push_back({id, kind, x, y, w, h});
            return answer_;
        });
    }

    // With the default empty prefix every name matches, because rfind("", 0) is 0.
    std::vector<std::string> NamesOf(const std::vector<Delivered>& delivered, const std::string& prefix = "") {
        std::vector<std::string> names;
        for (const Delivered& d : delivered) {
            if (d.name.rfind(prefix, 0) == 0) {
                names.push_back(d.name);
            }
        }
        return names;
    }

    GestureRig rig_;
    std::vector<HookCall> calls_;
    bool answer_ = true;
};

// Kind 3 leaves the hook count unchanged and repeats the previous answer: true after the down,
// false after the move. Unknown kind 7 still calls the hook and returns its answer.
TEST_F(TouchManagerTest, AnswerFollowsTheHookAndKindThreeRepeatsIt) {
    const struct {
        int kind;
        bool hookAnswer;
        bool expected;
        std::size_t hookCalls;
    } rows[] = {
        {kTouchFrameBegin, false, false, 1}, {D, true, true, 2}, {kTouchIgnored, false, true, 2},
        {M, false, false, 3},                {kTouchIgnored, true, false, 3}, {U, true, true, 4},
        {kTouchFrameEnd, false, false, 5},   {7, true, true, 6},
    };
    std::uint64_t at = 0;
    for (const auto& row : rows) {
        answer_ = row.hookAnswer;
        EXPECT_EQ(rig_.Feed({at += 10, row.kind, 1, 5000, 5000}), row.expected) << row.kind;
        EXPECT_EQ(calls_.size(), row.hookCalls) << row.kind;
    }
}

TEST_F(TouchManagerTest, DefaultHookAnswersTrue) {
    rig_.manager.SetTouchHook({});
    EXPECT_TRUE(rig_.Feed({0, D, 1, 100, 100}));
}

// 0xFFFE becomes frame -2. The frame end overwrites the current point but neither the frame nor
// the set of fingers down.
TEST_F(TouchManagerTest, FrameMarkersPassTheHookAndOverwriteTheContext) {
    rig_.Feed({0, D, 3, 100, 200, 30, 40});
    rig_.Feed({5, kTouchFrameBegin, 0xFFFE, 777, 8, 9, 10});
    const TouchContext& context = rig_.manager.Context();
    EXPECT_EQ(context.frame, -2) << "sign-extended from 16 bits";
    EXPECT_EQ(context.frameTime, 777);
    EXPECT_EQ(context.Current(), (ForwardedPoint{-2, 777, 8, 9, 10}));
    rig_.Feed({6, kTouchFrameEnd, 12, 1, 2, 3, 4});
    EXPECT_EQ(context.Current(), (ForwardedPoint{12, 1, 2, 3, 4}));
    EXPECT_EQ(context.frame, -2);
    EXPECT_EQ(calls_.back(), (HookCall{12, kTouchFrameEnd, 1, 2, 3, 4}));
    EXPECT_EQ(context.points.size(), 1u);
}

// At 100 ms (10300,10300) lies 180000 squared units from the down, within 480² = 230400 and 300
// ms, so the handler's move shows (10000,10000). At 200 ms dx is 700, so the pin ends. At 250 ms
// the point is close again, but the pin cannot return.
TEST_F(TouchManagerTest, PrimaryFingerPinnedWithinTheInitialWindowAndNeverAgainAfter) {
    // 480 units and 300 ms by default.
    rig_.Run({{0, D, 1, 10000, 10000},
              {100, M, 1, 10300, 10300},
              {200, M, 1, 10700, 10300},
              {250, M, 1, 10710, 10300}},
             250);
    const TouchContext& context = rig_.manager.Context();
    EXPECT_EQ(context.points.at(1), (ForwardedPoint{1, 10710, 10300, 100, 100}));
    EXPECT_FALSE(context.pinned.at(1));
    std::vector<Delivered> moves;
    for (const Delivered& d : rig_.delivered) {
        if (d.name == "move" || d.name == "primarymove") {
            moves.push_back(d);
        }
    }
    EXPECT_EQ(moves, (std::vector<Delivered>{{"primarymove", {10300, 10300}, 0, 100},
                                             {"move", {10000, 10000}, 0, 100},
                                             {"primarymove", {10700, 10300}, 0, 200},
                                             {"move", {10700, 10300}, 0, 200},
                                             {"primarymove", {10710, 10300}, 0, 250},
                                             {"move", {10710, 10300}, 0, 250}}));
}

// 301 ms is past the 300 ms window, so the new position is stored.
TEST_F(TouchManagerTest, PinEndsWithTheWaitTime) {
    rig_.Run({{0, D, 1, 10000, 10000}, {301, M, 1, 10010, 10000}}, 301);
    EXPECT_EQ(rig_.manager.Context().points.at(1).x, 10010);
}

// At 400 ms a 100-unit step on a 100×100 contact lies within the 200 tolerance and is dropped. At
// 410 ms the point is still within tolerance, but the test expects the 2000×2000 contact to pass.
// At 420 ms the step is 400 units and passes.
TEST_F(TouchManagerTest, JitterFilterDropsSmallMovesOfSmallContacts) {
    rig_.thresholds.SetActiveMoveTolerance(200);
    rig_.Run({{0, D, 1, 10000, 10000},
              {400, M, 1, 10100, 10000},
              {410, M, 1, 10100, 10100, 2000, 2000},
              {420, M, 1, 10500, 10100}},
             420);
    std::vector<Delivered> moves;
    for (const Delivered& d : rig_.delivered) {
        if (d.name == "move") {
            moves.push_back(d);
        }
    }
    EXPECT_EQ(moves, (std::vector<Delivered>{{"move", {10100, 10100}, 0, 410}, {"move", {10500, 10100}, 0, 420}}));
    EXPECT_EQ(NamesOf(rig_.delivered, "primarymove").size(), 3u) << "primary moves are emitted before the filter";
}

// The first move without a down acts as a down, giving primarydown, touchstart and down, and is
// logged once.
TEST_F(TouchManagerTest, MoveBeforeDownLogsOnceAndActsAsADown) {
    LogCapture log;
    rig_.Run({{0, M, 4, 10000, 10000}, {400, M, 4, 12000, 10000}, {500, U, 4, 12000, 10000}}, 800);
    const std::string text = log.Text();
    EXPECT_EQ(LogCapture::Count(text, " find a point which is move but havent down;"), 1);
    EXPECT_TRUE(LogCapture::HasError(text, " find a point which is move but havent down;"));
    EXPECT_EQ(NamesOf(rig_.delivered), (std::vector<std::string>{"primarydown", "touchstart", "down", "primarymove",
                                                                 "move", "primarymove", "move", "primaryup", "up",
                                                                 "touchend"}));
}

// There are 250 frames at 10 ms steps. The complaint is logged at 0 ms, then at 1000 and 2000 ms
// with the 99 reports in between counted as not logged.
TEST_F(TouchManagerTest, ASourceThatMovesWithoutDownsEveryFrameIsToldOnceASecond) {
    LogCapture log;
    std::vector<ScriptedPoint> script;
    for (std::uint64_t at = 0; at < 2500; at += 10) {
        script.push_back({at, kTouchFrameBegin, 0, static_cast<int>(at), 0});
        script.push_back({at, M, 2, 10000, 10000});
        script.push_back({at, U, 2, 10000, 10000});
        script.push_back({at, kTouchFrameEnd, 0, 0, 0});
    }
    rig_.Run(script, 2500);
    const std::string text = log.Text();
    EXPECT_EQ(LogCapture::Count(text, " find a point which is move but havent down;"), 3) << text;
    EXPECT_EQ(LogCapture::Count(text, " find a point which is move but havent down; (99 like it not logged)\n"), 2)
        << text;
    EXPECT_EQ(NamesOf(rig_.delivered, "primarydown").size(), 250u) << "each move still acts as a down";
}

// The stray up still reaches the hook, making three calls, but adds no gesture. The repeated down
// keeps the first position.
TEST_F(TouchManagerTest, UnknownUpAndRepeatedDownChangeNothing) {
    rig_.Run({{0, U, 9, 1, 1}, {10, D, 1, 10000, 10000}, {20, D, 1, 11000, 11000}}, 100);
    EXPECT_EQ(calls_.size(), 3u);
    EXPECT_EQ(NamesOf(rig_.delivered), (std::vector<std::string>{"primarydown", "touchstart", "down"}));
    EXPECT_EQ(rig_.manager.Context().points.at(1).x, 10000);
}

TEST_F(TouchManagerTest, ReleaseAllFingersLiftsFingersWhoseUpNeverCame) {
    rig_.Run({{0, D, 1, 10000, 10000}, {100, D, 2, 20000, 20000}}, 200);
    rig_.manager.ReleaseAllFingers();
    // One Step delivers what the released ups queued before the state is checked.
    rig_.emitter.Step();
    EXPECT_TRUE(rig_.manager.Context().points.empty());
    EXPECT_EQ(rig_.manager.PrimaryId(), -1);
    EXPECT_EQ(rig_.manager.CurrentStateIndex(), kWaitState);
    EXPECT_EQ(calls_.back().kind, kTouchUp);
    rig_.delivered.clear();
    rig_.Run({{1000, D, 7, 16000, 16000}, {1100, U, 7, 16000, 16000}}, 1400);
    EXPECT_EQ(NamesOf(rig_.delivered), (std::vector<std::string>{"primarydown", "touchstart", "down", "primaryup",
                                                                 "up", "click", "touchend"}))
        << "the next touch is a one-finger touch again";
}

// Each step feeds one point and checks the state index the manager reaches afterwards.
TEST_F(TouchManagerTest, FingerCountWalksTheStateTable) {
    const struct {
        ScriptedPoint point;
        int state;
    } steps[] = {
        {{0, D, 1, 10000, 10000}, kOnePointState},   {{100, D, 2, 20000, 10000}, kTwoPointsState},
        {{200, D, 3, 15000, 20000}, kMultiPointsState}, {{300, D, 4, 15000, 15000}, kMultiPointsState},
        {{400, U, 4, 15000, 15000}, kMultiPointsState}, {{500, U, 3, 15000, 20000}, kTwoPointsState},
        // Back from three fingers no second finger is pending: one point.
        {{600, U, 1, 10000, 10000}, kOnePointState},    {{700, U, 2, 20000, 10000}, kWaitState},
        {{800, D, 5, 10000, 10000}, kOnePointState},    {{900, D, 6, 20000, 10000}, kTwoPointsState},
        // The first finger lifts while the second went down apart from it.
        {{1000, U, 5, 10000, 10000}, kOneSecondPointState},
    };
    for (const auto& step : steps) {
        rig_.Feed(step.point);
        EXPECT_EQ(rig_.manager.CurrentStateIndex(), step.state) << step.point.at;
    }
}

// Two threads each feed 300 down, move and up triples for their own finger. feedLock_ must
// serialise them, so every map ends empty, the primary is -1 and the wait state is current.
TEST(TouchManagerFeeders, ConcurrentFeedersKeepTheBookkeepingWhole) {
    GestureRig rig;
    auto feed = [&rig](std::int16_t id) {
        for (int i = 0; i < 300; ++i) {
            rig.manager.HandleTouch(kTouchDown, id, 10000 + i, 10000, 100, 100);
            rig.manager.HandleTouch(kTouchMove, id, 12000 + i, 10000, 100, 100);
            rig.manager.HandleTouch(kTouchUp, id, 12000 + i, 10000, 100, 100);
        }
    };
    std::thread first(feed, 1);
    std::thread second(feed, 2);
    first.join();
    second.join();
    EXPECT_TRUE(rig.manager.Context().points.empty());
    EXPECT_TRUE(rig.manager.Context().downTimes.empty());
    EXPECT_EQ(rig.manager.PrimaryId(), -1);
    EXPECT_EQ(rig.manager.CurrentStateIndex(), kWaitState);
}

// A rig built with false leaves the manager without a state (-1) and without a sink, yet fingers
// are still added and removed.
TEST(TouchManagerCreated, BookkeepsWithoutStatesUntilEnabled) {
    GestureRig rig(false);
    EXPECT_EQ(rig.manager.CurrentStateIndex(), -1);
    rig.Run({{0, D, 1, 10000, 10000}, {100, U, 1, 10000, 10000}}, 400);
    EXPECT_TRUE(rig.delivered.empty());
    EXPECT_EQ(rig.emitter.QueuedCount(), 0u) << "records without a sink are dropped";
    EXPECT_TRUE(rig.manager.Context().points.empty());
    EXPECT_EQ(rig.manager.CurrentStateIndex(), -1);
}

}  // namespace
}  // namespace KX_MT_Service
