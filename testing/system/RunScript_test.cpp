// The main command's runner on an installed prefix: with a display the panel
// starts the service, without one the service runs alone; the touches are
// printed live; Ctrl-C (to the whole foreground group, as a terminal sends it)
// or the run time ends every process the run started. The run's settings are
// kept from one run to the next, and the user's own are never touched. A port
// another program holds is left to it; a scenario that cannot be read ends
// the run at once, and one that does not parse with the complaint about its line;
// so do a settings folder that cannot be written and an argument the panel
// would not heed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/text/OutsideText.h"
#include "platform/files/UniqueFd.h"
#include "platform/process/ProcessControl.h"
#include "service/net/NetTestSupport.h"
#include "testing/AsOtherUser.h"
#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/LogCapture.h"
#include "testing/ScopedVariables.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/system/InstalledSystem.h"

namespace korvex_system {
namespace {

using namespace std::chrono_literals;
using testing_support::WaitUntil;

constexpr int kTolerance = 200;

// Whether a printed line has a touching contact within the tolerance of the touch.
bool PrintedTouchNear(const std::string& output, const StillTouch& touch) {
    return PrintedNear(output, touch.x, touch.y, kTolerance);
}

// The ports the run names on its line "run: TUIO on udp 127.0.0.1:<port>, Flash
// XML on tcp port <port>, gesture server on tcp port <port>, ...", each with
// whether the run says its default was taken.
struct RunPorts {
    int tuio = 0;
    int flash = 0;
    int gesture = 0;
    bool tuioTaken = false;
    bool flashTaken = false;
    bool gestureTaken = false;
};

std::optional<RunPorts> NamedPorts(const std::string& output) {
    static const std::regex line(
        R"(\nrun: TUIO on udp 127\.0\.0\.1:(\d+)( \(3333 is taken\))?, )"
        R"(Flash XML on tcp port (\d+)( \(3000 is taken\))?, )"
        R"(gesture server on tcp port (\d+)( \(3002 is taken\))?, log in )");
    std::smatch match;
    const std::string text = "\n" + output;
    if (!std::regex_search(text, match, line)) return std::nullopt;
    return RunPorts{std::stoi(match[1]), std::stoi(match[3]), std::stoi(match[5]),
                    match[2].matched,    match[4].matched,    match[6].matched};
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
    return system.RunnerOptions(system.Prefix(), withDisplay ? std::getenv("DISPLAY") : "", errors);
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

// Reads the runner's output until the service ran and printed the still
// touch, then ends the run with Ctrl-C; all it printed.
std::string StillTouchThenCtrlC(testing_support::ChildProcess& runner, const InstalledSystem& system) {
    std::string output;
    const auto stillTouch = [&](const std::string& text) { return PrintedTouchNear(text, system.Touch()); };
    EXPECT_TRUE(AwaitTheTouch(runner, system, output, stillTouch))
        << output << testing_support::ReadBytes(system.Folder() + "run.err");
    ::kill(-runner.Pid(), SIGINT);
    EXPECT_EQ(runner.WaitExit(90s), 0) << output;
    return runner.ReadOutputToEnd(5s);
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

    const testing_support::ChildOptions options = system.RunnerOptions(system.ProgramFolder(), std::getenv("DISPLAY"));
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
    output = runner.ReadOutputToEnd(5s);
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
// settings folder are never written. The log goes with the touch records, as
// "Log Touch Data" sets them, so that the box shows what the run turned on.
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

        // The ports are the defaults unless a parallel run holds them: the
        // ones the run names.
        const std::optional<RunPorts> ports = NamedPorts(output);
        ASSERT_TRUE(ports.has_value()) << output;
        std::string text = testing_support::ReadBytes(settings);
        const std::string needed[] = {
            "<record_option log=\"true\" data=\"true\"",
            "tuio_support=\"true\"",
            "flash_tuio_support=\"true\"",
            "type=\"udp\" host=\"127.0.0.1\" port=\"" + std::to_string(ports->tuio) + "\"",
            "type=\"tcp\" host=\"127.0.0.1\" port=\"" + std::to_string(ports->flash) + "\"",
            "<server socket_port=\"" + std::to_string(ports->gesture) + "\" input_interval="};
        for (const std::string& value : needed) EXPECT_NE(text.find(value), std::string::npos) << value << "\n" << text;
        EXPECT_EQ(testing_support::LogCapture::Count(text, "socket_port="), 1) << text;
        if (round == 0) {
            // As a calibration and Settings would save them between the runs: the calibration a real one,
            // which the programs use (one that folds the screen they would refuse).
            const std::pair<std::string, std::string> saved[] = {
                {"param0=\"\"", "param0=\"1\""},
                {"param5=\"\"", "param5=\"1\""},
                {"param10=\"\"", "param10=\"1\""},
                {"param12=\"\"", "param12=\"100\""},
                {"param15=\"\"", "param15=\"1\""},
                {"enable_mouse_key_simulation=\"true\"", "enable_mouse_key_simulation=\"false\""},
                {"<record_option log=\"true\" data=\"true\"", "<record_option log=\"false\" data=\"false\""}};
            for (const auto& [before, after] : saved) {
                ASSERT_NE(text.find(before), std::string::npos) << before << "\n" << text;
                text.replace(text.find(before), before.size(), after);
            }
            testing_support::WriteBytes(settings, text);
        } else {
            EXPECT_NE(text.find("param12=\"100\""), std::string::npos) << text;
            EXPECT_NE(text.find("enable_mouse_key_simulation=\"false\""), std::string::npos) << text;
        }
    }
    EXPECT_EQ(testing_support::ReadBytes(system.Program("config.xml")), shipped);
    EXPECT_FALSE(std::filesystem::exists(system.UserConfig()));
}

// A settings folder that takes no new file (a read-only mount, a folder
// without write permission) ends the run before anything starts, with one
// line that names the folder and what to do; the settings stay as they were.
// Root passes every permission: for root the folder is a read-only bind
// mount, in a mount namespace of the run's own.
TEST(RunScriptSettingsTest, ASettingsFolderThatCannotBeWrittenEndsTheRunInOneLine) {
    const bool root = ::geteuid() == 0;
    if (root) {
        testing_support::ChildOptions namespaced;
        namespaced.program = "/usr/bin/unshare";
        namespaced.args = {"--mount", "--propagation", "private", "/bin/true"};
        testing_support::ChildProcess probe(namespaced);
        if (probe.WaitExit(30s) != 0) GTEST_SKIP() << "root without a mount namespace of its own";
    }
    InstalledSystem system({9000, 20000});
    ASSERT_EQ(system.InstallError(), "");
    const std::string folder = system.Prefix() + "settings";
    const std::string settings = folder + "/config.xml";
    const struct {
        const char* name;
        bool kept;  // settings of an earlier run are there
    } cases[] = {{"kept settings", true}, {"a first run", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        if (c.kept) std::filesystem::copy_file(system.Program("config.xml"), settings);
        const std::string before = testing_support::ReadBytes(settings);

        testing_support::ChildOptions options = Runner(system, false, "run.err");
        if (root) {
            options.args.insert(options.args.begin(),
                                {"--mount", "--propagation", "private", "/bin/sh", "-c",
                                 "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"",
                                 folder, options.program});
            options.program = "/usr/bin/unshare";
        } else {
            std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        }
        testing_support::ChildProcess runner(options);
        ASSERT_TRUE(runner.Started());
        EXPECT_EQ(runner.WaitExit(60s), 1);
        EXPECT_EQ(runner.ReadOutputToEnd(5s), "");
        EXPECT_EQ(testing_support::ReadBytes(system.Folder() + "run.err"),
                  "run: the settings folder " + folder +
                      " cannot be written: make it writable, or name a settings file in a writable folder with "
                      "KORVEX_USER_CONFIG\n");
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        EXPECT_EQ(testing_support::ReadBytes(settings), before);
        EXPECT_EQ(testing_support::FolderNames(folder), c.kept ? std::vector<std::string>{"config.xml"}
                                                               : std::vector<std::string>{});
        EXPECT_EQ(system.ProcessesOfTheRun(), std::vector<int>{});
    }
}

// Run settings cut off mid-file (a full disk, a hand edit) do not end the
// touches: the service goes on with the shipped config.xml, and its line
// about the file is on the run's terminal, once. The run writes nothing into
// them and says so, and what to do, in a line of its own.
TEST(RunScriptSettingsTest, RunSettingsCutOffMidFileAreSaidOnTheTerminalAndTheTouchesStillPrint) {
    InstalledSystem system({9000, 20000});
    ASSERT_EQ(system.InstallError(), "");
    const std::string settings = system.Prefix() + "settings/config.xml";
    const std::string shipped = testing_support::ReadBytes(system.Program("config.xml"));
    std::filesystem::create_directories(system.Prefix() + "settings");
    const std::string cut = shipped.substr(0, shipped.size() / 2);
    testing_support::WriteBytes(settings, cut);

    testing_support::ChildProcess runner(Runner(system, false, "run.err"));
    ASSERT_TRUE(runner.Started());
    const std::string output = StillTouchThenCtrlC(runner, system);
    EXPECT_EQ(CountLines(output, "console: " + settings + " does not parse (XML_ERROR_"), 1u) << output;
    const std::string opening = "run: the settings file " + settings + " does not parse (XML_ERROR_";
    const std::string closing = " in its place and the run leaves it as it is, without its own values (touch records, "
                                "TUIO, Flash XML, its ports); mend it, or delete it to start again from the shipped "
                                "defaults";
    const std::size_t line = output.find(opening);
    ASSERT_NE(line, std::string::npos) << output;
    const std::string said = output.substr(line, output.find('\n', line) - line);
    EXPECT_TRUE(said.ends_with("): the programs use the shipped " + system.Program("config.xml") + closing)) << said;
    EXPECT_EQ(CountLines(output, "run: the settings file "), 1u) << output;
    EXPECT_EQ(testing_support::ReadBytes(settings), cut) << "the run wrote into settings that do not parse";
    EXPECT_EQ(system.ProcessesOfTheRun(), std::vector<int>{});
}

// The run's runtime folder and settings named relative, with "..", "." and
// "//", from the folder the run starts in: the run and its programs take them
// in one form, by their text, and no folder is made on the way to step out of.
TEST(RunScriptSettingsTest, PathsWithDotDotsAreTakenInOneFormAndMakeNoFolderOnTheWay) {
    InstalledSystem system({9000, 20000});
    ASSERT_EQ(system.InstallError(), "");
    std::filesystem::create_directory(system.Folder() + "from");
    testing_support::ChildOptions options = Runner(system, false, "run.err");
    options.environment["KORVEX_RUNTIME_DIR"] = "../work/./rt2/../../run";
    options.environment["KORVEX_USER_CONFIG"] = "..//work/s2/../../prefix/./settings/config.xml";
    options.args.insert(options.args.begin(), {"-c", "cd \"$0\" && exec bash \"$@\"", system.Folder() + "from"});
    options.program = "/bin/sh";
    testing_support::ChildProcess runner(options);
    ASSERT_TRUE(runner.Started());
    // The run's programs are found by the runtime folder in its one form.
    const std::string output = StillTouchThenCtrlC(runner, system);
    EXPECT_NE(output.find("\nrun: settings in " + system.Prefix() + "settings/config.xml\n"), std::string::npos)
        << output;
    EXPECT_TRUE(std::filesystem::is_regular_file(system.Prefix() + "settings/config.xml"));
    EXPECT_FALSE(std::filesystem::exists(system.Folder() + "work")) << "a folder made on the way";
    EXPECT_EQ(system.ProcessesOfTheRun(), std::vector<int>{});
}

struct SettingsProblem {
    const char* name;
    // Puts the problem at the settings' path `settings` of the folder `folder`.
    void (*make)(const std::string& settings, const std::string& folder);
    const char* said;  // after "run: the settings file <path> "; %s is the path, %f its folder
    bool unreadable;   // a file root reads whatever its mode
};

// Settings the run can neither read nor write in place end it before anything
// starts: one line that names the file and what to do, exit code 1, no
// program, and whatever stood at the settings' path left as it was.
class RunSettingsProblemTest : public ::testing::TestWithParam<SettingsProblem> {};

void PrintTo(const SettingsProblem& problem, std::ostream* out) { *out << problem.name; }

TEST_P(RunSettingsProblemTest, EndsTheRunInOneLineAndLeavesThemAsTheyAre) {
    const SettingsProblem& problem = GetParam();
    InstalledSystem system({9000, 20000});
    ASSERT_EQ(system.InstallError(), "");
    const std::string folder = system.Prefix() + "settings";
    const std::string settings = folder + "/config.xml";
    std::filesystem::create_directories(folder);
    problem.make(settings, folder);
    const auto before = testing_support::FolderTree(folder);
    const unsigned mode = testing_support::PermissionBits(settings);

    testing_support::ChildOptions options = Runner(system, false, "run.err");
    if (problem.unreadable) {
        // Root reads a file of any mode: the run goes without that right.
        const auto command = testing_support::WithoutPermissionOverride({options.program, options.args});
        if (!command) GTEST_SKIP() << "root reads a file of mode 000, and there is no setpriv to run without that";
        options.program = command->program;
        options.args = command->args;
    }
    testing_support::ChildProcess runner(options);
    ASSERT_TRUE(runner.Started());
    EXPECT_EQ(runner.WaitExit(60s), 1);
    EXPECT_EQ(runner.ReadOutputToEnd(5s), "");
    std::string said = problem.said;
    for (const auto& [mark, path] : {std::pair<std::string, std::string>{"%s", settings}, {"%f", folder}}) {
        for (std::size_t at = said.find(mark); at != std::string::npos; at = said.find(mark)) said.replace(at, 2, path);
    }
    EXPECT_EQ(testing_support::ReadBytes(system.Folder() + "run.err"), "run: the settings file " + settings + " " + said + "\n");
    EXPECT_EQ(testing_support::PermissionBits(settings), mode);
    ::chmod(settings.c_str(), 0600);
    EXPECT_EQ(testing_support::FolderTree(folder), before);
    EXPECT_EQ(system.ProcessesOfTheRun(), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RunSettingsProblemTest,
    ::testing::Values(
        SettingsProblem{"ModeZero",
                        [](const std::string& settings, const std::string&) {
                            testing_support::WriteBytes(settings, "<multitouch/>\n");
                            ::chmod(settings.c_str(), 0);
                        },
                        "cannot be read: make it readable (chmod u+rw %s), or delete it to start again from the "
                        "shipped defaults",
                        true},
        SettingsProblem{"Folder",
                        [](const std::string& settings, const std::string&) {
                            std::filesystem::create_directory(settings);
                            testing_support::WriteBytes(settings + "/notes", "kept\n");
                        },
                        "is a folder: move it away to start again from the shipped defaults, or name a settings "
                        "file with KORVEX_USER_CONFIG",
                        false},
        SettingsProblem{"LinkToNowhere",
                        [](const std::string& settings, const std::string& folder) {
                            std::filesystem::create_symlink(folder + "/gone.xml", settings);
                        },
                        "is a link to %f/gone.xml, which leads nowhere: point it at a settings file, or delete the link to "
                        "start again from the shipped defaults",
                        false},
        SettingsProblem{"Pipe",
                        [](const std::string& settings, const std::string&) { ::mkfifo(settings.c_str(), 0600); },
                        "is not a regular file: move it away to start again from the shipped defaults, or name a "
                        "settings file with KORVEX_USER_CONFIG",
                        false}),
    [](const auto& info) { return std::string(info.param.name); });


// A socket bound to `port` of `host` (listening, for TCP), as a program that
// holds the port has it; invalid when the port cannot be had. A TCP port that
// only connections waiting out their close use is had, as the servers have it.
platform::UniqueFd BoundSocket(int type, int port, in_addr_t host = INADDR_ANY) {
    platform::UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(host);
    const int on = 1;
    if (!fd.Valid() || (type == SOCK_STREAM && ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
        ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && ::listen(fd.Get(), 1) != 0)) {
        return {};
    }
    return fd;
}

// The sockets of this machine on local port `port` of `protocol` ("tcp" or
// "udp"), by inode, as the run sees them: TCP connections waiting out their
// close do not count.
std::set<unsigned long> PortHolders(const std::string& protocol, int port) {
    std::set<unsigned long> holders;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    for (const std::string& table : {"/proc/net/" + protocol, "/proc/net/" + protocol + "6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const bool closing = protocol == "tcp" && state == "06";
            if (local.ends_with(suffix) && !closing && inode != 0) holders.insert(inode);
        }
    }
    return holders;
}

// A default port held while the run looks at it: by the test, or by another
// program that had it first, which the run must take as taken too.
struct HeldPort {
    const char* protocol;
    int port;
    platform::UniqueFd own;
    std::set<unsigned long> others;

    bool Held() const { return own.Valid() || !others.empty(); }
    // Whether the port was held from the start until now: a socket keeps its
    // port until it is closed.
    bool HeldThroughout() const {
        if (own.Valid()) return true;
        const std::set<unsigned long> now = PortHolders(protocol, port);
        return std::any_of(others.begin(), others.end(), [&](unsigned long inode) { return now.count(inode) != 0; });
    }
};

// Whether a TUIO cursor message arrives on UDP `port` of the loopback within
// the time.
bool TuioArrives(int port, std::chrono::milliseconds limit) {
    const platform::UniqueFd fd = BoundSocket(SOCK_DGRAM, port, INADDR_LOOPBACK);
    if (!fd.Valid()) return false;
    return WaitUntil(
        [&] {
            pollfd ready{fd.Get(), POLLIN, 0};
            if (::poll(&ready, 1, 100) != 1) return false;
            char datagram[4096];
            const ssize_t size = ::recv(fd.Get(), datagram, sizeof datagram, 0);
            return size > 0 &&
                   std::string(datagram, static_cast<std::size_t>(size)).find("/tuio/2Dcur") != std::string::npos;
        },
        limit);
}

// With TUIO's, Flash XML's and the gesture server's default ports held by
// another program, the run gives each server a free port, says which, and the
// touches flow: to the digitizer, to the TUIO port and through both servers.
TEST(RunScriptPortTest, TakenPortsAreLeftToTheirHolderAndTheRunNamesTheOnesItTook) {
    InstalledSystem system({9000, 20000});
    ASSERT_EQ(system.InstallError(), "");
    // The test holds each default port it can have; one another program has
    // already is taken as well.
    HeldPort held[] = {{"udp", 3333, {}, {}}, {"tcp", 3000, {}, {}}, {"tcp", 3002, {}, {}}};
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (HeldPort& port : held) {
                if (port.Held()) continue;
                port.own = BoundSocket(port.port == 3333 ? SOCK_DGRAM : SOCK_STREAM, port.port);
                if (!port.own.Valid()) port.others = PortHolders(port.protocol, port.port);
            }
            return std::all_of(std::begin(held), std::end(held), [](const HeldPort& port) { return port.Held(); });
        },
        30s));

