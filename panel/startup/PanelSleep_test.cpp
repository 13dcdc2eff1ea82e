// The real panel, with its windows, on the real service and a simulated frame,
// told by a stand-in logind on a private bus that the machine sleeps and wakes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "commonlib/device/SqmTrace.h"
#include "panel/testing/ServiceSandbox.h"
#include "platform/display/XDisplayHandle.h"
#include "platform/session/LogindTestSupport.h"
#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

using platform::logind_testing::BusPolicy;
using platform::logind_testing::FakeLogind;
using platform::logind_testing::PrivateBus;
using testing_support::ReadBytes;
using testing_support::WaitUntil;

// The status line the trace shows once the service has the frame open.
const std::string kRunning = "Status:  running ok\n";

class PanelSleepTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipped unless DISPLAY is set and an X display answers; the value is passed on to the
        // panel.
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || !platform::XDisplayAnswers()) GTEST_SKIP() << "no display answers";
        display_ = display;
    }

    // Starts the panel on `bus` and waits until its service has the frame open.
    void StartPanel(const PrivateBus& bus, FakeLogind& logind) {
        // Each start gets a fresh sandbox; the panel receives the built service program as its
        // path and the private bus as its system bus.
        sandbox_ = std::make_unique<panel_testing::ServiceSandbox>();
        trace_ = SqmTracePath("common");
        errors_ = sandbox_->Folder() + "panel.txt";
        testing_support::ChildOptions options;
        options.program = KORVEX_PANEL_PATH;
        options.args = {KORVEX_CONSOLE_PATH};
        options.environment = {{"DISPLAY", display_}, {"DBUS_SYSTEM_BUS_ADDRESS", bus.Address()}};
        options.stderrPath = errors_;
        panel_ = std::make_unique<testing_support::ChildProcess>(options);
        ASSERT_TRUE(panel_->Started());
        // One inhibitor shows that the panel took its sleep lock from the FakeLogind; the running
        // status shows that the service opened the frame.
        ASSERT_TRUE(WaitUntil([&] { return logind.Inhibitors() == 1; }, std::chrono::seconds(30))) << Errors();
        ASSERT_TRUE(WaitUntil([&] { return Trace().find(kRunning) != std::string::npos; }, std::chrono::seconds(60)))
            << Trace() << Errors();
    }

    // logind's sleep, then its wake: the sleep waits for the frame to close, and the frame opens again after.
    void SleepAndWake(FakeLogind& logind) {
        // The trace length before the sleep, so the closing status is looked for only in what
        // follows.
        const std::size_t before = Trace().size();
        // PrepareForSleep with 1 announces the sleep; the inhibitor at index 0 must then be
        // released.
        logind.Emit(platform::logind_testing::kManagerPath, platform::logind_testing::kManager, "PrepareForSleep",
                    "b", 1);
        ASSERT_TRUE(WaitUntil([&] { return !logind.InhibitorHeld(0); }, std::chrono::seconds(30)));
        // Released because the frame closed, not because the hold ran out.
        const std::string closed = Trace();
        // An empty status line marks the frame as closed, and the missing "did not close before
        // sleep" error rules out a release by timeout.
        EXPECT_NE(closed.find("Status: \n", before), std::string::npos) << closed;
        EXPECT_EQ(Errors().find("did not close before sleep"), std::string::npos) << Errors();

        // PrepareForSleep with 0 announces the wake: a second inhibitor is taken, and the running
        // status must appear again after the closing.
        logind.Emit(platform::logind_testing::kManagerPath, platform::logind_testing::kManager, "PrepareForSleep",
                    "b", 0);
        EXPECT_TRUE(WaitUntil([&] { return logind.Inhibitors() == 2; }));
        EXPECT_TRUE(WaitUntil([&] { return Trace().find(kRunning, closed.size()) != std::string::npos; },
                              std::chrono::seconds(60)))
            << Trace();
    }

    // Ends the panel with a quit start; both processes must exit 0, and the service's input pipe
    // entry must be gone.
    void Quit() {
        testing_support::ChildOptions quit;
        quit.program = KORVEX_PANEL_PATH;
        quit.args = {"/q"};
        testing_support::ChildProcess quitting(quit);
        EXPECT_EQ(quitting.WaitExit(std::chrono::seconds(30)), 0);
        EXPECT_EQ(panel_->WaitExit(std::chrono::seconds(30)), 0);
        EXPECT_FALSE(sandbox_->RuntimeEntryExists("KXMultiServerPipeIn"));
    }

    std::string Trace() const { return ReadBytes(trace_); }
    std::string Errors() const { return ReadBytes(errors_); }

    std::string display_;
    std::unique_ptr<panel_testing::ServiceSandbox> sandbox_;
    std::string trace_;
    std::string errors_;
    std::unique_ptr<testing_support::ChildProcess> panel_;
};

