/*
 * Tests CConsole against real child processes, a fake clock and the two local control channels,
 * observing it only through the callbacks its config takes. The fixture builds one console whose
 * callbacks record, under one mutex, each reply tagged with its launch number, each reply's full
 * size and each log line. Reader-side callbacks fill these lists while the test thread polls them
 * with WaitUntil. Time-driven behaviour (the connect watchdog and the quit wait) moves only when a
 * test advances the fake clock or turns on its auto-advance.
 */
#include "panel/service/CConsole.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "commonlib/control/ControlMessage.h"
#include "panel/commands/ControlCommands.h"
#include "panel/testing/ServiceSandbox.h"
#include "platform/clock/FakeClock.h"
#include "platform/input/FakeChildProcessControl.h"
#include "platform/process/ProcessControl.h"
#include "platform/files/UniqueFd.h"
#include "testing/UserSockets.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

using testing_support::WaitUntil;

class CConsoleTest : public ::testing::Test {
protected:
    // The config's third callback always returns false; the last test reads that as the restart
    // question being answered No.
    CConsoleTest()
        : console_({children_, clock_,
                    [this](ServiceLink::LaunchId launch, std::vector<std::uint8_t> reply) {
                        std::lock_guard<std::mutex> guard(lock_);
                        // The reply text is cut at its first zero byte so that tests can compare
                        // command names, while sizes_ keeps the full length.
                        replies_.push_back(std::to_string(launch) + ":" +
                                           std::string(reply.begin(), std::find(reply.begin(), reply.end(), 0)));
                        sizes_.push_back(reply.size());
                    },
                    [this](const std::string& line) {
                        std::lock_guard<std::mutex> guard(lock_);
                        errors_.push_back(line);
                    },
                    [] { return false; },
                    [this](ServiceLink::LaunchId launch) {
                        std::lock_guard<std::mutex> guard(lock_);
                        // The connect notice goes into the same list as replies, so tests can
                        // check that it comes before them.
                        replies_.push_back(std::to_string(launch) + ":(connected)");
                    }}) {}

