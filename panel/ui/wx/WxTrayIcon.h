#pragma once

#include <wx/taskbar.h>

#include <functional>

namespace KX_MT_Service {

// The panel's notification-area icon: its tip, a balloon once at start, a
// click that opens the window and a menu of four commands. Added at start,
// removed at exit.
class WxTrayIcon final : public wxTaskBarIcon {
public:
    explicit WxTrayIcon(std::function<void(int)> command);
    ~WxTrayIcon() override;

    // Whether the desktop shows notification-area icons.
    static bool Available();

protected:
    wxMenu* CreatePopupMenu() override;

private:
    std::function<void(int)> command_;
};

}  // namespace KX_MT_Service
