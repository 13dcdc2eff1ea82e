/*
 * Drives a SendInputExecutor built on a fake platform: tests queue records, advance the fake clock
 * by hand and read what the fake sink received, with the clock time of each injection. Waiting for
 * a count of injected records tells a test the worker got that far; Settle's real-time sleep backs
 * only checks that nothing more arrives. Each test gets a fresh executor, and resetting it runs
 * the shutdown path.
 */
#include "service/input/executor/SendInputExecutor.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "service/input/executor/testing/FakeInputPlatform.h"

namespace KX_MT_Service {
namespace {

using platform::MakeCommandRecord;
using platform::MakeKeyRecord;
using platform::MakeMouseRecord;

// Gives the executor's threads a moment in real time; used only where a test
// checks that nothing more happens.
void Settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

class SendInputExecutorTest : public ::testing::Test {
protected:
    FakeInputPlatform fake;
    // Declared after fake, whose links the executor holds, so the executor is destroyed first.
    std::unique_ptr<SendInputExecutor> executor = std::make_unique<SendInputExecutor>(fake.Links());
};

TEST_F(SendInputExecutorTest, InjectsInOrderWithTheTimeClearedAndDropsWhileDisabled) {
    executor->Enqueue(MakeMouseRecord(1, 2, 0, platform::kMouseMove, 777));
    executor->SetEnabled(false);
    // Dropped while injection is off, whereas EnqueueRelease on the next line still queues its
    // record.
    executor->Enqueue(MakeMouseRecord(9, 9, 0, platform::kMouseMove));
    executor->EnqueueRelease(MakeMouseRecord(0, 0, 0, platform::kMouseLeftUp));
    executor->SetEnabled(true);
    executor->Enqueue(MakeKeyRecord(0x41, 0x1E, 0));
    ASSERT_TRUE(fake.sink.WaitForCount(3));
    Settle();
    // The first record's 777 time comes out as 0.
    EXPECT_EQ(fake.sink.Records(),
              (std::vector<InputRecord>{MakeMouseRecord(1, 2, 0, platform::kMouseMove, 0),
                                        MakeMouseRecord(0, 0, 0, platform::kMouseLeftUp),
                                        MakeKeyRecord(0x41, 0x1E, 0)}));
}

TEST_F(SendInputExecutorTest, PauseCommandHoldsBackTheRecordsAfterIt) {
    executor->Enqueue(MakeMouseRecord(1, 0, 0, platform::kMouseMove));
    executor->Enqueue(MakeCommandRecord(kCommandPause, 250));
    executor->Enqueue(MakeMouseRecord(2, 0, 0, platform::kMouseMove));
    // The first move is injected at once; the second waits for the pause, which ends only as the
    // fake clock advances.
    ASSERT_TRUE(fake.sink.WaitForCount(1));
    fake.AdvanceUntilCount(2);
    const auto entries = fake.sink.Entries();
    ASSERT_EQ(entries.size(), 2u);
    // At least the 250 ms pause; the upper bound allows for the clock steps taken before the
    // worker sees the end.
    EXPECT_GE(entries[1].atMs - entries[0].atMs, 250u);
    EXPECT_LE(entries[1].atMs - entries[0].atMs, 255u);
    EXPECT_EQ(entries[1].record.mi.dx, 2);
}

TEST_F(SendInputExecutorTest, ShutdownInjectsWhatIsQueuedWithoutItsPauses) {
    // A 60000 ms pause on a clock nobody advances; Settle lets the worker enter it before the
    // reset.
    executor->Enqueue(MakeCommandRecord(kCommandPause, 60000));
    executor->Enqueue(MakeKeyRecord(0x10, 0x2A, platform::kKeyUp));
    Settle();
    // Destruction sets stopping_, which ends the pause, and the queued key-up is still injected.
    executor.reset();
    EXPECT_EQ(fake.sink.Records(), (std::vector<InputRecord>{MakeKeyRecord(0x10, 0x2A, platform::kKeyUp)}));
}

TEST_F(SendInputExecutorTest, HeldKeyRepeatsAfterTheFirstDelayThenEveryInterval) {
    const std::uint64_t start = fake.clock.NowMs();
    const InputRecord down = MakeKeyRecord(0x27, 0x4D, 0);
    executor->Enqueue(down);
    ASSERT_TRUE(fake.sink.WaitForCount(1));
    // The first delay counts 500 ms from the key-down, so 499 ms brings no repeat and the next
    // millisecond does.
    fake.clock.AdvanceMs(499);
    Settle();
    EXPECT_EQ(fake.sink.Count(), 1u);
    fake.clock.AdvanceMs(1);
    ASSERT_TRUE(fake.sink.WaitForCount(2));
    // After one key-down the period is the interval, 20 ms by default.
    fake.clock.AdvanceMs(20);
    ASSERT_TRUE(fake.sink.WaitForCount(3));
    fake.clock.AdvanceMs(20);
    ASSERT_TRUE(fake.sink.WaitForCount(4));
    const auto entries = fake.sink.Entries();
    EXPECT_EQ(entries[1].atMs, start + 500);
    EXPECT_EQ(entries[2].atMs, start + 520);
    EXPECT_EQ(entries[3].atMs, start + 540);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.record, down);
    }

