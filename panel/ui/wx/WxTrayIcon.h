#pragma once

#include <wx/taskbar.h>

#include <functional>
#include <string>

namespace KX_MT_Service {

// The panel's notification-area icon: its tip (the program's name over the
// window's status line), a balloon once at start, a click that opens the
// window and a menu of four commands. Added at start, removed at exit.
class WxTrayIcon final : public wxTaskBarIcon {
public:
    explicit WxTrayIcon(std::function<void(int)> command);
    ~WxTrayIcon() override;

    // Whether the desktop shows notification-area icons.
    static bool Available();

    // The status line's words under the name in the tip.
    void ShowStatus(const std::string& status);
    const wxString& Tip() const { return tip_; }

protected:
    wxMenu* CreatePopupMenu() override;

private:
    std::function<void(int)> command_;
    wxString tip_;
};

}  // namespace KX_MT_Service
