/*
 * Builds the two calibration dialogs. The point chooser lists the accepted touches in a choice and
 * draws them over the cross targets in a square area. chooser_ holds the selection and every
 * coordinate, so the list and the drawing stay in step through it, and Run returns the chosen
 * index. The height dialog shows the serial read-only and the height as editable text. It parses
 * the height when OK is pressed and stays open until the parse succeeds. Both dialogs offer
 * ShowForPicture, which shows them without a modal loop.
 */
#include "panel/ui/wx/WxCalibrationDialogs.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcbuffer.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "commonlib/text/StringHelpers.h"
#include "commonlib/wx/WxNotifier.h"

namespace KX_MT_Service {
namespace {

// Side of the square drawing area in pixels; the chooser is given the same size, so the crosses
// and marks it computes fall inside the panel.
constexpr int kAreaPixels = 330;

// A small picture of the legend: a cross or a filled mark of one colour.
wxWindow* LegendMark(wxWindow* parent, int id, const wxColour* fill) {
    // The paint handler keeps the fill pointer and reads it on every paint, so the colour must
    // live as long as the panel; the constructor passes function-level statics.
    auto* mark = new wxPanel(parent, id, wxDefaultPosition, wxSize(16, 16));
    mark->SetBackgroundStyle(wxBG_STYLE_PAINT);
    mark->Bind(wxEVT_PAINT, [mark, fill](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(mark);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        // A null fill draws a black cross through the middle of the 16 x 16 square; otherwise a 12
        // x 4 bar from (2,6) to (14,10) is filled, centred vertically.
        if (fill == nullptr) {
            dc.SetPen(*wxBLACK_PEN);
            dc.DrawLine(0, 8, 16, 8);
            dc.DrawLine(8, 0, 8, 16);
        } else {
            dc.SetPen(wxPen(*fill));
            dc.SetBrush(wxBrush(*fill));
            dc.DrawRectangle(2, 6, 12, 4);
        }
    });
    return mark;
}

}  // namespace

WxCalibratePointChooseDlg::WxCalibratePointChooseDlg(wxWindow* parent, const std::vector<TouchPointData>& touches)
    : wxDialog(parent, wxID_ANY, "Calibration of Multi-Touch Points"),
      chooser_(touches, kAreaPixels, kAreaPixels) {
    // Static, so the legend paint handlers can keep pointers to these colours after the
    // constructor returns.
    static const wxColour kRed(255, 0, 0);
    static const wxColour kGreen(0, 255, 0);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY, "Select one touch point for calibration."), 0, wxALL, 8);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, "Touch Points:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    wxArrayString items;
    for (const std::string& item : chooser_.Items()) items.Add(wxString::FromUTF8(item));
    combo_ = new wxChoice(this, kCombo, wxDefaultPosition, wxDefaultSize, items);
    // The choice starts on the item the chooser already holds as selected.
    combo_->SetSelection(static_cast<int>(chooser_.Selection()));
    row->Add(combo_, 1);
    top->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    top->Add(new wxStaticText(this, wxID_ANY, "(0,0)"), 0, wxLEFT | wxTOP, 8);
    // Same size as given to chooser_, so its coordinates map one to one onto the panel.
    area_ = new wxPanel(this, kArea, wxDefaultPosition, wxSize(kAreaPixels, kAreaPixels), wxBORDER_SIMPLE);
    area_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    top->Add(area_, 0, wxLEFT | wxRIGHT, 8);
    top->Add(new wxStaticText(this, wxID_ANY, "(4096,4096)"), 0, wxALIGN_RIGHT | wxRIGHT, 8);
    auto* legend = new wxBoxSizer(wxHORIZONTAL);
    // Each legend entry pairs a control id with its fill: null draws the benchmark cross, red the
    // selected touch, green the others, the same colours PaintArea uses.
    const std::pair<int, const wxColour*> marks[] = {{1086, nullptr}, {1087, &kRed}, {1088, &kGreen}};
    const char* labels[] = {"Benchmark", "Selected", "Other"};
    for (int i = 0; i < 3; ++i) {
        legend->Add(LegendMark(this, marks[i].first, marks[i].second), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
        legend->Add(new wxStaticText(this, wxID_ANY, labels[i]), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    }
    top->Add(legend, 0, wxALL, 8);
    top->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxALIGN_RIGHT | wxALL, 8);
    SetSizerAndFit(top);
    area_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) { PaintArea(); });
    combo_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        // The chooser's selection follows the choice, and Refresh repaints the area so the red
        // mark moves to the new touch.
        chooser_.Select(static_cast<std::size_t>(combo_->GetSelection()));
        area_->Refresh();
    });
}

