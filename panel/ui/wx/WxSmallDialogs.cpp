/*
 * Three small modal dialogs and the object that runs them for the main window. The hint and Nubo
 * Remote dialogs are views. They pass the user's actions to their presenter, and the presenter
 * calls back into SetTitle, SetMessage, SetOk, SetConnectEnabled and End. End closes the modal
 * loop with OK or Cancel. The Start Scopewell dialog only forwards Start to a presenter it
 * borrows. WxMainDialogs builds each dialog on the stack over parent_, runs it modally and returns
 * what it ended with.
 */
#include "panel/ui/wx/WxSmallDialogs.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "commonlib/wx/WxCloseOnEscape.h"
#include "panel/ui/wx/WxCalibrationDialogs.h"

namespace KX_MT_Service {
namespace {

// The program's strings are UTF-8; wx needs them converted explicitly.
wxString ToWide(const std::string& text) {
    return wxString::FromUTF8(text);
}

}  // namespace

WxHintDialog::WxHintDialog(wxWindow* parent, EventLoop& loop, const std::string& title, const std::string& message,
                           int countdown)
    : wxDialog(parent, wxID_ANY, "Hint"), presenter_(loop, *this, title, message, countdown) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(this, kIcon, wxArtProvider::GetBitmap(wxART_WARNING, wxART_MESSAGE_BOX)), 0,
             wxALL, 10);
    // Empty until the presenter sets the message on Start.
    message_ = new wxStaticText(this, kMessage, "");
    row->Add(message_, 1, wxALL, 10);
    top->Add(row, 1, wxEXPAND);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    ok_ = new wxButton(this, wxID_OK, "&OK");
    buttons->Add(ok_, 0, wxRIGHT, 6);
    buttons->Add(new wxButton(this, wxID_CANCEL, "&Cancel"));
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizer(top);
    // OK goes to the presenter, which decides when the dialog ends; a disabled OK never gets here.
    ok_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { presenter_.Ok(); });
    // Cancel does not end the dialog itself; the presenter does so through End(false).
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { presenter_.Cancel(); }, wxID_CANCEL);
    // Handled without Skip, so the default close does not run; the presenter ends the modal loop
    // instead.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { presenter_.Cancel(); });
}

void WxHintDialog::Start() {
    presenter_.Start();
    // Fit comes after the presenter has set the texts, so the dialog is sized to them.
    Fit();
    CentreOnParent();
}

bool WxHintDialog::Run() {
    Start();
    return ShowModal() == wxID_OK;
}

void WxHintDialog::SetTitle(const std::string& title) {
    wxDialog::SetTitle(ToWide(title));
}

void WxHintDialog::SetMessage(const std::string& message) {
    message_->SetLabel(ToWide(message));
    // Wrapped again on every change, because SetLabel undoes the earlier wrap.
    message_->Wrap(420);
}

void WxHintDialog::SetOk(const std::string& label, bool enabled) {
    ok_->SetLabel(ToWide(label));
    ok_->Enable(enabled);
}

void WxHintDialog::End(bool ok) {
    // Run compares ShowModal's result with wxID_OK, so End(true) makes Run return true.
    EndModal(ok ? wxID_OK : wxID_CANCEL);
}

WxNuboRemoteDialog::WxNuboRemoteDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Nubo Remote"), presenter_(*this) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, "IP:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    // Without wxTE_PROCESS_ENTER the field would send no text-enter event.
    auto* address = new wxTextCtrl(this, kAddress, "", wxDefaultPosition, wxSize(160, -1), wxTE_PROCESS_ENTER);
    row->Add(address, 1, wxRIGHT, 6);
    auto* connect = new wxButton(this, kConnect, "Connect");
    row->Add(connect);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(row, 0, wxEXPAND | wxALL, 12);
    SetSizerAndFit(top);
    // Each edit hands the whole text to the presenter, which answers through SetConnectEnabled.
    address->Bind(wxEVT_TEXT, [this, address](wxCommandEvent&) {
        presenter_.OnAddressChanged(address->GetValue().utf8_string());
    });
    connect->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { presenter_.Connect(); });
    // Enter in the address presses Connect (which waits for a valid address).
    connect->SetDefault();
    // Enter goes through the presenter's Connect, which ends the dialog only for a valid address.
    address->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { presenter_.Connect(); });
    // Escape and the close box leave without connecting.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { presenter_.Cancel(); });
    CloseOnEscape(*this);
    // Last, once the Connect button and every handler exist, since the presenter's first
    // SetConnectEnabled looks the button up.
    presenter_.Start();
}

bool WxNuboRemoteDialog::Run() {
    CentreOnParent();
    return ShowModal() == wxID_OK;
}

void WxNuboRemoteDialog::SetConnectEnabled(bool enabled) {
    // Looked up by id each time; the button is not kept in a member.
    FindWindow(kConnect)->Enable(enabled);
}

void WxNuboRemoteDialog::End(bool connected) {
    EndModal(connected ? wxID_OK : wxID_CANCEL);
}

WxToolsDialog::WxToolsDialog(wxWindow* parent, ToolsPresenter& presenter)
    : wxDialog(parent, wxID_ANY, "Start Scopewell") {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX)), 0,
             wxALL, 10);
    auto* text = new wxStaticText(this, wxID_ANY, ToWide(kToolsText));
    text->Wrap(380);
    row->Add(text, 1, wxALL, 10);
    top->Add(row, 1, wxEXPAND);
    auto* start = new wxButton(this, kStart, "&Start");
    top->Add(start, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(top);
    // Start leaves the dialog open; only Escape or the close box end it.
    start->Bind(wxEVT_BUTTON, [&presenter](wxCommandEvent&) { presenter.Start(); });
    CloseOnEscape(*this);
}

bool WxMainDialogs::RunHint(const std::string& title, const std::string& message, int countdown) {
    // The dialog lives only for this call; parent_ stays null unless SetParent was called.
    WxHintDialog dialog(parent_, loop_, title, message, countdown);
    return dialog.Run();
}

bool WxMainDialogs::RunNuboRemote() {
    WxNuboRemoteDialog dialog(parent_);
    return dialog.Run();
}

void WxMainDialogs::RunTools(const std::string& device) {
    // The factory's presenter is held for the whole modal run; the dialog's result is not used.
    const std::unique_ptr<ToolsPresenter> presenter = tools_(device);
    WxToolsDialog dialog(parent_, *presenter);
    dialog.CentreOnParent();
    dialog.ShowModal();
}

std::optional<std::int32_t> WxMainDialogs::RunHeightSetting(const std::u16string& serial, std::int32_t heightMm) {
    WxAdjustHeightDlg dialog(parent_, serial, heightMm);
    // The height dialog's result, or nothing, is returned as it is.
    return dialog.Run();
}

}  // namespace KX_MT_Service
