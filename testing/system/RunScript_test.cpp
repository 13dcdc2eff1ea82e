// The main command's runner on an installed prefix: with a display the panel
// starts the service, without one the service runs alone; the touches are
// printed live; Ctrl-C (to the whole foreground group, as a terminal sends it)
// or the run time ends every process the run started. The run's settings are
// kept from one run to the next, and the user's own are never touched.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/process/ProcessControl.h"
#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/LogCapture.h"
#include "testing/ScopedVariables.h"
#include "testing/WaitUntil.h"
#include "testing/system/InstalledSystem.h"

namespace korvex_system {
namespace {

using namespace std::chrono_literals;
using testing_support::WaitUntil;

constexpr int kTolerance = 200;

// Whether a printed line has a touching contact within the tolerance of the touch.
bool PrintedTouchNear(const std::string& output, const StillTouch& touch) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        int id = 0;
        int x = 0;
        int y = 0;
        if (std::sscanf(line.c_str(), "id %d down x %d y %d", &id, &x, &y) == 3 &&
            std::abs(x - touch.x) <= kTolerance && std::abs(y - touch.y) <= kTolerance) {
            return true;
        }
    }
    return false;
}

struct RunCase {
    const char* name;
    bool withDisplay;
    bool ctrlC;  // else the run time ends it
};

void PrintTo(const RunCase& run, std::ostream* out) {
    *out << run.name;
}

class RunScriptTest : public ::testing::TestWithParam<RunCase> {};

// The runner on `system`'s prefix, in a process group of its own.
testing_support::ChildOptions Runner(const InstalledSystem& system, bool withDisplay, const std::string& errors) {
    testing_support::ChildOptions options;
    options.program = "/bin/bash";
    options.args = {KORVEX_SOURCE_DIR "/scripts/run_programs.sh", system.Prefix(), KORVEX_TUIO_WATCH_PATH};
    options.environment = system.Environment();
    options.environment["DISPLAY"] = withDisplay ? std::getenv("DISPLAY") : "";
    options.stderrPath = system.Folder() + errors;
    options.ownProcessGroup = true;
    return options;
}

// Reads the runner's output until the service ran and `printed` holds for
// it; returns whether it did, with the output so far.
template <typename Printed>
bool AwaitTheTouch(testing_support::ChildProcess& runner, const InstalledSystem& system, std::string& output,
                   Printed printed, bool* panelSeen = nullptr) {
    bool serviceSeen = false;
    return WaitUntil(
        [&] {
            output = runner.ReadOutputUntil("\x01", 100ms);
            serviceSeen = serviceSeen || !system.Running("console").empty();
            if (panelSeen != nullptr) *panelSeen = *panelSeen || !system.Running("panel").empty();
            return printed(output) && serviceSeen;
        },
        60s);
}

TEST_P(RunScriptTest, PrintsTheTouchesAndLeavesNoProcess) {
    const RunCase& run = GetParam();
    if (run.withDisplay && !DisplayAnswers()) GTEST_SKIP() << "no X display answers";
    InstalledSystem system({9000, 20000});
    ASSERT_EQ(system.InstallError(), "");

    testing_support::ChildOptions options = Runner(system, run.withDisplay, "run.err");
    if (!run.ctrlC) options.environment["KORVEX_RUN_SECONDS"] = "15";
    testing_support::ChildProcess runner(options);
    ASSERT_TRUE(runner.Started());

    std::string output;
    bool panelSeen = false;
    const auto stillTouch = [&](const std::string& text) { return PrintedTouchNear(text, system.Touch()); };
    EXPECT_TRUE(AwaitTheTouch(runner, system, output, stillTouch, &panelSeen))
        << output << testing_support::ReadBytes(system.Folder() + "run.err");
    EXPECT_EQ(panelSeen, run.withDisplay);

    if (run.ctrlC) ::kill(-runner.Pid(), SIGINT);
    EXPECT_EQ(runner.WaitExit(90s), 0) << output;
    output = runner.ReadOutputToEnd(5s);
    EXPECT_NE(output.find("run: stopped\n"), std::string::npos) << output;
    EXPECT_EQ(system.ProcessesOfTheRun(), std::vector<int>{});
    EXPECT_EQ(system.SocketsLeft(), std::vector<std::string>{});
    EXPECT_FALSE(system.LockHeld("TouchQVXMutex.lock"));
}