    // A program that lives a minute and never opens the channels nor reads a command.
    std::string Lazy() {
        const std::string path = sandbox_.ProgramDir() + "lazy";
        std::ofstream(path) << "#!/bin/sh\nexec sleep 60\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    std::vector<std::string> Replies() {
        std::lock_guard<std::mutex> guard(lock_);
        return replies_;
    }
    bool Logged(const std::string& part) {
        std::lock_guard<std::mutex> guard(lock_);
        return std::any_of(errors_.begin(), errors_.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    panel_testing::ServiceSandbox sandbox_;
    platform::FakeClock clock_;
    platform::PosixChildProcessControl children_{platform::SystemProcessControl()};
    std::mutex lock_;
    std::vector<std::string> replies_;
    std::vector<std::size_t> sizes_;
    std::vector<std::string> errors_;
    // Declared last, so it is built after, and destroyed before, every member its callbacks touch.
    CConsole console_;
};

// Each launch that starts a process takes the next number, and what its
// service says comes with it.
TEST_F(CConsoleTest, CommandsWaitForTheServiceAndRepliesComeBackInOrderWithTheirLaunch) {
    EXPECT_EQ(console_.LaunchNumber(), 0u);
    // Two rounds show that the number rises by one per launch and that a launch after Terminate
    // makes the channels anew.
    for (const ServiceLink::LaunchId launch : {1u, 2u}) {
        SCOPED_TRACE(launch);
        {
            // Cleared so that each round's indexes and tags start from its own launch.
            std::lock_guard<std::mutex> guard(lock_);
            replies_.clear();
            sizes_.clear();
        }
        ASSERT_EQ(console_.Launch(KORVEX_CONSOLE_PATH), 1);
        EXPECT_EQ(console_.LaunchNumber(), launch);
        // Both commands are sent before the service can have connected, so they wait and must come
        // back in this order.
        console_.Send(EncodeGetVersion());
        console_.Send(EncodeGetParam());
        // Three entries are the connect notice and the two replies.
        ASSERT_TRUE(WaitUntil([&] { return Replies().size() >= 3; }));
        const std::string tag = std::to_string(launch) + ":";
        EXPECT_EQ(Replies(), (std::vector<std::string>{tag + "(connected)", tag + "GetVersion", tag + "GetParam"}));
        // The sizes are those of whole replies, bytes past the zero included.
        EXPECT_EQ(sizes_[0], 147u);
        EXPECT_EQ(sizes_[1], 145u);
        EXPECT_TRUE(console_.IsConnected());
        // Read before Terminate, which leaves no process to ask.
        const int pid = console_.ProcessId();
        console_.Send(EncodeQuit());
        // Quit makes the real service exit; Terminate must still return true on a process that has
        // already ended.
        ASSERT_TRUE(WaitUntil([&] { return !console_.IsProcessStillRunning(); }));
        EXPECT_TRUE(console_.Terminate());
        EXPECT_FALSE(panel_testing::ServiceSandbox::ProcessAlive(pid));
        // Terminate removes both channel entries, so the next round's launch finds neither.
        EXPECT_FALSE(sandbox_.RuntimeEntryExists(kReplyChannel));
        EXPECT_FALSE(sandbox_.RuntimeEntryExists(kCommandChannel));
    }
    // No program named "console" is in the program folder, so Launch returns 0 and the number
    // stays at 2.
    EXPECT_EQ(console_.Launch(sandbox_.ProgramDir() + "console"), 0);
    EXPECT_EQ(console_.LaunchNumber(), 2u) << "a launch that starts nothing takes no number";
}

TEST_F(CConsoleTest, AMissingProgramStartsNothing) {
    EXPECT_EQ(console_.Launch(sandbox_.ProgramDir() + "console"), 0);
    EXPECT_FALSE(console_.HasProcess());
    EXPECT_FALSE(sandbox_.RuntimeEntryExists(kReplyChannel));
    console_.Send(EncodeGetVersion());
    // With no service, Send drops the command and logs it by its name.
    EXPECT_TRUE(Logged("no service: \"GetVersion\" dropped"));
}

TEST_F(CConsoleTest, AChildThatNeverConnectsIsEndedAfterTenSecondsOfTheClock) {
    ASSERT_EQ(console_.Launch(Lazy()), 1);
    console_.Send(EncodeGetVersion());
    EXPECT_TRUE(console_.IsProcessStillRunning());
    // One millisecond short of the timeout; 300 ms of real waiting then shows that nothing ended
    // early.
    clock_.AdvanceMs(CConsole::kConnectTimeoutMs - 1);
    EXPECT_FALSE(WaitUntil([&] { return !console_.IsProcessStillRunning(); }, std::chrono::milliseconds(300)));
    clock_.AdvanceMs(1);
    ASSERT_TRUE(WaitUntil([&] { return !console_.IsProcessStillRunning(); }));
    // The one command queued before the timeout is counted in the log as dropped.
    EXPECT_TRUE(Logged("did not connect within 10 s; ended it, 1 commands dropped"));
    EXPECT_TRUE(Replies().empty()) << "never connected";
    // The ended process is kept until Terminate, so its status can still be read as killed by
    // SIGKILL.
    EXPECT_TRUE(console_.HasProcess()) << "the watchdog sees a process that ended";
    EXPECT_EQ(console_.ProcessStatus(), platform::ChildStatus::Signalled(SIGKILL));
    console_.Terminate();
    EXPECT_FALSE(console_.HasProcess());
}

TEST_F(CConsoleTest, AnotherProcessOnTheChannelsIsRefusedAndTerminateNeverHangs) {
    ASSERT_EQ(console_.Launch(Lazy()), 1);
    // This test process connects on the command channel, so the peer's pid is the test's and not
    // the child's.
    auto intruder = platform::ConnectLocalChannel(kCommandChannel);
    ASSERT_TRUE(intruder);
    char byte = 0;
    // The long limit means a Closed result comes from the console hanging up, not from the read
    // giving up.
    const platform::ReadResult read = intruder->Read(&byte, 1, 20000);
    EXPECT_EQ(read.status, platform::ReadStatus::Closed);
    EXPECT_TRUE(Logged("refused a control peer that is not the service (pid " + std::to_string(getpid()) + ")"));
    EXPECT_FALSE(console_.IsConnected());
    EXPECT_TRUE(Replies().empty()) << "not connected to another process";
    const int pid = console_.ProcessId();
    EXPECT_TRUE(console_.Terminate());
    EXPECT_FALSE(panel_testing::ServiceSandbox::ProcessAlive(pid));
}

// A program of another user on a channel (root's, for a panel that is not
// root's: only those reach the runtime folder) is dropped before the service
// is looked for, and said.
TEST_F(CConsoleTest, AProgramOfAnotherUserOnTheChannelsIsRefusedAndSaid) {
    // Only root can connect as another user.
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a program of another user needs root";
    ASSERT_EQ(console_.Launch(Lazy()), 1);
    const uid_t other = testing_support::OtherUser();
    const std::string path = sandbox_.RuntimeDir() + "/" + kCommandChannel;
    const platform::UniqueFd stranger = testing_support::ConnectAsUser(path, other);
    ASSERT_TRUE(stranger.Valid());
    char byte = 0;
    // A result of 0 means the console closed the stranger's connection.
    EXPECT_EQ(::recv(stranger.Get(), &byte, 1, 0), 0) << "the stranger's connection was kept";
    // The refusal is logged apart from the close seen above, so the test polls for it.
    EXPECT_TRUE(WaitUntil([&] {
        return Logged("refused a client of " + path + ": the peer runs as another user (uid " + std::to_string(other) +
                      ")");
    }));
    EXPECT_FALSE(console_.IsConnected());
    EXPECT_TRUE(Replies().empty());
    EXPECT_TRUE(console_.Terminate());
}

TEST_F(CConsoleTest, AServiceIgnoringQuitIsEndedAfterTheQuitWait) {
    ASSERT_EQ(console_.Launch(Lazy()), 1);
    console_.Send(EncodeQuit());
    // Auto-advance lets WaitForExit use up its 5000 ms of the clock without real waiting.
    clock_.SetAutoAdvance(true);
    const std::uint64_t start = clock_.NowMs();
    // The lazy program ignores Quit, so the wait runs out and returns false.
    EXPECT_FALSE(console_.WaitForExit(5000));
    EXPECT_GE(clock_.NowMs() - start, 5000u);
    const int pid = console_.ProcessId();
    EXPECT_TRUE(console_.Terminate());
    EXPECT_FALSE(panel_testing::ServiceSandbox::ProcessAlive(pid));
}

TEST_F(CConsoleTest, OverlongCommandsAreNotSent) {
    std::vector<std::uint8_t> message(4097, 'x');
    // The zero ends the text the log shows, so the refused command is named "xxx".
    message[3] = 0;
    console_.Send(message);
    EXPECT_TRUE(Logged("\"xxx\" of 4097 bytes not sent"));
}

// The "service" is this test process itself, so that it passes the peer check
// and can write replies of any size.
TEST(CConsoleRepliesTest, AnOverlongReplyIsDroppedAndTheNextOneIsHandled) {
    panel_testing::ServiceSandbox sandbox;
    platform::FakeClock clock;
    // The fake child's pid is this process's, so the test's own connections pass the console's
    // peer check.
    platform::FakeChildProcessControl children;
    children.nextPid = getpid();
    std::mutex lock;
    std::vector<std::size_t> sizes;
    std::vector<std::string> errors;
    CConsole console({children, clock,
                      [&](ServiceLink::LaunchId, std::vector<std::uint8_t> reply) {
                          std::lock_guard<std::mutex> guard(lock);
                          sizes.push_back(reply.size());
                      },
                      [&](const std::string& line) {
                          std::lock_guard<std::mutex> guard(lock);
                          errors.push_back(line);
                      },
                      [] { return false; }, nullptr});
    // The fake control starts nothing, so the path is never run.
    ASSERT_EQ(console.Launch("/opt/korvex/console"), 1);
    auto commands = platform::ConnectLocalChannel(kCommandChannel);
    auto replies = platform::ConnectLocalChannel(kReplyChannel);
    ASSERT_TRUE(commands && replies);
    ASSERT_TRUE(WaitUntil([&] { return console.IsConnected(); }));
    // The first two sizes are expected to be dropped with a log line and only the third to reach
    // the reply callback.
    for (const std::size_t size : {std::size_t{4096}, std::size_t{20000}, CConsole::kMaxReplyBytes}) {
        const std::vector<std::uint8_t> reply(size, 'r');
        ASSERT_TRUE(replies->Send(reply.data(), reply.size())) << size;
    }
    // Replies are read in order, so once one arrives, both drops before it have been logged.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !sizes.empty();
    }));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(sizes, std::vector<std::size_t>{CConsole::kMaxReplyBytes});
    // These log lines carry their own line end.
    EXPECT_EQ(errors, (std::vector<std::string>{"reply of 4096 bytes dropped\n", "reply of 20000 bytes dropped\n"}));
}

TEST_F(CConsoleTest, ALaunchWhileTheServiceRunsKeepsItUnlessTheUserRestartsIt) {
    ASSERT_EQ(console_.Launch(Lazy()), 1);
    const int first = console_.ProcessId();
    // A second launch while the service runs is refused by the fixture's false callback, so the
    // first process and its launch number stay.
    EXPECT_EQ(console_.Launch(Lazy()), 1);
    EXPECT_EQ(console_.ProcessId(), first) << "the question was answered No";
    EXPECT_EQ(console_.LaunchNumber(), 1u) << "the service kept is the same launch";
    EXPECT_TRUE(console_.IsProcessStillRunning());
    EXPECT_TRUE(console_.Terminate());
    EXPECT_FALSE(panel_testing::ServiceSandbox::ProcessAlive(first));
}

}  // namespace
}  // namespace KX_MT_Service
