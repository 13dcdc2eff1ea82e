#include "platform/process/ProcProcessControl.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace platform {
namespace {

std::string OwnExePath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

TEST(ProcProcessControlTest, OwnProcessIsListedWithItsNameAndPath) {
    ProcProcessControl control;
    const auto list = control.ListProcesses();
    ASSERT_TRUE(list.has_value());
    const int self = static_cast<int>(::getpid());
    auto it = std::find_if(list->begin(), list->end(), [&](const ProcessEntry& e) { return e.pid == self; });
    ASSERT_NE(it, list->end());
    EXPECT_EQ(it->exeName, "platform_tests");
    EXPECT_EQ(control.ImagePath(self), OwnExePath());

    int error = 0;
    auto handle = control.OpenForQuery(self, error);
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(handle->Pid(), self);
    EXPECT_TRUE(handle->IsOpen());
}

TEST(ProcProcessControlTest, MissingProcessGivesNothing) {
    ProcProcessControl control;
    EXPECT_FALSE(control.ImagePath(0).has_value());
    EXPECT_FALSE(control.ImagePath(-4).has_value());
    EXPECT_FALSE(control.ImagePath(0x3FFFFFFF).has_value());
    int error = 0;
    EXPECT_FALSE(control.OpenForQuery(0x3FFFFFFF, error).has_value());
    EXPECT_EQ(error, ENOENT);
    ProcProcessControl noProc("/nonexistent-proc-root");
    EXPECT_FALSE(noProc.ListProcesses().has_value());
}

TEST(ProcProcessControlTest, NamesFallBackToCommandLineThenShortName) {
    testing_support::TempDir root;
    std::filesystem::create_directories(root.path() / "12");
    std::filesystem::create_directories(root.path() / "13");
    std::filesystem::create_directories(root.path() / "14");
    std::filesystem::create_directories(root.path() / "self");
    std::filesystem::create_symlink("/opt/app/real-tool (deleted)", root.path() / "14" / "exe");
    {
        std::ofstream(root.path() / "12" / "cmdline", std::ios::binary) << std::string("/opt/app/tool\0--x\0", 18);
        std::ofstream(root.path() / "13" / "comm") << "kworker/0:1\n";
    }
    ProcProcessControl control(root.path().string());
    auto list = control.ListProcesses();
    ASSERT_TRUE(list.has_value());
    std::sort(list->begin(), list->end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    EXPECT_EQ(*list, (std::vector<ProcessEntry>{{12, "tool"}, {13, "kworker/0:1"}, {14, "real-tool"}}));
    EXPECT_EQ(control.ImagePath(14), "/opt/app/real-tool");
}

TEST(ProcProcessControlTest, StartsWithArgumentVectorAndWaits) {
    ProcProcessControl control;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // The arguments reach the program one by one, unsplit: "a b" stays one word.
    const Case cases[] = {
        {{"a b", "=", "a b"}, 0},
        {{"a b", "=", "a"}, 1},
        {{"x;", "=", "x;"}, 0},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto pid = control.Start("/usr/bin/test", c.args, error);
        ASSERT_TRUE(pid.has_value()) << error;
        EXPECT_EQ(control.Wait(*pid), c.exitCode);
    }
}

TEST(ProcProcessControlTest, RefusesRelativeAndMissingPrograms) {
    ProcProcessControl control;
    std::string error;
    EXPECT_FALSE(control.Start("test", {}, error).has_value());
    EXPECT_EQ(error, "not an absolute path: test");
    EXPECT_FALSE(control.Start("/nonexistent/program", {}, error).has_value());
    EXPECT_NE(error.find("/nonexistent/program"), std::string::npos);
    EXPECT_FALSE(control.Wait(-1).has_value());
}

TEST(ProcProcessControlTest, KillEndsAStartedProgram) {
    ProcProcessControl control;
    std::string error;
    const auto pid = control.Start("/usr/bin/sleep", {"30"}, error);
    ASSERT_TRUE(pid.has_value()) << error;
    EXPECT_TRUE(control.Kill(*pid));
    EXPECT_EQ(control.Wait(*pid), 128 + 9);
    EXPECT_FALSE(control.Kill(0));
}

TEST(ProcProcessControlTest, NullStandardIoGivesTheChildTheNullDevice) {
    ProcProcessControl control;
    std::string error;
    // The shell reads where its own input and output lead.
    const auto shell = control.Start(
        "/usr/bin/sh", {"-c", "test \"$(readlink /proc/$$/fd/0)$(readlink /proc/$$/fd/1)\" = /dev/null/dev/null"},
        error, StandardIo::Null);
    ASSERT_TRUE(shell.has_value()) << error;
    EXPECT_EQ(control.Wait(*shell), 0);
}

TEST(ProcProcessControlTest, OwnerAndEnvironmentOfAProcess) {
    ProcProcessControl control;
    setenv("KORVEX_PROBE_VALUE", "a=b", 1);
    std::string error;
    const auto pid = control.Start("/usr/bin/sleep", {"30"}, error);
    ASSERT_TRUE(pid.has_value()) << error;
    // Until its exec has set up the new program's memory the child shows the
    // environment block this process started with, or none.
    std::optional<std::map<std::string, std::string>> environment;
    for (int round = 0; round < 5000; ++round) {
        environment = control.Environment(*pid);
        if (environment && environment->count("KORVEX_PROBE_VALUE") != 0) break;
        usleep(1000);
    }
    EXPECT_EQ(control.OwnerUid(*pid), getuid());
    ASSERT_TRUE(environment.has_value());
    ASSERT_EQ(environment->count("KORVEX_PROBE_VALUE"), 1u);
    EXPECT_EQ(environment->at("KORVEX_PROBE_VALUE"), "a=b");
    control.Kill(*pid);
    control.Wait(*pid);
    unsetenv("KORVEX_PROBE_VALUE");
    EXPECT_FALSE(control.OwnerUid(-1).has_value());
    EXPECT_FALSE(control.Environment(-1).has_value());
}

}  // namespace
}  // namespace platform
