#pragma once

#include <string>
#include <vector>

#include "commonlib/mail/MailWorker.h"
#include "commonlib/mail/ReportMailSettings.h"
#include "commonlib/mail/SmtpMailRecord.h"
#include "panel/report/SendReportView.h"

namespace KX_MT_Service {

// The Send Log dialog: mails the collected report files to support. The server
// check and the sending run on the dialog's worker; the view is changed on the
// UI thread only. Everything but the constructor runs on the UI thread.
class SendReportDialog {
public:
    SendReportDialog(SendReportView& view, PostToUi post, ReportMailSettings settings,
                     std::vector<std::string> attachments);

    // The mail record, for its time-outs and clock before Start.
    SmtpMailRecord& MailRecord() { return record_; }

    // Fills the fields and starts the server check.
    void Start();
    // The From box got the focus: the first time its prompt is emptied.
    void OnFromFocus();
    // Removes the first attachment equal to `current` ignoring case.
    void OnRemove(const std::string& current);
    // A file chosen with "...": refused when executable, else added once.
    void OnFileChosen(const std::string& path);
    void OnMore();
    void OnSend();

    // False while the server check or the sending runs.
    bool CanClose() const { return !worker_.Busy(); }
    bool Sent() const { return sent_; }
    // The attachments that went out with the sent report.
    std::vector<std::string> SentFiles() const;
    const std::vector<std::string>& Attachments() const { return attachments_; }

private:
    void ShowAttachments(int selected);
    // Checks the fields; false after telling the user what is wrong.
    bool ReadFields(std::string& from, std::string& to, std::string& subject);
    void Finish(int result);

    SendReportView& view_;
    ReportMailSettings settings_;
    std::vector<std::string> attachments_;
    SmtpMailRecord record_;
    bool fromTouched_ = false;
    bool sent_ = false;
    // Last: joined before the record and the view it works on go.
    MailWorker worker_;
};

}  // namespace KX_MT_Service
