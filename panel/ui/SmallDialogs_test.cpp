/*
 * Tests three small dialog presenters: the hint count-down, the remote dialog's address check, and
 * the launch of the diagnostic tool and the address opener. The hint tests run on a fake clock and
 * a headless loop. The launch tests use both a recording process control and the real one. The
 * last test reads /proc to check that the detached children leave no zombie processes behind.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commonlib/loop/HeadlessEventLoop.h"
#include "panel/testing/ArgumentRecorder.h"
#include "panel/ui/HintPresenter.h"
#include "panel/ui/NuboRemotePresenter.h"
#include "panel/ui/ToolsPresenter.h"
#include "platform/clock/FakeClock.h"
#include "platform/notifier/RecordingNotifier.h"
#include "platform/process/FakeProcessControl.h"
#include "testing/FileTree.h"
#include "testing/ScopedVariable.h"
#include "testing/ProcStat.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

struct FakeHintView final : HintView {
    std::string title;
    std::string message;
    std::string ok;
    bool okEnabled = false;
    std::vector<bool> ends;

    void SetTitle(const std::string& t) override { title = t; }
    void SetMessage(const std::string& m) override { message = m; }
    void SetOk(const std::string& label, bool enabled) override {
        ok = label;
        okEnabled = enabled;
    }
    void End(bool result) override { ends.push_back(result); }
};

class HintPresenterTest : public ::testing::Test {
protected:
    // Each step advances the fake clock by exactly one tick period and then runs whatever became
    // due, so Tick(n) drives n count-down steps.
    void Tick(int count) {
        for (int i = 0; i < count; ++i) {
            clock_.AdvanceMs(HintPresenter::kTickMs);
            loop_.RunPending();
        }
    }

    platform::FakeClock clock_;
    HeadlessEventLoop loop_{clock_};
    FakeHintView view_;
};

// With a count of 10, the label counts from 10 down to 0 while OK stays disabled; only the
// eleventh tick shows a plain "&OK", enables it and stops the timer.
TEST_F(HintPresenterTest, TenUnlocksAfterElevenTicks) {
    HintPresenter hint(loop_, view_, "Warning", "Hint here", 10);
    hint.Start();
    EXPECT_EQ(view_.title, "Warning");
    EXPECT_EQ(view_.message, "Hint here");
    EXPECT_EQ(view_.ok, "&OK(10)");
    EXPECT_FALSE(view_.okEnabled);
    // OK pressed before the count-down has run out must not close the box.
    hint.Ok();
    EXPECT_TRUE(view_.ends.empty());
    Tick(10);
    EXPECT_EQ(view_.ok, "&OK(0)");
    EXPECT_FALSE(view_.okEnabled);
    Tick(1);
    EXPECT_EQ(view_.ok, "&OK");
    EXPECT_TRUE(view_.okEnabled);
    EXPECT_FALSE(loop_.IsTimerRunning(PanelTimer::kHintCountdown));
    hint.Ok();
    EXPECT_EQ(view_.ends, std::vector<bool>{true});
}

TEST_F(HintPresenterTest, ZeroStartsEnabledWithoutATimerAndCancelStopsTheCount) {
    {
        // The first presenter lives in its own block, so it is gone before the second one reuses
        // the same view and loop.
        HintPresenter hint(loop_, view_, "Warning", "Hint here", 0);
        hint.Start();
        // A count of zero enables OK at once and never starts the timer.
        EXPECT_EQ(view_.ok, "&OK");
        EXPECT_TRUE(view_.okEnabled);
        EXPECT_FALSE(loop_.IsTimerRunning(PanelTimer::kHintCountdown));
    }
    HintPresenter hint(loop_, view_, "Warning", "Hint here", 10);
    hint.Start();
    Tick(3);
    hint.Cancel();
    EXPECT_EQ(view_.ends, std::vector<bool>{false});
    EXPECT_FALSE(loop_.IsTimerRunning(PanelTimer::kHintCountdown));
    // Ticks after Cancel change nothing: the label stays at 7, the value it had three ticks in.
    Tick(3);
    EXPECT_EQ(view_.ok, "&OK(7)");
}

struct FakeNuboView final : NuboRemoteView {
    bool connectEnabled = true;
    std::vector<bool> ends;
    void SetConnectEnabled(bool enabled) override { connectEnabled = enabled; }
    void End(bool connected) override { ends.push_back(connected); }
};

TEST(NuboRemotePresenterTest, ConnectWaitsForAValidAddress) {
    FakeNuboView view;
    NuboRemotePresenter nubo(view);
    nubo.Start();
    EXPECT_FALSE(view.connectEnabled);
    nubo.Connect();
    EXPECT_TRUE(view.ends.empty());
    // Each of these is rejected: empty text, three parts, a part over 255, a trailing space,
    // letters, and an IPv6 address.
    for (const char* bad : {"", "192.168.1", "192.168.1.256", "1.2.3.4 ", "a.b.c.d", "::1"}) {
        nubo.OnAddressChanged(bad);
        EXPECT_FALSE(view.connectEnabled) << bad;
    }
    nubo.OnAddressChanged("192.168.1.20");
    EXPECT_TRUE(view.connectEnabled);
    nubo.Connect();
    EXPECT_EQ(view.ends, std::vector<bool>{true});
}

TEST(ToolsPresenterTest, StartPassesTheDeviceAsItsOwnArgumentOrNothing) {
    platform::FakeProcessControl processes;
    platform::RecordingNotifier notifier;
    std::vector<std::string> errors;
    const auto log = [&](const std::string& line) { errors.push_back(line); };
    // The device text holds a space, yet it must arrive as one argument after "/diagnose" and not
    // be split.
    ToolsPresenter withDevice(processes, notifier, "/opt/korvex/", "KX0001 /q", log);
    EXPECT_TRUE(withDevice.Start());
    ToolsPresenter without(processes, notifier, "/opt/korvex/", "", log);
    EXPECT_TRUE(without.Start());
    ASSERT_EQ(processes.started.size(), 2u);
    EXPECT_TRUE(processes.started[0].detached && processes.started[1].detached);
    EXPECT_EQ(processes.started[0].path, "/opt/korvex/Scopewell");
    EXPECT_EQ(processes.started[0].args, (std::vector<std::string>{"/diagnose", "KX0001 /q"}));
    // An empty device gives a start with no arguments at all.
    EXPECT_TRUE(processes.started[1].args.empty());
    EXPECT_TRUE(notifier.Notices().empty());
    EXPECT_TRUE(errors.empty());
}

TEST(ToolsPresenterTest, AToolThatCannotStartGivesTheErrorBoxAndALogLine) {
    testing_support::TempDir folder;
    platform::RecordingNotifier notifier;
    std::vector<std::string> errors;
    // The folder is empty, so the real process control cannot start the tool and Start must fail.
    ToolsPresenter tools(platform::SystemProcessControl(), notifier, folder.path().string() + "/", "KX0001",
                         [&](const std::string& line) { errors.push_back(line); });
    EXPECT_FALSE(tools.Start());
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(notifier.Notices()[0].title, "Error");
    const std::string expected = "ShellExecute: " + folder.path().string() + "/Scopewell,ret:[0], lastError:";
    // Only the prefix is compared, because the text after "lastError:" comes from the system;
    // rfind at position 0 is a starts-with test.
    EXPECT_EQ(notifier.Notices()[0].text.rfind(expected, 0), 0u) << notifier.Notices()[0].text;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(expected, 0), 0u);
}

// The states ('R', 'S', 'Z', ...) of the processes whose parent is this one.
std::string ChildStates() {
    std::string states;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only all-digit entries of /proc are processes; others, such as "self", are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The read can come back empty when a process exits between the listing and the read; such
        // entries are skipped.
        const auto stat = testing_support::ReadProcStat(std::stol(name));
        if (stat && stat->parent == getpid()) states += stat->state;
    }
    return states;
}

using testing_support::ReadBytes;

TEST(ToolsPresenterTest, TheToolAndTheAddressOpenerLeaveNoZombieBehind) {
    testing_support::TempDir folder;
    const std::string dir = folder.path().string() + "/";
    // Writes executables under the two names the code looks for; as the expectations below check,
    // each writes its arguments into the given file, one per line.
    panel_testing::WriteArgumentRecorder(dir + "Scopewell", dir + "tool.txt");
    panel_testing::WriteArgumentRecorder(dir + "xdg-open", dir + "opener.txt");
    platform::RecordingNotifier notifier;
    // No log callback is passed, because this test expects no failure.
    ToolsPresenter tools(platform::SystemProcessControl(), notifier, dir, "KXPANEL0001", nullptr);
    std::optional<int> tool;
    {
        // The stand-in opener comes first; the stand-ins' own tools after it.
        const char* path = std::getenv("PATH");
        // Putting the temporary folder first makes the path search find the recording opener
        // before any installed one.
        const testing_support::ScopedVariable searchPath("PATH", dir + ":" + (path != nullptr ? path : ""));
        tool = tools.Start();
        OpenAddress(platform::SystemProcessControl(), "https://example.invalid/");
    }
    ASSERT_TRUE(tool);
    // The tools run detached, so their files appear some time after the calls return.
    ASSERT_TRUE(testing_support::WaitUntil([&] {
        return std::filesystem::exists(dir + "tool.txt") && std::filesystem::exists(dir + "opener.txt");
    }));
    EXPECT_EQ(ReadBytes(dir + "tool.txt"), "/diagnose\nKXPANEL0001\n");
    EXPECT_EQ(ReadBytes(dir + "opener.txt"), "https://example.invalid/\n");
    // Once both have ended, neither may stay behind as an uncollected child of the panel.
    ASSERT_TRUE(testing_support::WaitUntil([] {
        const std::string states = ChildStates();
        // The wait ends once every remaining child is a zombie or none is left, which gives
        // running children time to end; for example, "Z" ends the wait.
        return states.find_first_not_of('Z') == std::string::npos;
    }));
    // The final check then needs no child at all: a leftover "Z" passes the wait but fails here.
    EXPECT_EQ(ChildStates(), "");
    EXPECT_TRUE(notifier.Notices().empty());
}

}  // namespace
}  // namespace KX_MT_Service