std::size_t CountLines(const std::string& output, const std::string& start) {
    std::size_t count = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) count += line.rfind(start, 0) == 0;
    return count;
}

// The panel's Diagnose starts the diagnostic tool from the program folder,
// detached, with the panel's environment; the tool's inspection ends the
// panel and starts it again. The run follows the new panel and prints its
// service's touches; Ctrl-C ends everything, a tool left open included.
TEST(RunScriptFollowTest, TheRunFollowsThePanelThroughAnInspectionAndCtrlCEndsEverything) {
    if (!DisplayAnswers()) GTEST_SKIP() << "no X display answers";
    if (!CanPressKeys()) GTEST_SKIP() << "no libXtst.so.6 to type into the tool's window";
    // A touch that keeps moving, so that every report prints a new line.
    InstalledSystem system({9000, 20000}, kPlainFrame,
                           "touch " + InstalledSystem::Serial() +
                               " start=0 end=3600000 from=3000,3000 to=29000,29000 diameter_mm=12\n");
    ASSERT_EQ(system.InstallError(), "");

    testing_support::ChildOptions options;
    options.program = "/bin/bash";
    options.args = {KORVEX_SOURCE_DIR "/scripts/run_programs.sh", system.ProgramFolder(), KORVEX_TUIO_WATCH_PATH};
    options.environment = system.Environment();
    options.environment["DISPLAY"] = std::getenv("DISPLAY");
    options.stderrPath = system.Folder() + "run.err";
    options.ownProcessGroup = true;
    testing_support::ChildProcess runner(options);
    ASSERT_TRUE(runner.Started());
    std::string output;
    const auto read = [&] { output += runner.ReadOutputUntil("\x01", 100ms); };
    int firstConsole = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            read();
            const std::vector<int> consoles = system.Running("console");
            firstConsole = consoles.size() == 1 ? consoles[0] : 0;
            return firstConsole != 0 && PrintedTouchNear(output, system.Touch()) &&
                   system.LockHeld("TouchQVXMutex.lock");
        },
        60s))
        << output << testing_support::ReadBytes(system.Folder() + "run.err");
    const std::vector<int> firstPanels = system.Running("panel");
    ASSERT_EQ(firstPanels.size(), 1u);

    testing_support::ScopedVariables variables;
    for (const auto& [name, value] : options.environment) variables.Set(name, value);
    const auto diagnose = [&]() -> int {
        std::string error;
        const std::optional<int> tool = platform::SystemProcessControl().StartDetached(
            system.Program("Scopewell"), {"/diagnose", InstalledSystem::Serial()}, "", error);
        EXPECT_TRUE(tool.has_value()) << error;
        if (!tool) return 0;
        EXPECT_TRUE(WaitUntil([&] { return ShowsWindow(*tool, "Scopewell"); }, 60s));
        return *tool;
    };
    const int tool = diagnose();
    ASSERT_NE(tool, 0);
    // Return on the focused "Inspect Touch Device".
    ASSERT_TRUE(WaitUntil([&] { return PressReturnIn(tool, "Scopewell"); }, 30s));
    int restoredConsole = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            read();
            const std::vector<int> panels = system.Running("panel");
            const std::vector<int> consoles = system.Running("console");
            restoredConsole = consoles.size() == 1 && consoles[0] != firstConsole ? consoles[0] : 0;
            return panels.size() == 1 && panels[0] != firstPanels[0] && restoredConsole != 0 &&
                   ParentOf(restoredConsole) == panels[0] && system.LockHeld("TouchQVXMutex.lock");
        },
        90s))
        << "the inspection ends the panel and starts it again, which starts a service\n" << output;

    // The tool's close; the run goes on and prints the new service's touches.
    testing_support::ChildOptions quit{system.Program("Scopewell"), {"/q"}, options.environment};
    testing_support::ChildProcess closeTool(quit);
    EXPECT_EQ(closeTool.WaitExit(30s), 0);
    const std::size_t printedBefore = CountLines(output, "id ");
    EXPECT_TRUE(WaitUntil(
        [&] {
            read();
            return CountLines(output, "id ") >= printedBefore + 10;
        },
        60s))
        << "no touches after the new panel took over\n" << output;
    EXPECT_EQ(output.find("run: stopped"), std::string::npos) << output;
    EXPECT_NE(output.find("run: panel "), std::string::npos) << "the run says that another panel took over\n" << output;

    // Diagnose again, and Ctrl-C while the tool is open.
    ASSERT_NE(diagnose(), 0);
    ::kill(-runner.Pid(), SIGINT);
    EXPECT_EQ(runner.WaitExit(90s), 0) << output;
    read();
    output += runner.ReadOutputToEnd(5s);
    EXPECT_NE(output.find("run: stopped\n"), std::string::npos) << output;
    EXPECT_EQ(system.ProcessesOfTheRun(), std::vector<int>{});
    EXPECT_EQ(system.SocketsLeft(), std::vector<std::string>{});
    EXPECT_FALSE(system.LockHeld("TouchQVXMutex.lock"));
    EXPECT_FALSE(system.LockHeld("ScopewellMutex.lock"));
}

