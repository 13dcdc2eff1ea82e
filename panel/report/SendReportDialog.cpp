/*
 * Presents the report mail to the user and sends it. Start fills the view and checks the server on
 * the worker, and the On… handlers edit the attachment list and fields, returning early while the
 * worker is busy. OnSend validates the fields, loads record_ and sends it on the worker, whose
 * result comes back to Finish. After a success, SentFiles returns the record's sent attachments,
 * which Send Log then deletes.
 */
#include "panel/report/SendReportDialog.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "commonlib/mail/EmailAddress.h"
#include "commonlib/mail/SmtpClient.h"
#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {
namespace {

// The MIME multipart boundary written into each sent record.
constexpr const char* kBoundary = "pp4FAB659E-C9C7-44f9-9D81-CE45E6F47AE9qq";
constexpr const char* kFromPrompt = "Click here to enter your email: \"your.name@example.com\"";
constexpr const char* kMessageText =
    "Hi Support,\n [attached is the latest touch datas in 36 hours]\n[detailed description]\n";

using platform::NoticeKind;

// Only the first prefix.size() characters are compared, so "Report.log" starts with "rep" here.
bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && ToLowerString(text.substr(0, prefix.size())) == ToLowerString(prefix);
}

}  // namespace

SendReportDialog::SendReportDialog(SendReportView& view, PostToUi post, ReportMailSettings settings,
                                   std::vector<std::string> attachments)
    : view_(view), settings_(std::move(settings)), attachments_(std::move(attachments)), worker_(std::move(post)) {
    // Progress text from record_ reaches the status line through the view for the life of the
    // dialog.
    worker_.ShowProgressOf(record_, [this](const std::string& status) { view_.SetStatus(status); });
}

void SendReportDialog::Start() {
    fromTouched_ = false;
    view_.SetFromPrompt(kFromPrompt);
    view_.SetTo(settings_.receiver);
    view_.SetSubject("[Log touch data]:");
    view_.SetMessage(kMessageText);
    // -1 selects nothing when the list is empty; otherwise the first file is selected.
    ShowAttachments(attachments_.empty() ? -1 : 0);
    view_.EnableMore(false);

    view_.SetBusy(true, false);
    view_.SetStatus("connecting to depository");
    // The callback changes the view, which is done on the UI thread only; the warning counts the
    // files so the user can send them by hand.
    worker_.CheckServer(settings_, record_, [this](bool reachable) {
        if (!reachable) {
            char text[1024];
            // snprintf truncates the message to 1023 characters if the receiver is long.
            std::snprintf(text, sizeof text,
                          "Report depository connect failed.\n\n Please check the Internet connection and send the "
                          "report again.\n Or you can send the ( %d ) report files in the \"Attached\" edit box, "
                          "to [ %s ] through your email client software, e.g. Thunderbird.",
                          static_cast<int>(attachments_.size()), settings_.receiver.c_str());
            view_.ShowMessage(NoticeKind::Warning, "Internet Connection Error", text);
        }
        view_.SetStatus("");
        view_.SetBusy(false, false);
    });
}

void SendReportDialog::OnFromFocus() {
    // Only the first focus empties the field; later ones keep what the user typed.
    if (!fromTouched_) {
        fromTouched_ = true;
        view_.SetFrom("");
    }
}

void SendReportDialog::OnRemove(const std::string& current) {
    if (worker_.Busy()) {
        return;
    }
    // Case is ignored, so "A.LOG" removes "a.log"; after the removal the first file is selected
    // again.
    const auto found = std::find_if(attachments_.begin(), attachments_.end(), [&](const std::string& path) {
        return ToLowerString(path) == ToLowerString(current);
    });
    if (found != attachments_.end()) {
        attachments_.erase(found);
    }
    ShowAttachments(attachments_.empty() ? -1 : 0);
}

