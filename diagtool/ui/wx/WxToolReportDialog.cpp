/*
 * Builds the report window's controls and turns their events into calls on handlers that a
 * presenter installs, while the view methods let that presenter fill the boxes, show status and
 * mark the window busy. RunToolReportDialog wires the parts in a fixed order: it makes the window,
 * then a SendReportDialog over it with a poster that hands changes to the event loop and mail
 * settings read from the registry, then handlers that forward to the presenter. It starts the
 * presenter and only then shows the window modally. Every close goes through one
 * wxEVT_CLOSE_WINDOW handler, which asks canClose, stops the pulse timer and ends the modal loop
 * with wxID_CANCEL, while Close() ends it with wxID_OK.
 */
#include "diagtool/ui/wx/WxToolReportDialog.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "commonlib/loop/EventLoop.h"
#include "commonlib/mail/ReportMailSettings.h"
#include "commonlib/wx/WxCloseOnEscape.h"
#include "diagtool/SendReportDialog.h"
#include "platform/registry/Registry.h"

namespace scopewell {
namespace {

// Fixed ids let code outside the dialog reach controls with FindWindow; the tests find Send by
// 1041 and the sender box by 1030, so changing a value here breaks them.
enum ReportControl : int {
    kSender = 1030,
    kReceiver = 1031,
    kDescription = 1035,
    kSend = 1041,
    kStatus = 1042,
};

// The view interface passes UTF-8 std::string; these two convert to and from wxString at that
// boundary in both directions.
wxString Wide(const std::string& text) { return wxString::FromUTF8(text); }
std::string Narrow(const wxString& text) { return text.ToStdString(wxConvUTF8); }

}  // namespace

WxToolReportDialog::WxToolReportDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Send Inspection Report", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    // Two columns with a 6 px vertical and an 8 px horizontal gap; column 1 grows, so both address
    // boxes widen with the dialog.
    auto* fields = new wxFlexGridSizer(2, 6, 8);
    fields->AddGrowableCol(1);
    fields->Add(new wxStaticText(this, wxID_ANY, "Sender Email:"), 0, wxALIGN_CENTER_VERTICAL);
    sender_ = new wxTextCtrl(this, kSender, "", wxDefaultPosition, wxSize(360, -1));
    fields->Add(sender_, 1, wxEXPAND);
    fields->Add(new wxStaticText(this, wxID_ANY, "Receiver Email:"), 0, wxALIGN_CENTER_VERTICAL);
    receiver_ = new wxTextCtrl(this, kReceiver, "");
    fields->Add(receiver_, 1, wxEXPAND);
    top->Add(fields, 0, wxEXPAND | wxALL, 10);

    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, "Description");
    // Parented to the static box, as wxStaticBoxSizer contents should be; proportion 1 below gives
    // it the dialog's extra height when resized.
    description_ = new wxTextCtrl(group->GetStaticBox(), kDescription, "", wxDefaultPosition, wxSize(-1, 160),
                                  wxTE_MULTILINE | wxTE_RICH2 | wxTE_WORDWRAP);
    group->Add(description_, 1, wxEXPAND | wxALL, 4);
    top->Add(group, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);

    auto* statusRow = new wxBoxSizer(wxHORIZONTAL);
    statusRow->Add(new wxStaticText(this, wxID_ANY, "Status:"), 0, wxRIGHT, 6);
    // Long status text is cut with an ellipsis at the end; SetStatus also puts the whole text in
    // the tooltip, so nothing is lost.
    status_ = new wxStaticText(this, kStatus, "", wxDefaultPosition, wxSize(300, -1), wxST_ELLIPSIZE_END);
    statusRow->Add(status_, 1);
    top->Add(statusRow, 0, wxEXPAND | wxALL, 10);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    // The range of 100 is unused because only Pulse is called, making it an indeterminate busy
    // bar; it stays hidden until SetBusy(true).
    busy_ = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(160, 14));
    busy_->Hide();
    buttonRow->Add(busy_, 0, wxALIGN_CENTER_VERTICAL);
    buttonRow->AddStretchSpacer();
    send_ = new wxButton(this, kSend, "&Send");
    buttonRow->Add(send_);
    top->Add(buttonRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    // Sizes the dialog to the sizer's minimum; SetBusy calls Layout later because showing or
    // hiding the gauge changes the button row.
    SetSizerAndFit(top);

    // The dialog is the timer's owner, so its ticks arrive as the wxEVT_TIMER bound next; they
    // pulse the gauge only while SetBusy keeps the timer running.
    pulse_ = new wxTimer(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { busy_->Pulse(); });
    // Skip lets the default focus handling go on, so the caret still lands in the box after the
    // presenter's handler runs.
    sender_->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        // Each handler may be empty, as when SetHandlers got {}; then the event does nothing.
        if (handlers_.senderFocus) handlers_.senderFocus();
        event.Skip();
    });
    send_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (handlers_.send) handlers_.send();
    });
    // Esc closes the window as its close box does, refused while busy.
    KX_MT_Service::CloseOnEscape(*this);
    // A refusing canClose vetoes only a close that can be vetoed; a forced close, or no canClose
    // at all, stops the timer and makes ShowModal return wxID_CANCEL.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        if (handlers_.canClose && !handlers_.canClose() && event.CanVeto()) {
            event.Veto();
            return;
        }
        pulse_->Stop();
        EndModal(wxID_CANCEL);
    });
}

