// The panel's boxes as the user meets them: through the toolkit's message
// boxes, from replies handled on the loop.
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/control/ControlMessage.h"
#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/event/EventValue.h"
#include "commonlib/loop/HeadlessEventLoop.h"
#include "commonlib/text/StringHelpers.h"
#include "commonlib/wx/WxDialogUser.h"
#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxNotifier.h"
#include "panel/calibration/DigitizerCalibrationCheck.h"
#include "panel/core/FakePresenterHooks.h"
#include "panel/core/MainControls.h"
#include "panel/core/MemoryMainView.h"
#include "panel/core/PanelCore.h"
#include "panel/device/DeviceStatusAlerts.h"
#include "panel/device/PanelDevices.h"
#include "panel/startup/AutostartEntry.h"
#include "panel/testing/FakeServiceLink.h"
#include "panel/testing/WxPanelFixture.h"
#include "panel/testing/WxTestToolkit.h"
#include "panel/ui/FakeMainWindow.h"
#include "panel/ui/MainPresenter.h"
#include "panel/ui/ToolsPresenter.h"
#include "panel/ui/wx/WxMainWindow.h"
#include "platform/clock/FakeClock.h"
#include "platform/clock/SteadyClock.h"
#include "platform/digitizer/DigitizerMatrices.h"
#include "platform/notifier/Questions.h"
#include "platform/notifier/RecordingNotifier.h"
#include "platform/process/FakeProcessControl.h"
#include "testing/FileTree.h"
#include "testing/ScopedVariables.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

std::size_t ModalBoxes() {
    std::size_t count = 0;
    for (wxWindow* top : wxTopLevelWindows) {
        const auto* box = dynamic_cast<wxGenericMessageDialog*>(top);
        if (box != nullptr && box->IsModal()) ++count;
    }
    return count;
}

// A malformed or failing service answers every transform with a failure:
// fifty such replies, each handled while the first one's box is up, show
// one box, and the panel's exit ends it.
TEST(WxPanelBoxesTest, FiftyFailingTransformRepliesShowOneBoxThatTheExitEnds) {
    if (panel_testing::TestToolkit() == nullptr) GTEST_SKIP() << panel_testing::NoDisplayReason();
    testing_support::TempDir temp;
    platform::SteadyClock clock;
    WxEventLoop loop;
    WxNotifier boxes;
    MemoryMainView view;
    FakePresenterHooks hooks;
    FakeServiceLink service;
    testing_device::FakeFrame frame(0x0250, u"KX0001");
    platform::FakeProcessControl processes;
    AutostartEntry autostart(temp.str(), "/opt/korvex/panel");
    MessageDispatcher bus;
    PanelCore core({loop, clock, view, hooks, service, frame.system, processes, boxes, autostart, bus,
                    [](const std::string&) {}, [](const std::string&) {}},
                   "/opt/korvex/console", "Korvex Gestara");
    int handled = 0;
    std::size_t most = 0;
    for (int i = 0; i < 50; ++i) {
        loop.Post([&] {
            core.HandleReply(service.LaunchNumber(), MessageBuilder("SetTrans").Int32(1).Data());
            ++handled;
            most = std::max(most, ModalBoxes());
        });
    }
    loop.Post([&] {
        most = std::max(most, ModalBoxes());
        core.Exit();
    });
    EXPECT_TRUE(testing_wx::Pump([&] { return loop.HasQuit() && boxes.OpenBoxes() == 0; }));
    EXPECT_EQ(handled, 50);
    EXPECT_EQ(most, 1u);
    EXPECT_EQ(ModalBoxes(), 0u);
    EXPECT_TRUE(core.ServiceStopped());
}

using testing_wx::DialogLeave;

// How each way of leaving a question answers it.
struct Leaving {
    DialogLeave leave;
    bool yes;
    const char* name;
};
constexpr Leaving kLeavings[] = {{DialogLeave::Escape, false, "Escape"},
                                 {DialogLeave::CloseBox, false, "close box"},
                                 {DialogLeave::Enter, false, "Enter"},
                                 {DialogLeave::Yes, true, "Yes"}};

// The question as the user saw it: its title, Yes and No, No the default.
void ExpectQuestion(const testing_wx::DialogUser& user, const std::string& title, const char* how) {
    EXPECT_EQ(user.Ignored(), 0) << how;
    ASSERT_EQ(user.Seen().size(), 1u) << how;
    EXPECT_EQ(user.Seen()[0].title, title) << how;
    EXPECT_EQ(user.Seen()[0].buttons, (std::vector<int>{wxID_YES, wxID_NO})) << how;
    EXPECT_EQ(user.Seen()[0].defaultButton, wxID_NO) << how;
}