void SendReportDialog::OnFileChosen(const std::string& path) {
    if (worker_.Busy()) {
        return;
    }
    const std::string extension = std::filesystem::path(path).extension().string();
    // The extension check ignores case: "tool.EXE" is refused as well.
    if (ToLowerString(extension) == ".exe") {
        view_.ShowMessage(NoticeKind::Error, "Error", "Executable file is not allowed to send for safe.");
        return;
    }
    // A file already listed, or an item beginning with the chosen path, is selected instead of
    // being added again.
    auto found = std::find_if(attachments_.begin(), attachments_.end(),
                              [&](const std::string& item) { return StartsWithIgnoringCase(item, path); });
    if (found == attachments_.end()) {
        attachments_.push_back(path);
        // The new file is last, so it becomes the selection.
        found = attachments_.end() - 1;
    }
    ShowAttachments(static_cast<int>(found - attachments_.begin()));
}

void SendReportDialog::OnMore() {
    if (worker_.Busy()) {
        return;
    }
    view_.ShowMessage(NoticeKind::Information, "Detail", GetSmtpSessionLog(record_));
}

void SendReportDialog::OnSend() {
    if (worker_.Busy()) {
        return;
    }
    // Cleared first so that SentFiles stays empty unless this send succeeds.
    sent_ = false;
    std::string from;
    std::string to;
    std::string subject;
    if (!ReadFields(from, to, subject)) {
        return;
    }
    // The settings are applied again on each send.
    ApplyReportMailSettings(settings_, record_);
    SetSmtpMailParties(from, record_, view_.Reporter(), to, subject);
    record_.body = view_.Message();
    record_.boundary = kBoundary;
    // The attachments as listed now are what this send carries.
    record_.attachments = attachments_;

    view_.SetBusy(true, true);
    view_.SetStatus("sending");
    worker_.Send(record_, [this](int result) { Finish(result); });
}

bool SendReportDialog::ReadFields(std::string& from, std::string& to, std::string& subject) {
    const auto refuse = [this](const AddressComplaint& complaint) {
        view_.ShowMessage(NoticeKind::Error, complaint.caption, complaint.text);
        return false;
    };
    const std::string reporter = view_.Reporter();
    if (reporter.empty()) {
        return refuse({"Error", "\"Reporter\" is empty.\n"});
    }
    // An untouched From still shows the prompt, which is never sent: it counts as empty and draws
    // the empty-address error.
    from = fromTouched_ ? view_.From() : std::string();
    if (const auto complaint =
            AddressFieldComplaint(from, {"Error", "Your email adrress is empty."},
                                  {"Invalidate Email Address", "Your email adrress is invalidate\n"})) {
        return refuse(*complaint);
    }
    to = view_.To();
    if (const auto complaint = AddressFieldComplaint(
            to, {"Error", "The email address where to send \"To\" is empty.\n"},
            {"Invalidate Email Address", "The email address where to send \"To\" is invalidate\n"})) {
        return refuse(*complaint);
    }
    // With Subject "[Log touch data]:", reporter R and from address F, the subject becomes "[Log
    // touch data]: from R at F".
    subject = view_.Subject() + " from " + reporter + " at " + from;
    return true;
}

void SendReportDialog::Finish(int result) {
    // A positive result is a success; zero or a negative one is a failure, reported with the
    // record's status text.
    if (result > 0) {
        view_.SetStatus("the report has been sent.");
        view_.ShowMessage(NoticeKind::Information, "Success",
                          "The report is sent successfully. The dialog will be closed.\n");
        sent_ = true;
    } else {
        view_.SetStatus(GetSmtpStatusText(record_));
        char text[1024];
        std::snprintf(text, sizeof text,
                      "Send report failed.\n Please see the \"Status\" or \"More\" for more information, and then "
                      "check the Internet connection and send the report again.\n Or you can send the report files "
                      "in the \"Attached\" to [%s] through your email client software, e.g. Thunderbird",
                      settings_.receiver.c_str());
        view_.ShowMessage(NoticeKind::Error, "Send Report Failed", text);
    }
    view_.SetBusy(false, false);
    // More, which shows the session log, stays available only after a failure.
    view_.EnableMore(!sent_);
    if (sent_) {
        view_.Close();
    }
}

std::vector<std::string> SendReportDialog::SentFiles() const {
    // Empty unless the last send succeeded, so a failed or unsent report deletes nothing in Send
    // Log.
    return sent_ ? record_.sentAttachments : std::vector<std::string>{};
}

void SendReportDialog::ShowAttachments(int selected) {
    view_.SetAttachments(attachments_, selected);
}

}  // namespace KX_MT_Service
