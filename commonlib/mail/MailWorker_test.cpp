/*
 * Tests of MailWorker whose posts go to a mail_testing::UiQueue that the test drains itself with
 * RunUntil or RunOne, so `done` and every posted change run only inside those calls.
 */
#include "commonlib/mail/MailWorker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>

#include "commonlib/mail/MailTestSupport.h"

namespace KX_MT_Service {
namespace {

TEST(MailWorkerTest, OneJobAtATimeEndingOnTheUiThread) {
    mail_testing::UiQueue ui;
    MailWorker worker(ui.Poster());
    std::atomic<bool> release{false};
    std::string threadName;
    bool done = false;
    ASSERT_TRUE(worker.Start(
        "report send",
        [&] {
            // Sixteen bytes hold the longest allowed thread name of 15 characters plus its
            // terminating NUL; "report send" has 11.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            threadName = name;
            // Spinning keeps the job running, so Busy and the refused second Start are checked
            // while a job is certainly under way.
            while (!release) {
                std::this_thread::yield();
            }
        },
        [&] { done = true; }));
    EXPECT_TRUE(worker.Busy());
    EXPECT_FALSE(worker.Start("second", [] {}, [] {}));
    release = true;
    ASSERT_TRUE(ui.RunUntil([&] { return done; }));
    EXPECT_FALSE(worker.Busy());
    EXPECT_EQ(threadName, "report send");
    EXPECT_TRUE(worker.Start("again", [] {}, [&] { done = false; }));
    ASSERT_TRUE(ui.RunUntil([&] { return !done; }));
}

TEST(MailWorkerTest, PostsAfterTheOwnerWentAreDropped) {
    mail_testing::UiQueue ui;
    // Both queued lambdas hold `ran` by shared_ptr, so the counter stays valid even though they
    // are drained after the worker is gone.
    auto ran = std::make_shared<int>(0);
    std::atomic<bool> jobDone{false};
    {
        MailWorker worker(ui.Poster());
        // The worker's scope ends right after Start: the destructor waits for the job, and by then
        // the job's post and `done` are both queued but not yet run.
        worker.Start(
            "report check",
            [&] {
                worker.Post([ran] { ++*ran; });
                jobDone = true;
            },
            [ran] { ++*ran; });
    }  // joins the job; its posts are still queued
    EXPECT_TRUE(jobDone);
    // Draining the queue runs nothing that counts, because both functions were queued by a worker
    // that no longer exists, so `ran` stays 0.
    while (ui.RunOne()) {
    }
    EXPECT_EQ(*ran, 0);
}

}  // namespace
}  // namespace KX_MT_Service
