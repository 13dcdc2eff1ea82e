/*
 * Presents the report dialog. Start fills the boxes and asks the worker to check the server, and
 * OnSenderFocus clears the sender prompt once. OnSend checks the boxes, fills record_ and hands it
 * to the worker, whose callback ends in Finish. record_ is shared with the worker, which also
 * reports progress into the status line through the callback set in the constructor. Each
 * SetBusy(true) before a worker call is matched by SetBusy(false) in that call's callback.
 */
#include "diagtool/SendReportDialog.h"

#include <utility>

#include "commonlib/mail/EmailAddress.h"
#include "commonlib/mail/SmtpClient.h"

namespace KX_MT_Service::diagtool {
namespace {

// The MIME boundary that separates the parts of every sent mail.
constexpr const char* kBoundary = "pp4FAB659E-C9C7-44f9-9D81-CE45E6F47AE9qq";

using platform::NoticeKind;

}  // namespace

SendReportDialog::SendReportDialog(SendReportView& view, PostToUi post, ReportMailSettings settings,
                                   std::vector<std::string> attachments, bool genericReceiver)
    : view_(view),
      settings_(std::move(settings)),
      attachments_(std::move(attachments)),
      genericReceiver_(genericReceiver),
      worker_(std::move(post)) {
    // Set once for the dialog's life; worker stages such as "Init socket " arrive here during the
    // check and each send.
    worker_.ShowProgressOf(record_, [this](const std::string& status) { view_.SetStatus(status); });
}

void SendReportDialog::Start() {
    // Reset so the sender box holds the prompt, which ReadFields refuses until the box has had the
    // focus.
    senderFocused_ = false;
    view_.SetSender("Enter the email for feedback: \"your.name@example.com\"");
    view_.SetReceiver(genericReceiver_ ? "Enter technique support email: \"support@example.com\""
                                       : settings_.receiver);

    view_.SetBusy(true);
    view_.SetStatus("connecting to email server");
    // On failure the callback warns; in both cases it clears the status and the busy state.
    worker_.CheckServer(settings_, record_, [this](bool reachable) {
        if (!reachable) {
            view_.ShowMessage(NoticeKind::Warning, "Connect Report Center Failed",
                              "Connect to email server of report center failed.\n\n Please check the Internet "
                              "connection and send the report again.\n Or you can send the \"Report\" folder to "
                              "the technique support manually.");
        }
        view_.SetStatus("");
        view_.SetBusy(false);
    });
}

void SendReportDialog::OnSenderFocus() {
    // The complaints name the fields as the window labels them.
    if (!senderFocused_) {
        // Only the first focus empties the box; later focuses keep what the user typed.
        senderFocused_ = true;
        view_.SetSender("");
    }
}

void SendReportDialog::OnSend() {
    // A Send during the check or a send is ignored, so record_ is not refilled while the worker
    // uses it.
    if (worker_.Busy()) {
        return;
    }
    std::string sender;
    std::string receiver;
    if (!ReadFields(sender, receiver)) {
        return;
    }
    ApplyReportMailSettings(settings_, record_);
    SetSmtpMailParties(sender, record_, sender, receiver, "[diagnose report]: at " + sender);
    record_.body = view_.Description();
    record_.boundary = kBoundary;
    // Refilled on every send, so a retry after a failure sends the same attachments and the
    // current description.
    record_.attachments = attachments_;

    view_.SetBusy(true);
    view_.SetStatus("sending");
    worker_.Send(record_, [this](int result) { Finish(result); });
}

bool SendReportDialog::ReadFields(std::string& sender, std::string& receiver) {
    // Shows the complaint and yields false, so each check can return it directly.
    const auto refuse = [this](const AddressComplaint& complaint) {
        view_.ShowMessage(NoticeKind::Warning, complaint.caption, complaint.text);
        return false;
    };
    // The complaints name the fields as the window labels them.
    if (!senderFocused_) {
        // A prompt that was never cleared counts as an empty sender, whatever the box holds.
        return refuse({"Error", "Empty email address in \"Sender Email\"."});
    }
    sender = view_.Sender();
    // The first complaint is for an empty box, the second for a malformed address.
    if (const auto complaint =
            AddressFieldComplaint(sender, {"Error", "Empty email address."},
                                  {"Wrong Email Format", "Wrong email format in \"Sender Email\"\n"})) {
        return refuse(*complaint);
    }
    receiver = view_.Receiver();
    // The receiver uses the same check; unlike the sender, an empty receiver comes with the "Wrong
    // Email Format" caption.
    if (const auto complaint =
            AddressFieldComplaint(receiver, {"Wrong Email Format", "Empty email address in \"Receiver Email\"\n"},
                                  {"Wrong Email Format", "Wrong email format in \"Receiver Email\"\n"})) {
        return refuse(*complaint);
    }
    return true;
}

void SendReportDialog::Finish(int result) {
    // Only a positive result counts as sent; zero or below shows the SMTP session log as the
    // status.
    if (result > 0) {
        view_.SetStatus("send successfully");
        view_.ShowMessage(NoticeKind::Information, "Success", "Send report successfully.\n");
        sent_ = true;
    } else {
        view_.SetStatus(GetSmtpSessionLog(record_));
        view_.ShowMessage(NoticeKind::Error, "Send Report Failed",
                          "Send report failed.\n Please see the \"Status\" for details, check the Internet connection "
                          "and send the report again.\n Or you can send the \"Report\" folder to the technique "
                          "support manually.");
    }
    // Busy refuses closing, so it is cleared before Close.
    view_.SetBusy(false);
    // sent_ is never reset, so once a report went out the dialog closes.
    if (sent_) {
        view_.Close();
    }
}

}  // namespace KX_MT_Service::diagtool