INSTANTIATE_TEST_SUITE_P(Runs, RunScriptTest,
                         ::testing::Values(RunCase{"PanelCtrlC", true, true}, RunCase{"PanelRunTime", true, false},
                                           RunCase{"ServiceAloneCtrlC", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a user saved in one run (a calibration, an option) is there in the
// next: the runner sets only what the run needs in the run's settings, in
// place, however often it runs; the shipped settings and the user's own
// settings folder are never written.
TEST(RunScriptSettingsTest, TheRunsSettingsAreKeptFromOneRunToTheNext) {
    InstalledSystem system({9000, 20000});
    ASSERT_EQ(system.InstallError(), "");
    const std::string settings = system.Prefix() + "settings/config.xml";
    const std::string shipped = testing_support::ReadBytes(system.Program("config.xml"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        testing_support::ChildProcess runner(Runner(system, false, "run.err"));
        ASSERT_TRUE(runner.Started());
        // A touch printed: the service read the run's settings and runs (the
        // calibration saved below moves it elsewhere).
        std::string output;
        const auto anyTouch = [](const std::string& text) { return text.find(" down x ") != std::string::npos; };
        EXPECT_TRUE(AwaitTheTouch(runner, system, output, anyTouch))
            << output << testing_support::ReadBytes(system.Folder() + "run.err");
        ::kill(-runner.Pid(), SIGINT);
        EXPECT_EQ(runner.WaitExit(90s), 0) << output;
        EXPECT_EQ(system.ProcessesOfTheRun(), std::vector<int>{});

        std::string text = testing_support::ReadBytes(settings);
        for (const char* needed : {"<record_option log=\"true\"", "tuio_support=\"true\"",
                                          "flash_tuio_support=\"true\"", "host=\"127.0.0.1\" port=\"3333\"",
                                          "<server socket_port=\"3002\" input_interval="}) {
            EXPECT_NE(text.find(needed), std::string::npos) << needed << "\n" << text;
        }
        EXPECT_EQ(testing_support::LogCapture::Count(text, "socket_port="), 1) << text;
        if (round == 0) {
            // As a calibration and Settings would save them between the runs.
            const std::string empty = "param0=\"\"";
            ASSERT_NE(text.find(empty), std::string::npos) << text;
            text.replace(text.find(empty), empty.size(), "param0=\"1.25\"");
            const std::string data = "data=\"false\"";
            ASSERT_NE(text.find(data), std::string::npos) << text;
            text.replace(text.find(data), data.size(), "data=\"true\"");
            const std::string logOn = "<record_option log=\"true\"";
            text.replace(text.find(logOn), logOn.size(), "<record_option log=\"false\"");
            testing_support::WriteBytes(settings, text);
        } else {
            EXPECT_NE(text.find("param0=\"1.25\""), std::string::npos) << text;
            EXPECT_NE(text.find("data=\"true\""), std::string::npos) << text;
        }
    }
    EXPECT_EQ(testing_support::ReadBytes(system.Program("config.xml")), shipped);
    EXPECT_FALSE(std::filesystem::exists(system.UserConfig()));
}

}  // namespace
}  // namespace korvex_system
