#include "commonlib/wx/WxNotifier.h"

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/settings.h>
#include <wx/thread.h>

#include "commonlib/text/WrapLines.h"

namespace KX_MT_Service {
namespace {

// The toolkit's box lays each line out as it stands: a long one is broken
// here, measured in the font the box shows it in.
wxString Wrapped(const std::string& text) {
    wxBitmap surface(1, 1);
    wxMemoryDC dc(surface);
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    return wxString::FromUTF8(WrapLines(text, WxNotifier::kLineWidth, [&dc](std::string_view piece) {
        return dc.GetTextExtent(wxString::FromUTF8(piece.data(), piece.size())).x;
    }));
}

long IconOf(platform::NoticeKind kind) {
    switch (kind) {
        case platform::NoticeKind::Warning:
            return wxICON_WARNING;
        case platform::NoticeKind::Error:
            return wxICON_ERROR;
        case platform::NoticeKind::Information:
            break;
    }
    return wxICON_INFORMATION;
}

}  // namespace

void WxNotifier::Notify(platform::NoticeKind kind, const std::string& title, const std::string& text) {
    if (!wxIsMainThread()) {
        if (wxTheApp == nullptr) return;
        std::weak_ptr<int> alive = alive_;
        wxTheApp->CallAfter([this, alive, kind, title, text] {
            if (!alive.expired()) Notify(kind, title, text);
        });
        return;
    }
    ShowBox(title, text, wxOK | IconOf(kind));
}

bool WxNotifier::AskYesNo(const std::string& title, const std::string& text) {
    if (!wxIsMainThread()) return false;
    // No is the default button: Enter, like Escape, never answers Yes by itself.
    return ShowBox(title, text, wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION) == wxID_YES;
}

int WxNotifier::ShowBox(const std::string& title, const std::string& text, long style) {
    const auto kind = std::make_pair(title, text);
    if (!open_.insert(kind).second) return wxID_NONE;
    int answer = wxID_CANCEL;
    {
        // The toolkit's own box: a dialog whose modal run the loop's quit can end.
        wxGenericMessageDialog box(owner_, Wrapped(text), wxString::FromUTF8(title), style | wxCENTRE);
        // Without a Cancel button the toolkit would press Yes for Escape and the close box.
        if ((style & wxYES_NO) != 0) box.SetEscapeId(wxID_NO);
        answer = box.ShowModal();
    }
    open_.erase(kind);
    return answer;
}

}  // namespace KX_MT_Service
