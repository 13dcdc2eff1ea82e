/*
 * Implements the Send Log window as a wxDialog that is also the SendReportView of its own
 * SendReportDialog presenter. The constructor lays out the fields, the attachment row, the message
 * box, the status row and the buttons, then binds each widget event to a presenter handler. The
 * presenter writes back through the view overrides, which only move UTF-8 text into and out of the
 * widgets and switch controls for the busy state. The presenter queues its changes through
 * loop.Post. Run starts the presenter's server check before the modal run and returns the files
 * the presenter reports as sent. MakeWxSendLog wraps this dialog into the panel's Send Log hook.
 */
#include "panel/report/WxSendReportDialog.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <chrono>
#include <optional>

#include "commonlib/log/StateFolder.h"
#include "commonlib/mail/ReportMailSettings.h"
#include "commonlib/wx/WxCloseOnEscape.h"
#include "panel/core/PanelCore.h"
#include "panel/core/PanelTrace.h"
#include "panel/report/SendLog.h"

namespace KX_MT_Service {
namespace {

// Milliseconds between gauge pulses while busy.
constexpr int kPulseMs = 100;

// Every std::string crossing the view interface is UTF-8; conversion happens only at the widget
// boundary.
wxString Wide(const std::string& text) {
    return wxString::FromUTF8(text);
}

std::string Narrow(const wxString& text) {
    return text.utf8_string();
}

// Current wall time as local broken-down time, filled by POSIX localtime_r; RunSendLog receives
// this function as its clock.
std::tm LocalNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// The default FileChooser: a modal open dialog starting in `folder`, any file, existing files
// only. Anything but OK gives nullopt.
std::optional<std::string> ChooseWithFileDialog(wxWindow* parent, const std::string& folder) {
    wxFileDialog chooser(parent, "Open", Wide(folder), "", "*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (chooser.ShowModal() != wxID_OK) return std::nullopt;
    return Narrow(chooser.GetPath());
}

}  // namespace

// boxes_ refers to ownBoxes_ when no notifier is given, so ownBoxes_ must be built first.
// presenter_ receives *this before the widget pointers are set in the body, so it must not call
// the view while it is being constructed; Start is left to Run. `loop` is captured by reference
// and must outlive the dialog.
WxSendReportDialog::WxSendReportDialog(wxWindow* parent, WxEventLoop& loop, ReportMailSettings settings,
                                       std::vector<std::string> attachments, std::string logFolder,
                                       platform::Notifier* boxes)
    : wxDialog(parent, wxID_ANY, "Send Log", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      logFolder_(std::move(logFolder)),
      chooseFile_(ChooseWithFileDialog),
      ownBoxes_(this),
      boxes_(boxes != nullptr ? *boxes : ownBoxes_),
      presenter_(*this, [&loop](std::function<void()> change) { loop.Post(std::move(change)); }, std::move(settings),
                 std::move(attachments)) {
    // Two columns, labels and fields, with rows 6 px apart and columns 8 px apart; only the field
    // column grows.
    auto* fields = new wxFlexGridSizer(2, 6, 8);
    fields->AddGrowableCol(1);
    // Each call adds a label and a 380-wide text control, so the grid fills row by row in call
    // order.
    const auto addField = [this, fields](int id, const char* label) {
        fields->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        auto* field = new wxTextCtrl(this, id, "", wxDefaultPosition, wxSize(380, -1));
        fields->Add(field, 1, wxEXPAND);
        return field;
    };
    reporter_ = addField(kReporter, "* Reporter:");
    from_ = addField(kFrom, "* From:");
    to_ = addField(kTo, "* To:");
    subject_ = addField(kSubject, "Subject:");

    fields->Add(new wxStaticText(this, wxID_ANY, "Attached:"), 0, wxALIGN_CENTER_VERTICAL);
    auto* attachmentRow = new wxBoxSizer(wxHORIZONTAL);
    attached_ = new wxComboBox(this, kAttached, "", wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_READONLY);
    attachmentRow->Add(attached_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    remove_ = new wxButton(this, kRemove, "&Remove");
    attachmentRow->Add(remove_, 0, wxRIGHT, 6);
    addFile_ = new wxButton(this, kAddFile, "...", wxDefaultPosition, wxSize(40, -1));
    attachmentRow->Add(addFile_);
    fields->Add(attachmentRow, 1, wxEXPAND);
    // An empty cell in the label column puts the attention note under the attachment row.
    fields->AddSpacer(0);
    fields->Add(new wxStaticText(this, wxID_ANY, "Attention: executable file is not allowed to send for safe."));

    message_ = new wxTextCtrl(this, kMessage, "", wxDefaultPosition, wxSize(-1, 160), wxTE_MULTILINE | wxTE_WORDWRAP);

    auto* statusRow = new wxBoxSizer(wxHORIZONTAL);
    statusRow->Add(new wxStaticText(this, wxID_ANY, "Status:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    status_ = new wxStaticText(this, kStatus, "", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
    statusRow->Add(status_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    gauge_ = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(120, 14));
    statusRow->Add(gauge_, 0, wxALIGN_CENTER_VERTICAL);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    send_ = new wxButton(this, kSend, "&Send");
    more_ = new wxButton(this, kMore, "&More");
    buttons->Add(send_, 0, wxRIGHT, 6);
    buttons->Add(more_);

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(fields, 0, wxEXPAND | wxALL, 12);
    top->Add(message_, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);
    top->Add(statusRow, 0, wxEXPAND | wxALL, 12);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    SetSizerAndFit(top);

    // Skip lets the default focus handling run after the presenter has replaced the prompt.
    from_->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        presenter_.OnFromFocus();
        event.Skip();
    });
    // Remove passes the combo box's current text rather than an index, so the presenter matches by
    // path.
    remove_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { presenter_.OnRemove(Narrow(attached_->GetValue())); });
    addFile_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ChooseFile(); });
    send_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { presenter_.OnSend(); });
    more_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { presenter_.OnMore(); });
    pulse_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { gauge_->Pulse(); });
    // Every close, including Escape, goes through OnClose's veto.
    Bind(wxEVT_CLOSE_WINDOW, &WxSendReportDialog::OnClose, this);
    // Escape ends the dialog through the same gate as the close box.
    CloseOnEscape(*this);
}

