#include "diagtool/ui/wx/WxScopewellWindow.h"
#include "diagtool/ui/wx/WxToolReportDialog.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdlib>

#include "commonlib/mail/MailTestSupport.h"
#include "commonlib/mail/SmtpTestServer.h"
#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxTestSupport.h"
#include "commonlib/wx/WxToolkit.h"
#include "diagtool/SendReportDialog.h"
#include "diagtool/control/TouchSoftwareControl.h"
#include "diagtool/testing/HeldFrame.h"
#include "diagtool/testing/ToolFixture.h"
#include "diagtool/ui/ScopewellDlg.h"
#include "platform/notifier/RecordingNotifier.h"
#include "platform/process/FakeProcessControl.h"
#include "platform/registry/MemoryRegistryStore.h"
#include "platform/service/FakeServiceControl.h"
#include "testing/ScopedVariables.h"

namespace scopewell {
namespace {

// The tool's real windows, where a display answers.
class WxToolWindowsTest : public testing_tool::ToolFixture {
protected:
    static bool HasDisplay() { return KX_MT_Service::testing_wx::TestToolkit("Scopewell") != nullptr; }
    void SetUp() override {
        if (!HasDisplay()) GTEST_SKIP() << KX_MT_Service::testing_wx::NoDisplayReason();
        ToolFixture::SetUp();
    }
    void TearDown() override {
        if (HasDisplay()) ToolFixture::TearDown();
    }
};

// The real main window with its presenter on a simulated frame whose bulk
// interface another program holds; clicks are the controls' own events.
class WxScopewellWindowTest : public WxToolWindowsTest {
protected:
    void SetUp() override {
        WxToolWindowsTest::SetUp();
        if (IsSkipped()) return;
        UseOwnRuntimeDir();
        frame_ = testing_tool::MakeLightFrame("KX0000000042");
        testing_tool::HoldBulkInterface(*frame_, testing_tool::FrameInterfacePath(*frame_));
        loop_ = std::make_unique<KX_MT_Service::WxEventLoop>();
        window_ = new WxScopewellWindow(*loop_, [this] { ended_ = true; });
        dialog_ = std::make_unique<CScopewellDlg>(CScopewellDlg::Links{*loop_, clock_, *window_, notifier_, *frame_,
                                                                       processes_, registry_, touchSoftware_,
                                                                       program_.str(), false, {}});
        window_->SetHandlers({[this] { dialog_->OnInspect(); }, [this] { dialog_->OnCalibrate(); },
                              [this] { dialog_->OnSendReport(); },
                              [this](const std::string& name) { dialog_->OnFrameSelected(name); },
                              [this] { dialog_->OnClose(); }});
        dialog_->OnInitDialog();
        window_->wxDialog::Show();
    }

    void TearDown() override {
        if (!HasDisplay()) return;
        dialog_.reset();
        window_->Destroy();
        KX_MT_Service::testing_wx::Pump([] { return false; }, std::chrono::milliseconds(100));
        loop_.reset();
        WxToolWindowsTest::TearDown();
    }

    void Click(int id) { KX_MT_Service::testing_wx::Click(window_, id); }
    std::string Label(int id) { return window_->FindWindow(id)->GetLabel().utf8_string(); }
    bool Enabled(int id) { return window_->FindWindow(id)->IsEnabled(); }
    bool Shown(int id) { return window_->FindWindow(id)->IsShown(); }

