// The main command's runner on an installed program folder: with a display the
// panel starts the service, without one the service runs alone; the touches
// are printed live; Ctrl-C (to the whole foreground group, as a terminal
// sends it) or the run time ends every process the run started.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>

#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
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

TEST_P(RunScriptTest, PrintsTheTouchesAndLeavesNoProcess) {
    const RunCase& run = GetParam();
    if (run.withDisplay && !DisplayAnswers()) GTEST_SKIP() << "no X display answers";
    InstalledSystem system({9000, 20000});
    ASSERT_EQ(system.InstallError(), "");

    testing_support::ChildOptions options;
    options.program = "/bin/bash";
    options.args = {KORVEX_SOURCE_DIR "/scripts/run_programs.sh", system.ProgramFolder(), KORVEX_TUIO_WATCH_PATH};
    options.environment = system.Environment();
    options.environment["DISPLAY"] = run.withDisplay ? std::getenv("DISPLAY") : "";
    if (!run.ctrlC) options.environment["KORVEX_RUN_SECONDS"] = "15";
    options.stderrPath = system.Folder() + "run.err";
    options.ownProcessGroup = true;
    testing_support::ChildProcess runner(options);
    ASSERT_TRUE(runner.Started());

    std::string output;
    bool serviceSeen = false;
    bool panelSeen = false;
    const bool printed = WaitUntil(
        [&] {
            output = runner.ReadOutputUntil("\x01", 100ms);
            serviceSeen = serviceSeen || !system.Running("console").empty();
            panelSeen = panelSeen || !system.Running("panel").empty();
            return PrintedTouchNear(output, system.Touch()) && serviceSeen;
        },
        60s);
    EXPECT_TRUE(printed) << output << testing_support::ReadBytes(system.Folder() + "run.err");
    EXPECT_TRUE(serviceSeen);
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

}  // namespace
}  // namespace korvex_system
