/*
 * Exercises the real WxSendReportDialog against a loopback SMTP server whose certificate is issued
 * by a test CA written to ca.pem. SetUp skips every test when no display toolkit is available;
 * otherwise it writes one log file and creates the event loop. Open builds the dialog with long
 * timeouts, starts its presenter and shows it modelessly, so tests pump the loop through Idle
 * until the presenter allows closing. Controls are found by their ids and driven through their own
 * events. Message boxes are recorded by boxes_, or shown for real and answered by a DialogUser.
 */
#include "panel/report/WxSendReportDialog.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commonlib/mail/MailTestSupport.h"
#include "commonlib/mail/SmtpTestServer.h"
#include "panel/testing/WxTestToolkit.h"
#include "panel/ui/wx/WxMainWindow.h"
#include "commonlib/wx/WxDialogUser.h"
#include "commonlib/wx/WxEventLoop.h"
#include "platform/notifier/RecordingNotifier.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using mail_testing::ServerScript;
using mail_testing::SmtpTestServer;

// The real Send Log window against a loopback mail server; its message boxes
// are recorded, clicks are the widgets' own events.
class WxSendReportDialogTest : public ::testing::Test {
protected:
    // SetUp and TearDown test the same condition because a skipped SetUp leaves loop_ null.
    void SetUp() override {
        if (panel_testing::TestToolkit() == nullptr) GTEST_SKIP() << panel_testing::NoDisplayReason();
        ca_.WritePem(dir_.str() + "ca.pem");
        dir_.WriteFile("2026_12_14_10_00_00.log", "log lines\n");
        loop_ = std::make_unique<WxEventLoop>();
    }

    void TearDown() override {
        if (panel_testing::TestToolkit() == nullptr) return;
        // wx deletes a destroyed top-level window later, during idle time, so the loop is pumped
        // for a full 100 ms, a predicate that never holds, before it is reset.
        if (dialog_ != nullptr) dialog_->Destroy();
        testing_wx::Pump([] { return false; }, std::chrono::milliseconds(100));
        loop_.reset();
    }

    // The dialog, shown, with its server check started against `port`; its
    // boxes recorded, or shown when `boxes` is null.
    void Open(std::uint16_t port, platform::Notifier* boxes, const std::string& receiver = "") {
        ReportMailSettings settings =
            mail_testing::LoopbackMailSettings(port, "panel-pass-1234x", dir_.str() + "ca.pem");
        // Only the long-receiver cases replace the receiver from the loopback settings.
        if (!receiver.empty()) settings.receiver = receiver;
        dialog_ = new WxSendReportDialog(nullptr, *loop_, settings, {Attachment()}, dir_.str(), boxes);
        // Connect and each reply may take up to 10 s.
        dialog_->Presenter().MailRecord().connectTimeoutMs = 10000;
        dialog_->Presenter().MailRecord().replyTimeoutMs = 10000;
        // Start is called directly because Run would block in ShowModal. The dialog is shown
        // modelessly, so IsModal is false and the dialog's EndModal calls are skipped.
        dialog_->Presenter().Start();
        dialog_->Show();
    }
    void Open(std::uint16_t port) { Open(port, &boxes_); }
    // Pumps until the presenter allows closing; tests assert the returned result.
    bool Idle() {
        return testing_wx::Pump([this] { return dialog_->Presenter().CanClose(); });
    }

    std::string Attachment() const { return dir_.str() + "2026_12_14_10_00_00.log"; }
    std::string Value(int id) const {
        return static_cast<wxTextCtrl*>(dialog_->FindWindow(id))->GetValue().utf8_string();
    }
    void SetValue(int id, const std::string& text) {
        static_cast<wxTextCtrl*>(dialog_->FindWindow(id))->SetValue(wxString::FromUTF8(text));
    }
    bool Enabled(int id) const { return dialog_->FindWindow(id)->IsEnabled(); }
    std::string Status() const { return dialog_->FindWindow(WxSendReportDialog::kStatus)->GetLabel().utf8_string(); }
    // Everything the user may touch while the dialog is idle.
    bool Usable() const {
        for (const int id : {WxSendReportDialog::kSend, WxSendReportDialog::kRemove, WxSendReportDialog::kAddFile,
                             WxSendReportDialog::kAttached}) {
            if (!Enabled(id)) return false;
        }
        return true;
    }
    // A synthetic focus event sent through the From field's handler runs the bound focus lambda
    // without giving the window real focus.
    void FocusFrom() {
        wxWindow* from = dialog_->FindWindow(WxSendReportDialog::kFrom);
        wxFocusEvent focus(wxEVT_SET_FOCUS, WxSendReportDialog::kFrom);
        focus.SetEventObject(from);
        from->GetEventHandler()->ProcessEvent(focus);
    }