TEST_F(PanelSleepTest, SleepWaitsForTheServiceToCloseTheFrameAndWakingOpensItAgain) {
    PrivateBus bus;
    // An empty address means no private bus could be made, so the test is skipped with the reason.
    if (bus.Address().empty()) GTEST_SKIP() << bus.Missing();
    FakeLogind logind(bus.Address());
    ASSERT_TRUE(logind.Ready());
    ASSERT_NO_FATAL_FAILURE(StartPanel(bus, logind));
    ASSERT_NO_FATAL_FAILURE(SleepAndWake(logind));
    Quit();
}

// On a bus with the system's policy anyone may send the panel a signal by its
// unique name; only logind's own count.
TEST_F(PanelSleepTest, SleepAndSessionSignalsOfAnotherUserLeaveTheFrameOpenAndTheServiceRunning) {
    PrivateBus bus(BusPolicy::StockSystem);
    if (bus.Address().empty()) GTEST_SKIP() << bus.Missing();
    FakeLogind logind(bus.Address());
    // Under the stock system policy, owning logind's name may be refused, and then the test is
    // skipped.
    if (!logind.Ready()) GTEST_SKIP() << "logind's name cannot be owned on this bus: the system's policy lets root alone";
    ASSERT_NO_FATAL_FAILURE(StartPanel(bus, logind));
    const std::size_t opened = Trace().find(kRunning);

    // Connections of another uid send the panel a sleep signal and a session-inactive change by
    // its unique name, and the panel must log each one as ignored.
    const uid_t user = platform::logind_testing::IntruderUser(BusPolicy::StockSystem);
    SCOPED_TRACE("another connection of uid " + std::to_string(user));
    // One connection each, so that each is said: a sender is said once.
    const auto sleep = platform::logind_testing::Intrude(bus.Address(), user, panel_->Pid(), logind.Name(),
                                                         {platform::logind_testing::PrepareForSleep(true)});
    const auto away = platform::logind_testing::Intrude(bus.Address(), user, panel_->Pid(), logind.Name(),
                                                        {platform::logind_testing::SessionActive(false)});
    // Each intruder found the panel's connection through its pid and sent exactly one message.
    ASSERT_EQ(sleep.sent, 1u) << "the panel's connection, found by its process";
    ASSERT_EQ(away.sent, 1u);
    const std::string sleepIgnored = "[ERROR]:ignored PrepareForSleep from \"" + sleep.name +
                                     "\": the sender does not speak for logind\n";
    const std::string awayIgnored = "[ERROR]:ignored PropertiesChanged from \"" + away.name + "\"";
    EXPECT_TRUE(WaitUntil([&] {
        const std::string errors = Errors();
        return errors.find(sleepIgnored) != std::string::npos && errors.find(awayIgnored) != std::string::npos;
    })) << Errors();
    // After the first running status, the frame must not close, the service must not quit and the
    // first inhibitor stays held.
    const std::string after = Trace().substr(opened);
    EXPECT_EQ(after.find("Status: \n"), std::string::npos) << "the frame stays open\n" << after;
    EXPECT_EQ(after.find("Platform ready quit.\n"), std::string::npos) << "the service runs on\n" << after;
    EXPECT_TRUE(logind.InhibitorHeld(0)) << "the sleep lock is not given up";

    // A sleep and wake sent by logind itself still work afterwards.
    ASSERT_NO_FATAL_FAILURE(SleepAndWake(logind));
    Quit();
}

}  // namespace
}  // namespace KX_MT_Service
