/*
 * Drives DataHandlerThread<int> through RecordingQueue, which records each handled value, groups
 * values by batch, notes the worker's thread name, and can hold the worker inside handle until
 * released. Holding the worker lets a test pile records into the queue at a known moment.
 * GatedLauncher keeps the worker's body from running until Go, so Stop can happen before the
 * worker ever waits. The tests cover order, pushes without a wake, batch hand-over, naming,
 * draining and logging on Stop, the bounded queue, pushes outside a run, restart, a failed start
 * and concurrent producers.
 */
#include "commonlib/thread/DataHandlerThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commonlib/log/ErrorLog.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

// Records every handled value; can hold the worker inside handle until released.
class RecordingQueue final : public DataHandlerThread<int> {
public:
    using DataHandlerThread<int>::DataHandlerThread;
    // Stopping here joins the worker while handle and OnBatchEnd can still be called on this
    // object.
    ~RecordingQueue() override { Stop(); }

    // Returns a copy taken under lock_, because the worker appends while the test reads.
    std::vector<int> Handled() {
        std::lock_guard<std::mutex> guard(lock_);
        return handled_;
    }
    // The records of each run handled together, as the batch end saw them.
    std::vector<std::vector<int>> Batches() {
        std::lock_guard<std::mutex> guard(lock_);
        return batches_;
    }
    // The name of the thread that handled the last record.
    std::string ThreadName() {
        std::lock_guard<std::mutex> guard(lock_);
        return threadName_;
    }

    // Must be set before the push, or the worker could pass through handle first.
    void HoldNextHandle() {
        std::lock_guard<std::mutex> guard(lock_);
        hold_ = true;
    }
    // Returns only once the worker is inside handle, so records pushed after it are sure to wait
    // in the queue.
    void WaitUntilHeld() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return inside_; });
    }
    // The notify wakes the worker waiting in handle.
    void Release() {
        std::lock_guard<std::mutex> guard(lock_);
        hold_ = false;
        changed_.notify_all();
    }

protected:
    // inside_ is raised and announced before the wait. The wait releases lock_, so the test's
    // other calls still get through while the worker is held.
    void handle(int& value) override {
        std::unique_lock<std::mutex> guard(lock_);
        inside_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return !hold_; });
        inside_ = false;
        handled_.push_back(value);
        batch_.push_back(value);
        threadName_ = platform::CurrentThreadName();
    }
    // Moves the run's values into batches_ and leaves batch_ empty for the next run.
    void OnBatchEnd() override {
        std::lock_guard<std::mutex> guard(lock_);
        batches_.push_back(std::exchange(batch_, {}));
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int> handled_;
    std::vector<int> batch_;
    std::vector<std::vector<int>> batches_;
    bool hold_ = false;
    bool inside_ = false;
    std::string threadName_;
};

using testing_support::LogCapture;

// A launcher whose threads wait for a go signal before running their body.
class GatedLauncher {
public:
    // launches is counted on the thread that calls Start. Each new thread waits on open_ until go_
    // is set, and once Go has run, later threads start at once.
    DataHandlerThread<int>::ThreadLauncher Launcher() {
        return [this](std::function<void()> body) {
            ++launches;
            return std::thread([this, body] {
                std::unique_lock<std::mutex> guard(lock_);
                open_.wait(guard, [&] { return go_; });
                guard.unlock();
                body();
            });
        };
    }
    void Go() {
        std::lock_guard<std::mutex> guard(lock_);
        go_ = true;
        open_.notify_all();
    }
    int launches = 0;

private:
    std::mutex lock_;
    std::condition_variable open_;
    bool go_ = false;
};

// This test checks the order of records that arrive in separate bursts.
TEST(DataHandlerThreadTest, HandlesRecordsInOrderAcrossBursts) {
    RecordingQueue queue;
    ASSERT_EQ(queue.Start(), 0);
    queue.HoldNextHandle();
    queue.Push(1);
    queue.WaitUntilHeld();
    // These records arrive while the worker holds 1, so they wait and are handed over later. The
    // order must still run from 1 to 53.
    for (int i = 2; i <= 50; ++i) queue.Push(i);  // piles up behind the held record
    queue.Release();
    queue.PushRange({51, 52, 53});
    queue.Stop();
    std::vector<int> expected;
    for (int i = 1; i <= 53; ++i) expected.push_back(i);
    EXPECT_EQ(queue.Handled(), expected);
}

