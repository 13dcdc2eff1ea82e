/*
 * Tests the report dialog against a fake view that records every status, busy change and message,
 * and against a local SMTP test server. Each test starts a dialog through the fixture's Started.
 * As the first test's statuses show, Started returns only after the server check has finished. A
 * test then sets the fake's fields as a user would and calls OnSenderFocus or OnSend. Sends run on
 * the worker, so the tests pump the fixture's UI queue until the view closes or the dialog can
 * close again.
 */
#include "diagtool/SendReportDialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commonlib/mail/Base64.h"
#include "testing/ReportDialogFixture.h"

namespace KX_MT_Service::diagtool {
namespace {

using mail_testing::ServerScript;
using mail_testing::ShownMessage;
using mail_testing::SmtpTestServer;
using platform::NoticeKind;

// SetStatus, SetBusy and ShowMessage append instead of overwriting, so a test can check the whole
// sequence; the getters return whatever the test last stored.
class FakeToolReportView : public SendReportView {
public:
    void SetSender(const std::string& text) override { sender = text; }
    void SetReceiver(const std::string& text) override { receiver = text; }
    std::string Sender() const override { return sender; }
    std::string Receiver() const override { return receiver; }
    std::string Description() const override { return description; }
    void SetStatus(const std::string& text) override { statuses.push_back(text); }
    void SetBusy(bool on) override { busyChanges.push_back(on); }
    void ShowMessage(NoticeKind kind, const std::string& caption, const std::string& text) override {
        messages.push_back({kind, caption, text});
    }
    void Close() override { closed = true; }

    std::string sender, receiver, description;
    std::vector<std::string> statuses;
    std::vector<bool> busyChanges;
    std::vector<ShownMessage> messages;
    bool closed = false;
};

class ToolSendReportTest : public mail_testing::ReportDialogFixture<SendReportDialog, FakeToolReportView> {
protected:
    ToolSendReportTest() {
        // A 500-byte archive of 'z' in the fixture's folder, later looked for as base64 lines in
        // the received mail.
        dir_.WriteFile("2026_12_14_10_00_00.vsr", std::string(500, 'z'));
        archive_ = dir_.str() + "2026_12_14_10_00_00.vsr";
    }

    // Settings for the given port, with a password that the failure test checks never shows in the
    // status.
    std::unique_ptr<SendReportDialog> Started(std::uint16_t port, bool genericReceiver = false) {
        return ReportDialogFixture::Started(Settings(port, "moVEr52pin"), std::vector<std::string>{archive_},
                                            genericReceiver);
    }

