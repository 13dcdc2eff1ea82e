#include "commonlib/detect/output/idle/IdleControl.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock/FakeClock.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

class RecordingTarget : public IdleTarget {
public:
    void SetIdle(bool idle) override { Add(idle ? "idle" : "awake"); }
    void SetIdleInterval(std::int32_t ms) override { Add("interval " + std::to_string(ms)); }
    void SetSkipDownWait(bool skip) override { Add(skip ? "skip" : "wait"); }

    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(lock_);
        return std::exchange(calls_, {});
    }

private:
    void Add(std::string call) {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(std::move(call));
    }
    std::mutex lock_;
    std::vector<std::string> calls_;
};

ParserSettings::IdleState TwoLevels() {
    ParserSettings::IdleState settings;
    settings.use = true;
    settings.levels = {{30000, 1000 / 30}, {120000, 1000 / 15}};
    return settings;
}

// A level the thread reaches at its first look.
ParserSettings::IdleState OneLevelAtOnce(std::int32_t intervalMs) {
    ParserSettings::IdleState settings;
    settings.use = true;
    settings.scan_interval = 10;
    settings.levels = {{0, intervalMs}};
    return settings;
}

// A level the thread reaches once the idle time `idleMs` passed.
ParserSettings::IdleState OneLevelAfter(std::int32_t idleMs, std::int32_t intervalMs) {
    ParserSettings::IdleState settings = OneLevelAtOnce(intervalMs);
    settings.levels = {{idleMs, intervalMs}};
    return settings;
}

class IdleTest : public ::testing::Test {
protected:
    // The device calls of the thread's look that reached a level, once it
    // made the last of them: the level is kept after the calls, so a thread
    // held up between two of them (a loaded machine) is waited for. `meanwhile`
    // runs at each look of the test, to move the fake clock on.
    std::vector<std::string> CallsOnceIdle(const std::function<void()>& meanwhile = [] {}) {
        EXPECT_TRUE(testing_support::WaitUntil([&] {
            meanwhile();
            return idle.CurrentLevel() != 0;
        })) << "the thread never reached a level";
        return target.Take();
    }

    platform::FakeClock clock;
    RecordingTarget target;
    IdleControl idle{target, clock};
};

TEST_F(IdleTest, LevelsDeepenWithTimeAndAFrameWithBlobsWakes) {
    ParserSettings::IdleState settings = TwoLevels();
    settings.use = false;  // drive the looks by hand
    idle.Start(settings);
    idle.Begin();
    clock.AdvanceMs(29500);
    idle.Look();
    EXPECT_TRUE(target.Take().empty());
    clock.AdvanceMs(500);
    idle.Look();
    EXPECT_EQ(target.Take(), (std::vector<std::string>{"idle", "skip", "interval 33"}));
    clock.AdvanceMs(500);
    idle.Look();
    EXPECT_TRUE(target.Take().empty());  // same level: no device call
    clock.AdvanceMs(89500);
    idle.Look();
    EXPECT_EQ(target.Take(), (std::vector<std::string>{"idle", "skip", "interval 66"}));
    clock.AdvanceMs(1000000);
    idle.Look();
    EXPECT_TRUE(target.Take().empty());  // beyond every key: the deepest level
    idle.OnBlobsFound();
    EXPECT_EQ(target.Take(), (std::vector<std::string>{"awake", "wait"}));
    EXPECT_EQ(idle.CurrentLevel(), 0);
    clock.AdvanceMs(29999);
    idle.Look();
    EXPECT_TRUE(target.Take().empty());  // the idle time restarted at the wake
}

TEST_F(IdleTest, FramesAfterIdleAreIgnoredUpToTheCount) {
    ParserSettings::IdleState settings = TwoLevels();
    settings.use = false;
    settings.ignore_idle_frame_count = 3;
    idle.Start(settings);
    idle.Begin();
    EXPECT_TRUE(idle.FrameIsTracked());
    clock.AdvanceMs(30000);
    idle.Look();
    std::vector<bool> tracked;
    for (int frame = 0; frame < 5; ++frame) {
        tracked.push_back(idle.FrameIsTracked());
        idle.OnBlobsFound();
    }
    EXPECT_EQ(tracked, (std::vector<bool>{false, false, false, true, true}));
}

TEST_F(IdleTest, UseWithoutLevelsStartsNoThread) {
    ParserSettings::IdleState settings;
    settings.use = true;
    idle.Start(settings);
    EXPECT_FALSE(idle.Running());
    idle.Begin();
    clock.AdvanceMs(10000000);
    idle.Look();
    EXPECT_TRUE(target.Take().empty());
}

TEST_F(IdleTest, RealThreadPutsTheDeviceToIdleAndStops) {
    idle.Start(OneLevelAtOnce(1000));
    ASSERT_TRUE(idle.Running());
    EXPECT_EQ(CallsOnceIdle(), (std::vector<std::string>{"idle", "skip", "interval 1000"}));
    idle.Stop();
    EXPECT_FALSE(idle.Running());
}

// A frame's property may come again while the thread the first one started is
// running: the thread keeps the levels it started with, and the new count of
// frames to ignore after idle holds. The idle time passes only once the
// second start is done, so every look that finds a level comes after it.
TEST_F(IdleTest, APropertyThatComesAgainLeavesTheRunningThreadItsSettings) {
    idle.Start(OneLevelAfter(1000, 1000));
    ASSERT_TRUE(idle.Running());
    ParserSettings::IdleState again = OneLevelAfter(1000, 500);
    again.ignore_idle_frame_count = 1;
    idle.Start(again);
    EXPECT_EQ(CallsOnceIdle([&] { clock.AdvanceMs(1000); }),
              (std::vector<std::string>{"idle", "skip", "interval 1000"}));
    EXPECT_FALSE(idle.FrameIsTracked());
    idle.Stop();
}

}  // namespace
}  // namespace KX_MT_Service
