/*
 * Implements the main dialog with wxWidgets. Build lays out the frame row, the option row and the
 * inspection group, and binds each control's event to a slot in handlers_, which SetHandlers fills
 * later. The view methods look controls up by their ids and change them. EndDialog hides the
 * window and runs the end callback. Notices become message boxes while the window is up and go to
 * the console once it has ended.
 */
#include "diagtool/ui/wx/WxScopewellWindow.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "diagtool/ui/wx/ToolPictures.h"
#include "diagtool/ui/wx/WxToolReportDialog.h"

namespace scopewell {
namespace {

constexpr const char* kInspectNote =
    "When inspecting the touch device, touch is disabled.\n\nAfter the inspection, if you find some problem, please "
    "send us the inspection report or send us the \"Report\" folder manually.";
const wxSize kPictureSize(48, 48);

}  // namespace

WxScopewellWindow::WxScopewellWindow(KX_MT_Service::EventLoop& loop, std::function<void()> ended)
    : wxDialog(nullptr, wxID_ANY, "Scopewell", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX),
      loop_(loop),
      onEnded_(std::move(ended)) {
    SetIcon(ToolIcon());
    Build();
    // A close that cannot be vetoed goes through even while close is disabled. With no handler
    // set, the dialog ends itself.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        if (!closeEnabled_ && event.CanVeto()) {
            event.Veto();
            return;
        }
        if (handlers_.close) handlers_.close();
        else EndDialog();
    });
}

void WxScopewellWindow::Build() {
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* frameRow = new wxBoxSizer(wxHORIZONTAL);
    frameRow->Add(new wxStaticText(this, wxID_ANY, "S/N:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    // Each control that the view methods reach has its dialog id, so FindWindow finds it.
    frames_ = new wxChoice(this, kFrameList, wxDefaultPosition, wxSize(160, -1));
    frameRow->Add(frames_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 16);
    frameRow->Add(new wxStaticText(this, wxID_ANY, "Support Points:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    frameRow->Add(new wxTextCtrl(this, kSupportPoints, "", wxDefaultPosition, wxSize(60, -1), wxTE_READONLY), 0,
                  wxALIGN_CENTER_VERTICAL);
    top->Add(frameRow, 0, wxEXPAND | wxALL, 10);

    auto* optionRow = new wxBoxSizer(wxHORIZONTAL);
    auto* options = new wxBoxSizer(wxVERTICAL);
    options->Add(new wxCheckBox(this, kPowerSaving, "Enable Power Saving Mode"), 0, wxBOTTOM, 4);
    options->Add(new wxCheckBox(this, kSmoothOptimization, "Enable Smooth Optimization"));
    optionRow->Add(options, 1, wxALIGN_CENTER_VERTICAL);
    optionRow->Add(new wxButton(this, kCalibrate, "Calibrate"), 0, wxALIGN_CENTER_VERTICAL);
    top->Add(optionRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);

    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, "Inspect Touch Device");
    wxWindow* box = group->GetStaticBox();
    // Controls in the group are children of its static box, not of the dialog.
    auto* note = new wxStaticText(box, wxID_ANY, kInspectNote);
    note->Wrap(380);
    group->Add(note, 0, wxALL, 8);
    group->Add(new wxButton(box, kInspect, kInspectText), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 6);
    // What an inspection shows and hides keeps its place, so that nothing
    // moves over the controls around it.
    progress_ = new wxGauge(box, kProgress, 170, wxDefaultPosition, wxSize(-1, 16));
    group->Add(progress_, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT, 8).ReserveSpaceEvenIfHidden());
    auto* resultRow = new wxBoxSizer(wxHORIZONTAL);
    resultRow->Add(new wxStaticText(box, kResultLabel, "Result:"),
                   wxSizerFlags().CentreVertical().Border(wxRIGHT, 8).ReserveSpaceEvenIfHidden());
    picture_ = new wxStaticBitmap(box, kResultPicture, ResultPicture(true, kPictureSize), wxDefaultPosition,
                                  kPictureSize);
    resultRow->Add(picture_, wxSizerFlags().CentreVertical().ReserveSpaceEvenIfHidden());
    resultRow->AddStretchSpacer();
    resultRow->Add(new wxButton(box, kSendReport, "&Send Inspection Report"), 0, wxALIGN_CENTER_VERTICAL);
    group->Add(resultRow, 0, wxEXPAND | wxALL, 8);
    top->Add(group, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);

    // These are hidden only after being added, so their flags keep their space in the layout. The
    // report button starts disabled.
    progress_->Hide();
    FindWindow(kResultLabel)->Hide();
    picture_->Hide();
    FindWindow(kSendReport)->Disable();

    // Each button binds a reference to its slot in handlers_, not a copy. SetHandlers replaces the
    // slots' values later, and those are what get called; an empty slot does nothing.
    const auto call = [](const std::function<void()>& handler) {
        return [&handler](wxCommandEvent&) {
            if (handler) handler();
        };
    };
    FindWindow(kInspect)->Bind(wxEVT_BUTTON, call(handlers_.inspect));
    FindWindow(kCalibrate)->Bind(wxEVT_BUTTON, call(handlers_.calibrate));
    FindWindow(kSendReport)->Bind(wxEVT_BUTTON, call(handlers_.sendReport));
    frames_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        // The selected entry's text is passed as UTF-8; it is empty when nothing is selected.
        if (handlers_.frameSelected) handlers_.frameSelected(frames_->GetStringSelection().ToStdString(wxConvUTF8));
    });

    // The dialog is fitted to its content, including the reserved space of the hidden controls.
    SetSizerAndFit(top);
    FindWindow(kInspect)->SetFocus();
}