    testing_support::ChildProcess runner(Runner(system, false, "run.err"));
    ASSERT_TRUE(runner.Started());
    std::string output;
    ASSERT_TRUE(WaitUntil(
        [&] {
            output = runner.ReadOutputUntil("\x01", 100ms);
            return NamedPorts(output).has_value();
        },
        30s))
        << output << testing_support::ReadBytes(system.Folder() + "run.err");
    const RunPorts ports = *NamedPorts(output);
    const struct {
        const HeldPort& held;
        int chosen;
        bool taken;
    } named[] = {{held[0], ports.tuio, ports.tuioTaken},
                 {held[1], ports.flash, ports.flashTaken},
                 {held[2], ports.gesture, ports.gestureTaken}};
    for (const auto& port : named) {
        // A program that let its port go before the run looked leaves it free.
        if (!port.held.HeldThroughout()) continue;
        EXPECT_TRUE(port.taken) << port.held.port << "\n" << output;
        EXPECT_NE(port.chosen, port.held.port) << output;
    }
    EXPECT_NE(ports.flash, ports.gesture);

    const auto stillTouch = [&](const std::string& text) { return PrintedTouchNear(text, system.Touch()); };
    EXPECT_TRUE(AwaitTheTouch(runner, system, output, stillTouch)) << output;
    const auto listens = [](int port) { return KX_MT_Service::net_test::LoopbackPeer().Connect(port); };
    EXPECT_TRUE(WaitUntil([&] { return listens(ports.flash) && listens(ports.gesture); }, 30s)) << output;
    EXPECT_TRUE(TuioArrives(ports.tuio, 30s)) << output;

