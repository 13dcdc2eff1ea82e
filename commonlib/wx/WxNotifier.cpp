#include "commonlib/wx/WxNotifier.h"

#include <wx/msgdlg.h>

namespace KX_MT_Service {

void WxNotifier::Notify(platform::NoticeKind kind, const std::string& title, const std::string& text) {
    long icon = wxICON_INFORMATION;
    if (kind == platform::NoticeKind::Warning) icon = wxICON_WARNING;
    if (kind == platform::NoticeKind::Error) icon = wxICON_ERROR;
    wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(title), wxOK | icon, owner_);
}

bool WxNotifier::AskYesNo(const std::string& title, const std::string& text) {
    return wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(title), wxYES_NO | wxICON_INFORMATION, owner_) ==
           wxYES;
}

}  // namespace KX_MT_Service
