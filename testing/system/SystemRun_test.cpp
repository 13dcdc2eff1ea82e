// The programs together, as a user meets them, installed into a temporary
// prefix and started through their links: the panel starts the service on a
// simulated frame, the frame's touches leave the service at the digitizer,
// the diagnostic tool takes the frame away, inspects it and gives it back, a
// second panel's "/q" ends everything and nothing is left behind. A second
// panel's "/calibrate" has the running panel calibrate a distorted frame from
// the touches of the scenario, after which the service reports touches where
// the display shows them. The setup utility installs and removes a driver
// package in a temporary store.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/archive/ArchiveTestSupport.h"
#include "commonlib/device/SqmTrace.h"
#include "diagtool/testing/InProcessTool.h"
#include "diagtool/testing/ToolSession.h"
#include "panel/testing/CalibrationScenario.h"
#include "platform/clock/Clock.h"
#include "platform/process/ProcessControl.h"
#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/InOrder.h"
#include "testing/ScopedVariables.h"
#include "testing/WaitUntil.h"
#include "testing/system/InstalledSystem.h"

namespace korvex_system {
namespace {

using namespace std::chrono_literals;
using testing_support::ReadBytes;
using testing_support::WaitUntil;

// The light model learns each beam's light from its first light frames (auto
// scale, a second or two after the service opens it), and a touch resting
// there from before is learned as light: the still touch comes down once the
// frame has run a while, as a user's would.
constexpr int kStillFromMs = 10000;

class SystemRunTest : public ::testing::Test {
protected:
    explicit SystemRunTest(StillTouch touch = {.x = 6000, .y = 22000, .startMs = kStillFromMs},
                           const std::string& moreTouches = "")
        : system_(touch, kLightModelFrame, moreTouches) {}

    void SetUp() override { ASSERT_EQ(system_.InstallError(), ""); }

    testing_support::ChildOptions Panel(std::vector<std::string> args, const std::string& errors) const {
        return system_.OnPathOptions("panel", std::move(args), errors);
    }
    std::string PanelErrors() const { return ReadBytes(system_.Folder() + "panel.err"); }

    // The panel, started from its folder with no arguments, starts the
    // service beside it and holds the single-instance lock and request channel.
    void StartPanel() {
        panel_ = std::make_unique<testing_support::ChildProcess>(Panel({}, "panel.err"));
        ASSERT_TRUE(panel_->Started());
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<int> services = system_.Running("console");
                return services.size() == 1 && ParentOf(services.front()) == panel_->Pid() &&
                       system_.LockHeld("TouchQVXMutex.lock");
            },
            60s))
            << PanelErrors();
    }

    // The panel opened the frame in the service and its touch comes out of the
    // virtual digitizer where the scenario puts it.
    void ExpectTouchesLeaveTheService() {
        EXPECT_TRUE(WaitUntil([&] { return system_.TouchReachedTheDigitizer(kTolerance); }, 60s))
            << ReadBytes(system_.DigitizerLog()).substr(0, 4000) << PanelErrors();
    }

    // The tool's dialog, run as the tool program runs it from the program
    // folder, asks the panel to quit and ends its service, samples the frame,
    // packs the report archive and starts the panel again, hidden; that panel
    // starts a new service.
    void InspectWithTheTool() {
        const std::vector<int> services = system_.Running("console");
        ASSERT_EQ(services.size(), 1u);
        testing_support::ScopedVariables variables;
        for (const auto& [name, value] : system_.Environment()) variables.Set(name, value);
        ASSERT_TRUE(KX_MT_Service::MakeSqmTraceFolder());
        scopewell::testing_tool::ToolSession session(system_.ProgramFolder());
        ASSERT_TRUE(session.Opened());
        {
            scopewell::testing_tool::InProcessTool tool(platform::SystemProcessControl(),
                                                        system_.Folder() + "tool-registry.xml",
                                                        system_.ProgramFolder());
            ASSERT_EQ(tool.OnLoop([&] { return tool.view.frames.size(); }), 1u);
            ASSERT_TRUE(tool.Inspect());
            EXPECT_EQ(tool.OnLoop([&] { return tool.view.picture; }), "pass");
            EXPECT_EQ(panel_->WaitExit(10s), 0) << "the panel quit on its own \"/q\"" << PanelErrors();
            archive_ = tool.dialog.LastArchivePath();
        }
        EXPECT_EQ(archive_, system_.ReportFolder() + system_.Serial() + ".vsr");
        const auto entries = KX_MT_Service::testing_archive::ReadMaskedArchive(archive_);
        ASSERT_TRUE(entries.has_value());
        EXPECT_TRUE(testing_support::InOrder(
            entries->at("Scopewell.log"),
            {"[CurrentDevice: SN:[" + system_.Serial() + "]\n", "[DiagnoseStart]\n",
             "Terminate:" + system_.Program("panel") + " here\n", "[TryToOpenBulkDevice SUCCESS]\n",
             "Vitalscan sample completed. Score:", "[DiagnoseHardware SUCCESS]\n", "[DiagnoseEnd]\n"}));

        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<int> panels = system_.Running("panel");
                const std::vector<int> consoles = system_.Running("console");
                const int restored = panels.size() == 1 ? panels.front() : 0;
                return restored != 0 && consoles.size() == 1 && consoles.front() != services.front() &&
                       ParentOf(consoles.front()) == restored && system_.LockHeld("TouchQVXMutex.lock");
            },
            60s))
            << "the restored panel starts a new service";
        panel_.reset();
    }

    // A second start with "/q" asks the first to quit and waits for it.
    void QuitWithASecondPanel() {
        EXPECT_EQ(system_.QuitThePanel(), 0) << ReadBytes(system_.Folder() + "quit.err");
        if (panel_) {
            EXPECT_EQ(panel_->WaitExit(10s), 0) << PanelErrors();
        }
        EXPECT_TRUE(WaitUntil([&] { return system_.Running("panel").empty(); }, 10s));
        EXPECT_TRUE(system_.EveryContactLifted());
    }

    void ExpectNothingLeft() {
        EXPECT_TRUE(WaitUntil([&] { return system_.ProcessesOfTheRun().empty(); }, 10s));
        EXPECT_EQ(system_.ProcessesOfTheRun(), std::vector<int>{});
        EXPECT_EQ(system_.SocketsLeft(), std::vector<std::string>{});
        EXPECT_FALSE(system_.LockHeld("TouchQVXMutex.lock"));
    }

    static constexpr int kTolerance = 200;

    InstalledSystem system_;
    std::unique_ptr<testing_support::ChildProcess> panel_;
    std::string archive_;
};

