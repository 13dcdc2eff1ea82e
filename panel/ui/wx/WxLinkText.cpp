/*
 * A static text drawn as a blue link with a hand cursor; releasing the left button passes the
 * stored target to the open callback.
 */
#include "panel/ui/wx/WxLinkText.h"

namespace KX_MT_Service {

WxLinkText::WxLinkText(wxWindow* parent, int id, const std::string& text, std::string target,
                       std::function<void(const std::string&)> open)
    : wxStaticText(parent, id, wxString::FromUTF8(text)), target_(std::move(target)), open_(std::move(open)) {
    SetForegroundColour(wxColour(0, 0, 255));
    SetCursor(wxCursor(wxCURSOR_HAND));
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
        Open();
        // Skip lets other handlers see the release too.
        event.Skip();
    });
}

void WxLinkText::Open() const {
    // Does nothing when no callback was given.
    if (open_) open_(target_);
}

}  // namespace KX_MT_Service