    mail_testing::TestCertificateAuthority ca_{"Korvex Test CA"};
    mail_testing::ServerIdentity identity_ = ca_.Issue("DNS:localhost,IP:127.0.0.1");
    testing_support::TempDir dir_;
    std::unique_ptr<WxEventLoop> loop_;
    platform::RecordingNotifier boxes_;
    WxSendReportDialog* dialog_ = nullptr;
};

TEST_F(WxSendReportDialogTest, ShowsItsTextsAndHoldsItsButtonsAndCloseWhileTheServerIsChecked) {
    SmtpTestServer server(identity_, {});
    Open(server.port());
    EXPECT_EQ(dialog_->GetTitle(), "Send Log");
    EXPECT_FALSE(Enabled(WxSendReportDialog::kSend));
    EXPECT_FALSE(Enabled(WxSendReportDialog::kRemove));
    EXPECT_FALSE(Enabled(WxSendReportDialog::kAddFile));
    EXPECT_FALSE(Enabled(WxSendReportDialog::kAttached));
    EXPECT_TRUE(dialog_->Pulsing());
    EXPECT_EQ(Status(), "connecting to depository");
    // The wxDialog qualifier reaches wx's Close, which raises the close event for OnClose, rather
    // than the view's Close override. It returns false when the event is vetoed.
    EXPECT_FALSE(dialog_->wxDialog::Close()) << "closing is refused while the worker runs";

    ASSERT_TRUE(Idle());
    EXPECT_TRUE(Usable());
    EXPECT_FALSE(Enabled(WxSendReportDialog::kMore));
    EXPECT_FALSE(dialog_->Pulsing());
    EXPECT_EQ(Status(), "");
    EXPECT_TRUE(boxes_.Notices().empty());

    std::set<std::string> labels;
    // Collects every child's label, so each expected text must appear exactly once.
    for (wxWindow* child : dialog_->GetChildren()) labels.insert(child->GetLabel().utf8_string());
    for (const char* label : {"* Reporter:", "* From:", "* To:", "Subject:", "Attached:", "&Remove", "...",
                              "Attention: executable file is not allowed to send for safe.", "&Send", "&More",
                              "Status:"}) {
        EXPECT_EQ(labels.count(label), 1u) << label;
    }
    EXPECT_EQ(Value(WxSendReportDialog::kFrom), "Click here to enter your email: \"your.name@example.com\"");
    EXPECT_EQ(Value(WxSendReportDialog::kTo), "support@korvex.example");
    EXPECT_EQ(Value(WxSendReportDialog::kSubject), "[Log touch data]:");
    EXPECT_EQ(Value(WxSendReportDialog::kMessage),
              "Hi Support,\n [attached is the latest touch datas in 36 hours]\n[detailed description]\n");
    auto* attached = static_cast<wxComboBox*>(dialog_->FindWindow(WxSendReportDialog::kAttached));
    ASSERT_EQ(attached->GetCount(), 1u);
    EXPECT_EQ(attached->GetString(0).utf8_string(), Attachment());
    EXPECT_EQ(attached->GetSelection(), 0);
    FocusFrom();
    // Focus replaced the prompt with an empty From.
    EXPECT_EQ(Value(WxSendReportDialog::kFrom), "");
    EXPECT_TRUE(dialog_->wxDialog::Close());
}

