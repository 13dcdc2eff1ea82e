// The tool as a user runs it: the real panel and service programs on a
// simulated light-model frame are stopped, the frame inspected and the
// programs brought back, in-process and as the real tool program under a
// display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "commonlib/archive/ArchivePassword.h"
#include "commonlib/archive/ArchiveTestSupport.h"
#include "diagtool/control/TouchPrograms.h"
#include "diagtool/testing/InProcessTool.h"
#include "diagtool/testing/KeyPress.h"
#include "diagtool/testing/ToolFixture.h"
#include "diagtool/ui/ScopewellDlg.h"
#include "platform/display/XDisplayHandle.h"
#include "platform/process/ProcessControl.h"
#include "testing/ChildProcess.h"
#include "testing/InOrder.h"
#include "testing/ScopedVariables.h"
#include "testing/WaitUntil.h"

namespace scopewell {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::InOrder;
using testing_support::WaitUntil;

constexpr const char* kSerial = "KX0000000042";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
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
    static std::string CommandLine(int pid) {
        std::string text = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
        for (char& c : text) {
            if (c == '\0') c = ' ';
        }
        return text;
    }

    struct Tool : testing_tool::InProcessTool {
        explicit Tool(ToolEndToEndTest& test)
            : InProcessTool(test.processes_, test.dir_.str() + "tool-registry.xml", test.program_.str()) {}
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
        EXPECT_EQ(panel.WaitExit(10s), 0) << "the panel quit on its own \"/q\"";
        const int secondPanel = WaitForOne("panel", firstPanel);
        ASSERT_NE(secondPanel, 0);
        EXPECT_EQ(CommandLine(secondPanel), program_.str() + "panel /s ");
        EXPECT_NE(WaitForOne("console", firstConsole), 0);
        EXPECT_EQ(tool.registry.GetString(platform::RegistryHive::CurrentUser, kRestoreKey, kRestoreValue), "");

        const std::string archive = tool.dialog.LastArchivePath();
        EXPECT_EQ(archive, program_.str() + "Report/" + kSerial + ".vsr");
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
        EXPECT_EQ(Count(raw, "LEDX   0\t"), 100u);
    }

    // A user's "panel /q" ends the restored panel and its service.
    ChildProcess quit({program_.str() + "panel", {"/q"}, {}});
    EXPECT_EQ(quit.WaitExit(30s), 0);
    EXPECT_TRUE(WaitUntil([&] { return Running("panel").empty() && Running("console").empty(); }, 30s));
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

TEST_F(ToolEndToEndTest, TheToolProgramUnderADisplayInspectsTheFrameAndItsQSwitchClosesIt) {
    if (display_.empty()) GTEST_SKIP() << "no display is set";
    variables_.Set("DISPLAY", display_);
    if (!platform::XDisplayAnswers()) GTEST_SKIP() << "no display answers at \"" << display_ << "\"";
    variables_.Set("DISPLAY", std::nullopt);
    if (!testing_tool::CanPressKeys()) GTEST_SKIP() << "no libXtst.so.6 to type into the tool's window";
    testing_support::TempDir bin;
    bin.WriteFile("systemctl", kSystemctl);
    ::chmod((bin.path() / "systemctl").c_str(), 0755);
    bin.WriteFile("state", "active\n");
    const char* path = std::getenv("PATH");
    const std::map<std::string, std::string> environment{
        {"DISPLAY", display_},
        {"KORVEX_PROGRAM_DIR", program_.str()},
        {"PATH", bin.path().string() + ":" + (path ? path : "")}};
    ChildProcess panel({program_.str() + "panel", {}, {}});
    const int firstPanel = WaitForOne("panel");
    ASSERT_NE(WaitForOne("console"), 0);

    ChildProcess tool({KORVEX_SCOPEWELL_PATH, {}, environment});
    ASSERT_TRUE(tool.Started());
    const std::string log = WorkFolder() + "Scopewell.log";
    EXPECT_TRUE(WaitUntil([&] { return ReadText(log).find("--USB Input Device ## ") != std::string::npos; }, 60s))
        << ReadText(log);
    EXPECT_TRUE(InOrder(ReadText(log), {"[ReportDateTime]\n", "[InstallPath]\n" + program_.str() + "\n",
                                        "[Scopewell Version]\n2.1(build 09172, at ", "[DriverVersion]\nnot found\n\n",
                                        "[CurrentDevice: SN:[KX0000000042]\n", "[USB Tree: ]\n",
                                        "-USB Composite Device ## USB\\VID_7EB4&PID_8E73\\KX0000000042\n",
                                        "--USB Input Device ## USB\\VID_7EB4&PID_8E73&MI_00\\KX0000000042\n"}));
    EXPECT_EQ(bin.ReadFile("state"), "inactive\n") << "the tool stops the touch service while it runs";

    // Return on the focused "Inspect Touch Device"; pressed once, as a second
    // press would cancel.
    ASSERT_TRUE(WaitUntil([&] { return testing_tool::PressReturnIn(display_, "Scopewell", tool.Pid()); }, 30s))
        << "no Scopewell window on " << display_ << " or no test extension";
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
        return KX_MT_Service::testing_archive::ReadMaskedArchive(program_.str() + "Report/" + kSerial + ".vsr")
            .has_value();
    }));

    ChildProcess quit({KORVEX_SCOPEWELL_PATH, {"/q"}, environment});
    EXPECT_EQ(quit.WaitExit(30s), 0);
    EXPECT_EQ(tool.WaitExit(30s), 0);
    EXPECT_EQ(bin.ReadFile("state"), "active\n") << "and starts it again when it closes";
    EXPECT_TRUE(InOrder(bin.ReadFile("calls"), {"stop -- touchsvc.service", "start -- touchsvc.service"}));
    ChildProcess panelQuit({program_.str() + "panel", {"/q"}, {}});
    EXPECT_EQ(panelQuit.WaitExit(30s), 0);
}

}  // namespace
}  // namespace scopewell
