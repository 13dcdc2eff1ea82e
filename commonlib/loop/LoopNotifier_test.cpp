/*
 * Checks that a notice sent from a worker thread is queued rather than shown at once. The worker
 * returns while the loop is held busy, and the notices appear only after the earlier blocking
 * task, in the order sent, on the loop's thread. A final posted task serves as a marker that
 * everything before it has run.
 */
#include "commonlib/loop/LoopNotifier.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commonlib/loop/HeadlessEventLoop.h"
#include "platform/clock/FakeClock.h"
#include "platform/notifier/RecordingNotifier.h"

namespace KX_MT_Service {
namespace {

TEST(LoopNotifierTest, AWorkersNoticeIsShownOnTheLoopInOrderWhileTheWorkerGoesOn) {
    platform::FakeClock clock;
    HeadlessEventLoop loop(clock);
    platform::RecordingNotifier shown;
    LoopNotifier notifier(loop, shown);
    std::promise<std::thread::id> loopThread;
    // The first task records the id of the loop's thread, so each notice can be compared with it
    // later.
    loop.Post([&loopThread] { loopThread.set_value(std::this_thread::get_id()); });
    std::thread runner([&loop] { loop.Run(); });
    const std::thread::id onLoop = loopThread.get_future().get();

    // The loop is busy until the test releases it: a notifier that waited
    // for the loop would keep the worker from ending.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The shared_future is copied into the task, and the task blocks the loop until release is
    // set.
    loop.Post([released] { released.wait(); });
    std::thread worker([&] {
        notifier.Notify(platform::NoticeKind::Warning, "Warning", "first");
        notifier.Notify(platform::NoticeKind::Error, "Error", "second");
    });
    // The worker can only be joined here if Notify never waits for the blocked loop.
    worker.join();
    EXPECT_TRUE(shown.Notices().empty()) << "nothing is shown before the loop's earlier work";
    release.set_value();

    std::promise<void> flushed;
    // Tasks run in post order, so once this marker has run, both notices have been shown.
    loop.Post([&flushed] { flushed.set_value(); });
    flushed.get_future().wait();
    const auto notices = shown.Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].kind, platform::NoticeKind::Warning);
    EXPECT_EQ(notices[0].title + ": " + notices[0].text, "Warning: first");
    EXPECT_EQ(notices[1].kind, platform::NoticeKind::Error);
    EXPECT_EQ(notices[1].title + ": " + notices[1].text, "Error: second");
    // Each notice must have been shown on the loop's thread and never on the worker's.
    for (const auto& notice : notices) EXPECT_EQ(notice.thread, onLoop);
    loop.Quit();
    runner.join();
}

}  // namespace
}  // namespace KX_MT_Service