    ::kill(-runner.Pid(), SIGINT);
    EXPECT_EQ(runner.WaitExit(90s), 0) << output;
    EXPECT_EQ(system.ProcessesOfTheRun(), std::vector<int>{});
    const std::string errors = testing_support::ReadBytes(system.Prefix() + "console.err");
    EXPECT_EQ(errors.find("Port Occupied"), std::string::npos) << errors;
}

struct UnreadableScenario {
    const char* name;
    const char* scenario;  // relative to the test's folder
    bool relative;         // named from the folder the run starts in
    const char* why;
};

// A scenario that cannot be read ends the run before anything starts: one
// line, exit code 1, no program, no settings.
TEST(RunScriptScenarioTest, AScenarioThatCannotBeReadEndsTheRunAtOnce) {
    InstalledSystem system({9000, 20000});
    ASSERT_EQ(system.InstallError(), "");
    const UnreadableScenario cases[] = {
        {"missing file", "missing.scenario", false, "no such file"},
        {"folder", "prefix", false, "it is a folder"},
        {"missing file named from the working folder", "missing.scenario", true, "no such file"},
        // Shown as the programs show names: the name can neither clear the
        // terminal nor start a line of its own.
        {"a name with control bytes", "missing\x1b[2J\xff\xe2\x80\xae\n.scenario", false, "no such file"},
    };
    for (const UnreadableScenario& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = system.Folder() + c.scenario;
        testing_support::ChildOptions options = Runner(system, false, "run.err");
        options.environment["KORVEX_SIM_FRAMES"] = c.relative ? c.scenario : path;
        if (c.relative) {
            options.program = "/bin/sh";
            options.args = {"-c", "cd \"$0\" && exec bash \"$@\"", system.Folder(),
                            KORVEX_SOURCE_DIR "/scripts/run_programs.sh", system.Prefix(), KORVEX_TOOLS_DIR};
        }
        testing_support::ChildProcess runner(options);
        ASSERT_TRUE(runner.Started());
        EXPECT_EQ(runner.WaitExit(30s), 1);
        EXPECT_EQ(runner.ReadOutputToEnd(5s), "");
        EXPECT_EQ(testing_support::ReadBytes(system.Folder() + "run.err"),
                  "run: simulated frames: cannot open " + KX_MT_Service::OutsideText(path) + ": " + c.why + "\n");
        EXPECT_EQ(system.ProcessesOfTheRun(), std::vector<int>{});
        EXPECT_FALSE(std::filesystem::exists(system.Prefix() + "settings"));
    }
}

struct BadScenario {
    const char* name;
    const char* text;
    const char* reason;  // as the programs say it
};

const BadScenario kBadScenarios[] = {
    {"a word without a value", "frame KXBAD0001 firmware=0x0250 oops\n", "line 1: expected key=value, got \"oops\""},
    {"a value out of range",
     "# one frame without LEDs\n"
     "frame KXBAD0001 firmware=0x0250 leds=0,54 size_mm=520,293 axes=3,3 offset=4,4 rate=100\n",
     "line 2: leds out of range 1..4095: 0"},
    {"a word with an escape sequence", "frame KXBAD0001 firmware=0x0250 \x1b[2J\x1b]0;owned\x07\n",
     "line 1: expected key=value, got \"\\x1B[2J\\x1B]0;owned\\x07\""},
};

// A scenario that does not parse ends the run as one that cannot be read
// does, with status 1: the main command's check names its bad line before
// anything is built or started; a good one and the demo pass.
TEST(RunScriptScenarioTest, TheCheckBeforeTheBuildEndsTheRunOnABadLine) {
    testing_support::TempDir dir;
    struct Checked {
        std::string name;
        std::string scenario;  // KORVEX_SIM_FRAMES
        std::string text;      // written to it, when not empty
        int status;
        std::string said;
    };
    const std::string path = dir.str() + "bad.scenario";
    std::vector<Checked> cases = {{"the demo", "demo", "", 0, ""},
                                  {"a sample", KORVEX_SOURCE_DIR "/config/scenarios/light-model.scenario", "", 0, ""}};
    for (const BadScenario& bad : kBadScenarios) {
        cases.push_back({bad.name, path, bad.text, 1, "run: simulated frames: " + path + ": " + bad.reason + "\n"});
    }
    const std::string oddName = dir.str() + "bad\x1b]0;owned\x07\n.scenario";
    cases.push_back({"a name with control bytes", oddName, kBadScenarios[0].text, 1,
                     "run: simulated frames: " + KX_MT_Service::OutsideText(oddName) + ": " + kBadScenarios[0].reason +
                         "\n"});
    for (const Checked& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.text.empty()) testing_support::WriteBytes(c.scenario, c.text);
        testing_support::ChildOptions options;
        options.program = "/bin/bash";
        options.args = {"-c", "source \"$0/scripts/sim_frames.sh\"; resolve_sim_frames; check_sim_frames \"$1\"; echo go on",
                        KORVEX_SOURCE_DIR, KORVEX_SCENARIO_CHECK_PATH};
        options.environment = {{"KORVEX_SIM_FRAMES", c.scenario}};
        options.stderrPath = dir.str() + "errors";
        testing_support::ChildProcess check(options);
        EXPECT_EQ(check.ReadOutputToEnd(30s), c.status == 0 ? "go on\n" : "");
        EXPECT_EQ(check.WaitExit(30s), c.status);
        EXPECT_EQ(dir.ReadFile("errors"), c.said);
    }
}

