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
#include <ostream>
#include <sstream>
#include <string>

#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/LogCapture.h"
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
