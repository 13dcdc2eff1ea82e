#include "platform/input/ChildProcessControl.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process/ProcessControl.h"

namespace platform {
namespace {

// Polls until the child has ended; bounded in real time.
std::optional<int> WaitForExit(PosixChildProcessControl& children, int pid) {
    for (int i = 0; i < 500; ++i) {
        int error = 0;
        const auto code = children.ExitCode(pid, error);
        if (!code || *code != ChildProcessControl::kStillActive) {
            return code;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ChildProcessControl::kStillActive;
}

TEST(PosixChildProcessControlTest, ReportsRunningEndedAndTerminatedChildren) {
    PosixChildProcessControl children(SystemProcessControl());
    std::string error;
    const auto sleeper = children.Start("/bin/sleep", {"30"}, error);
    ASSERT_TRUE(sleeper) << error;
    int readError = 0;
    EXPECT_EQ(children.ExitCode(*sleeper, readError), ChildProcessControl::kStillActive);
    EXPECT_TRUE(children.Terminate(*sleeper));
    EXPECT_EQ(WaitForExit(children, *sleeper), 128 + 9);
    EXPECT_EQ(children.ExitCode(*sleeper, readError), 128 + 9) << "the code stays readable until released";
    children.Release(*sleeper);
    EXPECT_FALSE(children.ExitCode(*sleeper, readError));

    const auto quick = children.Start("/bin/false", {}, error);
    ASSERT_TRUE(quick) << error;
    EXPECT_EQ(WaitForExit(children, *quick), 1);
    children.Release(*quick);

    EXPECT_FALSE(children.Start("relative/path", {}, error));
}

}  // namespace
}  // namespace platform
