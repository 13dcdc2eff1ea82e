/*
 * Runs the tool's modal dialogs on a stack so they can be ended from outside: Run pushes each
 * dialog around its ShowModal, EndAll ends the innermost, and Run ends the next as each loop
 * returns. ShowToolBox maps a notice kind to an icon and runs a generic box through that stack.
 */
#include "diagtool/ui/wx/ToolBoxes.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

namespace scopewell {

int ToolModals::Run(wxDialog& dialog) {
    // Once ending, a new loop is refused, since nothing would end it.
    if (ending_) return wxID_CANCEL;
    running_.push_back(&dialog);
    const int result = dialog.ShowModal();
    running_.pop_back();
    // Back in the loop of the dialog around it, which can end now.
    if (ending_ && !running_.empty()) running_.back()->EndModal(wxID_CANCEL);
    return result;
}

void ToolModals::EndAll() {
    ending_ = true;
    if (!running_.empty() && running_.back()->IsModal()) running_.back()->EndModal(wxID_CANCEL);
}

void ShowToolBox(ToolModals& modals, wxWindow* owner, platform::NoticeKind kind, const std::string& title,
                 const std::string& text) {
    // Information is the icon for any kind that is neither a warning nor an error.
    long icon = wxICON_INFORMATION;
    if (kind == platform::NoticeKind::Warning) icon = wxICON_WARNING;
    if (kind == platform::NoticeKind::Error) icon = wxICON_ERROR;
    wxGenericMessageDialog box(owner, wxString::FromUTF8(text), wxString::FromUTF8(title), wxOK | icon);
    modals.Run(box);
}

}  // namespace scopewell