// Stops the timer so no further tick pulses the gauge while the dialog is torn down.
WxSendReportDialog::~WxSendReportDialog() {
    pulse_.Stop();
}

// Start runs first, so the check's busy state and status are already set when the window appears.
// ShowModal blocks until EndModal.
std::vector<std::string> WxSendReportDialog::Run() {
    presenter_.Start();
    CentreOnParent();
    // The panel's exit ends the modal run (the loop's quit ends every modal dialog).
    ShowModal();
    return presenter_.SentFiles();
}

// While the presenter refuses to close because a check or send is running, a vetoable close is
// refused. A close that cannot be vetoed falls through to EndModal.
void WxSendReportDialog::OnClose(wxCloseEvent& event) {
    if (!presenter_.CanClose() && event.CanVeto()) {
        event.Veto();
        return;
    }
    // Shown with Show rather than ShowModal, the dialog is not modal and nothing is ended here.
    if (IsModal()) EndModal(wxID_CANCEL);
}

void WxSendReportDialog::ChooseFile() {
    if (const auto path = chooseFile_(this, logFolder_)) presenter_.OnFileChosen(*path);
}

void WxSendReportDialog::SetFromPrompt(const std::string& text) {
    from_->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    from_->ChangeValue(Wide(text));
}

void WxSendReportDialog::SetFrom(const std::string& text) {
    from_->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    from_->ChangeValue(Wide(text));
}

void WxSendReportDialog::SetTo(const std::string& text) {
    to_->ChangeValue(Wide(text));
}

