// Two real panels on one runtime dir: the first runs the service, later ones
// pass requests to it.
#include "panel/startup/PanelApp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "commonlib/device/SqmTrace.h"
#include "panel/testing/ServiceSandbox.h"
#include "panel/testing/WxTestToolkit.h"
#include "platform/clock/FakeClock.h"
#include "platform/instance/InstanceLock.h"
#include "platform/process/ProcProcessControl.h"
#include "testing/WaitUntil.h"

extern char** environ;

namespace KX_MT_Service {
namespace {

using testing_support::WaitUntil;

// A panel process with its standard error in a file; killed if still there at the end.
class PanelProcess {
public:
    // Spawns the built panel with `args`, opening `stderrPath` as descriptor 2 in append mode so
    // several processes can share one file; a failed spawn leaves pid_ at 0, which the destructor
    // skips.
    PanelProcess(const std::vector<std::string>& args, const std::string& stderrPath) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // argv[0] is the program path, and the list must end with a null pointer; its char
        // pointers point into `words`, which lives until the spawn is done.
        std::vector<std::string> words = {KORVEX_PANEL_PATH};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, KORVEX_PANEL_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Kills and reaps only a process whose exit was never seen, so a test that fails early leaves
    // no panel behind.
    ~PanelProcess() {
        if (pid_ > 0 && !exit_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int Pid() const { return pid_; }
    // The exit code once the process ended within `timeout`.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        WaitUntil(
            [&] {
                int status = 0;
                // Polls without blocking; an end by a signal is recorded as 128, so it never
                // matches an exit code of 0, and once recorded the value stays for later calls.
                if (waitpid(pid_, &status, WNOHANG) == pid_) exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
                return exit_.has_value();
            },
            timeout);
        return exit_;
    }

private:
    pid_t pid_ = 0;
    std::optional<int> exit_;
};

class PanelAppTest : public ::testing::Test {
protected:
    // Reads the first panel's standard error, where the tests look for its log lines.
    std::string Errors() const {
        std::ifstream in(sandbox_.Folder() + "first.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The service processes started from the built program that use this sandbox.
    std::vector<int> Services() const {
        // A process counts only when its image is the built service program, its
        // KORVEX_RUNTIME_DIR equals this sandbox's and it is still alive; a failed listing gives
        // an empty list.
        platform::ProcProcessControl processes;
        std::vector<int> pids;
        for (const auto& entry : processes.ListProcesses().value_or(std::vector<platform::ProcessEntry>{})) {
            if (processes.ImagePath(entry.pid) != std::string(KORVEX_CONSOLE_PATH)) continue;
            const auto environment = processes.Environment(entry.pid);
            if (environment && environment->count("KORVEX_RUNTIME_DIR") &&
                environment->at("KORVEX_RUNTIME_DIR") == sandbox_.RuntimeDir() &&
                panel_testing::ServiceSandbox::ProcessAlive(entry.pid)) {
                pids.push_back(entry.pid);
            }
        }
        return pids;
    }
    bool FirstIsReady() const {
        // Ready means the lock is held, the request channel exists in the runtime dir and exactly
        // one service runs.
        return platform::InstanceLock::IsHeld(kInstanceLockName) &&
               sandbox_.RuntimeEntryExists(kInstanceRequestChannel) && Services().size() == 1;
    }

    panel_testing::ServiceSandbox sandbox_;
};

TEST_F(PanelAppTest, LaterStartsPassTheirRequestsAndQuitEndsTheFirst) {
    // The first panel's only argument is the service program's path.
    PanelProcess first({KORVEX_CONSOLE_PATH}, sandbox_.Folder() + "first.txt");
    ASSERT_TRUE(WaitUntil([&] { return FirstIsReady(); }, std::chrono::seconds(30))) << Errors();

    // The calibrate start must exit 0, and the first panel must log request 2, the value of
    // kRequestCalibrate.
    PanelProcess calibrate({"/CALIBRATE"}, sandbox_.Folder() + "second.txt");
    EXPECT_EQ(calibrate.WaitForExit(), 0);
    EXPECT_TRUE(WaitUntil([&] { return Errors().find("request 2 received") != std::string::npos; })) << Errors();

    // The hidden and open starts share second.txt; the open start passes request 0.
    PanelProcess hidden({"/silent"}, sandbox_.Folder() + "second.txt");
    EXPECT_EQ(hidden.WaitForExit(), 0);
    PanelProcess open({}, sandbox_.Folder() + "second.txt");
    EXPECT_EQ(open.WaitForExit(), 0);
    EXPECT_TRUE(WaitUntil([&] { return Errors().find("request 0 received") != std::string::npos; })) << Errors();
    // Searching again from one past the first match proves that "request 2 received" appears only
    // once.
    EXPECT_EQ(Errors().find("request 2 received", Errors().find("request 2 received") + 1), std::string::npos);
    // Request 1 is kRequestQuit; its absence before the quit shows that the hidden start sent
    // nothing.
    EXPECT_EQ(Errors().find("request 1"), std::string::npos) << "the hidden start passed nothing";

    // Taken before the quit so that each of these service pids can be checked dead afterwards.
    const std::vector<int> services = Services();
    PanelProcess quit({"/q"}, sandbox_.Folder() + "second.txt");
    EXPECT_EQ(quit.WaitForExit(), 0);
    // One second is enough, because the quit start returns only after the first panel has ended.
    EXPECT_EQ(first.WaitForExit(std::chrono::seconds(1)), 0) << "the quitting start waited for the first to end";
    EXPECT_FALSE(platform::InstanceLock::IsHeld(kInstanceLockName));
    EXPECT_TRUE(Services().empty());
    for (const int pid : services) EXPECT_FALSE(panel_testing::ServiceSandbox::ProcessAlive(pid));
    // The request channel and both named pipe entries must be gone from the runtime dir.
    EXPECT_FALSE(sandbox_.RuntimeEntryExists(kInstanceRequestChannel));
    EXPECT_FALSE(sandbox_.RuntimeEntryExists("KXMultiServerPipeIn"));
    EXPECT_FALSE(sandbox_.RuntimeEntryExists("KXMultiServerPipeOut"));
}

TEST_F(PanelAppTest, SigtermRunsTheExit) {
    PanelProcess first({KORVEX_CONSOLE_PATH}, sandbox_.Folder() + "first.txt");
    ASSERT_TRUE(WaitUntil([&] { return FirstIsReady(); }, std::chrono::seconds(30))) << Errors();
    // SIGTERM must run the full exit: exit code 0, no service left and the lock released.
    kill(first.Pid(), SIGTERM);
    EXPECT_EQ(first.WaitForExit(), 0);
    EXPECT_TRUE(Services().empty());
    EXPECT_FALSE(platform::InstanceLock::IsHeld(kInstanceLockName));
}

// A windowed panel (the tests' display kept) on a service program that fails.
class FailingServicePanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipped when the toolkit has no display to use.
        if (panel_testing::TestToolkit() == nullptr) GTEST_SKIP() << panel_testing::NoDisplayReason();
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::size_t Occurrences(const std::string& text, const std::string& line) {
        std::size_t count = 0;
        // Each search starts one character after the last match, so overlapping occurrences are
        // counted too.
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
        return count;
    }

    std::unique_ptr<panel_testing::ServiceSandbox> sandbox_;
};

// The service program is missing: the panel starts with the box "Cannot
// launch application" up, and a request reaches it only inside that box's run.
TEST_F(FailingServicePanelTest, AQuitStartAndSigtermEndAPanelThatShowsABox) {
    // The same scenario runs twice, ended first by a quit start and then by SIGTERM, each in a
    // fresh sandbox.
    for (const bool bySignal : {false, true}) {
        sandbox_ = std::make_unique<panel_testing::ServiceSandbox>(panel_testing::ServiceSandbox::Display::Kept);
        const std::string errors = sandbox_->Folder() + "first.txt";
        // A service path that does not exist makes the service start fail.
        PanelProcess first({"/nonexistent/console"}, errors);
        // The box comes up right after this line.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return Read(errors).find("cannot start the service") != std::string::npos &&
                       platform::InstanceLock::IsHeld(kInstanceLockName) &&
                       sandbox_->RuntimeEntryExists(kInstanceRequestChannel);
            },
            std::chrono::seconds(30)))
            << Read(errors);
        if (bySignal) {
            kill(first.Pid(), SIGTERM);
        } else {
            PanelProcess quit({"/q"}, sandbox_->Folder() + "second.txt");
            EXPECT_EQ(quit.WaitForExit(), 0) << Read(sandbox_->Folder() + "second.txt");
        }
        EXPECT_EQ(first.WaitForExit(std::chrono::seconds(10)), 0) << bySignal;
        EXPECT_FALSE(platform::InstanceLock::IsHeld(kInstanceLockName));
        const std::string text = Read(errors);
        // The config file is read once, and no GetVersion line may appear, because the exit ran
        // inside the box and the remaining start steps are skipped.
        EXPECT_EQ(Occurrences(text, " read multi display screen cfg fail\n"), 1u) << "one read of config.xml\n"
                                                                                   << text;
        EXPECT_EQ(Occurrences(text, "GetVersion"), 0u) << "nothing of the start runs after the exit\n" << text;
        // Ends this round's sandbox before the next round makes its own.
        sandbox_.reset();
    }
}

