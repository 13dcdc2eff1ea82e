// The tool as a user runs it: the real panel and service programs on a
// simulated light-model frame are stopped, the frame inspected and the
// programs brought back, in-process and as the real tool program under a
// display.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>

#include "commonlib/archive/ArchivePassword.h"
#include "commonlib/archive/ArchiveTestSupport.h"
#include "diagtool/control/TouchPrograms.h"
#include "diagtool/testing/InProcessTool.h"
#include "diagtool/testing/KeyPress.h"
#include "diagtool/testing/ToolFixture.h"
#include "diagtool/ui/ScopewellDlg.h"
#include "platform/display/XDisplayHandle.h"
#include "platform/files/ProgramFolder.h"
#include "platform/process/ProcessControl.h"
#include "platform/registry/FileRegistryStore.h"
#include "testing/AsOtherUser.h"
#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/InOrder.h"
#include "testing/LogCapture.h"
#include "testing/OpenAsUser.h"
#include "testing/PlantedStore.h"
#include "testing/ScopedVariables.h"
#include "testing/UserSockets.h"
#include "testing/WaitUntil.h"

namespace scopewell {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::InOrder;
using testing_support::LogCapture;
using testing_support::WaitUntil;

constexpr const char* kSerial = "KX0000000042";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A program folder with copies of the built panel and service, the frame
// scenario, and private runtime, registry and work folders; no display for
// the programs unless a test hands one to its child.
class ToolEndToEndTest : public testing_tool::ToolFixture {
protected:
    void SetUp() override {
        ToolFixture::SetUp();
        namespace fs = std::filesystem;
        fs::copy_file(KORVEX_PANEL_PATH, program_.str() + "panel");
        fs::copy_file(KORVEX_CONSOLE_PATH, program_.str() + "console");
        fs::copy_file(KORVEX_CONFIG_PATH, program_.str() + "config.xml");
        fs::create_directory(dir_.path() / "run");
        fs::permissions(dir_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(dir_.path() / "frame.scenario")
            << "frame " << kSerial << " firmware=0x0410 leds=160,90 size_mm=700,394 axes=3,3 offset=3,3 rate=500\n";
        if (const char* display = std::getenv("DISPLAY")) display_ = display;
        variables_.Set("KORVEX_SIM_FRAMES", (dir_.path() / "frame.scenario").string());
        variables_.Set("KORVEX_RUNTIME_DIR", (dir_.path() / "run").string());
        variables_.Set("KORVEX_REGISTRY", (dir_.path() / "registry.xml").string());
        variables_.Set("KORVEX_DIGITIZER_LOG", (dir_.path() / "digitizer.log").string());
        variables_.Set("XDG_CONFIG_HOME", (dir_.path() / "config").string());
        variables_.Set("DISPLAY", std::nullopt);
    }
    void TearDown() override {
        // Whatever of ours still runs is ended, whatever the test's outcome.
        for (const char* name : {"panel", "console"}) {
            for (int pid : FindProcessesByPath(processes_, program_.str() + name)) processes_.Kill(pid);
        }
        ToolFixture::TearDown();
    }

    std::vector<int> Running(const char* name) { return FindProcessesByPath(processes_, program_.str() + name); }
    // The one process running the program's copy, once there is exactly one.
    int WaitForOne(const char* name, int other = 0) {
        int pid = 0;
        WaitUntil(
            [&] {
                const std::vector<int> pids = Running(name);
                pid = pids.size() == 1 && pids[0] != other ? pids[0] : 0;
                return pid != 0;
            },
            60s);
        return pid;
    }
    // Read once the program has its arguments: a program caught in its start
    // may show none yet.
    static std::string CommandLine(int pid) {
        std::string text;
        WaitUntil(
            [&] {
                text = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
                return !text.empty();
            },
            5s);
        for (char& c : text) {
            if (c == '\0') c = ' ';
        }
        return text;
    }

    // `panel` (process `firstPanel`) quit on its own "/q", and a panel is
    // back, started hidden.
    void ExpectThePanelBack(ChildProcess& panel, int firstPanel) {
        EXPECT_EQ(panel.WaitExit(10s), 0) << "the panel quit on its own \"/q\"";
        const int secondPanel = WaitForOne("panel", firstPanel);
        ASSERT_NE(secondPanel, 0);
        EXPECT_EQ(CommandLine(secondPanel), program_.str() + "panel /s ");
    }
    // A user's "panel /q".
    void QuitThePanel() {
        ChildProcess panelQuit({program_.str() + "panel", {"/q"}, {}});
        EXPECT_EQ(panelQuit.WaitExit(30s), 0);
    }
    // Whether no panel and no service of the program folder run, within 30 s.
    bool PanelAndServiceEnd() {
        return WaitUntil([&] { return Running("panel").empty() && Running("console").empty(); }, 30s);
    }

    struct Tool : testing_tool::InProcessTool {
        explicit Tool(ToolEndToEndTest& test) : Tool(test, test.program_.str()) {}
        Tool(ToolEndToEndTest& test, const std::string& programFolder)
            : InProcessTool(test.processes_, test.dir_.str() + "tool-registry.xml", programFolder) {}
    };

    platform::ProcessControl& processes_ = platform::SystemProcessControl();
    testing_support::ScopedVariables variables_;
    std::string display_;
};

TEST_F(ToolEndToEndTest, TheInspectionStopsPanelAndServiceSamplesTheFrameAndBringsThemBack) {
    ChildProcess panel({program_.str() + "panel", {}, {}});
    ASSERT_TRUE(panel.Started());
    const int firstPanel = WaitForOne("panel");
    const int firstConsole = WaitForOne("console");
    ASSERT_NE(firstPanel, 0);
    ASSERT_NE(firstConsole, 0) << "the panel starts the service";

    {
        Tool tool(*this);
        EXPECT_EQ(tool.services.services[kTouchServiceName].state, platform::ServiceState::Stopped);
        ASSERT_EQ(tool.OnLoop([&] { return tool.view.frames; }), std::vector<std::string>{"0000000042"});
        ASSERT_TRUE(tool.Inspect());
        EXPECT_EQ(tool.OnLoop([&] { return tool.view.picture; }), "pass");

        // The panel was asked to quit and is gone, its service with it; the
        // panel is back, started hidden, and has started a new service.
        ASSERT_NO_FATAL_FAILURE(ExpectThePanelBack(panel, firstPanel));
        EXPECT_NE(WaitForOne("console", firstConsole), 0);
        EXPECT_EQ(tool.registry.GetString(platform::RegistryHive::CurrentUser, kRestoreKey, kRestoreValue), "");

        const std::string archive = tool.dialog.LastArchivePath();
        EXPECT_EQ(archive, ReportFolder() + kSerial + ".vsr");
        EXPECT_NE(ReadText(archive).substr(0, 4), std::string("PK\3\4", 4));
        std::vector<std::string> order;
        const auto entries = KX_MT_Service::testing_archive::ReadMaskedArchive(archive, std::nullopt, &order);
        ASSERT_TRUE(entries.has_value());
        ASSERT_GE(order.size(), 2u);
        EXPECT_EQ(order[0], std::string(kSerial) + ".vsd");
        EXPECT_EQ(order[1], "Scopewell.log");
        // Then the traces the panel and the service wrote.
        for (std::size_t i = 2; i < order.size(); ++i) {
            EXPECT_TRUE(order[i] == std::string(kSerial) + ".sqm" || order[i] == "common.sqm") << order[i];
        }
        EXPECT_TRUE(InOrder(entries->at("Scopewell.log"),
                            {"[ReportDateTime]\n", "[CurrentDevice: SN:[KX0000000042]\n", "[DiagnoseStart]\n",
                             "[TryToOpenBulkDevice SUCCESS]\n", "Vitalscan sample completed. Score:1453\n",
                             "[DiagnoseHardware SUCCESS]\n", "[DiagnoseEnd]\n\n"}));

        const auto samples = KX_MT_Service::testing_archive::ReadMaskedArchive(
            WorkFolder() + kSerial + ".vsd", std::string(KX_MT_Service::kDefaultArchivePassword));
        ASSERT_TRUE(samples.has_value());
        const std::string& raw = samples->at(std::string(kSerial) + ".log");
        EXPECT_EQ(raw.substr(0, 4), "V2X:");
        EXPECT_EQ(LogCapture::Count(raw, "LEDX   0\t"), 100);
    }

    // A user's "panel /q" ends the restored panel and its service.
    QuitThePanel();
    EXPECT_TRUE(PanelAndServiceEnd());
}

// KORVEX_PROGRAM_DIR with "..", "." or "//" in it names the program folder
// as plainly as without: the tool, which takes its folder from it, asks the
// panel there to quit, ends its service, notes the panel and starts it again.
TEST_F(ToolEndToEndTest, AProgramFolderSpeltWithDotDotsIsStoppedAndBroughtBackAsWithout) {
    const std::string name = program_.path().filename().string();
    std::filesystem::create_directory(dir_.path() / "work");
    for (const std::string& spelt : {dir_.str() + "work/../../" + name, dir_.str() + "work/./..//../" + name + "/"}) {
        SCOPED_TRACE(spelt);
        ChildProcess panel({program_.str() + "panel", {}, {}});
        ASSERT_TRUE(panel.Started());
        const int firstPanel = WaitForOne("panel");
        const int firstConsole = WaitForOne("console");
        ASSERT_NE(firstPanel, 0);
        ASSERT_NE(firstConsole, 0);

        // The folder as the tool program finds it.
        variables_.Set("KORVEX_PROGRAM_DIR", spelt);
        platform::OverrideProgramFolder("");
        {
            Tool tool(*this, platform::ProgramFolder());
            ASSERT_TRUE(tool.Inspect());
            EXPECT_EQ(tool.OnLoop([&] { return tool.view.picture; }), "pass");
            ASSERT_NO_FATAL_FAILURE(ExpectThePanelBack(panel, firstPanel));
            EXPECT_NE(WaitForOne("console", firstConsole), 0);
            EXPECT_EQ(tool.registry.GetString(platform::RegistryHive::CurrentUser, kRestoreKey, kRestoreValue), "");
            // Each tool's log starts afresh.
            EXPECT_EQ(LogCapture::Count(Log(), "Terminate:" + program_.str() + "panel here\n"), 1) << Log();
        }
        QuitThePanel();
        EXPECT_TRUE(PanelAndServiceEnd());
    }
}

TEST_F(ToolEndToEndTest, AServiceProgramRunningAloneIsEndedAndNotRestarted) {
    ChildProcess console({program_.str() + "console", {}, {}});
    ASSERT_TRUE(console.Started());
    ASSERT_NE(WaitForOne("console"), 0);
    Tool tool(*this);
    ASSERT_TRUE(tool.Inspect());
    EXPECT_EQ(tool.OnLoop([&] { return tool.view.picture; }), "pass");
    EXPECT_EQ(console.WaitExit(10s), 128 + SIGKILL);
    EXPECT_TRUE(Running("panel").empty());
    EXPECT_TRUE(Running("console").empty());
}

// A systemctl whose one service "touchsvc" keeps its state in a file beside
// it; every call is recorded.
constexpr const char* kSystemctl = R"SH(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
case "$1" in
show)
  echo "LoadState=loaded"
  echo "ActiveState=$(cat "$dir/state")"
  echo "TimeoutStartUSec=5s"
  echo "TimeoutStopUSec=5s"
  echo "RequiredBy="
  echo "BoundBy=" ;;
stop) echo inactive > "$dir/state" ;;
start) echo active > "$dir/state" ;;
esac
)SH";