TEST(DataHandlerThreadTest, RecordsPushedWithoutWakeWaitForTheNextWakingRecord) {
    // Before any wake the worker is surely asleep; once it has been woken it
    // drains whatever arrives while it is still awake, so a later check of
    // records left waiting would race with it.
    RecordingQueue queue;
    ASSERT_EQ(queue.Start(), 0);
    queue.Push(1, false);
    queue.Push(2, false);
    // The 20 ms give a wrongly woken worker time to handle something, so an empty result means it
    // stayed asleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(queue.Handled(), std::vector<int>{});
    queue.Push(3);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return queue.Handled().size() == 3; }));
    // Pushed with no wake just before Stop, this record must still be handled by the drain.
    queue.Push(4, false);
    queue.Stop();
    EXPECT_EQ(queue.Handled(), (std::vector<int>{1, 2, 3, 4}));
}

// Add claims a wake only when the queue is not empty, so a Wake with nothing queued starts no run
// and leaves Batches empty.
TEST(DataHandlerThreadTest, AWakeHandsOverWhatWaitsAsOneBatchAndStopHandsOverTheRest) {
    RecordingQueue queue;
    ASSERT_EQ(queue.Start(), 0);
    queue.Wake();  // nothing waits: no batch
    queue.Push(1, false);
    queue.Push(2, false);
    queue.Push(3, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(queue.Batches().empty());
    queue.Wake();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return queue.Batches().size() == 1; }));
    queue.Push(4, false);
    // Stop's drain hands record 4 to HandleBatch on its own, which makes a second batch.
    queue.Stop();
    EXPECT_EQ(queue.Batches(), (std::vector<std::vector<int>>{{1, 2, 3}, {4}}));
}

TEST(DataHandlerThreadTest, TheWorkerCarriesItsName) {
    RecordingQueue queue;
    ASSERT_EQ(queue.Start(), 0);
    queue.Push(1);
    queue.Stop();
    EXPECT_EQ(queue.ThreadName(), "queue");
    // Set between two runs, the name shows only on the worker of the next Start.
    queue.SetThreadName("touch-out");
    ASSERT_EQ(queue.Start(), 0);
    queue.Push(2);
    queue.Stop();
    EXPECT_EQ(queue.ThreadName(), "touch-out");
}