// The runner of an installed folder has no check of its own: the programs'
// complaint about the scenario ends the run, printed once, with status 1 and
// no process left. The run's line that names the file shows its control bytes
// escaped.
void ExpectTheComplaintEndsTheRun(bool withDisplay) {
    InstalledSystem system({9000, 20000});
    ASSERT_EQ(system.InstallError(), "");
    const BadScenario& bad = kBadScenarios[1];
    const std::string path = system.Folder() + "bad\x1b[2J.scenario";
    testing_support::WriteBytes(path, bad.text);
    testing_support::ChildOptions options = Runner(system, withDisplay, "run.err");
    options.environment["KORVEX_SIM_FRAMES"] = path;
    testing_support::ChildProcess runner(options);
    ASSERT_TRUE(runner.Started());
    EXPECT_EQ(runner.WaitExit(90s), 1);
    const std::string output = runner.ReadOutputToEnd(5s);
    EXPECT_EQ(testing_support::LogCapture::Count(output, std::string(": simulated frames: ") + bad.reason + "\n"), 1)
        << output << testing_support::ReadBytes(system.Folder() + "run.err");
    EXPECT_TRUE(output.ends_with("run: stopped\n")) << output;
    EXPECT_EQ(testing_support::LogCapture::Count(output, "run: frames: " + KX_MT_Service::OutsideText(path) + ";"), 1)
        << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    EXPECT_EQ(system.ProcessesOfTheRun(), std::vector<int>{});
}

