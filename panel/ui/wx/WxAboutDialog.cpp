/*
 * Builds the About box. The panel icon sits beside a column holding the panel version, a
 * two-column grid of labels and read-only fields for serial, firmware and device version, the
 * homepage and support links, and OK. Each version field and link carries the id the class
 * declares.
 */
#include "panel/ui/wx/WxAboutDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "commonlib/mail/ReportMailSettings.h"
#include "panel/ui/wx/WxLinkText.h"
#include "panel/ui/wx/WxMainWindow.h"

namespace KX_MT_Service {

WxAboutDialog::WxAboutDialog(wxWindow* parent, const AboutContent& content,
                             std::function<void(const std::string&)> openAddress)
    : wxDialog(parent, wxID_ANY, "About Korvex Gestara") {
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticBitmap(this, wxID_ANY, wxBitmap(PanelIcon())), 0, wxALL, 12);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(this, kPanelVersion, wxString::FromUTF8(content.panelVersion)), 0, wxBOTTOM, 6);
    auto* grid = new wxFlexGridSizer(2, wxSize(8, 4));
    const struct {
        const char* label;
        int id;
        // References into content, which outlives the constructor, the only place that uses them.
        const std::string& value;
    } rows[] = {{"Serial", kSerial, content.serial},
                {"Firmware", kFirmware, content.firmware},
                {"Device", kDeviceVersion, content.deviceVersion}};
    for (const auto& row : rows) {
        grid->Add(new wxStaticText(this, wxID_ANY, row.label), 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(new wxTextCtrl(this, row.id, wxString::FromUTF8(row.value), wxDefaultPosition, wxSize(220, -1),
                                 wxTE_READONLY));
    }
    column->Add(grid, 0, wxBOTTOM, 6);
    // The shown text comes from content, while the link opens the fixed address through
    // openAddress; the mail link puts "mailto:" before the support address.
    column->Add(new WxLinkText(this, kHomepage, content.homepage, kHomepageAddress, openAddress), 0, wxBOTTOM, 4);
    column->Add(new WxLinkText(this, kEmail, content.email, std::string("mailto:") + kSupportAddress, openAddress), 0,
                wxBOTTOM, 8);
    // wxID_OK lets the dialog's default handling close it.
    column->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_RIGHT);
    top->Add(column, 1, wxALL, 12);
    // Sizes the dialog to its contents; the dialog owns the sizers and controls created here.
    SetSizerAndFit(top);
    CentreOnParent();
}

}  // namespace KX_MT_Service