    std::string archive_;
};

TEST_F(ToolSendReportTest, StartFillsTheBoxesAndChecksTheServer) {
    SmtpTestServer server(identity_, {});
    auto dialog = Started(server.port());
    EXPECT_EQ(view_.sender, "Enter the email for feedback: \"your.name@example.com\"");
    // With genericReceiver false, the receiver from the settings is shown as it is.
    EXPECT_EQ(view_.receiver, "support@korvex.example");
    EXPECT_EQ(view_.statuses, (std::vector<std::string>{"connecting to email server", ""}));
    EXPECT_EQ(view_.busyChanges, (std::vector<bool>{true, false}));
    EXPECT_TRUE(view_.messages.empty());

    // A fresh fake, so the second dialog's Start writes into empty records.
    view_ = FakeToolReportView();
    auto generic = Started(server.port(), true);
    EXPECT_EQ(view_.receiver, "Enter technique support email: \"support@example.com\"");
}

TEST_F(ToolSendReportTest, UnreachableServerIsReported) {
    mail_testing::ClosedPort closed;
    auto dialog = Started(closed.port());
    ASSERT_EQ(view_.messages.size(), 1u);
    EXPECT_EQ(view_.messages[0].kind, NoticeKind::Warning);
    EXPECT_EQ(view_.messages[0].caption, "Connect Report Center Failed");
    EXPECT_EQ(view_.messages[0].text,
              "Connect to email server of report center failed.\n\n Please check the Internet connection and send "
              "the report again.\n Or you can send the \"Report\" folder to the technique support manually.");
    // The worker's progress puts "Connection Failed" between the check's own two statuses.
    EXPECT_EQ(view_.statuses, (std::vector<std::string>{"connecting to email server", "Connection Failed", ""}));
}

TEST_F(ToolSendReportTest, AddressErrors) {
    SmtpTestServer server(identity_, {});
    const struct {
        bool focus;
        const char* sender;
        const char* receiver;
        const char* caption;
        const char* text;
    } cases[] = {
        {false, "a@b.c", "d@e.f", "Error", "Empty email address in \"Sender Email\"."},  // the prompt was never cleared
        {true, "", "d@e.f", "Error", "Empty email address."},
        {true, "@b.c", "d@e.f", "Wrong Email Format", "Wrong email format in \"Sender Email\"\n"},
        {true, "a@b.c", "", "Wrong Email Format", "Empty email address in \"Receiver Email\"\n"},
        {true, "a@b.c", "d@e.f,,g@h.i", "Wrong Email Format", "Wrong email format in \"Receiver Email\"\n"},
        {true, "a@b.c", "d@.f", "Wrong Email Format", "Wrong email format in \"Receiver Email\"\n"},
        {true, "a@b.c", "d@e.f\nRCPT TO:<x@y.z>", "Wrong Email Format", "Wrong email format in \"Receiver Email\"\n"},
    };
    // Each case gets a fresh view and dialog, so it sees exactly one message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        view_ = FakeToolReportView();
        auto dialog = Started(server.port());
        if (c.focus) {
            dialog->OnSenderFocus();
        }
        view_.sender = c.sender;
        view_.receiver = c.receiver;
        // Cleared after Start, so an empty list proves OnSend never got as far as "sending".
        view_.statuses.clear();
        dialog->OnSend();
        // A refused send never starts the worker, so the dialog can still close.
        EXPECT_TRUE(dialog->CanClose());
        ASSERT_EQ(view_.messages.size(), 1u);
        EXPECT_EQ(view_.messages[0].kind, NoticeKind::Warning);
        EXPECT_EQ(view_.messages[0].caption, c.caption);
        EXPECT_EQ(view_.messages[0].text, c.text);
        EXPECT_TRUE(view_.statuses.empty());
    }
    // Every case was refused before sending, so the server saw only the checks.
    EXPECT_EQ(server.Received().find("MAIL FROM"), std::string::npos);
}

TEST_F(ToolSendReportTest, SentReportClosesTheDialog) {
    SmtpTestServer server(identity_, {});
    auto dialog = Started(server.port());
    dialog->OnSenderFocus();
    EXPECT_EQ(view_.sender, "");
    view_.sender = "tech@site.example";
    // Two receivers split by ';' and ',' with a trailing comma; the server must see exactly two
    // RCPT TO lines.
    view_.receiver = "support@korvex.example; second@korvex.example,";
    view_.description = std::string(1500, 'd');
    view_.statuses.clear();
    dialog->OnSend();
    // Busy right after OnSend, since the send runs on the worker.
    EXPECT_FALSE(dialog->CanClose());
    // Pumps the UI queue until Finish has closed the view.
    ASSERT_TRUE(ui_.RunUntil([&] { return view_.closed; }));

    EXPECT_TRUE(dialog->Sent());
    // The worker's stage statuses fall between "sending" and "send successfully".
    EXPECT_EQ(view_.statuses,
              (std::vector<std::string>{"sending", "Init socket ", "Init SSL ", "Connect to smtp server ",
                                        "Connect with SSL ", "Data exchange ", "Quit ", "send successfully"}));
    ASSERT_EQ(view_.messages.size(), 1u);
    EXPECT_EQ(view_.messages[0].caption, "Success");
    EXPECT_EQ(view_.messages[0].text, "Send report successfully.\n");
    const std::string received = server.Received();
    EXPECT_NE(received.find("RCPT TO:<support@korvex.example>\r\nRCPT TO:<second@korvex.example>\r\nDATA\r\n"),
              std::string::npos);
    // The sender appears both as a base64 UTF-8 encoded word and as the address.
    EXPECT_NE(received.find("From: =?UTF-8?B?" + Base64Encode("tech@site.example") + "?= <tech@site.example>\r\n"),
              std::string::npos);
    EXPECT_NE(received.find("Subject: =?UTF-8?B?" + Base64Encode("[diagnose report]: at tech@site.example") + "?=\r\n"),
              std::string::npos);
    // The whole description, 1500 characters, in the text part.
    EXPECT_NE(received.find(Base64Lines("From: tech@site.example\n\n" + std::string(1500, 'd'))), std::string::npos);
    // The attachment's base64 lines follow right after its filename header and a blank line.
    EXPECT_NE(received.find("filename=2026_12_14_10_00_00.vsr\r\n\r\n" + Base64Lines(std::string(500, 'z'))),
              std::string::npos);
}

TEST_F(ToolSendReportTest, FailedSendShowsTheConversationAndMayBeTriedAgain) {
    ServerScript script;
    // Every RCPT TO is refused with 550, so each send fails while the check still succeeds.
    script.replies["RCPT TO"] = "550 5.1.1 <support@korvex.example>: Recipient address rejected\r\n";
    SmtpTestServer server(identity_, script);
    auto dialog = Started(server.port());
    dialog->OnSenderFocus();
    view_.sender = "tech@site.example";
    view_.receiver = "support@korvex.example";
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        dialog->OnSend();
        // Waits for the worker to finish, not for a close, since a failed send keeps the dialog
        // open.
        ASSERT_TRUE(ui_.RunUntil([&] { return dialog->CanClose(); }));
        EXPECT_FALSE(dialog->Sent());
        EXPECT_FALSE(view_.closed);
        EXPECT_NE(view_.statuses.back().find("RCPT TO rejected: 550 5.1.1 <support@korvex.example>"),
                  std::string::npos)
            << view_.statuses.back();
        // The session log shown as the status must not contain the password.
        EXPECT_EQ(view_.statuses.back().find("moVEr52pin"), std::string::npos);
        // The fake is not cleared between attempts, so the messages add up to one per attempt.
        ASSERT_EQ(view_.messages.size(), static_cast<std::size_t>(attempt));
        EXPECT_EQ(view_.messages.back().kind, NoticeKind::Error);
        EXPECT_EQ(view_.messages.back().caption, "Send Report Failed");
        EXPECT_NE(view_.messages.back().text.find("the \"Report\" folder"), std::string::npos);
    }
    // One connection for the check and one for each send attempt.
    EXPECT_EQ(server.Connections(), 3);  // the check and two sends
}

}  // namespace
}  // namespace KX_MT_Service::diagtool