// The real tool program under the test's display, with the stand-in
// systemctl on its PATH; the panel runs from the program folder.
class WindowedToolTest : public ToolEndToEndTest {
protected:
    void SetUp() override {
        ToolEndToEndTest::SetUp();
        if (display_.empty()) GTEST_SKIP() << "no display is set";
        variables_.Set("DISPLAY", display_);
        if (!platform::XDisplayAnswers()) GTEST_SKIP() << "no display answers at \"" << display_ << "\"";
        variables_.Set("DISPLAY", std::nullopt);
        if (!testing_tool::CanPressKeys()) GTEST_SKIP() << "no libXtst.so.6 to type into the tool's window";
        bin_.WriteFile("systemctl", kSystemctl);
        ::chmod((bin_.path() / "systemctl").c_str(), 0755);
        bin_.WriteFile("state", "active\n");
    }
    void TearDown() override {
        // Folders a test made unwritable are emptied by their owner again.
        ::chmod(program_.path().c_str(), 0755);
        ToolEndToEndTest::TearDown();
    }

    std::map<std::string, std::string> ToolEnvironment() const {
        const char* path = std::getenv("PATH");
        return {{"DISPLAY", display_},
                {"KORVEX_PROGRAM_DIR", program_.str()},
                {"PATH", bin_.path().string() + ":" + (path ? path : "")}};
    }
    testing_support::ChildOptions Tool(std::vector<std::string> args = {}) const {
        return {KORVEX_SCOPEWELL_PATH, std::move(args), ToolEnvironment()};
    }
    // The tool as a user without the right to write where the test cannot
    // stop root: root keeps every right but overriding file permissions.
    static testing_support::ChildOptions WithoutOverride(testing_support::ChildOptions options) {
        const auto command = testing_support::WithoutPermissionOverride({options.program, options.args});
        if (!command) return options;
        options.program = command->program;
        options.args = command->args;
        return options;
    }
    static bool CanDropOverride() { return testing_support::WithoutPermissionOverride({"/bin/true", {}}).has_value(); }