    // The key-up ends the repeat, so a further 1000 ms brings nothing.
    executor->Enqueue(MakeKeyRecord(0x27, 0x4D, platform::kKeyUp));
    ASSERT_TRUE(fake.sink.WaitForCount(5));
    fake.clock.AdvanceMs(1000);
    Settle();
    EXPECT_EQ(fake.sink.Count(), 5u);
}

TEST_F(SendInputExecutorTest, RepeatPeriodAndCountFollowKeyDownsOfOneKey) {
    executor->SetKeyRepeatInterval(20);
    executor->Enqueue(MakeKeyRecord(0x41, 0x1E, 0));
    executor->Enqueue(MakeKeyRecord(0x41, 0x1E, 0));
    // Waiting for each injection also means NoteKey has run, since the worker notes a key before
    // injecting it.
    ASSERT_TRUE(fake.sink.WaitForCount(2));
    EXPECT_EQ(executor->Repeater().Count(), 2);
    // Two downs of one key: count 2, period 20/2 + 20/2 = 20.
    EXPECT_EQ(executor->Repeater().Period(), 20);
    executor->Enqueue(MakeKeyRecord(0x41, 0x1E, 0));
    ASSERT_TRUE(fake.sink.WaitForCount(3));
    // Integer division: 20/3 is 6, so the third down gives 16.
    EXPECT_EQ(executor->Repeater().Period(), 20 / 3 + 10);
    executor->Enqueue(MakeKeyRecord(0x42, 0x30, platform::kKeyUp));
    ASSERT_TRUE(fake.sink.WaitForCount(4));
    EXPECT_EQ(executor->Repeater().Count(), 3) << "a key-up of another key does not end the repeat";
    executor->Enqueue(MakeKeyRecord(0x41, 0x1E, platform::kKeyUp));
    ASSERT_TRUE(fake.sink.WaitForCount(5));
    EXPECT_EQ(executor->Repeater().Count(), 0);
}

TEST_F(SendInputExecutorTest, NothingRepeatsWithIntervalZeroOrWhileDisabled) {
    executor->SetKeyRepeatInterval(0);
    // Interval 0 clears the count without waking the repeater, so 2000 ms passes without a repeat.
    executor->Enqueue(MakeKeyRecord(0x41, 0x1E, 0));
    ASSERT_TRUE(fake.sink.WaitForCount(1));
    fake.clock.AdvanceMs(2000);
    Settle();
    EXPECT_EQ(fake.sink.Count(), 1u);

    executor->SetKeyRepeatInterval(20);
    executor->Enqueue(MakeKeyRecord(0x42, 0x30, 0));
    ASSERT_TRUE(fake.sink.WaitForCount(2));
    executor->SetEnabled(false);
    // 600 ms passes the 500 ms first delay, but mayInject reports injection off, so no repeat is
    // sent.
    fake.clock.AdvanceMs(600);
    Settle();
    EXPECT_EQ(fake.sink.Count(), 2u);
}

TEST_F(SendInputExecutorTest, RelativeMotionSwitchesAccelerationOffAndRestoresItExactly) {
    fake.pointer.acceleration = {6, 10, 1};
    fake.pointer.speed = 15;
    executor->Enqueue(MakeCommandRecord(kCommandRelativeMouse, kRelativeMouseBegin));
    executor->Enqueue(MakeCommandRecord(kCommandRelativeMouse, kRelativeMouseBegin));
    executor->Enqueue(MakeCommandRecord(kCommandRelativeMouse, kRelativeMouseEnd));
    // A barrier: once this move is injected, the three commands before it have run.
    executor->Enqueue(MakeMouseRecord(0, 0, 0, platform::kMouseMove));
    ASSERT_TRUE(fake.sink.WaitForCount(1));
    // The second begin writes nothing; the end writes back speed 15 and acceleration {6, 10, 1}.
    EXPECT_EQ(fake.pointer.accelerationWrites,
              (std::vector<platform::PointerAcceleration>{{0, 0, 0}, {6, 10, 1}}));
    EXPECT_EQ(fake.pointer.speedWrites, (std::vector<int>{10, 15}));
}

TEST_F(SendInputExecutorTest, EndWithoutBeginLeavesThePointerAlone) {
    fake.pointer.acceleration = {6, 10, 1};
    fake.pointer.speed = 3;
    executor->EndRelativeMouse();
    EXPECT_TRUE(fake.pointer.accelerationWrites.empty());
    EXPECT_TRUE(fake.pointer.speedWrites.empty());
}