void WxCalibratePointChooseDlg::PaintArea() {
    wxAutoBufferedPaintDC dc(area_);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    // Every coordinate from the chooser is drawn 5 pixels right of and below its value.
    dc.SetDeviceOrigin(5, 5);
    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SHORT_DASH));
    const int arm = CalibratePointChooseDlg::kCrossArm;
    // Each target is a dashed cross whose arms reach kCrossArm pixels on each side of its centre.
    for (const auto& [x, y] : chooser_.Crosses()) {
        dc.DrawLine(x - arm, y, x + arm, y);
        dc.DrawLine(x, y - arm, x, y + arm);
    }
    const auto draw = [&](std::size_t index, const wxColour& colour) {
        const CellRect mark = chooser_.Mark(index);
        dc.SetPen(wxPen(colour));
        dc.SetBrush(wxBrush(colour));
        dc.DrawRectangle(mark.left, mark.top, mark.right - mark.left, mark.bottom - mark.top);
    };
    // Every touch is first drawn green, then the selected one again in red, so red covers its own
    // green mark.
    for (std::size_t i = 0; i < chooser_.Count(); ++i) draw(i, wxColour(0, 255, 0));
    // Guarded because with no touches there is no selection to draw.
    if (chooser_.Count() > 0) draw(chooser_.Selection(), wxColour(255, 0, 0));
}

std::optional<std::size_t> WxCalibratePointChooseDlg::Run() {
    CentreOnParent();
    // No index on Cancel, nor on OK when there were no touches.
    if (ShowModal() != wxID_OK || chooser_.Count() == 0) return std::nullopt;
    return chooser_.Selection();
}

// Returns at once and leaves the dialog on screen.
void WxCalibratePointChooseDlg::ShowForPicture() {
    CentreOnScreen();
    Show();
}

WxAdjustHeightDlg::WxAdjustHeightDlg(wxWindow* parent, const std::u16string& serial, int heightMm)
    : wxDialog(parent, wxID_ANY, "Height Setting of Single Side Touchscreen") {
    // Used only to format the starting height text.
    const AdjustHeightDlg entry(serial, heightMm);
    // Three columns: label, field and unit; the serial row fills its third cell with a spacer.
    auto* grid = new wxFlexGridSizer(3, 6, 6);
    grid->Add(new wxStaticText(this, wxID_ANY, "Serial Number:"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(new wxTextCtrl(this, kSerial, wxString::FromUTF8(WideStringToString(serial)), wxDefaultPosition,
                             wxSize(180, -1), wxTE_READONLY));
    grid->AddSpacer(0);
    grid->Add(new wxStaticText(this, wxID_ANY, "Height of Other Side:"), 0, wxALIGN_CENTER_VERTICAL);
    height_ = new wxTextCtrl(this, kHeight, entry.HeightText(), wxDefaultPosition, wxSize(180, -1));
    grid->Add(height_);
    grid->Add(new wxStaticText(this, wxID_ANY, "(mm)"), 0, wxALIGN_CENTER_VERTICAL);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(grid, 0, wxALL, 10);
    top->Add(new wxStaticText(this, wxID_ANY,
                              "Attention: the touch of a single side touchscreen is computed from this height.\n"
                              "Enter the distance of the other side in millimetres (1 to 10000)."),
             0, wxLEFT | wxRIGHT, 10);
    top->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(top);
    // Enter never ends the dialog; only OK does.
    height_->Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& event) {
        // Return and keypad Enter are swallowed by not calling Skip; every other key goes on to
        // the field.
        if (event.GetKeyCode() != WXK_RETURN && event.GetKeyCode() != WXK_NUMPAD_ENTER) event.Skip();
    });
    // Bound to wxID_OK, so only the OK button reaches this handler; Cancel keeps its default
    // behaviour.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        entered_ = AdjustHeightDlg::Parse(height_->GetValue().utf8_string());
        // On a failed parse the error is shown and the dialog stays open, with entered_ left
        // empty.
        if (!entered_) {
            WxNotifier(this).Notify(platform::NoticeKind::Error, "Height Setting",
                                    "Please enter the height in millimetres, from 1 to 10000.");
            return;
        }
        // Ends the modal loop only once entered_ holds a parsed height, so Run can return it.
        EndModal(wxID_OK);
    }, wxID_OK);
}

std::optional<int> WxAdjustHeightDlg::Run() {
    CentreOnParent();
    // entered_ can only have been filled by an accepted OK, so Cancel never returns a stale value.
    if (ShowModal() != wxID_OK) return std::nullopt;
    return entered_;
}

void WxAdjustHeightDlg::ShowForPicture() {
    CentreOnScreen();
    Show();
}

}  // namespace KX_MT_Service