    bool Shows(const ChildProcess& tool, const std::string& title) const {
        return testing_tool::ShowsWindow(display_, title, tool.Pid());
    }
    // Return on the focused "Inspect Touch Device", pressed once, as a second
    // press would cancel.
    ::testing::AssertionResult Inspect(const ChildProcess& tool) const {
        if (WaitUntil([&] { return testing_tool::PressReturnIn(display_, "Scopewell", tool.Pid()); }, 30s)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no Scopewell window on " << display_ << " or no test extension";
    }
    // A later start's "/q" closes the tool, which starts the touch service again.
    void QuitAndExpectTheServiceBack(ChildProcess& tool) {
        ChildProcess quit(Tool({"/q"}));
        EXPECT_EQ(quit.WaitExit(30s), 0);
        EXPECT_EQ(tool.WaitExit(30s), 0);
        EXPECT_EQ(bin_.ReadFile("state"), "active\n") << "the close starts the touch service again";
        EXPECT_TRUE(InOrder(bin_.ReadFile("calls"), {"stop -- touchsvc.service", "start -- touchsvc.service"}));
    }
    // Closes the tool, which could not save the touch service's restore and
    // so never stopped it.
    void QuitAndExpectTheServiceLeftRunning(ChildProcess& tool) {
        ChildProcess quit(Tool({"/q"}));
        EXPECT_EQ(quit.WaitExit(30s), 0);
        EXPECT_EQ(tool.WaitExit(30s), 0);
        EXPECT_EQ(bin_.ReadFile("state"), "active\n");
        EXPECT_EQ(bin_.ReadFile("calls").find("stop -- touchsvc.service"), std::string::npos)
            << bin_.ReadFile("calls");
        const std::string left =
            "Scopewell: the touchsvc service is left running: the mark to start it again could not be saved\n";
        EXPECT_EQ(LogCapture::Count(ReadText(dir_.str() + "tool.err"), left), 1) << ReadText(dir_.str() + "tool.err");
    }
    testing_support::TempDir bin_;
};

// The program folder is read-only, as once installed: the tool, and the panel
// and service it starts again, keep what they write in the user's state folder.
TEST_F(WindowedToolTest, TheToolProgramUnderADisplayInspectsTheFrameAndItsQSwitchClosesIt) {
    ChildProcess panel({program_.str() + "panel", {}, {}});
    const int firstPanel = WaitForOne("panel");
    ASSERT_NE(WaitForOne("console"), 0);

    const std::vector<std::string> shipped = testing_support::FolderNames(program_.str());
    ::chmod(program_.path().c_str(), 0555);
    ChildProcess tool(WithoutOverride(Tool()));
    ASSERT_TRUE(tool.Started());
    const std::string log = WorkFolder() + "Scopewell.log";
    EXPECT_TRUE(WaitUntil([&] { return ReadText(log).find("--USB Input Device ## ") != std::string::npos; }, 60s))
        << ReadText(log);
    EXPECT_TRUE(InOrder(ReadText(log), {"[ReportDateTime]\n", "[InstallPath]\n" + program_.str() + "\n",
                                        "[Scopewell Version]\n2.1(build 09172, at ", "[DriverVersion]\nnot found\n\n",
                                        "[CurrentDevice: SN:[KX0000000042]\n", "[USB Tree: ]\n",
                                        "-USB Composite Device ## USB\\VID_7EB4&PID_8E73\\KX0000000042\n",
                                        "--USB Input Device ## USB\\VID_7EB4&PID_8E73&MI_00\\KX0000000042\n"}));
    EXPECT_EQ(bin_.ReadFile("state"), "inactive\n") << "the tool stops the touch service while it runs";

    ASSERT_TRUE(Inspect(tool));
    ASSERT_TRUE(WaitUntil([&] { return ReadText(log).find("[DiagnoseEnd]") != std::string::npos; }, 120s))
        << ReadText(log);
    EXPECT_TRUE(InOrder(ReadText(log), {"[DiagnoseStart]\n", "[TryToOpenBulkDevice SUCCESS]\n",
                                        "Vitalscan sample completed. Score:1453\n", "[DiagnoseHardware SUCCESS]\n",
                                        "[DiagnoseEnd]\n\n"}));
    EXPECT_EQ(panel.WaitExit(10s), 0);
    const int secondPanel = WaitForOne("panel", firstPanel);
    EXPECT_NE(secondPanel, 0);
    EXPECT_EQ(CommandLine(secondPanel), program_.str() + "panel /s ");
    // Packed after its last line is on disk.
    EXPECT_TRUE(WaitUntil([&] {
        return KX_MT_Service::testing_archive::ReadMaskedArchive(ReportFolder() + kSerial + ".vsr").has_value();
    }));
    EXPECT_FALSE(Shows(tool, "Warning"));
    EXPECT_EQ(testing_support::FolderNames(program_.str()), shipped);

    QuitAndExpectTheServiceBack(tool);
    QuitThePanel();
}

// A runtime folder named relative to the folder the user works in, as the
// README's second terminal names it: the panel the inspection asks to quit,
// and the one it starts again in the program folder, are on that folder, so
// the first quits on its own "/q", nothing is made under the program folder
// and a later "/q" ends the second.
TEST_F(WindowedToolTest, ARelativeRuntimeFolderIsTheOneEveryProgramTheToolStartsUses) {
    const auto fromWorkFolder = [&](testing_support::ChildOptions options) {
        options.environment["KORVEX_RUNTIME_DIR"] = "run";
        options.workingFolder = dir_.str();
        return options;
    };
    ChildProcess panel(fromWorkFolder({program_.str() + "panel", {}, {}}));
    const int firstPanel = WaitForOne("panel");
    ASSERT_NE(WaitForOne("console"), 0);
    const std::vector<std::string> shipped = testing_support::FolderNames(program_.str());

    ChildProcess tool(fromWorkFolder(Tool()));
    ASSERT_TRUE(tool.Started());
    ASSERT_TRUE(Inspect(tool));
    const std::string log = WorkFolder() + "Scopewell.log";
    ASSERT_TRUE(WaitUntil([&] { return ReadText(log).find("[DiagnoseEnd]") != std::string::npos; }, 120s))
        << ReadText(log);
    EXPECT_EQ(panel.WaitExit(10s), 0) << "the panel quit on its own \"/q\"";
    EXPECT_NE(WaitForOne("panel", firstPanel), 0);
    EXPECT_EQ(testing_support::FolderNames(program_.str()), shipped);

    QuitAndExpectTheServiceBack(tool);
    QuitThePanel();
    EXPECT_TRUE(PanelAndServiceEnd());
}

// A program folder named relative with "..", as from a folder beside it:
// the tool program's inspection asks the panel there to quit, ends its
// service and starts the panel again, as with the folder named plainly.
TEST_F(WindowedToolTest, AProgramFolderNamedWithDotDotsIsTheOneTheInspectionHandsOver) {
    std::filesystem::create_directory(dir_.path() / "work");
    ChildProcess panel({program_.str() + "panel", {}, {}});
    const int firstPanel = WaitForOne("panel");
    ASSERT_NE(WaitForOne("console"), 0);

    testing_support::ChildOptions options = Tool();
    options.environment["KORVEX_PROGRAM_DIR"] = "../../" + program_.path().filename().string();
    options.workingFolder = dir_.str() + "work";
    ChildProcess tool(options);
    ASSERT_TRUE(tool.Started());
    ASSERT_TRUE(Inspect(tool));
    const std::string log = WorkFolder() + "Scopewell.log";
    ASSERT_TRUE(WaitUntil([&] { return ReadText(log).find("[DiagnoseEnd]") != std::string::npos; }, 120s))
        << ReadText(log);
    EXPECT_TRUE(InOrder(ReadText(log), {"[InstallPath]\n" + program_.str() + "\n", "[DiagnoseStart]\n",
                                        "Terminate:" + program_.str() + "panel here\n", "[DiagnoseEnd]\n\n"}))
        << ReadText(log);
    ASSERT_NO_FATAL_FAILURE(ExpectThePanelBack(panel, firstPanel));

    QuitAndExpectTheServiceBack(tool);
    QuitThePanel();
    EXPECT_TRUE(PanelAndServiceEnd());
}

// The folder an inspection needs cannot be used: its warning shows, the
// inspection ends and brings the panel back, and with the warning still up a
// later start's "/q" closes the tool, which starts the touch service again.
// The work folder is missing from the start, so its warning shows then too.
struct FolderCase {
    const char* name;
    bool workFolder;  // else the user's "Report" folder, a file in its place
};

void PrintTo(const FolderCase& folder, std::ostream* out) { *out << folder.name; }

class ToolFolderWarningTest : public WindowedToolTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(ToolFolderWarningTest, TheWarningShowsTheInspectionEndsAndTheQSwitchStillClosesTheTool) {
    if (!CanDropOverride()) GTEST_SKIP() << "root, and no setpriv to run the tool without overriding permissions";
    const FolderCase& folder = GetParam();
    ChildProcess panel({program_.str() + "panel", {}, {}});
    const int firstPanel = WaitForOne("panel");
    ASSERT_NE(WaitForOne("console"), 0);

