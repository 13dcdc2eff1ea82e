/*
 * Tests the gesture emitter's queue: how long records are held, how opposite codes cancel, what
 * the keepNext and cutNow flags do, how the sink is called and how the worker thread sleeps and
 * wakes. Most tests use EmitterRig, which calls Step by hand once per fake millisecond and records
 * each delivery with its name, params, keep flag and time since the rig was built. The worker
 * tests use WorkerRig on the system clock, which only counts deliveries, and poll with deadlines.
 * All expected times are milliseconds after the rig was constructed.
 */
#include "service/gesture/manager/GestureEventEmitter.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock/FakeClock.h"
#include "testing/WaitUntil.h"
#include "service/gesture/testing/GestureRecorder.h"

namespace KX_MT_Service {
namespace {

using gesture_testing::Delivered;

// An emitter on a fake clock, stepped every millisecond.
class EmitterRig {
public:
    // emitter is declared after clock and thresholds, so both are already constructed when it is
    // built from them; reordering the fields would hand it unbuilt objects.
    EmitterRig() : emitter(thresholds, clock) {
        start_ = clock.NowMs();
        emitter.SetSink([this](const GestureRecord& record) {
            // The time is read from the fake clock while the sink runs, so each expected time is
            // the rig millisecond of the Step that delivered the record.
            delivered.push_back({GestureCodeName(record.code), record.params, record.keep, clock.NowMs() - start_});
        });
    }

    // Steps once per fake millisecond until `at` ms have passed, then once more so records due
    // exactly at `at` go out: AdvanceTo(70) from the start steps at 0 through 69 and again at 70.
    // With `at` already reached it only steps once, without moving the clock.
    void AdvanceTo(std::uint64_t at) {
        while (clock.NowMs() - start_ < at) {
            emitter.Step();
            clock.AdvanceMs(1);
        }
        emitter.Step();
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Delivered& d : delivered) {
            names.push_back(d.name);
        }
        return names;
    }

