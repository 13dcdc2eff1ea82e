/*
 * Forks a child that sits in pause() until killed and checks that the watch reports it running,
 * then ended once killed; watches of the reaped pid, of pid 0 and of nothing follow.
 */
#include "platform/process/ProcessEndWatch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/WaitUntil.h"

namespace platform {
namespace {

TEST(ProcessEndWatchTest, TellsTheEndOfTheProcessWatchedAndOfOneAlreadyGone) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const ProcessEndWatch watch(child);
    EXPECT_FALSE(watch.Ended());
    ::kill(child, SIGKILL);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return watch.Ended(); }));
    ::waitpid(child, nullptr, 0);

    // The child was reaped by waitpid, so opening its pidfd fails with ESRCH and the watch counts
    // it as gone from the start.
    EXPECT_TRUE(ProcessEndWatch(child).Ended()) << "gone before it was watched";
    EXPECT_FALSE(ProcessEndWatch(0).Ended());
    EXPECT_FALSE(ProcessEndWatch().Ended());
}

}  // namespace
}  // namespace platform
