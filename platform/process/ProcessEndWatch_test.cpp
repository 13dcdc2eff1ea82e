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
    EXPECT_TRUE(watch.Known());
    EXPECT_FALSE(watch.Ended());
    ::kill(child, SIGKILL);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return watch.Ended(); }));
    ::waitpid(child, nullptr, 0);

    const ProcessEndWatch gone(child);
    EXPECT_TRUE(gone.Known());
    EXPECT_TRUE(gone.Ended());
    EXPECT_FALSE(ProcessEndWatch(0).Known());
    EXPECT_FALSE(ProcessEndWatch().Ended());
}

}  // namespace
}  // namespace platform