    platform::FakeClock clock;
    GestureThresholds thresholds;
    GestureEventEmitter emitter;
    std::vector<Delivered> delivered;

private:
    std::uint64_t start_ = 0;
};

using Names = std::vector<std::string>;

// Without keep, the up cancels the down that is still held, so nothing is delivered and nothing
// stays queued.
TEST(GestureEventEmitter, DownAndUpWithoutKeepWithinTheDelayVanish) {
    EmitterRig rig;
    rig.emitter.Emit(kGestureDown, {10, 20});
    rig.AdvanceTo(30);
    rig.emitter.Emit(kGestureUp, {10, 20});
    rig.AdvanceTo(300);
    EXPECT_TRUE(rig.delivered.empty());
    EXPECT_EQ(rig.emitter.QueuedCount(), 0u);
}

// With keepNext the up does not cancel the down; it ends the down's wait, so both go out at 30 ms
// and only the up carries keep 1.
TEST(GestureEventEmitter, UpWithKeepEndsTheDelayAndBothArrive) {
    EmitterRig rig;
    rig.emitter.Emit(kGestureDown, {10, 20});
    rig.AdvanceTo(30);
    rig.emitter.keepNext = true;
    rig.emitter.Emit(kGestureUp, {10, 20});
    rig.AdvanceTo(300);
    EXPECT_EQ(rig.delivered, (std::vector<Delivered>{{"down", {10, 20}, 0, 30}, {"up", {10, 20}, 1, 30}}));
}

// The test expects a lone down to be held until 70 ms, and the move queued behind it waits as
// well, arriving in the same step.
TEST(GestureEventEmitter, DelayedDownArrivesAfterItsDelayAndTheDrain) {
    EmitterRig rig;
    rig.emitter.Emit(kGestureDown, {1, 2});
    rig.emitter.Emit(kGestureMove, {3, 4});
    rig.AdvanceTo(69);
    EXPECT_TRUE(rig.delivered.empty()) << "records without delay wait behind a delayed one";
    rig.AdvanceTo(70);
    EXPECT_EQ(rig.delivered, (std::vector<Delivered>{{"down", {1, 2}, 0, 70}, {"move", {3, 4}, 0, 70}}));
}

// A click-terminate emitted at 150 ms removes the pending click and is delivered at once. Alone,
// the same click is expected at 210 ms.
TEST(GestureEventEmitter, ClickTerminateCancelsAPendingClick) {
    EmitterRig rig;
    rig.emitter.Emit(kGestureClick, {5, 5});
    rig.AdvanceTo(150);
    rig.emitter.Emit(kGestureClickTerminate);
    rig.AdvanceTo(400);
    EXPECT_EQ(rig.delivered, (std::vector<Delivered>{{"clickterminate", {}, 0, 150}}));

    EmitterRig alone;
    alone.emitter.Emit(kGestureClick, {5, 5});
    alone.AdvanceTo(400);
    EXPECT_EQ(alone.delivered, (std::vector<Delivered>{{"click", {5, 5}, 0, 210}}));
}

// Each right/left move pair and each pair of rotations with opposite signs cancel, leaving only
// the plain move. EmitRotate chooses its code from the sign of the angle.
TEST(GestureEventEmitter, OppositeCodesInTheQueueCancel) {
    EmitterRig rig;
    rig.emitter.Emit(kGestureMoveRight, {1, 1, 1200, 0});
    rig.emitter.Emit(kGestureMoveLeft, {1, 1, 1200, 0});
    rig.emitter.Emit(kGestureMove, {1, 1});
    rig.emitter.EmitRotate(0.5, 1, 2, 3, 4);
    rig.emitter.EmitRotate(-0.5, 1, 2, 3, 4);
    rig.AdvanceTo(5);
    EXPECT_EQ(rig.Names(), Names{"move"});
}

// cutNow makes the next Emit end the running delay whatever its code, and Emit clears the flag
// again. Both records therefore go out at 40 ms, the step of that emit.
TEST(GestureEventEmitter, CutNowEndsARunningDelayWithAnyRecord) {
    EmitterRig rig;
    rig.emitter.Emit(kGestureDown, {1, 2});
    rig.AdvanceTo(40);
    rig.emitter.cutNow = true;
    rig.emitter.Emit(kGestureMove, {3, 4});
    EXPECT_FALSE(rig.emitter.cutNow);
    rig.AdvanceTo(41);
    EXPECT_EQ(rig.delivered, (std::vector<Delivered>{{"down", {1, 2}, 0, 40}, {"move", {3, 4}, 0, 40}}));
}

TEST(GestureEventEmitter, StaleCutSignalsAreDrainedAndExtendTheDrain) {
    {
        EmitterRig rig;
        rig.emitter.cutNow = true;
        rig.emitter.Emit(kGestureDown, {1, 2});
        // The flag was set before the down was queued, so the down still waits its full 70 ms.
        rig.AdvanceTo(300);
        EXPECT_EQ(rig.delivered, (std::vector<Delivered>{{"down", {1, 2}, 0, 70}}))
            << "the signal of the down's own enqueue does not shorten its delay";
    }
    {
        EmitterRig rig;
        rig.emitter.Emit(kGestureDown, {1, 2});
        rig.AdvanceTo(5);
        rig.emitter.cutNow = true;
        rig.emitter.Emit(kGestureMove, {3, 4});
        // The cutting emit at 5 ms is expected to push delivery to 75 ms, 70 ms after it, instead
        // of releasing both records at 5 ms as in the previous test.
        rig.AdvanceTo(300);
        EXPECT_EQ(rig.delivered, (std::vector<Delivered>{{"down", {1, 2}, 0, 75}, {"move", {3, 4}, 0, 75}}))
            << "a signal inside the drain window is drained and restarts the window";
    }
}

TEST(GestureEventEmitter, CornerDownSurvivesTheCancelledDownAndUp) {
    // The up pairs with one record of its opposite only; the corner down that
    // followed the down has no partner left and is delivered alone.
    EmitterRig rig;
    rig.emitter.Emit(kGestureDown, {100, 100});
    rig.emitter.Emit(kGestureDownAtLeftTop, {100, 100});
    rig.AdvanceTo(20);
    // The up arrives at 20 ms without keep, so the plain down and the up vanish and only the
    // corner down is delivered, in this step.
    rig.emitter.Emit(kGestureUp, {100, 100});
    rig.AdvanceTo(300);
    EXPECT_EQ(rig.delivered, (std::vector<Delivered>{{"downatlefttop", {100, 100}, 0, 20}}));
}

// Checks how each table-driven helper maps its index or sign onto a code and its params. Negative
// split and rotate values are delivered as magnitudes. The test expects no record for corner index
// 0, only for index 4. Every record goes out at 0 ms, so none of these codes is held.
TEST(GestureEventEmitter, TableOperations) {
    EmitterRig rig;
    rig.emitter.EmitCornerDown(0, 1, 2);
    rig.emitter.EmitCornerDown(4, 1, 2);
    rig.emitter.EmitMoveDirection(3, 1, 2, 3, 4);
    rig.emitter.keepNext = true;
    // The keepNext set here is expected on the multi corner click two emits later, because split
    // and rotate do not consume it.
    rig.emitter.EmitSplit(-5.5, -0.25, 1, 2, 3, 4);
    rig.emitter.EmitRotate(-0.5, 1, 2, 3, 4);
    rig.emitter.EmitMultiCornerClick(2, {1, 2, 3, 4, 5, 6, 7, 8});
    rig.emitter.EmitMultiMove(5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    rig.emitter.EmitNearParallelMove(7, {1, 2, 3, 4, 5, 6, 7, 8});
    rig.emitter.EmitAreaRestore(0.75);
    rig.AdvanceTo(5);
    EXPECT_EQ(rig.delivered, (std::vector<Delivered>{
                                 {"downatrightbottom", {1, 2}, 0, 0},
                                 {"moveup", {1, 2, 3, 4}, 0, 0},
                                 {"splitclose", {5.5, 0.25, 1, 2, 3, 4}, 0, 0},
                                 {"rotateclockwise", {0.5, 1, 2, 3, 4}, 0, 0},
                                 {"multiclickatrighttop", {1, 2, 3, 4, 5, 6, 7, 8}, 1, 0},
                                 {"multimoveleft", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, 0},
                                 {"nearparallelmovedown", {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0},
                                 {"multiarearestore", {0.75}, 0, 0},
                             }))
        << "split and rotate leave keepNext for the next Emit";
}

// The sink calls Emit again from inside Step; the test name says this works because the sink runs
// outside the queue lock. The move queued there waits for the next Step.
TEST(GestureEventEmitter, SinkRunsOutsideTheQueueLock) {
    EmitterRig rig;
    int calls = 0;
    rig.emitter.SetSink([&](const GestureRecord&) {
        if (++calls == 1) {
            rig.emitter.Emit(kGestureMove, {1, 1});
        }
    });
    rig.emitter.Emit(kGestureTouchStart);
    rig.emitter.Step();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rig.emitter.QueuedCount(), 1u);
    rig.emitter.Step();
    EXPECT_EQ(calls, 2);
}

// Once the sink is cleared, records are dropped, not left in the queue.
TEST(GestureEventEmitter, WithoutASinkRecordsAreDropped) {
    EmitterRig rig;
    rig.emitter.SetSink({});
    rig.emitter.Emit(kGestureTouchStart);
    rig.AdvanceTo(2);
    EXPECT_EQ(rig.emitter.QueuedCount(), 0u);
    EXPECT_FALSE(rig.emitter.HasSink());
}

// An emitter on the system clock that counts what its sink gets.
struct WorkerRig {
    // The emitter is brace-initialised after thresholds, in declaration order. delivered is atomic
    // because the worker thread increments it while the test thread reads it.
    WorkerRig() {
        emitter.SetSink([this](const GestureRecord&) { ++delivered; });
    }
    GestureThresholds thresholds;
    GestureEventEmitter emitter{thresholds, platform::SystemClock()};
    std::atomic<int> delivered{0};
};

TEST(GestureEventEmitter, WorkerThreadDelivers) {
    WorkerRig rig;
    GestureEventEmitter& emitter = rig.emitter;
    std::atomic<int>& delivered = rig.delivered;
    // Deliveries must come from the worker here, because nothing calls Step. The down is expected
    // to arrive within the 5 s deadline, after its delay on the real clock.
    ASSERT_TRUE(emitter.StartWorker());
    emitter.Emit(kGestureTouchStart);
    emitter.Emit(kGestureDown, {1, 1});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (delivered < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    emitter.StopWorker();
    EXPECT_EQ(delivered, 2);
}

// An idle worker sleeps until a record comes: each record enqueued after the
// queue ran dry wakes it again.
TEST(GestureEventEmitter, IdleWorkerWakesForEachNewRecord) {
    WorkerRig rig;
    GestureEventEmitter& emitter = rig.emitter;
    std::atomic<int>& delivered = rig.delivered;
    ASSERT_TRUE(emitter.StartWorker());
    // Each pass waits until the queue has run dry before emitting again, so every record must wake
    // a worker that is already idle.
    for (int i = 1; i <= 3; ++i) {
        emitter.Emit(kGestureTouchStart);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (delivered < i && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(delivered, i);
        EXPECT_EQ(emitter.QueuedCount(), 0u);
    }
    emitter.StopWorker();
}

// How often the thread of this process named `name` went to sleep and was
// woken; -1 when no such thread runs.
long VoluntarySwitchesOf(const std::string& name) {
    // Scans this process's Linux task directory for the thread whose comm matches, then parses its
    // status file. substr(24) skips the 24-character label "voluntary_ctxt_switches:".
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
        }
    }
    return -1;
}

// A held record moves on only when its drain or its delay ends, or when a
// record cuts it: the worker sleeps through the delay instead of looking every
// millisecond, and the cutting record still ends the wait at once.
TEST(GestureEventEmitter, WorkerSleepsThroughADelayUntilACutEndsIt) {
    WorkerRig rig;
    GestureToleranceConfig config;
    // A 20000 WaitNextPointTime keeps the down held well past the 100 ms sleep; the test expects
    // nothing delivered by then.
    config.times[static_cast<std::size_t>(TimeThreshold::WaitNextPointTime)] = 20000;
    rig.thresholds.Apply(config);
    rig.thresholds.ResetDelays();
    ASSERT_TRUE(rig.emitter.StartWorker());
    // The baseline is taken only once the worker thread named gesture-events exists; before that
    // the count would be -1.
    ASSERT_TRUE(testing_support::WaitUntil([] { return VoluntarySwitchesOf("gesture-events") >= 0; }));
    const long before = VoluntarySwitchesOf("gesture-events");
    rig.emitter.Emit(kGestureDown, {1, 2});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Fewer than 10 voluntary switches during 100 ms means the worker slept through the delay
    // instead of waking every millisecond.
    EXPECT_LT(VoluntarySwitchesOf("gesture-events") - before, 10) << "about 100 when it looks every millisecond";
    EXPECT_EQ(rig.delivered, 0);
    rig.emitter.keepNext = true;
    // The keep up ends the down's long delay, so both records must arrive well before the 20000
    // wait.
    rig.emitter.Emit(kGestureUp, {1, 2});
    EXPECT_TRUE(testing_support::WaitUntil([&] { return rig.delivered == 2; }, std::chrono::seconds(10)));
    rig.emitter.StopWorker();
}

// Records of a held frame wait for the last release, then all arrive with one
// wake: holds nest (a frame's own inside that of several frames handed over
// together), and a release without its hold counts for nothing. A worker that
// has not yet gone back to sleep takes records at once, as it should; so the
// hold is tried until it meets a sleeping worker.
TEST(GestureEventEmitter, HeldWakesDeliverAtTheLastRelease) {
    WorkerRig rig;
    GestureEventEmitter& emitter = rig.emitter;
    std::atomic<int>& delivered = rig.delivered;
    ASSERT_TRUE(emitter.StartWorker());
    // A release with no hold before it; the nested holds that follow must still hold records back,
    // which shows this release counted for nothing.
    emitter.ReleaseWakes();
    bool heldBack = false;
    for (int attempt = 1; attempt <= 5 && !heldBack; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the worker goes to sleep
        // Two holds and one release leave one hold in force, so the two records must still be
        // queued with none of this attempt's delivered (2 * (attempt - 1) in total). The second
        // release then delivers both.
        emitter.HoldWakes();
        emitter.HoldWakes();
        emitter.Emit(kGestureTouchStart);
        emitter.Emit(kGestureTouchStart);
        emitter.ReleaseWakes();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        heldBack = emitter.QueuedCount() == 2u && delivered == 2 * (attempt - 1);
        emitter.ReleaseWakes();
        ASSERT_TRUE(testing_support::WaitUntil([&] { return delivered == 2 * attempt; }));
    }
    EXPECT_TRUE(heldBack);
    emitter.StopWorker();
}

}  // namespace
}  // namespace KX_MT_Service