// ChangeValue, unlike SetValue, sends no text-changed event, so programmatic fills are not taken
// for typing.
void WxToolReportDialog::SetDescription(const std::string& text) { description_->ChangeValue(Wide(text)); }
void WxToolReportDialog::SetSender(const std::string& text) { sender_->ChangeValue(Wide(text)); }
void WxToolReportDialog::SetReceiver(const std::string& text) { receiver_->ChangeValue(Wide(text)); }
std::string WxToolReportDialog::Sender() const { return Narrow(sender_->GetValue()); }
std::string WxToolReportDialog::Receiver() const { return Narrow(receiver_->GetValue()); }
std::string WxToolReportDialog::Description() const { return Narrow(description_->GetValue()); }

void WxToolReportDialog::SetStatus(const std::string& text) {
    status_->SetLabel(Wide(text));
    status_->SetToolTip(Wide(text));
}

// Send and the title bar's close box are disabled together while busy, the gauge pulsing every 100
// ms; Layout reflows the row because the gauge's shown state changed.
void WxToolReportDialog::SetBusy(bool busy) {
    send_->Enable(!busy);
    EnableCloseButton(!busy);
    busy_->Show(busy);
    if (busy) pulse_->Start(100);
    else pulse_->Stop();
    Layout();
}

// Notices go to the WxNotifier that has this dialog as parent.
void WxToolReportDialog::ShowMessage(platform::NoticeKind kind, const std::string& caption, const std::string& text) {
    boxes_.Notify(kind, caption, text);
}

// Ends a running modal loop with wxID_OK, which tells it apart from a user close; on a window that
// is not modal only the timer stops and the window neither hides nor goes away.
void WxToolReportDialog::Close() {
    pulse_->Stop();
    if (IsModal()) EndModal(wxID_OK);
}

// The window and the presenter live on this stack frame until ShowModal returns; the presenter is
// made second, so it is destroyed before the window it references, and the handlers' references to
// it stay valid throughout.
void RunToolReportDialog(wxWindow* parent, KX_MT_Service::EventLoop& loop,
                         const std::vector<std::string>& attachments, bool genericReceiver) {
    using KX_MT_Service::diagtool::SendReportDialog;
    WxToolReportDialog window(parent);
    SendReportDialog presenter(
        window, [&loop](std::function<void()> change) { loop.Post(std::move(change)); },
        KX_MT_Service::ReadReportMailSettings(platform::Registry(), KX_MT_Service::ReportMailProgram::Tool),
        attachments, genericReceiver);
    // Handler order is senderFocus, send, canClose, matching the Handlers fields.
    window.SetHandlers({[&presenter] { presenter.OnSenderFocus(); }, [&presenter] { presenter.OnSend(); },
                        [&presenter] { return presenter.CanClose(); }});
    // Start runs before ShowModal, so the presenter's first fills, such as the sender prompt and a
    // disabled Send seen in the tests, are in place when the window appears.
    presenter.Start();
    window.CentreOnParent();
    window.ShowModal();
}

}  // namespace scopewell