// The panel's questions through the toolkit's boxes, on the real main window
// and a real service.
class WxPanelQuestionsTest : public panel_testing::WxPanelFixture {
protected:
    void SetUp() override {
        WxPanelFixture::SetUp();
        if (IsSkipped()) return;
        OpenPanel();
        boxes_.SetOwner(window_);
        core_->Start();
        ASSERT_TRUE(testing_wx::Pump([&] { return core_->HaveSettings() && core_->DeviceOpen(); }));
    }
    platform::Questions& Questions() override { return boxes_; }

    WxNotifier boxes_;
};

// Unchecking "Native Touch" asks "Disable Native Touch": only Yes turns the
// desktop's touch off; after Escape, the close box or Enter the box is
// checked again and OK keeps touch on.
TEST_F(WxPanelQuestionsTest, OnlyYesToDisableNativeTouchTurnsTouchOff) {
    for (const Leaving& leaving : kLeavings) {
        ASSERT_TRUE(window_->IsChecked(MainControl::kNativeTouch)) << leaving.name;
        {
            testing_wx::DialogUser user(leaving.leave);
            panel_testing::Click(window_, MainControl::kNativeTouch);
            ExpectQuestion(user, kDisableNativeTouchCaption, leaving.name);
        }
        EXPECT_EQ(window_->IsChecked(MainControl::kNativeTouch), !leaving.yes) << leaving.name;
        panel_testing::Click(window_, MainCommand::kOk);
        // The service's answer to OK turns Apply off.
        ASSERT_TRUE(testing_wx::Pump([&] { return !window_->FindWindow(MainControl::kApply)->IsEnabled(); }));
        EXPECT_EQ(core_->Settings().enable_touch, leaving.yes ? 0 : 1) << leaving.name;
    }
}

// A launch that finds the service running asks "Restart Server?": only Yes
// ends the running service for a new one.
TEST_F(WxPanelQuestionsTest, OnlyYesToRestartServerRestartsTheService) {
    ASSERT_TRUE(testing_wx::Pump([&] { return console_->IsConnected(); }));
    for (const Leaving& leaving : kLeavings) {
        const int running = console_->ProcessId();
        {
            testing_wx::DialogUser user(leaving.leave);
            EXPECT_EQ(console_->Launch(KORVEX_CONSOLE_PATH), 1) << leaving.name;
            ExpectQuestion(user, "Korvex Gestara", leaving.name);
        }
        EXPECT_EQ(console_->ProcessId() != running, leaving.yes) << leaving.name;
        EXPECT_TRUE(console_->IsProcessStillRunning()) << leaving.name;
    }
}

// After a calibration, matrices the desktop's own tool left on the virtual
// digitizers are reset only when the user says Yes.
TEST(WxPanelBoxesTest, OnlyYesToResetDigitizerCalibrateDataResetsTheMatrices) {
    if (panel_testing::TestToolkit() == nullptr) GTEST_SKIP() << panel_testing::NoDisplayReason();
    WxNotifier boxes;
    for (const Leaving& leaving : kLeavings) {
        platform::FakeDigitizerMatrices matrices;
        matrices.matrices = {{12, "Korvex Virtual Digitizer 0", "Coordinate Transformation Matrix",
                              {1, 0, 0.1F, 0, 1, 0, 0, 0, 1}}};
        {
            testing_wx::DialogUser user(leaving.leave);
            DigitizerCalibrationCheck(matrices, boxes, [](const std::string&) {}).Run();
            ExpectQuestion(user, kResetDigitizerCaption, leaving.name);
        }
        EXPECT_EQ(matrices.Conflicting().empty(), leaving.yes) << leaving.name;
    }
}

using testing_wx::LongPath;
using testing_wx::LongWord;

// The panel's presenter and core on fakes, as a start of the panel wires
// them, with their boxes recorded.
struct PanelOnFakes {
    explicit PanelOnFakes(const std::string& servicePath = "/opt/korvex/console") {
        variables.Set("KORVEX_RUNTIME_DIR", temp.str() + "rt");
        presenter = std::make_unique<MainPresenter>(
            MainPresenter::Links{loop, view, window, dialogs, boxes, questions, autostart,
                                 [] { return std::optional<int>(0); }, [](bool) {}, nullptr, nullptr,
                                 [](const std::string&) {}, [](const std::string&) {}, [](const std::string&) {}},
            "Korvex Gestara");
        core = std::make_unique<PanelCore>(
            PanelCore::Links{loop, clock, view, *presenter, service, frame.system, processes, boxes, autostart, bus,
                             [](const std::string&) {}, [](const std::string&) {}},
            servicePath, "Korvex Gestara");
        presenter->Attach(*core);
    }
    ~PanelOnFakes() {
        core.reset();
        presenter.reset();
    }

    testing_support::TempDir temp;
    testing_support::ScopedVariables variables;
    platform::FakeClock clock;
    HeadlessEventLoop loop{clock};
    MemoryMainView view;
    FakeMainWindow window;
    FakeMainDialogs dialogs;
    platform::RecordingNotifier boxes;
    platform::ScriptedQuestions questions;
    FakeServiceLink service;
    testing_device::FakeFrame frame{0x0140, u"KX0001"};
    platform::FakeProcessControl processes;
    AutostartEntry autostart{temp.str(), "/opt/korvex/panel"};
    MessageDispatcher bus;
    std::unique_ptr<MainPresenter> presenter;
    std::unique_ptr<PanelCore> core;
};