TEST_F(SendInputExecutorTest, ShutdownDuringRelativeMotionRestoresThePointerAndCursors) {
    fake.pointer.acceleration = {2, 4, 1};
    executor->Enqueue(MakeCommandRecord(kCommandRelativeMouse, kRelativeMouseBegin));
    executor->Enqueue(MakeMouseRecord(0, 0, 0, platform::kMouseMove));
    ASSERT_TRUE(fake.sink.WaitForCount(1));
    executor->HideCursor();
    // The destructor ends relative motion because an acceleration was saved, and shows the cursors
    // again.
    executor.reset();
    EXPECT_EQ(fake.pointer.acceleration, (platform::PointerAcceleration{2, 4, 1}));
    EXPECT_FALSE(fake.cursor.hidden);
    // The hide is the first cursor call, so building the executor made none.
    EXPECT_EQ(fake.cursor.calls.front(), "hide");
}

TEST_F(SendInputExecutorTest, ToggleStartsShowsAndHidesTheTouchKeyboard) {
    executor->ToggleTouchKeyboard();
    ASSERT_EQ(fake.processes.startedPaths, (std::vector<std::string>{"/opt/korvex/TabTip"}));
    EXPECT_TRUE(executor->IsTouchKeyboardRunning());

    fake.windows.windows.push_back({42, {0, 0, 800, 300}, {}, "IPTip_Main_Window", "", 700, true});
    fake.windowControl.windows[42] = {{10, 10, 800, 300}, true, 0};
    // The window now exists and is visible, so the toggle hides it.
    executor->ToggleTouchKeyboard();
    EXPECT_FALSE(fake.windowControl.windows[42].visible);

    executor->ToggleTouchKeyboard();
    EXPECT_TRUE(fake.windowControl.windows[42].visible);
    // Shown and moved to the bottom-right corner, full width minus 800 and full height minus 300;
    // the running program is not started twice.
    EXPECT_EQ(fake.windowControl.windows[42].rect, (platform::ScreenRect{1920 - 800, 1040 - 300, 800, 300}));
    EXPECT_EQ(fake.processes.startedPaths.size(), 1u);
}

TEST_F(SendInputExecutorTest, KeyboardThatEndedIsStartedAgainAndAFailedStartIsNotRemembered) {
    executor->ShowTouchKeyboard();
    // An exit code other than still-active means the program has ended.
    fake.processes.children.begin()->second.exitCode = 0;
    EXPECT_FALSE(executor->IsTouchKeyboardRunning());
    fake.processes.startFails = true;
    executor->ShowTouchKeyboard();
    // The failed start keeps no pid, so the keyboard reads as not running and the next show starts
    // it.
    EXPECT_FALSE(executor->IsTouchKeyboardRunning());
    fake.processes.startFails = false;
    executor->ShowTouchKeyboard();
    EXPECT_EQ(fake.processes.startedPaths.size(), 2u);
    EXPECT_TRUE(executor->IsTouchKeyboardRunning());
}

TEST_F(SendInputExecutorTest, ClosingTheKeyboard) {
    // Already ended: the handle is released and nothing is terminated.
    executor->ShowTouchKeyboard();
    const int first = fake.processes.nextPid - 1;
    fake.processes.children[first].exitCode = 0;
    executor->CloseTouchKeyboard();
    EXPECT_TRUE(fake.processes.terminated.empty());
    EXPECT_EQ(fake.processes.released, (std::vector<int>{first}));

    // Running: terminated once.
    executor->ShowTouchKeyboard();
    const int second = fake.processes.nextPid - 1;
    executor->CloseTouchKeyboard();
    EXPECT_EQ(fake.processes.terminated, (std::vector<int>{second}));

    // Cannot be ended: ten attempts, then given up.
    executor->ShowTouchKeyboard();
    const int third = fake.processes.nextPid - 1;
    // Terminate fails for this child, so all ten attempts call it: 1 earlier termination plus 10.
    fake.processes.children[third].terminable = false;
    fake.clock.SetAutoAdvance(true);
    const std::uint64_t before = fake.clock.NowMs();
    executor->CloseTouchKeyboard();
    EXPECT_EQ(fake.processes.terminated.size(), 1u + SendInputExecutor::kCloseAttempts);
    // With auto-advance each sleep moves the fake clock; sleeps come before attempts two to ten, 9
    // × 100 ms.
    EXPECT_EQ(fake.clock.NowMs() - before, 9u * SendInputExecutor::kCloseRetryMs);
    // Even after giving up the pid is forgotten, so the keyboard reads as not running.
    EXPECT_FALSE(executor->IsTouchKeyboardRunning());
    EXPECT_EQ(fake.processes.released.back(), third);
}

}  // namespace
}  // namespace KX_MT_Service
