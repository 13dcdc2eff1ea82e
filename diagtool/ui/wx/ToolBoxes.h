#pragma once

#include <string>
#include <vector>

#include "platform/notifier/Notifier.h"

class wxDialog;
class wxWindow;

namespace scopewell {

// The modal dialogs the tool runs (its boxes and the report dialog), so that
// the tool can end while they are up. Each runs a loop of its own inside the
// one that opened it; the toolkit ends only the innermost loop, so they end
// one after the other, each once control is back in its loop.
class ToolModals {
public:
    // Runs `dialog` modally and returns its result; refused (wxID_CANCEL)
    // once EndAll was called.
    int Run(wxDialog& dialog);
    // Ends every dialog run here, innermost first, and refuses new ones.
    void EndAll();

private:
    std::vector<wxDialog*> running_;  // innermost last
    bool ending_ = false;
};

// A message box over `owner`, run by `modals`. It is the toolkit's own
// dialog, not the desktop's, which would run a loop nothing can end.
void ShowToolBox(ToolModals& modals, wxWindow* owner, platform::NoticeKind kind, const std::string& title,
                 const std::string& text);

}  // namespace scopewell