// A path, an address or a serial of 200 characters without a blank, in each
// box of the panel that can carry one: shown, the box is no wider than the
// panel's window, however the text breaks (at separators, or anywhere).
TEST(WxPanelBoxesTest, ABoxWithALongPathAddressOrSerialIsNoWiderThanThePanelsWindow) {
    if (panel_testing::TestToolkit() == nullptr) GTEST_SKIP() << panel_testing::NoDisplayReason();
    const std::string path = LongWord("/home/technician", "/src/korvex-touch-checkout");
    const std::string serial = LongWord("KX", "0123456789ABCDEF");
    // A user's copy of config.xml at the end of a long path, which does not parse.
    testing_support::TempDir files;
    const std::string folder = LongPath(files.str() + "settings", "/korvex-touch");
    std::filesystem::create_directories(folder);
    const std::string copy = folder + "/config.xml";
    testing_support::WriteBytes(copy, "<multitouch><ui_config>");
    testing_support::WriteBytes(files.str() + "shipped.xml", "<multitouch/>");
    using Notices = std::vector<platform::RecordingNotifier::Notice>;
    struct Case {
        const char* box;
        std::string title;
        std::string longWord;
        // Runs the panel's own code, which raises the box; the boxes raised.
        std::function<Notices()> raise;
    };
    const Case cases[] = {
        {"a service that is missing", "Korvex Gestara", path,
         [&] {
             PanelOnFakes panel(path);
             panel.service.launchWorks = false;
             panel.core->Start();
             return panel.boxes.Notices();
         }},
        {"a service that cannot start", "Korvex Gestara", path,
         [&] {
             PanelOnFakes panel(path);
             panel.service.launchWorks = false;
             panel.service.failure = {false, "cannot start the service: " + path + ": Permission denied"};
             panel.core->Start();
             return panel.boxes.Notices();
         }},
        {"a user's config.xml passed over", kConfigureFileErrorCaption, copy,
         [&] {
             PanelOnFakes panel;
             testing::internal::CaptureStderr();
             PanelDevices devices({panel.loop, *panel.core, *panel.presenter, panel.frame.system, panel.clock,
                                   panel.boxes, panel.bus, [](const std::string&) {}, [](const std::string&) {},
                                   [](const std::string&) {}},
                                  ConfigFileLocation(files.str() + "shipped.xml", copy));
             testing::internal::GetCapturedStderr();
             devices.TellOfRefusedSettings();
             return panel.boxes.Notices();
         }},
        {"a configuration file the service could not load", "Error", path,
         [&] {
             platform::RecordingNotifier boxes;
             platform::FakeClock clock;
             DeviceStatusAlerts alerts({clock, boxes, [](const std::string&) {}});
             EventValue status;
             status.category = kStatusConfiguration;
             status.code = kStatusFailed;
             status.value = EventItem::WideText(StringToWideString(path));
             alerts.OnStatus(status);
             return boxes.Notices();
         }},
        {"a rescale that failed", "Error", serial,
         [&] {
             PanelOnFakes panel;
             panel.core->Start();
             panel.core->HandleReply(panel.service.LaunchNumber(),
                                     MessageBuilder("Rescale").WideString(StringToWideString(serial)).Int32(1).Data());
             return panel.boxes.Notices();
         }},
        {"a frame whose height is fixed", "Not Single Side Touchscreen", serial,
         [&] {
             PanelOnFakes panel;
             panel.view.SelectComboEntry(MainControl::kDeviceCombo, serial);
             panel.presenter->OnCommand(MainControl::kHeightSetting);
             return panel.boxes.Notices();
         }},
        {"a tool that cannot start", "Error", path,
         [&] {
             platform::RecordingNotifier boxes;
             platform::FakeProcessControl processes;
             processes.startFails = true;
             ToolsPresenter(processes, boxes, path + "/", "KX0001", [](const std::string&) {}).Start();
             return boxes.Notices();
         }},
    };
    auto* window = new WxMainWindow("Korvex Gestara (Device Connected)", false);
    window->Show();
    const int panelWidth = window->GetSize().x;
    window->Destroy();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        const Notices raised = c.raise();
        ASSERT_EQ(raised.size(), 1u);
        const auto& notice = raised[0];
        EXPECT_EQ(notice.title, c.title);
        EXPECT_NE(notice.text.find(c.longWord), std::string::npos) << notice.text;
        const wxSize shown = testing_wx::ShownBoxSize(notice.title, notice.text);
        ASSERT_NE(shown, wxDefaultSize);
        EXPECT_LE(shown.x, panelWidth) << notice.text;
    }
}

}  // namespace
}  // namespace KX_MT_Service