// Escape ends the dialog, which has no Cancel button, through the gate of
// its close box: once the server check is over.
TEST_F(WxSendReportDialogTest, EscapeEndsTheDialogOnceTheServerCheckIsOver) {
    SmtpTestServer server(identity_, {});
    // Built without Open and ended through Run, so the dialog really is modal and Escape takes the
    // close path.
    dialog_ = new WxSendReportDialog(
        nullptr, *loop_, mail_testing::LoopbackMailSettings(server.port(), "panel-pass-1234x", dir_.str() + "ca.pem"),
        {Attachment()}, dir_.str(), &boxes_);
    // Every 20 ms the timer checks the dialog. After 1500 ticks, about 30 s, it forces
    // EndModal(wxID_ABORT), so a hang fails the test instead of blocking it.
    constexpr TimerId kWatchTimer = 990;
    int presses = 0;
    bool forced = false;
    int ticks = 0;
    loop_->SetTimer(kWatchTimer, 20, [&] {
        if (!dialog_->IsModal()) return;
        if (++ticks > 1500) {
            forced = true;
            dialog_->EndModal(wxID_ABORT);
            return;
        }
        // Escape is pressed only once the check is over, since an earlier press would be vetoed,
        // and never more than once.
        if (!dialog_->Presenter().CanClose() || presses > 0) return;
        ++presses;
        testing_wx::PressEscape(dialog_);
    });
    // Nothing was sent, so Run returns no files.
    EXPECT_TRUE(dialog_->Run().empty());
    loop_->KillTimer(kWatchTimer);
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(forced);
}

// The first row is accepted; the second is refused at RCPT TO with 550. The click disables
// controls and starts pulsing at once, before the send ends. Afterwards More is enabled only on
// failure.
TEST_F(WxSendReportDialogTest, SendingPulsesAndEndsInTheOutcome) {
    ServerScript refusing;
    refusing.replies["RCPT TO"] = "550 5.1.1 No such user\r\n";
    const struct {
        const char* what;
        ServerScript script;
        bool sent;
        const char* status;
        const char* box;
    } cases[] = {
        {"accepted", {}, true, "the report has been sent.", "Success"},
        {"refused", refusing, false, "Data exchange  Fail", "Send Report Failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmtpTestServer server(identity_, c.script);
        Open(server.port());
        ASSERT_TRUE(Idle());
        FocusFrom();
        // Only Reporter and From are typed; To keeps the receiver from the settings.
        SetValue(WxSendReportDialog::kReporter, "J\xc3\xb6rg");
        SetValue(WxSendReportDialog::kFrom, "jorg@customer.example");
        panel_testing::Click(dialog_, WxSendReportDialog::kSend);
        EXPECT_FALSE(Usable());
        EXPECT_FALSE(Enabled(WxSendReportDialog::kMore));
        EXPECT_TRUE(dialog_->Pulsing());
        ASSERT_TRUE(Idle());

        EXPECT_EQ(dialog_->Presenter().Sent(), c.sent);
        EXPECT_EQ(Status(), c.status);
        EXPECT_FALSE(dialog_->Pulsing());
        EXPECT_TRUE(Usable());
        EXPECT_EQ(Enabled(WxSendReportDialog::kMore), !c.sent);
        ASSERT_FALSE(boxes_.Notices().empty());
        EXPECT_EQ(boxes_.Notices().back().title, c.box);
        if (!c.sent) {
            panel_testing::Click(dialog_, WxSendReportDialog::kMore);
            EXPECT_EQ(boxes_.Notices().back().title, "Detail");
            EXPECT_NE(boxes_.Notices().back().text.find(" rejected: 550 5.1.1 No such user"), std::string::npos);
        } else {
            // The attachment's file name appears in the sent MIME part's header.
            EXPECT_NE(server.Received().find("filename=2026_12_14_10_00_00.log\r\n"), std::string::npos);
        }
        dialog_->Destroy();
        dialog_ = nullptr;
    }
}

// The boxes of a server that does not answer and of a refused report carry
// long lines, and the receiver (a setting) and the server's replies may hold
// a word of 200 characters: shown, each box is no wider than the panel's window.
TEST_F(WxSendReportDialogTest, TheFailureBoxesAreNoWiderThanThePanelsWindow) {
    // A panel window is shown once just to measure its width, which bounds every box below.
    auto* panel = new WxMainWindow("Korvex Gestara (Device Connected)", false);
    panel->Show();
    const int panelWidth = panel->GetSize().x;
    panel->Destroy();
    // The long receiver is also quoted back in longServer's RCPT TO reply, so the Detail box
    // carries it too.
    const std::string longReceiver = testing_wx::LongWord("support@", "relay-korvex.", 192) + ".example";
    ServerScript refusing;
    refusing.replies["RCPT TO"] = "550 5.1.1 No such user\r\n";
    SmtpTestServer server(identity_, refusing);
    ServerScript refusingLong;
    refusingLong.replies["RCPT TO"] = "550 5.1.1 <" + longReceiver + ">: Recipient address rejected\r\n";
    SmtpTestServer longServer(identity_, refusingLong);
    mail_testing::ClosedPort closed;
    const struct {
        const char* box;
        std::uint16_t port;
        bool send;
        std::string receiver;
        // The box of More after the failure's.
        bool more;
    } cases[] = {{"Internet Connection Error", closed.port(), false, "", false},
                 {"Send Report Failed", server.port(), true, "", false},
                 {"Internet Connection Error", closed.port(), false, longReceiver, false},
                 {"Send Report Failed", longServer.port(), true, longReceiver, false},
                 {"Detail", longServer.port(), true, longReceiver, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.box) + (c.receiver.empty() ? "" : " to a receiver of 200 characters"));
        // Boxes are shown for real here (boxes null), and the DialogUser leaves each one with
        // Escape and records its title and size.
        testing_wx::DialogUser user(testing_wx::DialogLeave::Escape);
        Open(c.port, nullptr, c.receiver);
        ASSERT_TRUE(Idle());
        if (c.send) {
            FocusFrom();
            SetValue(WxSendReportDialog::kReporter, "Site admin");
            SetValue(WxSendReportDialog::kFrom, "admin@site.example");
            panel_testing::Click(dialog_, WxSendReportDialog::kSend);
            ASSERT_TRUE(Idle());
        }
        // Waits until the failure box has been seen; in the More row, Detail must be the second
        // box.
        ASSERT_TRUE(testing_wx::Pump([&] { return !user.Seen().empty(); }));
        if (c.more) panel_testing::Click(dialog_, WxSendReportDialog::kMore);
        EXPECT_EQ(user.Ignored(), 0);
        ASSERT_EQ(user.Seen().size(), c.more ? 2u : 1u);
        EXPECT_EQ(user.Seen().back().title, c.box);
        EXPECT_LE(user.Seen().back().size.x, panelWidth);
        dialog_->Destroy();
        dialog_ = nullptr;
    }
}