// The service program ends at once with status 3: the watchdog relaunches it
// with its line, and from its first tick on the status line says the service
// is not running and how it ended; before it, that the service is starting.
TEST_F(FailingServicePanelTest, AServiceThatExitsAtOnceIsSaidEndedWhileTheWatchdogRelaunchesIt) {
    sandbox_ = std::make_unique<panel_testing::ServiceSandbox>(panel_testing::ServiceSandbox::Display::Kept);
    const std::string program = sandbox_->ProgramDir() + "console";
    // The service program is a shell script that exits with status 3 at once; owner_all makes it
    // executable.
    std::ofstream(program) << "#!/bin/sh\nexit 3\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::string errors = sandbox_->Folder() + "first.txt";
    const std::string trace = SqmTracePath("common");
    PanelProcess panel({program}, errors);
    const std::string restart = "[ERROR]:GestaraHelper.exe quit, restart it here.\n";
    // Waits up to 60 s for the watchdog's restart line.
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(Read(errors), restart) >= 1; }, std::chrono::seconds(60)))
        << Read(errors);
    const std::string ended = "Status:  the service is not running (exit status 3)\n";
    ASSERT_TRUE(WaitUntil([&] { return Read(trace).find(ended) != std::string::npos; })) << Read(trace);

    // Collects the trace's status lines in order; exactly "starting" and then the ended line must
    // appear, with no other status between or after them.
    std::vector<std::string> statuses;
    std::istringstream lines(Read(trace));
    for (std::string line; std::getline(lines, line);) {
        // After the line's time stamp.
        if (const auto at = line.find("Status: "); at != std::string::npos) statuses.push_back(line.substr(at) + "\n");
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"Status:  starting the service\n", ended})) << Read(trace);
    // The relaunch must have run the program rather than failed to start it.
    EXPECT_EQ(Read(errors).find("cannot start the service"), std::string::npos) << "the relaunch started the program";

    PanelProcess quit({"/q"}, sandbox_->Folder() + "second.txt");
    EXPECT_EQ(quit.WaitForExit(), 0) << Read(sandbox_->Folder() + "second.txt");
    EXPECT_EQ(panel.WaitForExit(), 0) << Read(errors);
    sandbox_.reset();
}