    testing_support::ChildOptions options = Tool();
    testing_support::TempDir locked;
    if (folder.workFolder) {
        // Where the work folder would go, now and in the user's state folder.
        options.environment["TMPDIR"] = locked.str();
        options.environment["XDG_STATE_HOME"] = locked.str();
        ::chmod(locked.path().c_str(), 0555);
    } else {
        std::ofstream(ReportFolder().substr(0, ReportFolder().size() - 1)) << "x";
    }
    ChildProcess tool(WithoutOverride(options));
    ASSERT_TRUE(tool.Started());
    const std::string log = WorkFolder() + "Scopewell.log";
    if (folder.workFolder) {
        ASSERT_TRUE(WaitUntil([&] { return Shows(tool, "Warning"); }, 60s)) << "no warning of the work folder at start";
        ASSERT_TRUE(testing_tool::PressReturnIn(display_, "Warning", tool.Pid()));
        ASSERT_TRUE(WaitUntil([&] { return !Shows(tool, "Warning"); }, 30s)) << "Return closes the box";
    } else {
        ASSERT_TRUE(WaitUntil([&] { return ReadText(log).find("[USB Tree: ]") != std::string::npos; }, 60s))
            << ReadText(log);
    }
    ASSERT_TRUE(Inspect(tool));