void WxScopewellWindow::SetText(int id, const std::string& text) {
    wxWindow* window = FindWindow(id);
    // An id with no control is ignored.
    if (window == nullptr) return;
    // A text box gets ChangeValue, which sends no text-change event; any other control takes the
    // text as its label.
    if (auto* edit = dynamic_cast<wxTextCtrl*>(window)) edit->ChangeValue(wxString::FromUTF8(text));
    else window->SetLabel(wxString::FromUTF8(text));
}

void WxScopewellWindow::Enable(int id, bool enable) {
    if (wxWindow* window = FindWindow(id)) window->Enable(enable);
}

void WxScopewellWindow::Show(int id, bool show) {
    wxWindow* window = FindWindow(id);
    // Layout runs only when visibility actually changes.
    if (window == nullptr || window->IsShown() == show) return;
    window->Show(show);
    Layout();
}

void WxScopewellWindow::SetChecked(int id, bool checked) {
    if (auto* box = dynamic_cast<wxCheckBox*>(FindWindow(id))) box->SetValue(checked);
}

void WxScopewellWindow::SetFrameList(const std::vector<std::string>& names, int selected) {
    frames_->Clear();
    for (const std::string& name : names) frames_->Append(wxString::FromUTF8(name));
    // Any index out of range selects nothing: -1, or 5 with 3 names, leaves the list blank.
    frames_->SetSelection(selected >= 0 && selected < static_cast<int>(names.size()) ? selected : wxNOT_FOUND);
}

void WxScopewellWindow::SetResultPicture(bool passed) {
    // Drawn at the control's current client size rather than the initial 48×48.
    picture_->SetBitmap(ResultPicture(passed, picture_->GetClientSize()));
}

void WxScopewellWindow::SetProgressRange(int top) { progress_->SetRange(top); }

// Clamped to the range: with the starting range of 170, a position of 200 shows as 170.
void WxScopewellWindow::SetProgress(int position) { progress_->SetValue(std::min(position, progress_->GetRange())); }

void WxScopewellWindow::EnableClose(bool enable) {
    // The flag drives the veto in the close handler; the button change only affects the title bar.
    closeEnabled_ = enable;
    EnableCloseButton(enable);
}

void WxScopewellWindow::BringToFront() {
    // A minimised window is restored before it is shown and raised.
    if (IsIconized()) Iconize(false);
    wxDialog::Show(true);
    Raise();
}

void WxScopewellWindow::EndDialog() {
    // ended_ is set first, so a notice raised from the end callback goes to the console.
    ended_ = true;
    wxDialog::Show(false);
    if (onEnded_) onEnded_();
}

void WxScopewellWindow::Notify(platform::NoticeKind kind, const std::string& title, const std::string& text) {
    if (ended_) {
        // The title and text are joined as "title: text" under the tool's name.
        platform::ConsoleNotifier().Notify(kind, "Scopewell", title + ": " + text);
        return;
    }
    boxes_.Notify(kind, title, text);
}

void WxScopewellWindow::RunReportDialog(const std::vector<std::string>& attachments, bool genericReceiver) {
    RunToolReportDialog(this, loop_, attachments, genericReceiver);
}

}  // namespace scopewell
