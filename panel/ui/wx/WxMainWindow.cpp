/*
 * Builds the panel's main frame: option checkboxes, a scan rate slider, a touchscreen box, a reply
 * list, a status row and command buttons, plus a separate loading dialog with a gauge. Every click
 * is forwarded by id through Command to handlers_.command, and the presenter reads and writes
 * controls by the same ids. Each accessor finds the control with FindWindow and dynamic_cast, and
 * ignores ids that are missing or of the wrong type. With a tray, minimising hides the frame;
 * without one, a menu bar offers Homepage, About and Exit.
 */
#include "panel/ui/wx/WxMainWindow.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/app.h>

#include "panel/core/MainControls.h"
#include "panel/ui/wx/WxAboutDialog.h"
#include "panel/ui/wx/WxTrayIcon.h"

namespace KX_MT_Service {
namespace {

// Control ids of the loading dialog's gauge and text.
constexpr int kLoadingGauge = 1097;
constexpr int kLoadingText = 1100;
// StepLoading adds kLoadingStep until the value would pass kLoadingRange, then wraps: 90 becomes
// 100, then 110 is past 100, so it becomes 0.
constexpr int kLoadingRange = 100;
constexpr int kLoadingStep = 10;

struct Labelled {
    int id;
    const char* label;
};

// Each option's id is both its checkbox's control id and the command sent when it is clicked.
constexpr Labelled kOptions[] = {
    {MainControl::kTuioSupport, "Tuio Support"},
    {MainControl::kFlashTuioSupport, "FlashTuio Support"},
    {MainControl::kDoubleClickOptimization, "Double Click Optimization"},
    {MainControl::kHandwritingOptimization, "Handwriting Optimization"},
    {MainControl::kNightClubMode, "Night Club Mode"},
    {MainControl::kMouseKeyboardSimulation, "Mouse/Keyboard Simulation"},
    {MainControl::kNativeTouch, "Native Touch (virtual touchscreen)"},
    {MainControl::kGlobalGestures, "Close Top Application by Multi-fingers Pinching"},
    {MainControl::kLogTouchData, "Log Touch Data"},
    {MainControl::kLaunchAtStartup, "Launch When I Log In"},
};

wxString Wide(const std::string& text) {
    return wxString::FromUTF8(text);
}

}  // namespace

wxIcon PanelIcon() {
    wxBitmap bitmap(32, 32);
    {
        // The DC sits in its own block, so it releases the bitmap before CopyFromBitmap reads it.
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(wxColour(0, 90, 170)));
        dc.Clear();
        dc.SetTextForeground(*wxWHITE);
        dc.SetFont(wxFontInfo(18).Bold());
        const wxSize extent = dc.GetTextExtent("K");
        // Centres the white bold "K" on the 32 x 32 blue square.
        dc.DrawText("K", (32 - extent.x) / 2, (32 - extent.y) / 2);
    }
    wxIcon icon;
    icon.CopyFromBitmap(bitmap);
    return icon;
}

WxMainWindow::WxMainWindow(const std::string& title, bool withTray)
    : wxFrame(nullptr, wxID_ANY, Wide(title), wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE & ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX)),
      withTray_(withTray) {
    SetIcon(PanelIcon());
    Build();
    BuildLoading();
    // When the close can be vetoed, it is vetoed and turned into kCancel, so the command handler
    // decides; when it cannot be vetoed, the default close goes ahead.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        if (!event.CanVeto()) {
            event.Skip();
            return;
        }
        event.Veto();
        Command(MainCommand::kCancel);
    });
    Bind(wxEVT_ICONIZE, [this](wxIconizeEvent& event) {
        // With a tray, minimising hides the frame; restoring it calls opened, as showing does.
        if (event.IsIconized() && withTray_) Hide();
        else if (!event.IsIconized() && handlers_.opened) handlers_.opened();
        event.Skip();
    });
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown() && handlers_.opened) handlers_.opened();
        event.Skip();
    });
}

WxMainWindow::~WxMainWindow() = default;

void WxMainWindow::Command(int id) {
    if (handlers_.command) handlers_.command(id);
}

