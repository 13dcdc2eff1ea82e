// The real panel, with its windows, on the real service and a simulated frame,
// told by a stand-in logind on a private bus that the machine sleeps and wakes.
#include <gtest/gtest.h>

#include <cstdlib>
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

using testing_support::WaitUntil;

using testing_support::ReadBytes;

TEST(PanelSleepTest, SleepWaitsForTheServiceToCloseTheFrameAndWakingOpensItAgain) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || !platform::XDisplayAnswers()) GTEST_SKIP() << "no display answers";
    const std::string displayName = display;
    platform::logind_testing::PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << bus.Missing();
    platform::logind_testing::FakeLogind logind(bus.Address());
    ASSERT_TRUE(logind.Ready());
    panel_testing::ServiceSandbox sandbox;
    const std::string trace = SqmTracePath("common");
    const std::string errors = sandbox.Folder() + "panel.txt";

    testing_support::ChildOptions options;
    options.program = KORVEX_PANEL_PATH;
    options.args = {KORVEX_CONSOLE_PATH};
    options.environment = {{"DISPLAY", displayName}, {"DBUS_SYSTEM_BUS_ADDRESS", bus.Address()}};
    options.stderrPath = errors;
    testing_support::ChildProcess panel(options);
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(WaitUntil([&] { return logind.Inhibitors() == 1; }, std::chrono::seconds(30))) << ReadBytes(errors);
    const std::string running = "Status:  running ok\n";
    ASSERT_TRUE(WaitUntil([&] { return ReadBytes(trace).find(running) != std::string::npos; }, std::chrono::seconds(60)))
        << ReadBytes(trace) << ReadBytes(errors);

    logind.Emit(platform::logind_testing::kManagerPath, platform::logind_testing::kManager, "PrepareForSleep", "b", 1);
    ASSERT_TRUE(WaitUntil([&] { return !logind.InhibitorHeld(0); }, std::chrono::seconds(30)));
    // Released because the frame closed, not because the hold ran out.
    const std::string closed = ReadBytes(trace);
    EXPECT_NE(closed.find("Status: \n", closed.find(running)), std::string::npos) << closed;
    EXPECT_EQ(ReadBytes(errors).find("did not close before sleep"), std::string::npos) << ReadBytes(errors);

    logind.Emit(platform::logind_testing::kManagerPath, platform::logind_testing::kManager, "PrepareForSleep", "b", 0);
    EXPECT_TRUE(WaitUntil([&] { return logind.Inhibitors() == 2; }));
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string now = ReadBytes(trace);
            return now.find(running, closed.size()) != std::string::npos;
        },
        std::chrono::seconds(60)))
        << ReadBytes(trace);

    testing_support::ChildOptions quit;
    quit.program = KORVEX_PANEL_PATH;
    quit.args = {"/q"};
    testing_support::ChildProcess quitting(quit);
    EXPECT_EQ(quitting.WaitExit(std::chrono::seconds(30)), 0);
    EXPECT_EQ(panel.WaitExit(std::chrono::seconds(30)), 0);
    EXPECT_FALSE(sandbox.RuntimeEntryExists("KXMultiServerPipeIn"));
}

}  // namespace
}  // namespace KX_MT_Service