TEST_F(WxSendReportDialogTest, TheFileButtonAsksInTheLogFolderAndRefusesPrograms) {
    SmtpTestServer server(identity_, {});
    Open(server.port());
    ASSERT_TRUE(Idle());
    std::vector<std::string> folders;
    std::vector<std::optional<std::string>> answers = {"/home/u/setup.EXE", std::nullopt, dir_.str() + "notes.txt"};
    // Checks the parent and records the folder, then answers in turn: an executable (refused with
    // a box), Cancel (nothing happens) and notes.txt (appended and selected).
    dialog_->SetFileChooser([&](wxWindow* parent, const std::string& folder) {
        EXPECT_EQ(parent, dialog_);
        folders.push_back(folder);
        const std::optional<std::string> answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });
    for (int press = 0; press < 3; ++press) panel_testing::Click(dialog_, WxSendReportDialog::kAddFile);
    // All three asks start in the log folder passed to the dialog.
    EXPECT_EQ(folders, std::vector<std::string>(3, dir_.str()));
    ASSERT_EQ(boxes_.Notices().size(), 1u);
    EXPECT_EQ(boxes_.Notices()[0].title, "Error");
    EXPECT_EQ(boxes_.Notices()[0].text, "Executable file is not allowed to send for safe.");
    auto* attached = static_cast<wxComboBox*>(dialog_->FindWindow(WxSendReportDialog::kAttached));
    ASSERT_EQ(attached->GetCount(), 2u);
    EXPECT_EQ(attached->GetStringSelection().utf8_string(), dir_.str() + "notes.txt");
    // Remove takes the combo box's current value, notes.txt, so only the original log stays.
    panel_testing::Click(dialog_, WxSendReportDialog::kRemove);
    EXPECT_EQ(dialog_->Presenter().Attachments(), std::vector<std::string>{Attachment()});
    EXPECT_EQ(attached->GetCount(), 1u);
}

}  // namespace
}  // namespace KX_MT_Service