    // The inspection ends: the panel it ended is back, hidden.
    EXPECT_EQ(panel.WaitExit(30s), 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::vector<int> panels = Running("panel");
            return std::any_of(panels.begin(), panels.end(), [&](int pid) {
                return pid != firstPanel && CommandLine(pid) == program_.str() + "panel /s ";
            });
        },
        60s));
    EXPECT_TRUE(WaitUntil([&] { return Shows(tool, "Warning"); }, 60s)) << "the inspection's warning";
    if (!folder.workFolder) {
        EXPECT_TRUE(WaitUntil([&] { return ReadText(log).find("[DiagnoseEnd]\n\n") != std::string::npos; }, 60s))
            << ReadText(log);
        EXPECT_TRUE(std::filesystem::is_regular_file(ReportFolder().substr(0, ReportFolder().size() - 1)));
    }

    QuitAndExpectTheServiceBack(tool);
    EXPECT_FALSE(Shows(tool, "Warning"));
    QuitThePanel();
}

INSTANTIATE_TEST_SUITE_P(Folders, ToolFolderWarningTest,
                         ::testing::Values(FolderCase{"ReportFolder", false}, FolderCase{"WorkFolder", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The settings store named by KORVEX_REGISTRY lies in another user's shared
// folder, where that user planted a store and holds its lock: the tool says
// the refusal once, reads and locks nothing there, and runs as ever, its
// window shown and closed by a later start's "/q". It could not save the
// touch service's restore, so it leaves the service running.
TEST_F(WindowedToolTest, AStoreInAnotherUsersSharedFolderIsRefusedAndTheToolRuns) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "needs root to give a folder to another user";
    const std::string theirs = dir_.str() + "theirs";
    const testing_support::PlantedStore store(
        theirs, testing_support::OtherUser(), 01777,
        "<registry><key hive=\"LocalMachine\" path=\"software\\korvex\\report_mail\\Scopewell\">"
        "<value name=\"host\" type=\"string\" data=\"planted\"/></key></registry>");
    ASSERT_TRUE(store.Made()) << "the other user's store, its lock held";
    const auto before = testing_support::FolderTree(theirs);
    variables_.Set("KORVEX_REGISTRY", store.Path());

    testing_support::ChildOptions options = Tool();
    options.stderrPath = dir_.str() + "tool.err";
    ChildProcess tool(options);
    ASSERT_TRUE(tool.Started());
    EXPECT_TRUE(WaitUntil([&] { return Shows(tool, "Scopewell"); }, 60s)) << ReadText(dir_.str() + "tool.err");
    QuitAndExpectTheServiceLeftRunning(tool);
    const std::string refusal = "Scopewell: the folder of the settings store " + theirs + " belongs to uid " +
                                std::to_string(testing_support::OtherUser()) + ": nothing is written there\n";
    EXPECT_EQ(LogCapture::Count(ReadText(dir_.str() + "tool.err"), refusal), 1) << ReadText(dir_.str() + "tool.err");
    EXPECT_EQ(testing_support::FolderTree(theirs), before);
}

// Another user holds the settings store's lock. A lock of theirs is replaced
// and their lock holds up nothing: the tool stops the touch service and
// starts it again at its close. A lock of the user's, which they opened while
// an earlier version left it open to all, may as well be held by a program
// of the user's: each change of the tool waits no longer than the store's
// limit and is said as refused by the busy store (on standard error, in the
// tool's log and in a warning at its window); the first one is what the
// close must restore, so the tool leaves the touch service running and says
// so, and goes on. Either way the panel's window and the tool's show, and a
// later start's "/q" closes each.
struct HeldLockCase {
    const char* name;
    bool theirs;  // the lock file is the other user's, else the user's
};

void PrintTo(const HeldLockCase& held, std::ostream* out) { *out << held.name; }

class HeldStoreLockTest : public WindowedToolTest, public ::testing::WithParamInterface<HeldLockCase> {};

TEST_P(HeldStoreLockTest, TheWindowsShowTheQSwitchClosesThemAndABusyStoreIsSaid) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "needs root to hold the lock as another user";
    const HeldLockCase& held = GetParam();
    // A folder of the user's that the other user may pass, as an earlier version left it.
    const testing_support::TempDir shared(testing_support::TempDir::Place::OthersMayPass);
    ::chmod(shared.path().c_str(), 0711);
    const std::string store = shared.str() + "registry.xml";
    const std::string lock = store + ".lock";
    testing_support::WriteBytes(lock, "");
    ::chmod(lock.c_str(), 0644);
    if (held.theirs) {
        ASSERT_EQ(::chown(lock.c_str(), testing_support::OtherUser(), static_cast<gid_t>(-1)), 0);
    }
    const platform::UniqueFd theirs = testing_support::OpenAsUser(lock, O_RDONLY, testing_support::OtherUser());
    ASSERT_TRUE(theirs.Valid());
    ASSERT_EQ(::flock(theirs.Get(), LOCK_EX | LOCK_NB), 0);
    struct stat old {};
    ASSERT_EQ(::fstat(theirs.Get(), &old), 0);
    variables_.Set("KORVEX_REGISTRY", store);

    ChildProcess panel({program_.str() + "panel", {}, {{"DISPLAY", display_}}, dir_.str() + "panel.err"});
    ASSERT_TRUE(panel.Started());
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Shows(panel, "Korvex Gestara") || Shows(panel, "Korvex Gestara (Device Connected)") ||
                   Shows(panel, "Korvex Gestara (Device Disconnected)");
        },
        60s))
        << ReadText(dir_.str() + "panel.err");
    testing_support::ChildOptions options = Tool();
    options.stderrPath = dir_.str() + "tool.err";
    ChildProcess tool(options);
    ASSERT_TRUE(tool.Started());
    EXPECT_TRUE(WaitUntil([&] { return Shows(tool, "Scopewell"); }, 60s)) << ReadText(dir_.str() + "tool.err");

    const std::string busy = "the settings could not be saved to " + store +
                             ": the store is busy: another program held " + lock + " for 1 s";
    const std::string log = WorkFolder() + "Scopewell.log";
    if (!held.theirs) {
        EXPECT_TRUE(WaitUntil([&] { return Shows(tool, "Warning"); }, 60s)) << "the busy store at the window";
        EXPECT_EQ(LogCapture::Count(ReadText(dir_.str() + "tool.err"), "Scopewell: " + busy + "\n"), 1)
            << ReadText(dir_.str() + "tool.err");
        EXPECT_TRUE(WaitUntil([&] { return ReadText(log).find("[USB Tree: ]") != std::string::npos; }, 60s));
        EXPECT_TRUE(InOrder(ReadText(log), {"[ReportDateTime]\n", busy + "\n",
                                            "\t[AdviceHint:\nStop touchsvc service fail:the mark to start it "
                                            "again could not be saved; it is left running. \n]\n",
                                            "[CurrentDevice: SN:["}))
            << ReadText(log);
        QuitAndExpectTheServiceLeftRunning(tool);
    } else {
        // The tool's first change is made before its window shows.
        EXPECT_EQ(ReadText(dir_.str() + "tool.err").find("could not be saved"), std::string::npos)
            << ReadText(dir_.str() + "tool.err");
        struct stat now {};
        ASSERT_EQ(::stat(lock.c_str(), &now), 0);
        EXPECT_NE(now.st_ino, old.st_ino) << "a new lock file";
        EXPECT_EQ(now.st_uid, ::geteuid());
        EXPECT_EQ(now.st_mode & 07777, 0600u);
        QuitAndExpectTheServiceBack(tool);
    }
    QuitThePanel();
    EXPECT_EQ(panel.WaitExit(30s), 0);
}