TEST(RunScriptScenarioTest, TheServicesComplaintAboutAScenarioLineEndsTheRun) {
    ExpectTheComplaintEndsTheRun(false);
}

TEST(RunScriptScenarioTest, ThePanelsComplaintAboutAScenarioLineEndsTheRun) {
    if (!DisplayAnswers()) GTEST_SKIP() << "no X display answers";
    ExpectTheComplaintEndsTheRun(true);
}

struct NamedDigitizers {
    const char* name;
    const char* elements;  // added to the shipped settings
    int count;
};

// The run gives the service as many virtual digitizers as its settings name:
// a composite member's virtual_digitizer_id, else its place in its group; a
// grid of respective displays one per cell. A comment names none.
TEST(RunScriptDigitizersTest, TheSettingsNameAsManyVirtualDigitizersAsTheirScreensUse) {
    const NamedDigitizers cases[] = {
        {"shipped settings", "", 1},
        {"member's id",
         "<composite_screen group_id=\"1\" total_row=\"1\" total_col=\"2\">\n"
         "\t<physical_screen serial_number=\"KXA1\" row_in_matrix=\"0\" col_in_matrix=\"0\"\n"
         "\t\tvirtual_digitizer_id=\"3\" />\n"
         "</composite_screen>\n",
         4},
        {"member's place",
         "<composite_screen group_id=\"1\" total_row=\"2\" total_col=\"3\">\n"
         "\t<physical_screen serial_number=\"KXA1\"\n\t\trow_in_matrix=\"1\" col_in_matrix=\"1\" />\n"
         "\t<physical_screen serial_number=\"KXA2\" row_in_matrix=\"0\" col_in_matrix=\"2\"\n"
         "\t\tvirtual_digitizer_id=\"-1\" />\n"
         "</composite_screen>\n",
         5},
        {"respective grid",
         "<multi_display_screen_manager>\n"
         "\t<mds_configure name=\"wall\" total_row=\"2\" total_col=\"3\" display_monitor_mode=\"Respective\" />\n"
         "\t<mds_configure name=\"one\" total_row=\"3\" total_col=\"3\" />\n"
         "</multi_display_screen_manager>\n",
         6},
        {"commented out",
         "<!-- <composite_screen group_id=\"1\" total_row=\"1\" total_col=\"9\">\n"
         "<physical_screen serial_number=\"KXA1\" row_in_matrix=\"0\" col_in_matrix=\"8\" /> -->\n",
         1},
        {"more than the service takes",
         "<composite_screen group_id=\"1\" total_row=\"1\" total_col=\"2\">\n"
         "\t<physical_screen serial_number=\"KXA1\" row_in_matrix=\"0\" col_in_matrix=\"0\" "
         "virtual_digitizer_id=\"40\" />\n"
         "</composite_screen>\n",
         16},
    };
    testing_support::TempDir dir;
    std::string settings = testing_support::ReadBytes(KORVEX_SOURCE_DIR "/config/config.xml");
    const std::size_t end = settings.rfind("</multitouch>");
    ASSERT_NE(end, std::string::npos);
    for (const NamedDigitizers& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::WriteBytes(dir.str() + "config.xml", std::string(settings).insert(end, c.elements));
        testing_support::ChildOptions options;
        options.program = "/usr/bin/awk";
        options.args = {"-f", KORVEX_SOURCE_DIR "/scripts/virtual_digitizers.awk", dir.str() + "config.xml"};
        testing_support::ChildProcess awk(options);
        EXPECT_EQ(awk.ReadOutputToEnd(10s), std::to_string(c.count) + "\n");
        EXPECT_EQ(awk.WaitExit(10s), 0);
    }
}