void WxMainWindow::Build() {
    // The menu bar exists only without a tray.
    if (!withTray_) {
        auto* menu = new wxMenu;
        menu->Append(WxMenuId(MainCommand::kHomepage), "Korvex &Homepage");
        menu->Append(WxMenuId(MainCommand::kAbout), "&About");
        menu->AppendSeparator();
        menu->Append(WxMenuId(MainCommand::kExit), "E&xit");
        auto* bar = new wxMenuBar;
        bar->Append(menu, "&Panel");
        SetMenuBar(bar);
        for (const int id : {MainCommand::kHomepage, MainCommand::kAbout, MainCommand::kExit}) {
            Bind(wxEVT_MENU, [this, id](wxCommandEvent&) { Command(id); }, WxMenuId(id));
        }
    }
    auto* panel = new wxPanel(this);
    content_ = panel;
    auto* top = new wxBoxSizer(wxVERTICAL);

    // Options.
    auto* optionsBox = new wxStaticBoxSizer(wxVERTICAL, panel, "Options");
    // Two columns, so the ten options fill five rows.
    auto* grid = new wxFlexGridSizer(2, wxSize(16, 4));
    for (const Labelled& option : kOptions) {
        // Children of a static box sizer are created with its box as parent.
        auto* box = new wxCheckBox(optionsBox->GetStaticBox(), option.id, option.label);
        grid->Add(box);
        box->Bind(wxEVT_CHECKBOX, [this, id = option.id](wxCommandEvent&) { Command(id); });
    }
    optionsBox->Add(grid, 0, wxALL, 4);
    auto* rateRow = new wxBoxSizer(wxHORIZONTAL);
    rateRow->Add(new wxStaticText(optionsBox->GetStaticBox(), MainControl::kScanRateCaption,
                                  "Scan Rate (Auto, 60, 90, 120, 150 Hz)"),
                 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    // Five positions, 0 to 4, as many as the rates the caption lists.
    auto* slider = new wxSlider(optionsBox->GetStaticBox(), MainControl::kScanRateSlider, 0, 0, 4, wxDefaultPosition,
                                wxSize(200, -1), wxSL_HORIZONTAL | wxSL_AUTOTICKS);
    slider->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) {
        if (handlers_.scanRateMoved) handlers_.scanRateMoved();
    });
    rateRow->Add(slider, 1, wxEXPAND);
    optionsBox->Add(rateRow, 0, wxEXPAND | wxALL, 4);
    top->Add(optionsBox, 0, wxEXPAND | wxALL, 8);

    // Device.
    auto* deviceBox = new wxStaticBoxSizer(wxVERTICAL, panel, "Touchscreen");
    wxWindow* deviceParent = deviceBox->GetStaticBox();
    auto* fields = new wxFlexGridSizer(2, wxSize(8, 4));
    // The field column takes any extra width.
    fields->AddGrowableCol(1);
    fields->Add(new wxStaticText(deviceParent, wxID_ANY, "Device"), 0, wxALIGN_CENTER_VERTICAL);
    auto* devices = new wxChoice(deviceParent, MainControl::kDeviceCombo);
    devices->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { Command(MainControl::kDeviceCombo); });
    fields->Add(devices, 1, wxEXPAND);
    fields->Add(new wxStaticText(deviceParent, wxID_ANY, "Firmware Version"), 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(new wxTextCtrl(deviceParent, MainControl::kFirmwareVersion, "Unknown", wxDefaultPosition,
                               wxDefaultSize, wxTE_READONLY),
                1, wxEXPAND);
    fields->Add(new wxStaticText(deviceParent, wxID_ANY, "Touch Points"), 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(new wxTextCtrl(deviceParent, MainControl::kTouchPoints, "Unknown", wxDefaultPosition, wxDefaultSize,
                               wxTE_READONLY),
                1, wxEXPAND);
    fields->Add(new wxStaticText(deviceParent, MainControl::kCompositeLabel, "Composite Screen:"), 0,
                wxALIGN_CENTER_VERTICAL);
    fields->Add(new wxTextCtrl(deviceParent, MainControl::kCompositePosition, "Unknown", wxDefaultPosition,
                               wxDefaultSize, wxTE_READONLY),
                1, wxEXPAND);
    deviceBox->Add(fields, 0, wxEXPAND | wxALL, 4);
    auto* deviceButtons = new wxBoxSizer(wxHORIZONTAL);
    const Labelled deviceCommands[] = {{MainControl::kCalibrate, "Ca&librate"},
                          {MainControl::kResetCalibration, "Re&set Calibration"},
                          {MainCommand::kDiagnose, "&Diagnose"},
                          {MainControl::kHeightSetting, "&Height Setting"},
                          {MainCommand::kConnectNubo, "Connect Nubo"}};
    for (const Labelled& command : deviceCommands) {
        deviceButtons->Add(AddButton(deviceParent, command.id, command.label), 0, wxRIGHT, 4);
    }
    deviceBox->Add(deviceButtons, 0, wxALL, 4);
    top->Add(deviceBox, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    // Replies, version and status.
    auto* replies = new wxListBox(panel, MainControl::kReplyList, wxDefaultPosition, wxSize(-1, 90));
    top->Add(replies, 0, wxEXPAND | wxALL, 8);
    auto* statusRow = new wxBoxSizer(wxHORIZONTAL);
    statusRow->Add(new wxStaticText(panel, wxID_ANY, "Status:"), 0, wxRIGHT, 4);
    statusRow->Add(new wxStaticText(panel, MainCommand::kStatusLine, ""), 1);
    statusRow->Add(new wxStaticText(panel, MainControl::kVersionText, "Version"), 0, wxLEFT, 8);
    top->Add(statusRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    // Buttons.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    const Labelled commands[] = {{MainControl::kResetDefaults, "&Reset Default Settings(R)"},
                    {MainControl::kSendLog, "&Send Log"},
                    {MainCommand::kOk, "OK"},
                    {MainCommand::kCancel, "Cancel"},
                    {MainControl::kApply, "&Apply"}};
    for (const Labelled& command : commands) {
        // The stretch spacer pushes OK, Cancel and Apply to the right, leaving Reset and Send Log
        // on the left.
        if (command.id == MainCommand::kOk) buttons->AddStretchSpacer();
        buttons->Add(AddButton(panel, command.id, command.label), 0, wxLEFT, 4);
    }
    top->Add(buttons, 0, wxEXPAND | wxALL, 8);

    // Apply starts disabled.
    FindWindow(MainControl::kApply)->Disable();
    // Shown once a frame's "QueryDevHeight" reply asks for it.
    FindWindow(MainControl::kHeightSetting)->Hide();
    panel->SetSizer(top);
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(panel, 1, wxEXPAND);
    // The first fit also fixes the frame's smallest size.
    SetSizerAndFit(frameSizer);
}

wxButton* WxMainWindow::AddButton(wxWindow* parent, int id, const char* label) {
    auto* button = new wxButton(parent, id, label);
    // Every button forwards its own id as the command.
    button->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { Command(id); });
    return button;
}

void WxMainWindow::BuildLoading() {
    loading_ = new wxDialog(this, wxID_ANY, "Loading", wxDefaultPosition, wxDefaultSize,
                            wxCAPTION | wxSTAY_ON_TOP | wxFRAME_FLOAT_ON_PARENT);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* text = new wxStaticText(loading_, kLoadingText, "Don't touch the touchscreen. Initializing...",
                                  wxDefaultPosition, wxSize(300, -1));
    sizer->Add(text, 0, wxALL, 10);
    loadingGauge_ = new wxGauge(loading_, kLoadingGauge, kLoadingRange, wxDefaultPosition, wxSize(300, -1));
    sizer->Add(loadingGauge_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    loading_->SetSizerAndFit(sizer);
}

void WxMainWindow::SetTitle(const std::string& title) {
    wxFrame::SetTitle(Wide(title));
}

void WxMainWindow::SetText(int control, const std::string& text) {
    wxWindow* window = FindWindow(control);
    // ChangeValue sets a text control's value without sending a text-changed event; other controls
    // get a new label.
    if (auto* edit = dynamic_cast<wxTextCtrl*>(window)) edit->ChangeValue(Wide(text));
    else if (window != nullptr) window->SetLabel(Wide(text));
    // Relaid out because a new label can change a control's size.
    content_->Layout();
}

std::string WxMainWindow::Text(int control) const {
    wxWindow* window = FindWindow(control);
    // A choice reports its selected string and a text control its value; any other window its
    // label, and an unknown id an empty string.
    if (auto* choice = dynamic_cast<wxChoice*>(window)) return choice->GetStringSelection().utf8_string();
    if (auto* edit = dynamic_cast<wxTextCtrl*>(window)) return edit->GetValue().utf8_string();
    return window != nullptr ? window->GetLabel().utf8_string() : std::string();
}

void WxMainWindow::SetEnabled(int control, bool enabled) {
    if (wxWindow* window = FindWindow(control)) window->Enable(enabled);
}

void WxMainWindow::SetVisible(int control, bool visible) {
    wxWindow* window = FindWindow(control);
    // Show returns false when the state did not change, so the relayout runs only on a real
    // change.
    if (window != nullptr && window->Show(visible)) {
        // The sizers that place the controls belong to the content panel: its
        // layout closes the gap a hidden control leaves, and the window then
        // takes the content's new size as its own (and as its smallest, which
        // the first fit set), so no empty band stays below it.
        content_->Layout();
        content_->InvalidateBestSize();
        GetSizer()->SetSizeHints(this);
    }
}

bool WxMainWindow::IsVisible(int control) const {
    const wxWindow* window = FindWindow(control);
    return window != nullptr && window->IsShown();
}

void WxMainWindow::SetChecked(int control, bool checked) {
    if (auto* box = dynamic_cast<wxCheckBox*>(FindWindow(control))) box->SetValue(checked);
}

bool WxMainWindow::IsChecked(int control) const {
    const auto* box = dynamic_cast<const wxCheckBox*>(FindWindow(control));
    return box != nullptr && box->GetValue();
}

void WxMainWindow::SetSliderPosition(int control, int position) {
    if (auto* slider = dynamic_cast<wxSlider*>(FindWindow(control))) slider->SetValue(position);
}

int WxMainWindow::SliderPosition(int control) const {
    const auto* slider = dynamic_cast<const wxSlider*>(FindWindow(control));
    return slider != nullptr ? slider->GetValue() : 0;
}

void WxMainWindow::AppendListLine(int control, const std::string& line) {
    if (auto* list = dynamic_cast<wxListBox*>(FindWindow(control))) {
        // Append returns the new line's index, so the newest line is always the selected one.
        list->SetSelection(list->Append(Wide(line)));
    }
}

void WxMainWindow::ClearList(int control) {
    if (auto* list = dynamic_cast<wxListBox*>(FindWindow(control))) list->Clear();
}

void WxMainWindow::SelectComboEntry(int control, const std::string& entry) {
    auto* choice = dynamic_cast<wxChoice*>(FindWindow(control));
    if (choice == nullptr) return;
    // The search is case-sensitive; an entry that is missing is appended and then selected.
    int index = choice->FindString(Wide(entry), true);
    if (index == wxNOT_FOUND) index = choice->Append(Wide(entry));
    choice->SetSelection(index);
}

void WxMainWindow::RemoveComboEntry(int control, const std::string& entry) {
    auto* choice = dynamic_cast<wxChoice*>(FindWindow(control));
    if (choice == nullptr) return;
    const int index = choice->FindString(Wide(entry), true);
    // Removes only the first matching entry, and does nothing when there is none.
    if (index != wxNOT_FOUND) choice->Delete(static_cast<unsigned>(index));
}

void WxMainWindow::SelectFirstComboEntry(int control) {
    auto* choice = dynamic_cast<wxChoice*>(FindWindow(control));
    // With an empty list there is nothing to select, so the selection is left alone.
    if (choice != nullptr && choice->GetCount() > 0) choice->SetSelection(0);
}

void WxMainWindow::ClearCombo(int control) {
    if (auto* choice = dynamic_cast<wxChoice*>(FindWindow(control))) choice->Clear();
}

void WxMainWindow::ShowAndRaise() {
    // Un-minimises first, so Show and Raise act on a visible window.
    if (IsIconized()) Iconize(false);
    Show();
    Raise();
}

void WxMainWindow::PutAway() {
    // With a tray the window is hidden; without one it is minimised to the taskbar.
    if (withTray_) Hide();
    else Iconize(true);
}

bool WxMainWindow::IsWindowShown() const {
    // A minimised window counts as not shown.
    return wxFrame::IsShown() && !IsIconized();
}

void WxMainWindow::SetStatusLine(const std::string& text, bool error) {
    // The tray, when present, gets the same text; the status line turns red for errors and black
    // otherwise.
    if (tray_ != nullptr) tray_->ShowStatus(text);
    wxWindow* line = FindWindow(MainCommand::kStatusLine);
    if (line == nullptr) return;
    line->SetForegroundColour(error ? wxColour(255, 0, 0) : *wxBLACK);
    line->SetLabel(Wide(text));
    line->Refresh();
}

void WxMainWindow::ShowLoading(int position) {
    // The gauge is set before the dialog appears, so it never shows an old position.
    loadingGauge_->SetValue(position);
    loading_->CentreOnScreen();
    loading_->Show();
    loading_->Raise();
}

void WxMainWindow::StepLoading() {
    const int next = loadingGauge_->GetValue() + kLoadingStep;
    loadingGauge_->SetValue(next > kLoadingRange ? 0 : next);
    // Raised again on each step so it stays above windows shown since.
    if (loading_->IsShown()) loading_->Raise();
}

void WxMainWindow::HideLoading() {
    loading_->Hide();
}

void WxMainWindow::ShowAbout(const AboutContent& content) {
    // Modal; links in the dialog open through handlers_.openAddress.
    WxAboutDialog about(this, content, handlers_.openAddress);
    about.ShowModal();
}

void WxMainWindow::SetWaitCursor(bool on) {
    waitCursor_.Set(on);
}

void WxMainWindow::ShowWaitCursor(std::uint32_t ms) {
    // Busy cursors nest, so each call adds one level that its own timer removes after ms
    // milliseconds.
    wxBeginBusyCursor();
    wxTimer* timer = new wxTimer;
    // The timer owns itself: its handler ends its busy cursor and stops it.
    timer->Bind(wxEVT_TIMER, [timer](wxTimerEvent&) {
        wxEndBusyCursor();
        timer->Stop();
        // The delete waits until the timer's own event handler has returned.
        wxTheApp->CallAfter([timer] { delete timer; });
    });
    timer->StartOnce(static_cast<int>(ms));
}

}  // namespace KX_MT_Service
