/*
 * Starts real programs through the system process control and watches them through
 * PosixChildProcessControl. The checks cover state while running, after Terminate, and after
 * Release. They also cover the mapping of exit statuses and signals to ChildStatus, its text and
 * its exit code.
 */
#include "platform/input/ChildProcessControl.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process/ProcessControl.h"
#include "testing/WaitUntil.h"

namespace platform {
namespace {

// Polls until the child has ended; bounded in real time.
std::optional<int> WaitForExit(PosixChildProcessControl& children, int pid) {
    // 500 rounds of 10 ms bound the wait to about five seconds; a child still running then yields
    // kStillActive.
    for (int i = 0; i < 500; ++i) {
        int error = 0;
        const auto code = children.ExitCode(pid, error);
        // A read error also stops the wait; its empty result is returned.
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
    // 128 + 9 shows Terminate ended the child with SIGKILL.
    EXPECT_EQ(WaitForExit(children, *sleeper), 128 + 9);
    EXPECT_EQ(children.ExitCode(*sleeper, readError), 128 + 9) << "the code stays readable until released";
    children.Release(*sleeper);
    // After Release the child has been collected and forgotten, so no state can be read.
    EXPECT_FALSE(children.ExitCode(*sleeper, readError));

    const auto quick = children.Start("/bin/false", {}, error);
    ASSERT_TRUE(quick) << error;
    EXPECT_EQ(WaitForExit(children, *quick), 1);
    children.Release(*quick);

    EXPECT_FALSE(children.Start("relative/path", {}, error));
}

// An exit status is told apart from a signal, also where the shell's code of
// both is the same (exit 137 and SIGKILL), and each is said in words.
TEST(PosixChildProcessControlTest, TellsAnExitStatusFromASignal) {
    // A real-time signal without an abbreviation, to check the numeric text.
    const int unnamed = SIGRTMIN + 3;
    const struct {
        const char* script;
        // Sent once the child runs; 0 for none.
        int signal;
        ChildStatus status;
        std::string text;
    } cases[] = {
        {"exit 3", 0, ChildStatus::Exited(3), "exit status 3"},
        {"exit 0", 0, ChildStatus::Exited(0), "exit status 0"},
        {"exit 137", 0, ChildStatus::Exited(137), "exit status 137"},
        {"kill -SEGV $$", 0, ChildStatus::Signalled(SIGSEGV), "killed by signal SIGSEGV"},
        {"exec sleep 30", SIGKILL, ChildStatus::Signalled(SIGKILL), "killed by signal SIGKILL"},
        {"exec sleep 30", unnamed, ChildStatus::Signalled(unnamed), "killed by signal " + std::to_string(unnamed)},
    };
    PosixChildProcessControl children(SystemProcessControl());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        // "exec" replaces the shell by sleep under the same pid, so the signal sent below reaches
        // the program itself.
        const auto pid = children.Start("/bin/sh", {"-c", c.script}, error);
        ASSERT_TRUE(pid) << error;
        if (c.signal != 0) {
            ASSERT_EQ(::kill(*pid, c.signal), 0);
        }
        std::optional<ChildStatus> status;
        ASSERT_TRUE(testing_support::WaitUntil([&] {
            int readError = 0;
            status = children.Status(*pid, readError);
            return status && status->kind != ChildStatus::Kind::Running;
        }));
        EXPECT_EQ(*status, c.status);
        EXPECT_EQ(status->Text(), c.text);
        int readError = 0;
        const bool bySignal = c.status.kind == ChildStatus::Kind::Signalled;
        // "exit 137" and SIGKILL both come to 137 here, although their statuses differ.
        EXPECT_EQ(children.ExitCode(*pid, readError), bySignal ? 128 + c.status.value : c.status.value);
        // Releasing each child keeps ended_ from holding every case's pid.
        children.Release(*pid);
    }
}

}  // namespace
}  // namespace platform
