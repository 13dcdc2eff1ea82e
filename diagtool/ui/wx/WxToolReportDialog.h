/*
 * Declares the wx implementation of SendReportView: a dialog whose overrides fill and read its
 * boxes, while Handlers carry the user's actions back to whichever presenter installs them. The
 * control pointers are set by the constructor; the controls are children of the dialog, so wx
 * destroys them with it. RunToolReportDialog builds both halves and runs them modally.
 */
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>
#include <vector>

#include "commonlib/wx/WxNotifier.h"
#include "diagtool/SendReportView.h"

class wxButton;
class wxGauge;
class wxTextCtrl;
class wxTimer;
class wxStaticText;

namespace KX_MT_Service {
class EventLoop;
}

namespace scopewell {

// The "Send Inspection Report" window and its boxes.
class WxToolReportDialog final : public wxDialog, public KX_MT_Service::diagtool::SendReportView {
public:
    // Any member may be left empty, since the dialog checks each one before calling it.
    struct Handlers {
        std::function<void()> senderFocus;
        std::function<void()> send;
        // Whether the window may close now.
        std::function<bool()> canClose;
    };

    explicit WxToolReportDialog(wxWindow* parent);
    // Replaces all three at once; passing {} detaches a presenter before it is destroyed, as the
    // report test does.
    void SetHandlers(Handlers handlers) { handlers_ = std::move(handlers); }
    void SetDescription(const std::string& text);

    void SetSender(const std::string& text) override;
    void SetReceiver(const std::string& text) override;
    std::string Sender() const override;
    std::string Receiver() const override;
    std::string Description() const override;
    void SetStatus(const std::string& text) override;
    void SetBusy(bool busy) override;
    void ShowMessage(platform::NoticeKind kind, const std::string& caption, const std::string& text) override;
    void Close() override;

private:
    // Built with this dialog as parent, so boxes shown by ShowMessage sit over the report window.
    KX_MT_Service::WxNotifier boxes_{this};
    Handlers handlers_;
    wxTextCtrl* sender_ = nullptr;
    wxTextCtrl* receiver_ = nullptr;
    wxTextCtrl* description_ = nullptr;
    wxStaticText* status_ = nullptr;
    wxGauge* busy_ = nullptr;
    wxButton* send_ = nullptr;
    // Owned by the dialog; Close and the close handler both stop it so no pulse outlives the modal
    // loop.
    wxTimer* pulse_ = nullptr;
};

// Runs the report dialog modally over `parent` with its presenter, mailing
// `attachments` with the tool's mail settings.
void RunToolReportDialog(wxWindow* parent, KX_MT_Service::EventLoop& loop,
                         const std::vector<std::string>& attachments, bool genericReceiver);

}  // namespace scopewell
