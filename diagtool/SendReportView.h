#pragma once

#include <string>

#include "platform/notifier/Notifier.h"

namespace KX_MT_Service::diagtool {

// The "Send Inspection Report" window as its presenter sees it. Called on the UI thread only.
class SendReportView {
public:
    virtual ~SendReportView() = default;

    virtual void SetSender(const std::string& text) = 0;
    virtual void SetReceiver(const std::string& text) = 0;
    virtual std::string Sender() const = 0;
    virtual std::string Receiver() const = 0;
    virtual std::string Description() const = 0;

    virtual void SetStatus(const std::string& text) = 0;
    // Busy: Send and closing are refused and a gauge pulses.
    virtual void SetBusy(bool busy) = 0;
    // A modal message box owned by the dialog.
    virtual void ShowMessage(platform::NoticeKind kind, const std::string& caption, const std::string& text) = 0;
    virtual void Close() = 0;
};

}  // namespace KX_MT_Service::diagtool