INSTANTIATE_TEST_SUITE_P(Locks, HeldStoreLockTest,
                         ::testing::Values(HeldLockCase{"TheirLock", true}, HeldLockCase{"OwnLockOpenToAll", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGTERM and SIGINT close the tool as its close does: the touch service it
// stopped runs again.
TEST_F(WindowedToolTest, ATerminationSignalClosesTheToolAndStartsTheTouchServiceAgain) {
    for (const int signal : {SIGTERM, SIGINT}) {
        bin_.WriteFile("state", "active\n");
        bin_.WriteFile("calls", "");
        ChildProcess tool(Tool());
        ASSERT_TRUE(tool.Started());
        ASSERT_TRUE(WaitUntil([&] { return Shows(tool, "Scopewell"); }, 60s));
        EXPECT_EQ(bin_.ReadFile("state"), "inactive\n");
        ::kill(tool.Pid(), signal);
        EXPECT_EQ(tool.WaitExit(30s), 0) << strsignal(signal);
        EXPECT_EQ(bin_.ReadFile("state"), "active\n") << strsignal(signal);
        EXPECT_TRUE(InOrder(bin_.ReadFile("calls"), {"stop -- touchsvc.service", "start -- touchsvc.service"}));
    }
}

// A tool killed during an inspection leaves touch off: no panel, no service,
// "touchsvc" stopped. The next tool starts the panel it stored, which starts
// the service, as soon as it starts (nothing inspects then), and "touchsvc"
// when it closes.
TEST_F(WindowedToolTest, AToolKilledDuringAnInspectionLeavesTheRestoreToTheNextTool) {
    ChildProcess panel({program_.str() + "panel", {}, {}});
    const int firstPanel = WaitForOne("panel");
    ASSERT_NE(WaitForOne("console"), 0);

    ChildProcess killed(Tool());
    ASSERT_TRUE(killed.Started());
    ASSERT_TRUE(Inspect(killed));
    // Killed as soon as the inspection has ended the panel and stored it.
    const platform::FileRegistryStore registry((dir_.path() / "registry.xml").string());
    ASSERT_TRUE(WaitUntil(
        [&] {
            return registry.GetString(platform::RegistryHive::CurrentUser, kRestoreKey, kRestoreValue) ==
                   program_.str() + "panel";
        },
        60s));
    ::kill(killed.Pid(), SIGKILL);
    EXPECT_EQ(killed.WaitExit(30s), 128 + SIGKILL);
    const std::string log = ReadText(WorkFolder() + "Scopewell.log");
    ASSERT_EQ(log.find("[DiagnoseEnd]"), std::string::npos) << "the inspection had ended:\n" << log;
    EXPECT_EQ(panel.WaitExit(30s), 0);
    EXPECT_TRUE(PanelAndServiceEnd());
    EXPECT_EQ(bin_.ReadFile("state"), "inactive\n");

    ChildProcess next(Tool());
    ASSERT_TRUE(next.Started());
    const int restored = WaitForOne("panel", firstPanel);
    ASSERT_NE(restored, 0) << "the next tool starts the panel";
    EXPECT_EQ(CommandLine(restored), program_.str() + "panel /s ");
    EXPECT_NE(WaitForOne("console"), 0) << "the panel starts its service";
    EXPECT_EQ(registry.GetString(platform::RegistryHive::CurrentUser, kRestoreKey, kRestoreValue), "");
    ASSERT_TRUE(WaitUntil([&] { return Shows(next, "Scopewell"); }, 60s));
    QuitAndExpectTheServiceBack(next);
    EXPECT_EQ(Running("panel"), std::vector<int>{restored}) << "the panel stays after the tool";
    QuitThePanel();
}

}  // namespace
}  // namespace scopewell
