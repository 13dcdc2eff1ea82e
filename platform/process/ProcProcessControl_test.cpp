/*
 * Exercises ProcProcessControl against the live /proc and against a fake proc tree built in a
 * temporary folder, then tests ProcessesRunning and SameProgramFile on real programs. The tests
 * start copies of programs from /usr/bin, wait until their exec has finished and kill and reap
 * them before returning, so no test leaves a process behind. Because exec completes after Start
 * returns, checks that read a child's /proc entries poll through WaitUntil or a bounded loop.
 * Tests that need a process of another user skip when AsUser cannot make one.
 */
#include "platform/process/ProcProcessControl.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "testing/AsOtherUser.h"
#include "testing/ProcStat.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace platform {
namespace {

// The kernel's link for this very process, which ImagePath(self) must equal.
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
    // Holds only while the test binary's file is named platform_tests.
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
    // Pid 0 and negative pids name no process, and 0x3FFFFFFF is far above any pid Linux hands
    // out, so all three must give nothing.
    EXPECT_FALSE(control.ImagePath(0).has_value());
    EXPECT_FALSE(control.ImagePath(-4).has_value());
    EXPECT_FALSE(control.ImagePath(0x3FFFFFFF).has_value());
    int error = 0;
    EXPECT_FALSE(control.OpenForQuery(0x3FFFFFFF, error).has_value());
    // A missing /proc entry is reported through errno, here ENOENT.
    EXPECT_EQ(error, ENOENT);
    // An unreadable root makes the whole list absent, not an empty list.
    ProcProcessControl noProc("/nonexistent-proc-root");
    EXPECT_FALSE(noProc.ListProcesses().has_value());
}

