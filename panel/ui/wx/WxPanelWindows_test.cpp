#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/evtloop.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "commonlib/device/OpenHidSystem.h"
#include "panel/core/MainControls.h"
#include "panel/core/PanelCore.h"
#include "panel/service/CConsole.h"
#include "panel/startup/AutostartEntry.h"
#include "panel/testing/ServiceSandbox.h"
#include "panel/testing/WxTestToolkit.h"
#include "panel/ui/FakeMainWindow.h"
#include "panel/ui/MainPresenter.h"
#include "panel/ui/wx/WxAboutDialog.h"
#include "panel/ui/wx/WxEventLoop.h"
#include "panel/ui/wx/WxMainWindow.h"
#include "panel/ui/wx/WxToolkit.h"
#include "platform/clock/SteadyClock.h"
#include "platform/input/ChildProcessControl.h"
#include "platform/notifier/RecordingNotifier.h"

namespace KX_MT_Service {
namespace {

// The real main window on a real service child that runs on simulated
// frames; clicks are the widgets' own events, sent to them.
class WxPanelWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (panel_testing::TestToolkit() == nullptr) GTEST_SKIP() << panel_testing::NoDisplayReason();
        sandbox_ = std::make_unique<panel_testing::ServiceSandbox>();
        hid_ = OpenHidSystem(clock_);
        autostart_ = std::make_unique<AutostartEntry>(sandbox_->Folder() + "Gestara.desktop", "/opt/korvex/panel");
        loop_ = std::make_unique<WxEventLoop>();
        window_ = new WxMainWindow("Korvex Gestara", false);
        presenter_ = std::make_unique<MainPresenter>(
            MainPresenter::Links{*loop_, *window_, *window_, dialogs_, notifier_, questions_, *autostart_,
                                 [] { return std::optional<int>(0); }, [](bool) {}, nullptr, nullptr,
                                 [](const std::string&) {}, [](const std::string&) {}, [](const std::string&) {}},
            "Korvex Gestara");
        console_ = std::make_unique<CConsole>(CConsole::Links{
            children_, clock_,
            [this](std::vector<std::uint8_t> reply) {
                loop_->Post([this, reply = std::move(reply)] { core_->HandleReply(reply); });
            },
            [](const std::string&) {}, [] { return false; }});
        core_ = std::make_unique<PanelCore>(
            PanelCore::Links{*loop_, clock_, *window_, *presenter_, *console_, *hid_, platform::SystemProcessControl(),
                             notifier_, *autostart_, bus_, [](const std::string&) {}, [](const std::string&) {}},
            KORVEX_CONSOLE_PATH, "Korvex Gestara");
        presenter_->Attach(*core_);
        window_->SetHandlers({[this](int id) { presenter_->OnCommand(id); }, [this] { presenter_->OnScanRateMoved(); },
                              nullptr});
        window_->Show();
    }

    void TearDown() override {
        if (panel_testing::TestToolkit() == nullptr) return;
        if (!core_->ServiceStopped()) core_->Exit();
        core_.reset();
        console_.reset();
        presenter_.reset();
        window_->Destroy();
        Pump([] { return false; }, std::chrono::milliseconds(100));
        loop_.reset();
    }

    // Runs the toolkit's events until `done` or the time is up.
    template <typename Predicate>
    bool Pump(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return panel_testing::PumpUntil(done, limit);
    }

    void Click(int id) { panel_testing::Click(window_, id); }

    std::unique_ptr<panel_testing::ServiceSandbox> sandbox_;
    platform::SteadyClock clock_;
    std::unique_ptr<platform::HidSystem> hid_;
    std::unique_ptr<AutostartEntry> autostart_;
    std::unique_ptr<WxEventLoop> loop_;
    WxMainWindow* window_ = nullptr;
    FakeMainDialogs dialogs_;
    platform::RecordingNotifier notifier_;
    platform::ScriptedQuestions questions_;
    platform::PosixChildProcessControl children_{platform::SystemProcessControl()};
    MessageDispatcher bus_;
    std::unique_ptr<MainPresenter> presenter_;
    std::unique_ptr<CConsole> console_;
    std::unique_ptr<PanelCore> core_;
};

TEST_F(WxPanelWindowsTest, TuioSupportAndApplyAreStoredByTheServiceAndApplyTurnsOff) {
    core_->Start();
    ASSERT_TRUE(Pump([&] { return core_->HaveSettings(); }));
    ASSERT_TRUE(Pump([&] { return core_->DeviceOpen(); }));
    const bool tuio = core_->Settings().tuio_support != 0;
    EXPECT_EQ(window_->IsChecked(MainControl::kTuioSupport), tuio);
    EXPECT_FALSE(window_->FindWindow(MainControl::kApply)->IsEnabled());
    Click(MainControl::kTuioSupport);
    EXPECT_TRUE(window_->FindWindow(MainControl::kApply)->IsEnabled());
    Click(MainControl::kApply);
    EXPECT_TRUE(Pump([&] { return !window_->FindWindow(MainControl::kApply)->IsEnabled(); }));
    EXPECT_EQ(core_->Settings().tuio_support != 0, !tuio);
    EXPECT_TRUE(notifier_.Notices().empty());
    EXPECT_NE(window_->GetTitle().utf8_string().find("(Device Connected)"), std::string::npos);
}

TEST_F(WxPanelWindowsTest, AboutShowsTheFrameAndExitLeavesNoService) {
    core_->Start();
    ASSERT_TRUE(Pump([&] { return core_->DeviceOpen() && !window_->Text(MainControl::kDeviceCombo).empty(); }));
    std::string serial;
    loop_->Post([&serial] {
        for (wxWindow* top : wxTopLevelWindows) {
            if (auto* about = dynamic_cast<WxAboutDialog*>(top)) {
                serial = static_cast<wxTextCtrl*>(about->FindWindow(WxAboutDialog::kSerial))->GetValue().utf8_string();
                about->EndModal(wxID_OK);
            }
        }
    });
    wxCommandEvent about(wxEVT_MENU, WxMenuId(MainCommand::kAbout));
    window_->ProcessWindowEvent(about);
    EXPECT_EQ(serial, window_->Text(MainControl::kDeviceCombo));
    EXPECT_EQ(serial, "KXPANEL0001");

    wxCommandEvent exit(wxEVT_MENU, WxMenuId(MainCommand::kExit));
    window_->ProcessWindowEvent(exit);
    EXPECT_TRUE(loop_->HasQuit());
    EXPECT_TRUE(core_->ServiceStopped());
    EXPECT_TRUE(Pump([&] { return !sandbox_->RuntimeEntryExists("KXMultiServerPipeIn"); }));
}

}  // namespace
}  // namespace KX_MT_Service