    platform::Clock& clock_ = platform::SystemClock();
    std::unique_ptr<KX_MT_Service::SimulatedHidSystem> frame_;
    platform::RecordingNotifier notifier_;
    platform::FakeProcessControl processes_;
    platform::MemoryRegistryStore registry_;
    platform::FakeServiceControl services_{clock_};
    TouchSoftwareControl touchSoftware_{services_, clock_, notifier_};
    std::unique_ptr<KX_MT_Service::WxEventLoop> loop_;
    WxScopewellWindow* window_ = nullptr;
    std::unique_ptr<CScopewellDlg> dialog_;
    bool ended_ = false;
};

TEST_F(WxScopewellWindowTest, TheFrameIsShownAndInspectTurnsIntoCancelUntilTheResult) {
    auto* frames = dynamic_cast<wxChoice*>(window_->FindWindow(kFrameList));
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(frames->GetStringSelection().utf8_string(), "0000000042");
    EXPECT_EQ(dynamic_cast<wxTextCtrl*>(window_->FindWindow(kSupportPoints))->GetValue().utf8_string(), "10");
    EXPECT_TRUE(dynamic_cast<wxCheckBox*>(window_->FindWindow(kPowerSaving))->GetValue());
    EXPECT_FALSE(Enabled(kSendReport));
    EXPECT_FALSE(Shown(kProgress));
    EXPECT_TRUE(KX_MT_Service::testing_wx::Pump([&] { return Enabled(kCalibrate); }));
    Click(kCalibrate);
    ASSERT_EQ(processes_.started.size(), 1u);
    EXPECT_EQ(processes_.started[0].args, std::vector<std::string>{"/calibrate"});

    Click(kInspect);
    ASSERT_TRUE(KX_MT_Service::testing_wx::Pump([&] { return Label(kInspect) == kCancelText; }));
    EXPECT_TRUE(Shown(kProgress));
    EXPECT_FALSE(Enabled(kFrameList));
    // The close box is refused while the inspection runs.
    window_->Close();
    EXPECT_FALSE(ended_);

    Click(kInspect);
    ASSERT_TRUE(KX_MT_Service::testing_wx::Pump([&] { return Enabled(kSendReport); }));
    EXPECT_FALSE(Shown(kProgress));
    EXPECT_TRUE(Shown(kResultPicture));
    EXPECT_TRUE(Shown(kResultLabel));
    EXPECT_TRUE(Enabled(kFrameList));
    window_->Close();
    EXPECT_TRUE(ended_);
    EXPECT_FALSE(window_->IsShown());
}


class WxToolReportDialogTest : public WxToolWindowsTest {};

TEST_F(WxToolReportDialogTest, TheBoxesArePromptedAndSendWaitsForTheServerCheck) {
    using namespace KX_MT_Service::mail_testing;
    TestCertificateAuthority ca("Korvex Test CA");
    ca.WritePem(dir_.str() + "ca.pem");
    SmtpTestServer server(ca.Issue("DNS:localhost,IP:127.0.0.1"), {});
    KX_MT_Service::WxEventLoop loop;
    auto* window = new WxToolReportDialog(nullptr);
    {
        KX_MT_Service::diagtool::SendReportDialog presenter(
            *window, [&loop](std::function<void()> change) { loop.Post(std::move(change)); },
            LoopbackMailSettings(server.port(), "moVEr52pin", dir_.str() + "ca.pem"),
            {dir_.str() + "KX0000000042.vsr"}, false);
        window->SetHandlers({[&presenter] { presenter.OnSenderFocus(); }, [&presenter] { presenter.OnSend(); },
                             [&presenter] { return presenter.CanClose(); }});
        presenter.Start();
        window->wxDialog::Show();
        // Checked before any event is handled: on a display without a window
        // manager the box may take the real focus as soon as the pointer is
        // over the dialog, and that rightly clears the prompt.
        EXPECT_EQ(window->Sender(), "Enter the email for feedback: \"your.name@example.com\"");
        EXPECT_EQ(window->Receiver(), "support@korvex.example");
        wxWindow* send = window->FindWindow(1041);
        ASSERT_NE(send, nullptr);
        EXPECT_FALSE(send->IsEnabled()) << "Send waits for the server check";
        EXPECT_FALSE(window->wxDialog::Close()) << "and so does closing";
        ASSERT_TRUE(KX_MT_Service::testing_wx::Pump([&] { return presenter.CanClose(); }));
        EXPECT_TRUE(send->IsEnabled());

        // The sender's prompt goes the first time the box gets the focus.
        wxWindow* sender = window->FindWindow(1030);
        wxFocusEvent focus(wxEVT_SET_FOCUS, sender->GetId());
        focus.SetEventObject(sender);
        sender->ProcessWindowEvent(focus);
        EXPECT_EQ(window->Sender(), "");
        window->SetSender("technician@example.com");
        sender->ProcessWindowEvent(focus);
        EXPECT_EQ(window->Sender(), "technician@example.com");
        window->SetHandlers({});
    }
    window->Destroy();
    KX_MT_Service::testing_wx::Pump([] { return false; }, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace scopewell