TEST(ProcProcessControlTest, NamesFallBackToCommandLineThenShortName) {
    // Fake tree: 12 has only a cmdline, 13 only a comm, 14 only an exe link; "self" is not numeric
    // and must not be listed.
    testing_support::TempDir root;
    std::filesystem::create_directories(root.path() / "12");
    std::filesystem::create_directories(root.path() / "13");
    std::filesystem::create_directories(root.path() / "14");
    std::filesystem::create_directories(root.path() / "self");
    // The target need not exist because only the link's text is read; " (deleted)" is the mark the
    // kernel appends once an executable's file is removed.
    std::filesystem::create_symlink("/opt/app/real-tool (deleted)", root.path() / "14" / "exe");
    {
        // cmdline holds NUL-separated arguments, so the length 18 is given explicitly:
        // "/opt/app/tool" is 13, then NUL, "--x" and NUL make 18; the name becomes "tool".
        std::ofstream(root.path() / "12" / "cmdline", std::ios::binary) << std::string("/opt/app/tool\0--x\0", 18);
        // comm ends in a newline that the name drops; its slash is kept, since a short name is not
        // a path.
        std::ofstream(root.path() / "13" / "comm") << "kworker/0:1\n";
    }
    ProcProcessControl control(root.path().string());
    auto list = control.ListProcesses();
    ASSERT_TRUE(list.has_value());
    // Folder order is unspecified, so entries are sorted by pid before comparing.
    std::sort(list->begin(), list->end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    EXPECT_EQ(*list, (std::vector<ProcessEntry>{{12, "tool"}, {13, "kworker/0:1"}, {14, "real-tool"}}));
    // The deleted mark is stripped from the image path.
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
    // /usr/bin/test exits 0 when its strings are equal and 1 when not; "x;" would end a command if
    // a shell saw it.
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
    // A relative path is refused before anything is spawned, with this exact text.
    EXPECT_FALSE(control.Start("test", {}, error).has_value());
    EXPECT_EQ(error, "not an absolute path: test");
    // The error for a missing program names its path.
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
    // SIGKILL is 9, so Wait reports 128 + 9 = 137.
    EXPECT_EQ(control.Wait(*pid), 128 + 9);
    // kill(2) with pid 0 would signal this whole process group, so 0 must be refused.
    EXPECT_FALSE(control.Kill(0));
}

// $$ is the shell's own pid; the test exits 0 only when both fd 0 and fd 1 lead to /dev/null,
// while stderr is not checked.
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
    // Set before Start so the child inherits it; the '=' inside the value checks that entries
    // split at their first '=' only.
    setenv("KORVEX_PROBE_VALUE", "a=b", 1);
    std::string error;
    const auto pid = control.Start("/usr/bin/sleep", {"30"}, error);
    ASSERT_TRUE(pid.has_value()) << error;
    // Until its exec has set up the new program's memory the child shows the
    // environment block this process started with, or none.
    std::optional<std::map<std::string, std::string>> environment;
    // Up to 5000 rounds of 1 ms, about five seconds.
    for (int round = 0; round < 5000; ++round) {
        environment = control.Environment(*pid);
        if (environment && environment->count("KORVEX_PROBE_VALUE") != 0) break;
        usleep(1000);
    }
    EXPECT_EQ(control.OwnerUid(*pid), getuid());
    ASSERT_TRUE(environment.has_value());
    ASSERT_EQ(environment->count("KORVEX_PROBE_VALUE"), 1u);
    EXPECT_EQ(environment->at("KORVEX_PROBE_VALUE"), "a=b");
    // Killing and reaping leaves no zombie for later tests.
    control.Kill(*pid);
    control.Wait(*pid);
    // Removed so later children do not inherit it.
    unsetenv("KORVEX_PROBE_VALUE");
    EXPECT_FALSE(control.OwnerUid(-1).has_value());
    EXPECT_FALSE(control.Environment(-1).has_value());
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// The error_code overload gives an empty string instead of throwing while the link is unreadable,
// so polled comparisons just fail until it appears.
std::string ProcLink(int pid, const std::string& entry) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/" + entry, error).string();
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session.
std::vector<long> StatFields(int pid) {
    // Index 0 is the parent and 2 the session; all zeros when stat cannot be read.
    const auto stat = testing_support::ReadProcStat(pid);
    return stat ? std::vector<long>{stat->parent, stat->group, stat->session} : std::vector<long>{0, 0, 0};
}

TEST(ProcProcessControlTest, DetachedStartRunsInItsOwnSessionWithNullStreams) {
    testing_support::TempDir folder;
    ProcProcessControl control;
    std::string error;
    const auto pid = control.StartDetached("/usr/bin/sleep", {"30"}, folder.path().string(), error);
    ASSERT_TRUE(pid.has_value()) << error;
    // Before exec the child still shows this process's details, so its links are read only once
    // exe names sleep.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return ProcLink(*pid, "exe") == "/usr/bin/sleep"; }));
    const std::vector<long> stat = StatFields(*pid);
    // Neither its parent nor its session may be this test's.
    EXPECT_NE(stat[0], static_cast<long>(::getpid()));
    EXPECT_NE(stat[2], static_cast<long>(::getsid(0)));
    for (const char* fd : {"fd/0", "fd/1", "fd/2"}) EXPECT_EQ(ProcLink(*pid, fd), "/dev/null") << fd;
    EXPECT_EQ(ProcLink(*pid, "cwd"), folder.path().string());

    // Not a child: only the bounded wait sees it end.
    EXPECT_EQ(control.WaitForExit(*pid, 50), false);
    EXPECT_TRUE(control.Kill(*pid));
    // Once killed it ends well within the 20 s bound.
    EXPECT_EQ(control.WaitForExit(*pid, 20000), true);
    // Wait gives nothing because it is not this process's child.
    EXPECT_FALSE(control.Wait(*pid).has_value());
}

TEST(ProcProcessControlTest, DetachedStartReportsProgramsThatCannotRun) {
    ProcProcessControl control;
    std::string error;
    EXPECT_FALSE(control.StartDetached("/nonexistent/program", {}, "", error).has_value());
    EXPECT_NE(error.find("/nonexistent/program"), std::string::npos);
    // A working folder that does not exist refuses the start.
    EXPECT_FALSE(control.StartDetached("/usr/bin/sleep", {"1"}, "/nonexistent/folder", error).has_value());
    EXPECT_FALSE(control.StartDetached("sleep", {}, "", error).has_value());
    EXPECT_EQ(error, "not an absolute path: sleep");
}

TEST(ProcProcessControlTest, WaitForExitOfGoneProcessIsImmediate) {
    ProcProcessControl control;
    // A pid that names no process counts as ended at once, with no wait.
    EXPECT_EQ(control.WaitForExit(0x3FFFFFFF, 20000), true);
    // Pid 0 cannot be watched, so nothing comes back.
    EXPECT_FALSE(control.WaitForExit(0, 10).has_value());
}

TEST(ProcProcessControlTest, RunWithOutputCollectsStandardOutputAndExitCode) {
    ProcProcessControl control;
    std::string error;
    // printf adds no newline, so the output must match exactly; "noise" on stderr must not appear
    // in it.
    const auto run = control.RunWithOutput("/bin/sh", {"-c", "printf 'a=1\\nb=2'; echo noise >&2; exit 3"}, 20000, error);
    ASSERT_TRUE(run.has_value()) << error;
    EXPECT_EQ(run->output, "a=1\nb=2");
    EXPECT_EQ(run->exitCode, 3);

    EXPECT_FALSE(control.RunWithOutput("/nonexistent/program", {}, 20000, error).has_value());
    EXPECT_NE(error.find("/nonexistent/program"), std::string::npos);
}

TEST(ProcProcessControlTest, RunWithOutputKillsAProgramThatOverstaysItsTime) {
    ProcProcessControl control;
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    // With 100 ms allowed, sleep 30 is killed; returning well under 25 s shows the call did not
    // wait for its end.
    EXPECT_FALSE(control.RunWithOutput("/usr/bin/sleep", {"30"}, 100, error).has_value());
    EXPECT_NE(error.find("still running"), std::string::npos) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
}

TEST(ProcProcessControlTest, NeverSignalsAnotherUsersProcess) {
    // Gives a program and arguments that run sleep as another user; started through Start, it is
    // still this process's child.
    const auto sleeper = testing_support::AsUser(testing_support::OtherUser(), {"/usr/bin/sleep", {"30"}});
    if (!sleeper) GTEST_SKIP() << "needs root and setpriv to start a process of another user";
    ProcProcessControl control;
    std::string error;
    const auto pid = control.Start(sleeper->program, sleeper->args, error);
    ASSERT_TRUE(pid.has_value()) << error;
    ASSERT_TRUE(testing_support::WaitUntil([&] { return ProcLink(*pid, "exe") == "/usr/bin/sleep"; }));
    // Kill refuses because the owner differs, and the process keeps running.
    EXPECT_FALSE(control.Kill(*pid));
    EXPECT_EQ(control.WaitForExit(*pid, 50), false);
    ::kill(*pid, SIGKILL);
    // A raw SIGKILL ends it; Wait still reaps it since it is this process's child.
    EXPECT_EQ(control.Wait(*pid), 128 + 9);
}

// A program of a folder is found however the way to it is spelt: by what its
// file is, or by its path in one form; a copy of the same name elsewhere is
// another program. Where a ".." follows a link the text and the way differ:
// a program at either place is found.
TEST(ProcessesRunningTest, FindsAProgramByItsFileHoweverItsFolderIsSpelt) {
    namespace fs = std::filesystem;
    testing_support::TempDir dir;
    const std::string prog = dir.str() + "prog/";
    // jump leads to deep/inner, so "jump/../prog" reaches deep/prog through the links but prog as
    // text; the hard link shares prog/sleeper's inode under another name.
    for (const char* folder : {"prog", "work", "other", "deep/inner", "deep/prog"}) fs::create_directories(dir.path() / folder);
    fs::copy_file("/usr/bin/sleep", prog + "sleeper");
    fs::copy_file("/usr/bin/sleep", dir.str() + "other/sleeper");
    fs::copy_file("/usr/bin/sleep", dir.str() + "deep/prog/sleeper");
    fs::create_hard_link(prog + "sleeper", dir.str() + "work/hard-sleeper");
    fs::create_directory_symlink(prog, dir.str() + "link");
    fs::create_directory_symlink(dir.str() + "deep/inner", dir.str() + "jump");

    ProcProcessControl control;
    std::vector<int> started;
    // Waits until the image path is the started path, so the exec is done before matching; gives 0
    // when the start failed.
    const auto start = [&](const std::string& path) {
        std::string error;
        const std::optional<int> pid = control.Start(path, {"600"}, error);
        EXPECT_TRUE(pid.has_value()) << error;
        if (!pid) return 0;
        started.push_back(*pid);
        EXPECT_TRUE(testing_support::WaitUntil([&] { return control.ImagePath(*pid) == path; }));
        return *pid;
    };
    // 600 s is long enough to outlast the cases; the loop below kills both.
    const int sleeper = start(prog + "sleeper");
    const int deep = start(dir.str() + "deep/prog/sleeper");
    // The hard link is found only by identity; the copy in other differs both in inode and path;
    // work/sleeper does not exist, so it has no identity and its path text matches nothing.
    const struct {
        const char* what;
        std::string path;
        std::vector<int> found;
    } cases[] = {
        {"as it is", prog + "sleeper", {sleeper}},
        {"with a ..", dir.str() + "work/../prog/sleeper", {sleeper}},
        {"with . and //", dir.str() + "./prog//sleeper", {sleeper}},
        {"through a link to the folder", dir.str() + "link/sleeper", {sleeper}},
        {"a hard link of another name", dir.str() + "work/hard-sleeper", {sleeper}},
        {"a .. after a link: the text's and the way's", dir.str() + "jump/../prog/sleeper", {sleeper, deep}},
        {"a copy of the same name elsewhere", dir.str() + "other/sleeper", {}},
        {"no such file", dir.str() + "work/sleeper", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> found = ProcessesRunning(control, c.path);
        std::sort(found.begin(), found.end());
        std::vector<int> expected = c.found;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected) << c.path;
    }
    // Replaced since it started, as an update in place does: its path still names it.
    fs::copy_file("/usr/bin/sleep", dir.str() + "work/new");
    fs::rename(dir.str() + "work/new", prog + "sleeper");
    EXPECT_EQ(ProcessesRunning(control, dir.str() + "work/../prog/sleeper"), std::vector<int>{sleeper});
    for (const int pid : started) {
        control.Kill(pid);
        control.Wait(pid);
    }
}

// Existing files compare by identity, so a folder link matches; the missing "/gone" paths compare
// as normal text; prog/console does not exist, so panel and console compare by text and differ.
TEST(ProcessesRunningTest, SameProgramFileComparesFilesElsePathsInOneForm) {
    namespace fs = std::filesystem;
    testing_support::TempDir dir;
    fs::create_directories(dir.path() / "prog");
    fs::create_directories(dir.path() / "other");
    dir.WriteFile("prog/panel", "");
    dir.WriteFile("other/panel", "");
    fs::create_directory_symlink(dir.path() / "prog", dir.path() / "link");
    const struct {
        std::string a;
        std::string b;
        bool same;
    } cases[] = {
        {dir.str() + "prog/panel", dir.str() + "link/panel", true},
        {dir.str() + "prog/panel", dir.str() + "other/../prog//panel", true},
        {dir.str() + "prog/panel", dir.str() + "other/panel", false},
        {"/gone/prog/panel", "/gone/work/../prog/./panel", true},
        {"/gone/prog/panel", "/gone/other/panel", false},
        {dir.str() + "prog/panel", dir.str() + "prog/console", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SameProgramFile(c.a, c.b), c.same) << c.a << " " << c.b;
}

// A process of another user that runs the very file is theirs: never found,
// also when root, who may read its executable, looks.
TEST(ProcessesRunningTest, AnotherUsersProcessOfTheSameFileIsNeverFound) {
    namespace fs = std::filesystem;
    // 0711 lets the other user reach the file through the folder without listing it, and 0755 on
    // the copy lets them run it.
    testing_support::TempDir dir(testing_support::TempDir::Place::OthersMayPass);
    ::chmod(dir.path().c_str(), 0711);
    const std::string path = dir.str() + "sleeper";
    fs::copy_file("/usr/bin/sleep", path);
    ::chmod(path.c_str(), 0755);
    const auto theirs = testing_support::AsUser(testing_support::OtherUser(), {path, {"600"}});
    if (!theirs) GTEST_SKIP() << "needs root and setpriv to start a process of another user";
    ProcProcessControl control;
    std::string error;
    const std::optional<int> other = control.Start(theirs->program, theirs->args, error);
    ASSERT_TRUE(other.has_value()) << error;
    const std::optional<int> own = control.Start(path, {"600"}, error);
    ASSERT_TRUE(own.has_value()) << error;
    EXPECT_TRUE(testing_support::WaitUntil([&] { return ProcLink(*other, "exe") == path && ProcLink(*own, "exe") == path; }));
    // As root both executables are readable and identical, so only the owner check can tell them
    // apart.
    EXPECT_EQ(control.ImageIdentity(*other), control.ImageIdentity(*own)) << "root reads both";
    EXPECT_EQ(ProcessesRunning(control, path), std::vector<int>{*own});
    // Raw kills are needed because Kill refuses the other user's process.
    for (const int pid : {*other, *own}) {
        ::kill(pid, SIGKILL);
        control.Wait(pid);
    }
}

}  // namespace
}  // namespace platform
