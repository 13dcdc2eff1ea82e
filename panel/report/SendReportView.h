#pragma once

#include <string>
#include <vector>

#include "platform/notifier/Notifier.h"

namespace KX_MT_Service {

// The Send Log dialog's window as its presenter sees it. Called on the UI thread only.
class SendReportView {
public:
    virtual ~SendReportView() = default;

    virtual void SetFromPrompt(const std::string& text) = 0;
    virtual void SetFrom(const std::string& text) = 0;
    virtual void SetTo(const std::string& text) = 0;
    virtual void SetSubject(const std::string& text) = 0;
    virtual void SetMessage(const std::string& text) = 0;
    // The attachment box's items, the item at `selected` (-1: none) selected.
    virtual void SetAttachments(const std::vector<std::string>& paths, int selected) = 0;

    virtual std::string Reporter() const = 0;
    virtual std::string From() const = 0;
    virtual std::string To() const = 0;
    virtual std::string Subject() const = 0;
    virtual std::string Message() const = 0;

    virtual void SetStatus(const std::string& text) = 0;
    // Busy: Send, Remove, "...", the attachment box and closing are refused and a
    // gauge pulses; More is refused too while sending.
    virtual void SetBusy(bool busy, bool sending) = 0;
    virtual void EnableMore(bool enable) = 0;
    // A modal message box owned by the dialog.
    virtual void ShowMessage(platform::NoticeKind kind, const std::string& caption, const std::string& text) = 0;
    virtual void Close() = 0;
};

}  // namespace KX_MT_Service