TEST_F(SystemRunTest, ThePanelRunsTheServiceOnASimulatedFrameUntilQuit) {
    if (!DisplayAnswers()) GTEST_SKIP() << "no X display answers";
    ASSERT_NO_FATAL_FAILURE(StartPanel());
    ExpectTouchesLeaveTheService();
    ASSERT_NO_FATAL_FAILURE(InspectWithTheTool());
    QuitWithASecondPanel();
    ExpectNothingLeft();
}

// The run's timeline, in milliseconds from the panel's start: the still touch
// shows that the frame reaches the service and is lifted before the
// calibration starts; the targets are touched once the calibration screen is
// up, and the check touch comes well after the frame went back to the service.
constexpr int kStillUntilMs = 20000;
constexpr int kTargetsFromMs = 35000;
constexpr int kCheckFromMs = 50000;
constexpr int kCheckUntilMs = 80000;

std::string CalibrationScenario() {
    using namespace KX_MT_Service::panel_testing;
    const auto check = DistortedCheckPoint().value();
    return CalibrationTouches(InstalledSystem::Serial(), {kDistortedTargets}, kTargetsFromMs) +
           HoldAt(InstalledSystem::Serial(), check.first, check.second, kCheckFromMs, kCheckUntilMs);
}

class SystemCalibrationTest : public SystemRunTest {
protected:
    SystemCalibrationTest()
        : SystemRunTest({.x = 6000, .y = 22000, .endMs = kStillUntilMs, .startMs = kStillFromMs},
                        CalibrationScenario()) {}

    // Milliseconds of the run's timeline, which the panel hands to its service.
    std::int64_t TimelineMs() const {
        return static_cast<std::int64_t>(platform::SystemClock().NowMs()) - static_cast<std::int64_t>(epoch_);
    }

