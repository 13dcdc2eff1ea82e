// The core on its loop thread drives the built service program on the
// simulated frame, as the panel does, with the clock moved by the test.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <memory>
#include <thread>

#include "commonlib/device/OpenHidSystem.h"
#include "commonlib/loop/HeadlessEventLoop.h"
#include "panel/core/FakePresenterHooks.h"
#include "panel/core/MainControls.h"
#include "panel/core/MemoryMainView.h"
#include "panel/core/PanelCore.h"
#include "panel/service/CConsole.h"
#include "panel/startup/AutostartEntry.h"
#include "panel/testing/RunOnLoop.h"
#include "panel/testing/ServiceSandbox.h"
#include "platform/clock/FakeClock.h"
#include "platform/input/ChildProcessControl.h"
#include "platform/notifier/RecordingNotifier.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

using testing_support::WaitUntil;

// Builds the whole panel: a fake clock, a headless loop driven by that clock, the real HID system,
// a console that runs the service as a child process, and the core wired to an in-memory view and
// hooks. The loop runs on runner_, and test code reaches the core only through OnLoop or
// loop_.Post.
class PanelIntegrationTest : public ::testing::Test {
protected:
    PanelIntegrationTest()
        : hid_(OpenHidSystem(clock_)),
          autostart_(sandbox_.Folder(), "/opt/korvex/panel"),
          console_({children_, clock_,
                    [this](ServiceLink::LaunchId launch, std::vector<std::uint8_t> reply) {
                        // Replies reach the core only through loop_.Post, which keeps every call
                        // into core_ on the loop thread.
                        loop_.Post([this, launch, reply = std::move(reply)] { core_->HandleReply(launch, reply); });
                    },
                    [this](const std::string& line) {
                        // errors_ is shared with the test thread, which reads it under the same
                        // lock after the restart.
                        std::lock_guard<std::mutex> guard(lock_);
                        errors_.push_back(line);
                    },
                    [] { return false; },
                    [this](ServiceLink::LaunchId launch) {
                        // The service's answer is handed over on the loop too, like the replies.
                        loop_.Post([this, launch] { core_->OnServiceAnswered(launch); });
                    }}) {
        // core_ is made after console_ and the other links it takes by reference, and before the
        // loop thread starts, since the posted callbacks dereference core_.
        core_ = std::make_unique<PanelCore>(
            PanelCore::Links{loop_, clock_, view_, hooks_, console_, *hid_, platform::SystemProcessControl(),
                             notifier_, autostart_, bus_, [](const std::string&) {},
                             [this](const std::string& line) {
                                 std::lock_guard<std::mutex> guard(lock_);
                                 errors_.push_back(line);
                             }},
            KORVEX_CONSOLE_PATH, "Korvex Gestara");
        // The loop runs until the core's Exit ends it; the destructor joins this thread.
        runner_ = std::thread([this] { loop_.Run(); });
    }
    // Exits the core if the test did not, then moves the fake clock until the loop quits, since
    // the core's quit waits on that clock. core_ is reset only after the join, so no posted work
    // can still touch it.
    ~PanelIntegrationTest() override {
        if (!loop_.HasQuit()) loop_.Post([this] { core_->Exit(); });
        MoveClockUntil([this] { return loop_.HasQuit(); });
        runner_.join();
        core_.reset();
    }

    // Runs `work` on the loop and waits for its answer.
    template <typename Work>
    auto OnLoop(Work work) {
        return panel_testing::RunOnLoop(loop_, work);
    }
    // Moves the clock on while the loop sleeps on it, at about the pace of
    // real time, until `done`.
    template <typename Predicate>
    bool MoveClockUntil(Predicate done) {
        return WaitUntil([&] {
            // The clock moves only while some thread sleeps on it, so time passes only while the
            // loop waits; the 20 ms real pause keeps the fake clock near real time for the child
            // process.
            if (clock_.Sleepers() > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                clock_.AdvanceMs(20);
            }
            return done();
        });
    }
    bool Connected() {
        return OnLoop([this] { return core_->DeviceOpen() && view_.Title() == "Korvex Gestara (Device Connected)"; });
    }

