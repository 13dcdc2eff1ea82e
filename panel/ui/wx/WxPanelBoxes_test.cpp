// The panel's boxes as the user meets them: through the toolkit's message
// boxes, from replies handled on the loop.
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

#include <algorithm>
#include <memory>

#include "commonlib/control/ControlMessage.h"
#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/wx/WxDialogUser.h"
#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxNotifier.h"
#include "panel/calibration/DigitizerCalibrationCheck.h"
#include "panel/core/FakePresenterHooks.h"
#include "panel/core/MainControls.h"
#include "panel/core/MemoryMainView.h"
#include "panel/core/PanelCore.h"
#include "panel/startup/AutostartEntry.h"
#include "panel/testing/FakeServiceLink.h"
#include "panel/testing/WxPanelFixture.h"
#include "panel/testing/WxTestToolkit.h"
#include "platform/clock/SteadyClock.h"
#include "platform/digitizer/DigitizerMatrices.h"
#include "platform/process/FakeProcessControl.h"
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

}  // namespace
}  // namespace KX_MT_Service