TEST_F(PanelAppTest, AQuitStartGivesUpOnAHungPanelWithExitCodeOne) {
    std::unique_ptr<platform::InstanceLock> held;
    // The test itself holds the lock and runs no request server, so the send fails and no panel
    // ever ends.
    ASSERT_EQ(platform::InstanceLock::TryAcquire(kInstanceLockName, held), platform::InstanceLock::Outcome::Acquired);
    platform::FakeClock clock;
    // With auto-advance on, the clock moves during the waits, and at least 15000 ms of it must
    // pass before PassRequest gives 1.
    clock.SetAutoAdvance(true);
    PanelSwitches quit;
    quit.quit = true;
    const std::uint64_t start = clock.NowMs();
    EXPECT_EQ(PassRequest(quit, clock), 1);
    EXPECT_GE(clock.NowMs() - start, 15000u);
    PanelSwitches hidden;
    hidden.hidden = true;
    // A hidden start returns 0 at once, even while the lock is held.
    EXPECT_EQ(PassRequest(hidden, clock), 0);
}

// The diagnostic tool starts the panel again as soon as the one it asked to
// quit has gone, so the lock may be held again before the quitting start
// looks: that start follows the panel it asked, not the lock.
TEST_F(PanelAppTest, AQuitStartEndsWithThePanelItAskedThoughAnotherHoldsTheLockBeforeItLooks) {
    PanelProcess first({KORVEX_CONSOLE_PATH}, sandbox_.Folder() + "first.txt");
    ASSERT_TRUE(WaitUntil([&] { return FirstIsReady(); }, std::chrono::seconds(30))) << Errors();
    platform::FakeClock clock;
    // Stays -1 until the thread stores PassRequest's result.
    std::atomic<int> status{-1};
    // Once the panel asked has taken the request, the start sleeps until the clock is moved.
    std::thread quitting([&] {
        PanelSwitches quit;
        quit.quit = true;
        status = PassRequest(quit, clock);
    });
    // One sleeper means the quitting start has passed its request and is between its checks for
    // the panel's end.
    ASSERT_TRUE(WaitUntil([&] { return clock.Sleepers() == 1; })) << "the quitting start waits between looks";
    EXPECT_EQ(first.WaitForExit(), 0);
    std::unique_ptr<platform::InstanceLock> next;
    // The test takes the lock right after the first panel ends, as a panel started again would.
    ASSERT_EQ(platform::InstanceLock::TryAcquire(kInstanceLockName, next), platform::InstanceLock::Outcome::Acquired);
    const std::uint64_t asked = clock.NowMs();
    clock.SetAutoAdvance(true);
    // Moving the clock 500 ms wakes the sleeper for its next look, which finds the asked panel
    // gone and returns 0 although the lock is held.
    clock.AdvanceMs(500);
    quitting.join();
    EXPECT_EQ(status, 0);
    // Exactly 500 ms have passed since the lock was taken, so the start returned at its first look
    // after the panel ended.
    EXPECT_EQ(clock.NowMs() - asked, 500u) << "at its next look";
}

TEST_F(PanelAppTest, QuitWithNoPanelRunningLeavesNothing) {
    // A quit with no panel running exits 0 and leaves no lock, channel or service behind.
    PanelProcess quit({"/q"}, sandbox_.Folder() + "second.txt");
    EXPECT_EQ(quit.WaitForExit(), 0);
    EXPECT_FALSE(platform::InstanceLock::IsHeld(kInstanceLockName));
    EXPECT_FALSE(sandbox_.RuntimeEntryExists(kInstanceRequestChannel));
    EXPECT_TRUE(Services().empty());
}

}  // namespace
}  // namespace KX_MT_Service