TEST(DataHandlerThreadTest, StopHandlesWhatIsLeftAndLogsTheCount) {
    LogCapture log;
    GatedLauncher gate;
    RecordingQueue queue(true, gate.Launcher());
    ASSERT_EQ(queue.Start(), 0);
    queue.Push(7);
    queue.Push(8);
    queue.Push(9);
    // The worker starts only after Stop has raised the stop event, so it finds
    // all three records still queued and must drain them on the way out.
    std::thread releaser([&] {
        while (queue.IsRunning()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.Go();
    });
    queue.Stop();
    releaser.join();
    EXPECT_EQ(queue.Handled(), (std::vector<int>{7, 8, 9}));
    // The count is 3 because the worker took no batch before the stop, and logRemaining is true.
    EXPECT_NE(log.Text().find("]:remain data size:3\n"), std::string::npos);
}

// With a limit of 4, the worker holds 0 and 1 to 4 wait. Records 5 to 10 are dropped, six records.
TEST(DataHandlerThreadTest, ABoundedQueueDropsWhatDoesNotFitAndCountsIt) {
    LogCapture log;
    {
        RecordingQueue queue(false);
        queue.SetLimit(4);
        queue.SetThreadName("bounded");
        ASSERT_EQ(queue.Start(), 0);
        queue.HoldNextHandle();
        queue.Push(0);
        queue.WaitUntilHeld();
        // The worker holds 0; four wait, the rest find no room.
        for (int value = 1; value <= 10; ++value) queue.Push(value);
        // The range is refused whole, because 4 + 2 exceeds 4. Records 11 and 12 make two more
        // drops, eight in all.
        queue.PushRange({11, 12});
        queue.Release();
        // Waiting for five handled records makes sure the worker has emptied the queue, so 13
        // finds room.
        ASSERT_TRUE(testing_support::WaitUntil([&] { return queue.Handled().size() == 5; }));
        queue.Push(13);
        queue.Stop();
        EXPECT_EQ(queue.Handled(), (std::vector<int>{0, 1, 2, 3, 4, 13}))
            << "room comes back once the worker took its batch";
    }
    // One line at once, the count of the rest (well within a second) when the queue goes.
    const std::string text = log.Text();
    const std::string line = "queue bounded full (4 records): a record dropped";
    // Eight drops give two lines: the first as it happened, and one counting the other seven when
    // the queue goes.
    EXPECT_EQ(log.Count(text, line), 2) << text;
    EXPECT_TRUE(log.HasError(text, line + "\n")) << text;
    EXPECT_TRUE(log.HasError(text, line + " (7 like it not logged)\n")) << text;
}

TEST(DataHandlerThreadTest, QuietInstanceWritesNoRemainLine) {
    LogCapture log;
    RecordingQueue queue(false);
    ASSERT_EQ(queue.Start(), 0);
    queue.Push(1);
    queue.Stop();
    EXPECT_EQ(queue.Handled(), std::vector<int>{1});
    EXPECT_EQ(log.Text().find("remain data size"), std::string::npos);
}

// Pushes before Start and after Stop are turned away at the running_ check.
TEST(DataHandlerThreadTest, PushOutsideRunningIsIgnored) {
    RecordingQueue queue;
    queue.Push(1);
    queue.PushRange({2, 3});
    ASSERT_EQ(queue.Start(), 0);
    queue.Push(4);
    queue.Stop();
    queue.Push(5);
    queue.Stop();  // a second Stop does nothing
    EXPECT_EQ(queue.Handled(), std::vector<int>{4});
}

TEST(DataHandlerThreadTest, SecondStartKeepsTheSameWorkerAndRestartWorks) {
    GatedLauncher gate;
    gate.Go();
    RecordingQueue queue(true, gate.Launcher());
    ASSERT_EQ(queue.Start(), 0);
    // The worker is still joinable, so this Start returns 0 without launching a thread.
    ASSERT_EQ(queue.Start(), 0);
    EXPECT_EQ(gate.launches, 1);
    queue.Push(1);
    queue.Stop();
    // After Stop the worker was joined and reset, so this Start launches a new one.
    ASSERT_EQ(queue.Start(), 0);
    EXPECT_EQ(gate.launches, 2);
    queue.Push(2);
    queue.Stop();
    EXPECT_EQ(queue.Handled(), (std::vector<int>{1, 2}));
}

TEST(DataHandlerThreadTest, FailedStartNeverReportsSuccessWithoutWorker) {
    int attempts = 0;
    RecordingQueue queue(true, [&](std::function<void()> body) -> std::thread {
        // The first launch throws std::system_error. Start answers -1 and running_ stays false, so
        // the push after it is dropped.
        if (++attempts == 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(body);
    });
    EXPECT_EQ(queue.Start(), -1);
    EXPECT_FALSE(queue.IsRunning());
    queue.Push(1);  // dropped: nothing runs
    EXPECT_EQ(queue.Start(), 0);
    EXPECT_EQ(attempts, 2);
    queue.Push(2);
    queue.Stop();
    EXPECT_EQ(queue.Handled(), std::vector<int>{2});
}

TEST(DataHandlerThreadTest, ProducersOnManyThreadsLoseNothing) {
    RecordingQueue queue;
    ASSERT_EQ(queue.Start(), 0);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < 1000; ++i) queue.Push(p * 1000 + i);
        });
    }
    for (auto& producer : producers) producer.join();
    queue.Stop();
    const std::vector<int> handled = queue.Handled();
    ASSERT_EQ(handled.size(), 4000u);
    std::vector<int> last(4, -1);
    // Each value is p * 1000 + i, so value / 1000 names the producer and value % 1000 is its
    // index. For example, 2005 is producer 2, record 5, and each producer's indexes must rise.
    for (int value : handled) {  // each producer's records keep their order
        EXPECT_GT(value % 1000, last[value / 1000]);
        last[value / 1000] = value % 1000;
    }
}

}  // namespace
}  // namespace KX_MT_Service