    // A second start with "/calibrate" has the running panel borrow the frame
    // and show its calibration screen over the display before the scenario
    // touches the targets; the screen goes once the four are touched.
    void CalibrateWithASecondPanel() {
        const std::vector<int> services = system_.Running("console");
        ASSERT_EQ(services.size(), 1u);
        const std::optional<std::uint64_t> epoch = SimulationEpochOf(services.front());
        ASSERT_TRUE(epoch) << "the panel hands its timeline to the service";
        epoch_ = *epoch;
        ASSERT_TRUE(WaitUntil([&] { return TimelineMs() > kStillUntilMs + 500; }, 60s));

        ASSERT_EQ(PanelErrors().find("the panel runs without windows"), std::string::npos)
            << "the calibration screen needs the windowed panel: " << PanelErrors();
        testing_support::ChildProcess calibrate(Panel({"/calibrate"}, "calibrate.err"));
        EXPECT_EQ(calibrate.WaitExit(60s), 0) << ReadBytes(system_.Folder() + "calibrate.err");
        // The running panel's own screen: the tests beside this one on a
        // shared display show calibration screens of their own.
        std::optional<platform::ScreenRect> screen;
        ASSERT_TRUE(WaitUntil([&] { return (screen = ShownWindow(panel_->Pid(), "Calibration")).has_value(); }, 60s))
            << PanelErrors();
        EXPECT_EQ(*screen, ScreenArea()) << "the screen covers the one display";
        ASSERT_LT(TimelineMs(), kTargetsFromMs - 1000) << "the screen came up too late for the scenario's touches";
        ASSERT_TRUE(WaitUntil([&] { return !ShownWindow(panel_->Pid(), "Calibration"); }, 60s)) << PanelErrors();
        EXPECT_LT(TimelineMs(), kCheckFromMs) << "the screen went before the check touch";
        calibratedFrom_ = system_.TouchingContacts().size();
    }

    // "SetTrans" took: the touch made after the calibration leaves the service
    // within 2 mm of the display point, and nothing else is reported.
    void ExpectCalibratedTouches() {
        using namespace KX_MT_Service::panel_testing;
        std::size_t near = 0;
        const auto contacts = [&] {
            const auto all = system_.TouchingContacts();
            return std::vector<platform::ReportedContact>(all.begin() + std::min(calibratedFrom_, all.size()), all.end());
        };
        EXPECT_TRUE(WaitUntil(
            [&] {
                near = 0;
                for (const auto& contact : contacts()) near += DistanceMm(contact.x, contact.y, kCheckX, kCheckY) <= 2.0;
                return near >= 30;
            },
            60s))
            << near << " contacts at the display point" << PanelErrors();
        for (const auto& contact : contacts()) {
            EXPECT_LE(DistanceToCalibratedPointsMm(contact.x, contact.y), 2.0)
                << "contact at " << contact.x << "," << contact.y;
        }
        EXPECT_EQ(PanelErrors().find("Set calibration value fail!"), std::string::npos) << PanelErrors();
    }

    std::uint64_t epoch_ = 0;
    std::size_t calibratedFrom_ = 0;
};

TEST_F(SystemCalibrationTest, ASecondPanelCalibratesTheRunningPanelsFrame) {
    if (!DisplayAnswers()) GTEST_SKIP() << "no X display answers";
    ASSERT_NO_FATAL_FAILURE(StartPanel());
    ExpectTouchesLeaveTheService();
    ASSERT_NO_FATAL_FAILURE(CalibrateWithASecondPanel());
    ExpectCalibratedTouches();
    QuitWithASecondPanel();
    ExpectNothingLeft();
}

TEST_F(SystemRunTest, TheSetupUtilityInstallsAndRemovesAPackageInItsStore) {
    const std::string inf =
        "[Version]\nSignature=\"$Windows NT$\"\n[SourceDisksFiles]\nkxtouch.sys=1\n[Install]\nAddReg=Touch.Reg\n";
    testing_support::WriteBytes(system_.Program("touch.inf"), inf);
    testing_support::WriteBytes(system_.Program("kxtouch.sys"), "driver");
    const std::string store = system_.Environment().at("KORVEX_SYSTEM_ROOT");
    const auto drvinst = [&](std::vector<std::string> args) {
        testing_support::ChildOptions options;
        options.program = system_.Program("drvinst");
        options.args = std::move(args);
        options.environment = system_.Environment();
        testing_support::ChildProcess run(options);
        return run.WaitExit(60s);
    };

    EXPECT_EQ(drvinst({"-i", "touch.inf", "Install"}), 0);
    EXPECT_EQ(testing_support::FolderNames(store + "/inf"), (std::vector<std::string>{"oem0.inf", "oem0.pkg"}));
    EXPECT_EQ(ReadBytes(store + "/inf/oem0.inf"), inf);
    const std::string record = ReadBytes(store + "/inf/oem0.pkg");
    ASSERT_EQ(record.rfind("package ", 0), 0u) << record;
    const std::string repository = record.substr(8, record.find('\n') - 8);
    EXPECT_EQ(ReadBytes(store + "/" + repository + "/kxtouch.sys"), "driver");
    EXPECT_NE(record.find("\nsection Install\n"), std::string::npos) << record;

    EXPECT_EQ(drvinst({"-r", "touch.inf"}), 0);
    EXPECT_EQ(testing_support::FolderNames(store + "/inf"), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(store + "/" + repository));
}

}  // namespace
}  // namespace korvex_system
