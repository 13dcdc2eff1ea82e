/*
 * Shows the calibration as a borderless, always-on-top frame over the given area, filled by a
 * Canvas that paints its caption, prompt and target marker from public fields. Each view method
 * changes those fields and then calls Refresh, so the next paint redraws the whole state. A
 * separate parentless dialog carries the loading hints. Enter and Esc on the canvas reach the key
 * handler passed to the constructor as 13 and 27. Close only hides both windows; the destructor
 * destroys them.
 */
#include "panel/ui/wx/WxCalibrationScreen.h"

#include <wx/dcbuffer.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cstdlib>

#include "commonlib/text/StringHelpers.h"
#include "commonlib/wx/WxNativeWindow.h"
#include "panel/ui/wx/WxCalibrationDialogs.h"
#include "platform/window/WindowActivation.h"

namespace KX_MT_Service {
namespace {

// Grey fill of the whole canvas.
const wxColour kBackground(200, 200, 200);
// Side of the square target marker in pixels.
constexpr int kMarkerSize = 64;

wxString Text(const std::string& text) {
    return wxString::FromUTF8(text);
}

}  // namespace

// What the screen shows, painted whole on every change.
class WxCalibrationScreen::Canvas final : public wxPanel {
public:
    // onKey_ refers to the screen's own handler member, not a copy.
    Canvas(wxWindow* parent, KeyHandler& onKey) : wxPanel(parent, wxID_ANY), onKey_(onKey) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        // The pointer is hidden over the screen; ChoosePoint shows it while its dialog is open.
        SetCursor(wxCursor(wxCURSOR_BLANK));
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) { Paint(); });
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
            const int key = event.GetKeyCode();
            // Enter and keypad Enter both become 13 and Esc becomes 27; other keys, and every key
            // when no handler is set, are skipped on to normal processing.
            if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && onKey_) onKey_(13);
            else if (key == WXK_ESCAPE && onKey_) onKey_(27);
            else event.Skip();
        });
    }

    CellRect cell;
    wxPoint captionAt;
    wxString caption;
    wxString prompt;
    wxPoint promptAt;
    // Chooses the marker colour: green when true, red otherwise.
    bool releasePrompt = false;
    // Empty means no marker is drawn.
    std::optional<wxPoint> marker;

private:
    void Paint() {
        wxAutoBufferedPaintDC dc(this);
        dc.SetBackground(wxBrush(kBackground));
        dc.Clear();
        // The caption is 12-point underlined Garamond, with its top-left corner at captionAt.
        wxFont captionFont(wxFontInfo(12).FaceName("Garamond").Underlined());
        dc.SetFont(captionFont);
        dc.SetTextForeground(*wxBLACK);
        dc.DrawText(caption, captionAt);
        if (!prompt.empty()) {
            dc.SetFont(wxFontInfo(14).FaceName("calibri"));
            const wxSize extent = dc.GetTextExtent(prompt);
            // Centred on promptAt by its measured size: a 200 x 20 prompt at (400,300) starts at
            // (300,290).
            dc.DrawText(prompt, promptAt.x - extent.x / 2, promptAt.y - extent.y / 2);
        }
        // Drawn last, so it lies over the caption and the prompt.
        if (marker) DrawMarker(dc, *marker);
    }
    // A 64 x 64 target: rings and a cross, red while the touch is awaited,
    // green once it may be released.
    void DrawMarker(wxDC& dc, wxPoint centre) const {
        const wxColour colour = releasePrompt ? wxColour(0, 150, 0) : wxColour(200, 0, 0);
        dc.SetPen(wxPen(colour, 2));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        // Outer ring of radius 30 (64 / 2 - 2), so the 2-pixel pen stays inside the 64-pixel
        // square.
        dc.DrawCircle(centre, kMarkerSize / 2 - 2);
        // Inner ring of radius 10 (64 / 6 in integer division).
        dc.DrawCircle(centre, kMarkerSize / 6);
        // The cross arms reach 32 pixels each way, spanning the full marker width.
        dc.DrawLine(centre.x - kMarkerSize / 2, centre.y, centre.x + kMarkerSize / 2, centre.y);
        dc.DrawLine(centre.x, centre.y - kMarkerSize / 2, centre.x, centre.y + kMarkerSize / 2);
        // The brush turns from transparent to solid here, so only the centre dot of radius 3 is
        // filled.
        dc.SetBrush(wxBrush(colour));
        dc.DrawCircle(centre, 3);
    }

    KeyHandler& onKey_;
};

