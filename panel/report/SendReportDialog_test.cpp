/*
 * Tests the SendReportDialog presenter against a fake view that records every call and a loopback
 * SMTP test server. Each test builds a presenter through Started, which gives it settings for the
 * server's port and the three paths in files_. It then drives the presenter with its On* handlers
 * and checks what the fake recorded: field texts, the status history, busy transitions and message
 * boxes. Sends are awaited with ui_.RunUntil, which polls until the fake view has been closed or
 * the presenter allows closing.
 */
#include "panel/report/SendReportDialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "testing/ReportDialogFixture.h"

namespace KX_MT_Service {
namespace {

using mail_testing::ServerScript;
using mail_testing::ShownMessage;
using mail_testing::SmtpTestServer;
using platform::NoticeKind;

// Setters keep only the last value. SetStatus, SetBusy and ShowMessage append to histories so
// tests can check their order. SetFromPrompt and SetFrom both write `from`, so here the prompt and
// a typed address look alike. The getters return whatever a test stored, which is how typing is
// simulated.
class FakeSendReportView : public SendReportView {
public:
    void SetFromPrompt(const std::string& text) override { from = text; }
    void SetFrom(const std::string& text) override { from = text; }
    void SetTo(const std::string& text) override { to = text; }
    void SetSubject(const std::string& text) override { subject = text; }
    void SetMessage(const std::string& text) override { message = text; }
    void SetAttachments(const std::vector<std::string>& paths, int index) override {
        attachments = paths;
        selected = index;
    }
    std::string Reporter() const override { return reporter; }
    std::string From() const override { return from; }
    std::string To() const override { return to; }
    std::string Subject() const override { return subject; }
    std::string Message() const override { return message; }
    void SetStatus(const std::string& text) override { statuses.push_back(text); }
    // Each call appends "sending", "busy" or "idle". A server check therefore records busy then
    // idle, and counting "sending" shows whether a later OnSend started a second send.
    void SetBusy(bool on, bool sending) override {
        busy = on;
        busyChanges.push_back(on ? (sending ? "sending" : "busy") : "idle");
    }
    void EnableMore(bool enable) override { more = enable; }
    void ShowMessage(NoticeKind kind, const std::string& caption, const std::string& text) override {
        messages.push_back({kind, caption, text});
    }
    void Close() override { closed = true; }

    std::string reporter, from, to, subject, message;
    std::vector<std::string> attachments;
    // Starts outside every index and outside the -1 that SendReportView uses for none, so a value
    // of 0 or more proves SetAttachments was called.
    int selected = -2;
    std::vector<std::string> statuses;
    std::vector<std::string> busyChanges;
    std::vector<ShownMessage> messages;
    bool busy = false;
    // Starts true, so a false after Start shows the presenter called EnableMore(false).
    bool more = true;
    bool closed = false;
};

class SendReportDialogTest : public mail_testing::ReportDialogFixture<SendReportDialog, FakeSendReportView> {
protected:
    // Only the .log and .kxg files are written. The third path names no file, yet it is still
    // listed as an attachment; the sent-report test shows it is left out of SentFiles.
    SendReportDialogTest() {
        dir_.WriteFile("2026_12_14_10_00_00.log", "log lines\n");
        dir_.WriteFile("2026_12_14_10_00_00.kxg", std::string(300, 'k'));
        files_ = {dir_.str() + "2026_12_14_10_00_00.log", dir_.str() + "2026_12_14_10_00_00.kxg",
                  dir_.str() + "gone.exc.gz"};
    }

    // Every presenter gets the same mail password, which FailedSendKeepsTheDialogAndShowsTheLog
    // checks never appears in a shown message.
    std::unique_ptr<SendReportDialog> Started(std::uint16_t port) {
        return ReportDialogFixture::Started(Settings(port, "panel-pass-1234x"), files_);
    }

    // The reporter holds a two-byte UTF-8 character, which the encoded Subject check relies on. To
    // holds two addresses joined by "; ", which the send test expects as two RCPT TO commands and
    // a comma-joined To header.
    void FillFields() {
        view_.reporter = "J\xc3\xb6rg";
        view_.from = "jorg@customer.example";
        view_.to = "support@korvex.example; second@korvex.example";
        view_.message = "Hi Support,\n touches go missing.\n";
    }