    // Members are built in declaration order: clock_ before the loop and HID system that take it,
    // lock_ and errors_ before the console whose callbacks use them, and runner_ last.
    panel_testing::ServiceSandbox sandbox_;
    platform::FakeClock clock_;
    HeadlessEventLoop loop_{clock_};
    std::unique_ptr<platform::HidSystem> hid_;
    platform::PosixChildProcessControl children_{platform::SystemProcessControl()};
    MemoryMainView view_;
    FakePresenterHooks hooks_;
    platform::RecordingNotifier notifier_;
    AutostartEntry autostart_;
    MessageDispatcher bus_;
    std::mutex lock_;
    std::vector<std::string> errors_;
    CConsole console_;
    std::unique_ptr<PanelCore> core_;
    std::thread runner_;
};

TEST_F(PanelIntegrationTest, TheServiceRunsOpensTheFrameSurvivesAKillAndQuitsOnExit) {
    // Start runs on the loop; the service launch and the settings read then go on without the
    // test.
    OnLoop([this] { core_->Start(); });
    // Settings and the version text come from the service's replies, so the test polls until both
    // are there.
    ASSERT_TRUE(WaitUntil([&] {
        return OnLoop([this] { return core_->HaveSettings() && !view_.Text(MainControl::kVersionText).empty(); });
    }));
    EXPECT_EQ(OnLoop([this] { return view_.Text(MainControl::kVersionText); }), "Version 4.1308 (build 19172)");
    EXPECT_EQ(OnLoop([this] { return core_->Settings().size; }), 96);
    EXPECT_TRUE(OnLoop([this] { return view_.IsChecked(MainControl::kMouseKeyboardSimulation); }));

    ASSERT_TRUE(WaitUntil([&] { return Connected(); }));
    ASSERT_TRUE(WaitUntil([&] {
        return OnLoop([this] { return view_.Text(MainControl::kFirmwareVersion) != ""; });
    }));
    EXPECT_EQ(OnLoop([this] { return view_.Text(MainControl::kFirmwareVersion); }), "2.50.0000");
    EXPECT_EQ(OnLoop([this] { return view_.Text(MainControl::kTouchPoints); }), "50 ");
    EXPECT_EQ(OnLoop([this] { return view_.Text(MainControl::kDeviceCombo); }), "KXPANEL0001");

    // Kills the service outright; the console must see the process gone before the watchdog period
    // is passed.
    const int first = console_.ProcessId();
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] { return !console_.IsProcessStillRunning(); }));
    // Jumps the clock by the whole watchdog period at once, then wakes the loop so it checks its
    // timers against the new time.
    clock_.AdvanceMs(PanelCore::kWatchdogMs);
    loop_.Wake();
    // The restart must yield a new, non-zero process id.
    ASSERT_TRUE(MoveClockUntil([&] { return console_.ProcessId() != first && console_.ProcessId() != 0; }));
    EXPECT_TRUE(console_.IsProcessStillRunning());
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }));
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The restart also reports itself through the error callback.
        EXPECT_NE(std::find(errors_.begin(), errors_.end(), "GestaraHelper.exe quit, restart it here.\n"),
                  errors_.end());
    }

    const int second = console_.ProcessId();
    // Measures fake time from the exit request to the loop's quit.
    const std::uint64_t exitStart = clock_.NowMs();
    loop_.Post([this] { core_->Exit(); });
    ASSERT_TRUE(MoveClockUntil([&] { return loop_.HasQuit(); }));
    // Staying under kQuitWaitMs shows the service ended on the quit command, not on the core's
    // full wait.
    EXPECT_LT(clock_.NowMs() - exitStart, PanelCore::kQuitWaitMs) << "the service ended on \"quit\" by itself";
    // Allows up to 5 seconds of real time for the child to disappear.
    EXPECT_TRUE(WaitUntil([&] { return !panel_testing::ServiceSandbox::ProcessAlive(second); },
                          std::chrono::seconds(5)));
    EXPECT_FALSE(console_.HasProcess());
    // The service's channel entries in the runtime folder are gone as well.
    EXPECT_FALSE(sandbox_.RuntimeEntryExists(kReplyChannel));
    EXPECT_FALSE(sandbox_.RuntimeEntryExists(kCommandChannel));
}

}  // namespace
}  // namespace KX_MT_Service
