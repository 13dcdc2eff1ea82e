#pragma once

#include <string>
#include <vector>

#include "commonlib/mail/MailWorker.h"
#include "commonlib/mail/ReportMailSettings.h"
#include "commonlib/mail/SmtpMailRecord.h"
#include "diagtool/SendReportView.h"

namespace KX_MT_Service::diagtool {

// The diagnostic tool's report dialog: mails the last report archive to
// support. The server check and the sending run on the dialog's worker; the
// view is changed on the UI thread only, where every call here is made.
class SendReportDialog {
public:
    // `genericReceiver`: the program folder holds "wb.txt", so the receiver box
    // asks for an address instead of naming the maker's support.
    SendReportDialog(SendReportView& view, PostToUi post, ReportMailSettings settings,
                     std::vector<std::string> attachments, bool genericReceiver);

    // The mail record, for its time-outs and clock before Start.
    SmtpMailRecord& MailRecord() { return record_; }

    // Fills the boxes and starts the server check.
    void Start();
    // The sender box got the focus: the first time its prompt is emptied.
    void OnSenderFocus();
    void OnSend();

    // False while the server check or the sending runs.
    bool CanClose() const { return !worker_.Busy(); }
    bool Sent() const { return sent_; }

private:
    // Checks the boxes; false after telling the user what is wrong.
    bool ReadFields(std::string& sender, std::string& receiver);
    void Finish(int result);

    SendReportView& view_;
    ReportMailSettings settings_;
    std::vector<std::string> attachments_;
    bool genericReceiver_;
    SmtpMailRecord record_;
    bool senderFocused_ = false;
    bool sent_ = false;
    // Last: joined before the record and the view it works on go.
    MailWorker worker_;
};

}  // namespace KX_MT_Service::diagtool