    std::vector<std::string> files_;
};

// After Start, From shows the prompt, To shows the configured receiver, all three paths are listed
// with index 0 selected, and More is disabled. The check is bracketed by a status and a busy flag,
// which end as "" and idle with no box.
TEST_F(SendReportDialogTest, StartFillsTheFieldsAndChecksTheServer) {
    SmtpTestServer server(identity_, {});
    auto dialog = Started(server.port());
    EXPECT_EQ(view_.from, "Click here to enter your email: \"your.name@example.com\"");
    EXPECT_EQ(view_.to, "support@korvex.example");
    EXPECT_EQ(view_.subject, "[Log touch data]:");
    EXPECT_EQ(view_.message, "Hi Support,\n [attached is the latest touch datas in 36 hours]\n[detailed description]\n");
    EXPECT_EQ(view_.attachments, files_);
    EXPECT_EQ(view_.selected, 0);
    EXPECT_FALSE(view_.more);
    EXPECT_EQ(view_.statuses, (std::vector<std::string>{"connecting to depository", ""}));
    EXPECT_EQ(view_.busyChanges, (std::vector<std::string>{"busy", "idle"}));
    EXPECT_TRUE(view_.messages.empty());
}

// By the time Started returns, the failure box is there. Its count of 3 includes the missing file,
// and it names the receiver. "Connection Failed" is shown before the status is cleared, and
// closing is allowed again.
TEST_F(SendReportDialogTest, UnreachableServerIsReported) {
    mail_testing::ClosedPort closed;
    auto dialog = Started(closed.port());
    ASSERT_EQ(view_.messages.size(), 1u);
    EXPECT_EQ(view_.messages[0].caption, "Internet Connection Error");
    EXPECT_EQ(view_.messages[0].text,
              "Report depository connect failed.\n\n Please check the Internet connection and send the report "
              "again.\n Or you can send the ( 3 ) report files in the \"Attached\" edit box, to [ "
              "support@korvex.example ] through your email client software, e.g. Thunderbird.");
    EXPECT_EQ(view_.statuses, (std::vector<std::string>{"connecting to depository", "Connection Failed", ""}));
    EXPECT_TRUE(dialog->CanClose());
}

// Each row gets a fresh fake and presenter, and OnSend must refuse with exactly one Error-kind box
// and no status. With touchFrom false, From holds a valid address but OnFromFocus was never
// called, and the presenter still reports it empty. The ";;" row shows that an empty element
// between separators is refused, and the CRLF row shows that a line break in To is refused.
TEST_F(SendReportDialogTest, FieldErrorsStopBeforeSending) {
    SmtpTestServer server(identity_, {});
    const struct {
        const char* reporter;
        bool touchFrom;
        const char* from;
        const char* to;
        const char* caption;
        const char* text;
    } cases[] = {
        {"", true, "a@b.c", "d@e.f", "Error", "\"Reporter\" is empty.\n"},
        {"R", false, "a@b.c", "d@e.f", "Error", "Your email adrress is empty."},
        {"R", true, "", "d@e.f", "Error", "Your email adrress is empty."},
        {"R", true, "a@b.", "d@e.f", "Invalidate Email Address", "Your email adrress is invalidate\n"},
        {"R", true, "a@b.c", "", "Error", "The email address where to send \"To\" is empty.\n"},
        {"R", true, "a@b.c", "d@e.f;;g@h.i", "Invalidate Email Address",
         "The email address where to send \"To\" is invalidate\n"},
        {"R", true, "a@b.c", "d@e.f\r\nDATA", "Invalidate Email Address",
         "The email address where to send \"To\" is invalidate\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh fake per row makes the message count start at zero. Clearing statuses after
        // Start leaves only what OnSend writes.
        view_ = FakeSendReportView();
        auto dialog = Started(server.port());
        if (c.touchFrom) {
            dialog->OnFromFocus();
        }
        view_.reporter = c.reporter;
        view_.from = c.touchFrom ? c.from : "a@b.c";
        view_.to = c.to;
        view_.statuses.clear();
        dialog->OnSend();
        EXPECT_TRUE(dialog->CanClose());
        ASSERT_EQ(view_.messages.size(), 1u);
        EXPECT_EQ(view_.messages[0].kind, NoticeKind::Error);
        EXPECT_EQ(view_.messages[0].caption, c.caption);
        EXPECT_EQ(view_.messages[0].text, c.text);
        EXPECT_TRUE(view_.statuses.empty());
    }
    // No row got as far as opening a mail transaction on the server.
    EXPECT_EQ(server.Received().find("MAIL FROM"), std::string::npos);
}

// OnFromFocus replaces the prompt with "". The test waits until the presenter calls the view's
// Close. The statuses list each SMTP stage in order, and SentFiles omits the path whose file does
// not exist.
TEST_F(SendReportDialogTest, SentReportClosesTheDialog) {
    SmtpTestServer server(identity_, {});
    auto dialog = Started(server.port());
    dialog->OnFromFocus();
    EXPECT_EQ(view_.from, "");
    FillFields();
    view_.statuses.clear();
    dialog->OnSend();
    EXPECT_FALSE(dialog->CanClose());
    dialog->OnSend();  // refused while sending
    ASSERT_TRUE(ui_.RunUntil([&] { return view_.closed; }));

    EXPECT_TRUE(dialog->Sent());
    EXPECT_EQ(dialog->SentFiles(), (std::vector<std::string>{files_[0], files_[1]}));
    EXPECT_EQ(view_.statuses,
              (std::vector<std::string>{"sending", "Init socket ", "Init SSL ", "Connect to smtp server ",
                                        "Connect with SSL ", "Data exchange ", "Quit ",
                                        "the report has been sent."}));
    ASSERT_EQ(view_.messages.size(), 1u);
    EXPECT_EQ(view_.messages[0].caption, "Success");
    EXPECT_EQ(view_.messages[0].text, "The report is sent successfully. The dialog will be closed.\n");
    const std::string received = server.Received();
    // Each typed address becomes its own RCPT TO, in the order typed.
    EXPECT_NE(received.find("RCPT TO:<support@korvex.example>\r\nRCPT TO:<second@korvex.example>\r\n"),
              std::string::npos);
    EXPECT_NE(received.find("To: support@korvex.example, second@korvex.example\r\n"), std::string::npos);
    // "[Log touch data]: from Jörg at jorg@customer.example"
    EXPECT_NE(received.find("Subject: =?UTF-8?B?W0xvZyB0b3VjaCBkYXRhXTogZnJvbSBKw7ZyZyBhdCBqb3JnQGN1c3RvbWVyLmV4YW1wbGU=?="),
              std::string::npos);
    // Exactly one "sending" shows that the second OnSend above started nothing.
    EXPECT_EQ(std::count(view_.busyChanges.begin(), view_.busyChanges.end(), "sending"), 1);
}

// The script makes the server answer the AUTH password step with 535. The presenter allows closing
// but does not close, and it re-enables More. The status is the stage label, which ends in a
// space, followed by " Fail". OnMore adds a Detail box that holds the rejected step and the
// server's reply.
TEST_F(SendReportDialogTest, FailedSendKeepsTheDialogAndShowsTheLog) {
    ServerScript script;
    script.replies["AUTH password"] = "535 5.7.8 Authentication failed\r\n";
    SmtpTestServer server(identity_, script);
    auto dialog = Started(server.port());
    dialog->OnFromFocus();
    FillFields();
    dialog->OnSend();
    ASSERT_TRUE(ui_.RunUntil([&] { return dialog->CanClose(); }));

    EXPECT_FALSE(dialog->Sent());
    EXPECT_TRUE(dialog->SentFiles().empty());
    EXPECT_FALSE(view_.closed);
    EXPECT_TRUE(view_.more);
    EXPECT_EQ(view_.statuses.back(), "Data exchange  Fail");
    ASSERT_EQ(view_.messages.size(), 1u);
    EXPECT_EQ(view_.messages[0].caption, "Send Report Failed");
    dialog->OnMore();
    ASSERT_EQ(view_.messages.size(), 2u);
    EXPECT_EQ(view_.messages[1].caption, "Detail");
    EXPECT_NE(view_.messages[1].text.find("AUTH password rejected: 535 5.7.8 Authentication failed\n"),
              std::string::npos);
    // No box, whether the failure box or Detail, carries the settings' password.
    for (const auto& message : view_.messages) {
        EXPECT_EQ(message.text.find("panel-pass-1234x"), std::string::npos);
    }
}

// An executable name is refused with an Error box even in upper case, and the list is left
// unchanged. A path already listed is selected rather than added again. A new path is appended and
// selected: index 3 after the three existing ones.
TEST_F(SendReportDialogTest, AttachmentList) {
    SmtpTestServer server(identity_, {});
    auto dialog = Started(server.port());
    dialog->OnFileChosen("/home/u/tool.EXE");
    ASSERT_EQ(view_.messages.size(), 1u);
    EXPECT_EQ(view_.messages[0].caption, "Error");
    EXPECT_EQ(view_.messages[0].text, "Executable file is not allowed to send for safe.");
    EXPECT_EQ(dialog->Attachments(), files_);

    dialog->OnFileChosen(files_[1]);  // already there: selected, not added again
    EXPECT_EQ(dialog->Attachments(), files_);
    EXPECT_EQ(view_.selected, 1);
    dialog->OnFileChosen("/home/u/notes.txt");
    EXPECT_EQ(view_.attachments.back(), "/home/u/notes.txt");
    EXPECT_EQ(view_.selected, 3);

    // Only the extension's case changes, so removing this path shows the match ignores case. The
    // first item goes, and selection falls back to index 0.
    std::string upper = files_[0];
    upper.replace(upper.size() - 4, 4, ".LOG");
    dialog->OnRemove(upper);
    EXPECT_EQ(dialog->Attachments(), (std::vector<std::string>{files_[1], files_[2], "/home/u/notes.txt"}));
    EXPECT_EQ(view_.attachments, dialog->Attachments());
    EXPECT_EQ(view_.selected, 0);
}

}  // namespace
}  // namespace KX_MT_Service