void WxSendReportDialog::SetSubject(const std::string& text) {
    subject_->ChangeValue(Wide(text));
}

void WxSendReportDialog::SetMessage(const std::string& text) {
    message_->ChangeValue(Wide(text));
}

// An index outside the list, including -1, clears the selection.
void WxSendReportDialog::SetAttachments(const std::vector<std::string>& paths, int selected) {
    wxArrayString items;
    for (const std::string& path : paths) items.Add(Wide(path));
    attached_->Set(items);
    attached_->SetSelection(selected >= 0 && selected < static_cast<int>(paths.size()) ? selected : wxNOT_FOUND);
}

std::string WxSendReportDialog::Reporter() const {
    return Narrow(reporter_->GetValue());
}

std::string WxSendReportDialog::From() const {
    return Narrow(from_->GetValue());
}

std::string WxSendReportDialog::To() const {
    return Narrow(to_->GetValue());
}

std::string WxSendReportDialog::Subject() const {
    return Narrow(subject_->GetValue());
}

std::string WxSendReportDialog::Message() const {
    return Narrow(message_->GetValue());
}

void WxSendReportDialog::SetStatus(const std::string& text) {
    status_->SetLabelText(Wide(text));
}

// Send, Remove, "..." and the attachment box follow `busy`. More is only ever disabled here;
// re-enabling it is left to EnableMore.
void WxSendReportDialog::SetBusy(bool busy, bool sending) {
    for (wxWindow* control : {static_cast<wxWindow*>(send_), static_cast<wxWindow*>(remove_),
                              static_cast<wxWindow*>(addFile_), static_cast<wxWindow*>(attached_)}) {
        control->Enable(!busy);
    }
    if (sending) more_->Disable();
    EnableCloseButton(!busy);
    if (busy) {
        // Pulses once at once, then every kPulseMs; when idle the timer stops and the gauge
        // returns to 0.
        gauge_->Pulse();
        pulse_.Start(kPulseMs);
    } else {
        pulse_.Stop();
        gauge_->SetValue(0);
    }
}

void WxSendReportDialog::EnableMore(bool enable) {
    more_->Enable(enable);
}

// Boxes go to the injected notifier when one was given, which is how tests record them.
void WxSendReportDialog::ShowMessage(platform::NoticeKind kind, const std::string& caption, const std::string& text) {
    boxes_.Notify(kind, caption, text);
}

// The presenter's Close ends the modal run with OK, while OnClose ends it with Cancel.
void WxSendReportDialog::Close() {
    if (IsModal()) EndModal(wxID_OK);
}

// `loop`, `core` and `registry` are captured by reference and must outlive the hook. Each call
// reopens the log folder without creating it (Make::No) and rereads the mail settings when the
// dialog is built.
std::function<void()> MakeWxSendLog(wxWindow* parent, WxEventLoop& loop, PanelCore& core,
                                    const platform::RegistryStore& registry, platform::Notifier* boxes) {
    return [parent, &loop, &core, &registry, boxes] {
        // The user's own log folder only; a refused one is said once, and nothing is collected.
        const std::optional<platform::ConfinedFolder> folder =
            OpenStateFolder(kLogFolder, platform::ConfinedFolder::Make::No);
        // When the folder is refused, the file chooser starts from an empty folder string.
        const std::string logFolder = folder ? folder->Path() : std::string();
        RunSendLog({folder ? &*folder : nullptr, LocalNow,
                    [&](const std::vector<std::string>& attachments) {
                        // The dialog lives on the stack for one Run, which blocks until it is
                        // closed and returns the sent files to RunSendLog.
                        WxSendReportDialog dialog(parent, loop,
                                                  ReadReportMailSettings(registry, ReportMailProgram::Panel),
                                                  attachments, logFolder, boxes);
                        return dialog.Run();
                    },
                    [&core] { core.ResumeLogging(); }, WritePanelError});
    };
}

}  // namespace KX_MT_Service