struct RunArguments {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* said;  // the line before the usage on standard error; none when empty
};

// The main command prints its usage on -h or --help and takes what the panel
// heeds: one switch (calibrate, reset the calibration, hidden start), then the
// absolute path of an executable service. Any other word ends it with a line,
// the usage and status 2, before anything is installed or built. It runs here
// from a copy of the scripts whose package installer only says that it ran.
TEST(RunScriptArgumentsTest, HelpPrintsTheUsageAndAWordThePanelWouldNotHeedEndsTheRunBeforeTheBuild) {
    testing_support::TempDir dir;
    const std::filesystem::path scripts = dir.path() / "scripts";
    std::filesystem::create_directory(scripts);
    for (const auto& entry : std::filesystem::directory_iterator(KORVEX_SOURCE_DIR "/scripts")) {
        if (entry.path().filename() != "install-deps.sh") {
            std::filesystem::create_symlink(entry.path(), scripts / entry.path().filename());
        }
    }
    testing_support::WriteBytes(scripts / "install-deps.sh", "echo installer ran\nexit 3\n");
    const std::string notProgram = dir.str() + "notes.txt";
    testing_support::WriteBytes(notProgram, "notes\n");
    const std::string installed = "installer ran\n";
    const RunArguments cases[] = {
        {"--help", {"--help"}, 0, ""},
        {"-h", {"-h"}, 0, ""},
        {"--help beside a switch", {"/calibrate", "--help"}, 0, ""},
        {"none", {}, 3, ""},
        {"calibrate", {"/calibrate"}, 3, ""},
        {"reset in capitals", {"/ResetCalibration"}, 3, ""},
        {"the other sign", {"\\calibrate"}, 3, ""},
        {"hidden, as any word that begins with s", {"/silent"}, 3, ""},
        {"a switch and a service", {"/s", "/bin/sh"}, 3, ""},
        {"a service", {"/bin/sh"}, 3, ""},
        {"an option", {"--foo"}, 2, "run: unknown argument: --foo"},
        {"a misspelt switch", {"/calibrat"}, 2, "run: unknown argument: /calibrat"},
        {"quit, which would end the run's panel at once", {"/q"}, 2, "run: unknown argument: /q"},
        {"a second switch", {"/calibrate", "/s"}, 2, "run: unknown argument: /s"},
        {"a switch after the service", {"/bin/sh", "/s"}, 2, "run: unknown argument: /s"},
        {"a relative service", {"bin/console"}, 2, "run: unknown argument: bin/console"},
        {"a service that is no program", {notProgram}, 2,
         "run: the service program %s is not an executable file"},
        {"a word with control bytes", {"--\x1b[2J"}, 2, "run: unknown argument: --\\x1B[2J"},
    };
    std::string usage;
    for (const RunArguments& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ChildOptions options;
        options.program = "/bin/bash";
        options.args = {(scripts / "run.sh").string()};
        options.args.insert(options.args.end(), c.args.begin(), c.args.end());
        options.environment = {{"KORVEX_SIM_FRAMES", "demo"}};
        options.stderrPath = dir.str() + "errors";
        testing_support::ChildProcess run(options);
        const std::string output = run.ReadOutputToEnd(30s);
        EXPECT_EQ(run.WaitExit(30s), c.status);
        const std::string errors = dir.ReadFile("errors");
        if (c.status == 0) {
            EXPECT_TRUE(output.starts_with(
                "usage: bash scripts/run.sh [/calibrate | /resetcalibration | /s] [service program]\n"))
                << output;
            EXPECT_EQ(errors, "");
            usage = output;
        } else if (c.status == 3) {
            EXPECT_EQ(output, installed);
            EXPECT_EQ(errors, "");
        } else {
            std::string said = c.said;
            if (const std::size_t at = said.find("%s"); at != std::string::npos) said.replace(at, 2, notProgram);
            EXPECT_EQ(output, "");
            ASSERT_FALSE(usage.empty());
            EXPECT_EQ(errors, said + "\n" + usage);
        }
    }
}

}  // namespace
}  // namespace korvex_system
