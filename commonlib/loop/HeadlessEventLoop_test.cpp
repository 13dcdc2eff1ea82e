/*
 * Tests a loop that runs posted tasks and clock-driven timers, with a fake clock standing in for
 * time. RunPending runs the posted tasks in the order they were posted, then the timers that are
 * due. A timer fires again one period after its last due time until it is killed. Setting the same
 * id again restarts its period. Run serves the loop on its own thread until Quit, and after that
 * new posts are dropped.
 */
#include "commonlib/loop/HeadlessEventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/FakeClock.h"

namespace KX_MT_Service {
namespace {

// The clock is declared before the loop because members are built in declaration order, and the
// loop is built from the clock.
struct LoopFixture : ::testing::Test {
    platform::FakeClock clock;
    HeadlessEventLoop loop{clock};
    std::vector<std::string> ran;
};

TEST_F(LoopFixture, PostedTasksRunInOrderAndBeforeTimers) {
    // A period of 0 makes the timer due at once, yet it still runs after both posts.
    loop.SetTimer(7, 0, [&] { ran.push_back("tick"); });
    loop.Post([&] { ran.push_back("a"); });
    loop.Post([&] { ran.push_back("b"); });
    loop.RunPending();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "tick"}));
}

TEST_F(LoopFixture, TimersTickByTheClockUntilKilled) {
    int ticks = 0;
    // The first tick is due at exactly 10000 ms, so at 9999 nothing runs.
    loop.SetTimer(31, 10000, [&] { ++ticks; });
    clock.AdvanceMs(9999);
    loop.RunPending();
    EXPECT_EQ(ticks, 0);
    clock.AdvanceMs(1);
    loop.RunPending();
    EXPECT_EQ(ticks, 1);
    // The next tick is due one period after the previous due time, so it comes at 20000 ms.
    clock.AdvanceMs(10000);
    loop.RunPending();
    EXPECT_EQ(ticks, 2);
    EXPECT_TRUE(loop.IsTimerRunning(31));
    loop.KillTimer(31);
    clock.AdvanceMs(20000);
    loop.RunPending();
    EXPECT_EQ(ticks, 2);
    EXPECT_FALSE(loop.IsTimerRunning(31));
}

TEST_F(LoopFixture, SettingARunningTimerAgainRestartsItsPeriod) {
    int ticks = 0;
    loop.SetTimer(44, 2000, [&] { ++ticks; });
    clock.AdvanceMs(1500);
    // Setting the timer again at 1500 ms moves its due time to 3500 ms, so there is no tick at
    // 3000 and one at 3500.
    loop.SetTimer(44, 2000, [&] { ++ticks; });
    clock.AdvanceMs(1500);
    loop.RunPending();
    EXPECT_EQ(ticks, 0);
    clock.AdvanceMs(500);
    loop.RunPending();
    EXPECT_EQ(ticks, 1);
}

TEST_F(LoopFixture, ATickKilledByAnEarlierTaskOfTheSamePassDoesNotRun) {
    int ticks11 = 0;
    // Timer 44 is due at 100 ms and timer 11 at 60 + 50 = 110 ms, so both are due at 160. Timer
    // 44's tick comes first in the pass and kills 11 before it gets its turn.
    loop.SetTimer(44, 100, [&] { loop.KillTimer(11); });
    clock.AdvanceMs(60);
    loop.SetTimer(11, 50, [&] { ++ticks11; });
    clock.AdvanceMs(100);
    loop.RunPending();
    EXPECT_EQ(ticks11, 0);
}

TEST_F(LoopFixture, OneShotTimerKillsItselfInItsTick) {
    int ticks = 0;
    loop.SetTimer(38, 2000, [&] {
        ++ticks;
        loop.KillTimer(38);
    });
    // The wait spans five periods, but the kill inside the first tick leaves nothing to run in
    // either pass.
    clock.AdvanceMs(10000);
    loop.RunPending();
    loop.RunPending();
    EXPECT_EQ(ticks, 1);
}

TEST_F(LoopFixture, RunServesOtherThreadsUntilQuit) {
    std::promise<std::thread::id> where;
    // The loop runs on its own thread while this thread sets the timer, moves the clock and posts
    // to it.
    std::thread runner([&] { loop.Run(); });
    std::atomic<int> ticks{0};
    loop.SetTimer(1, 1000, [&] {
        if (++ticks == 1) where.set_value(std::this_thread::get_id());
    });
    clock.AdvanceMs(1000);
    // Wake rouses the running loop so it checks the timer after the fake clock has moved.
    loop.Wake();
    auto future = where.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), runner.get_id());
    EXPECT_FALSE(loop.IsLoopThread());
    // Quit is posted so it runs on the loop's thread; join returns once Run has ended.
    loop.Post([&] { loop.Quit(); });
    runner.join();
    EXPECT_TRUE(loop.HasQuit());
    bool late = false;
    // After Quit a post is dropped, so the following RunPending has nothing to run.
    loop.Post([&] { late = true; });
    loop.RunPending();
    EXPECT_FALSE(late);
}

}  // namespace
}  // namespace KX_MT_Service