WxCalibrationScreen::WxCalibrationScreen(const platform::ScreenRect& window, KeyHandler onKey)
    : area_(window), onKey_(std::move(onKey)) {
    // A tool window with no border that stays on top, placed at the area's origin with the area's
    // size.
    frame_ = new wxFrame(nullptr, wxID_ANY, "Calibration", wxPoint(area_.x, area_.y),
                         wxSize(area_.width, area_.height), wxBORDER_NONE | wxSTAY_ON_TOP | wxFRAME_TOOL_WINDOW);
    canvas_ = new Canvas(frame_, onKey_);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(canvas_, 1, wxEXPAND);
    frame_->SetSizer(sizer);
    // No parent, so it is independent of the frame; the destructor destroys it explicitly.
    hint_ = new wxDialog(nullptr, wxID_ANY, "Loading", wxDefaultPosition, wxSize(320, 110),
                         wxCAPTION | wxSTAY_ON_TOP);
    hintText_ = new wxStaticText(hint_, wxID_ANY, "", wxPoint(10, 40), wxSize(300, 40));
    // Message boxes are shown with the calibration frame as their owner.
    boxes_.SetOwner(frame_);
}

WxCalibrationScreen::~WxCalibrationScreen() {
    // Both are parentless top-level windows, so nothing else destroys them.
    hint_->Destroy();
    frame_->Destroy();
}

void WxCalibrationScreen::GetScreenSize(int& width, int& height) {
    width = area_.width;
    height = area_.height;
}

void WxCalibrationScreen::ShowHint(const std::string& text) {
    hintText_->SetLabel(Text(text));
    hint_->CentreOnScreen();
    hint_->Show();
    hint_->Raise();
}

void WxCalibrationScreen::SetHintTitle(const std::string& title) {
    hint_->SetTitle(Text(title));
}

void WxCalibrationScreen::HideHint() {
    hint_->Hide();
}

void WxCalibrationScreen::SetWaitCursor(bool on) {
    waitCursor_.Set(on);
}

void WxCalibrationScreen::ShowScreen(int width, int height) {
    // Keeps the area's origin but takes the size passed here.
    frame_->SetSize(area_.x, area_.y, width, height);
    frame_->Show();
    frame_->Raise();
    // Enter and Esc must reach the screen even where the window manager keeps
    // the focus from windows that were not asked for.
    platform::ActivateWindow(std::getenv("DISPLAY"), X11WindowOf(frame_));
    // Key focus goes to the canvas so its char hook sees Enter and Esc.
    canvas_->SetFocus();
}

void WxCalibrationScreen::ShowCell(const CellRect& cell, int captionX, int captionY, const std::u16string& caption) {
    canvas_->cell = cell;
    canvas_->captionAt = wxPoint(captionX, captionY);
    canvas_->caption = Text(WideStringToString(caption));
    // A new cell starts without a marker until PlaceMarker is called; the prompt is left as it
    // was.
    canvas_->marker.reset();
    canvas_->Refresh();
}

void WxCalibrationScreen::ShowPrompt(CalibrationPrompt prompt, const std::string& text, int centreX, int centreY) {
    canvas_->prompt = Text(text);
    canvas_->promptAt = wxPoint(centreX, centreY);
    // Only the Release prompt turns the marker green.
    canvas_->releasePrompt = prompt == CalibrationPrompt::Release;
    canvas_->Refresh();
}

void WxCalibrationScreen::PlaceMarker(int x, int y) {
    canvas_->marker = wxPoint(x, y);
    canvas_->Refresh();
}

void WxCalibrationScreen::ShowMessage(const std::string& caption, const std::string& text, bool error) {
    // The error flag chooses between an error box and a warning box.
    boxes_.Notify(error ? platform::NoticeKind::Error : platform::NoticeKind::Warning, caption, text);
}

std::optional<std::size_t> WxCalibrationScreen::ChoosePoint(const std::vector<TouchPointData>& touches) {
    // The pointer shows while the user picks one.
    canvas_->SetCursor(wxNullCursor);
    // Modal, with the calibration frame as its parent.
    WxCalibratePointChooseDlg dialog(frame_, touches);
    const std::optional<std::size_t> chosen = dialog.Run();
    // The pointer is hidden again whatever the dialog returned.
    canvas_->SetCursor(wxCursor(wxCURSOR_BLANK));
    return chosen;
}

// The flag is ignored; the windows are hidden, not destroyed, so they can be shown again.
void WxCalibrationScreen::Close(bool) {
    hint_->Hide();
    frame_->Hide();
}

}  // namespace KX_MT_Service
