#include "panel/ui/wx/WxTrayIcon.h"

#include <wx/log.h>
#include <wx/menu.h>
#include <wx/notifmsg.h>

#include "panel/ui/MainWindow.h"
#include "panel/ui/wx/WxMainWindow.h"

namespace KX_MT_Service {
namespace {

// Drops the toolkit's debug messages while it lives; warnings and errors still show.
class WithoutDebugMessages {
public:
    WithoutDebugMessages() : level_(wxLog::GetLogLevel()) { wxLog::SetLogLevel(wxLOG_Info); }
    ~WithoutDebugMessages() { wxLog::SetLogLevel(level_); }
    WithoutDebugMessages(const WithoutDebugMessages&) = delete;
    WithoutDebugMessages& operator=(const WithoutDebugMessages&) = delete;

private:
    wxLogLevel level_;
};

constexpr const char* kTrayName = "Korvex Gestara";

}  // namespace

WxTrayIcon::WxTrayIcon(std::function<void(int)> command) : command_(std::move(command)) {
    ShowStatus("");
    // The toolkit turns a click on the icon into a button-down event only.
    Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) { command_(MainCommand::kOpen); });
    for (const int id : {MainCommand::kOpen, MainCommand::kHomepage, MainCommand::kAbout, MainCommand::kExit}) {
        Bind(wxEVT_MENU, [this, id](wxCommandEvent&) { command_(id); }, WxMenuId(id));
    }
    wxNotificationMessage balloon("Korvex Gestara", "Gestara is running here!");
    // A desktop without a notification service shows no balloon, which is
    // no fault; the toolkit would say so on standard error as a debug line.
    const WithoutDebugMessages quiet;
    balloon.Show(wxNotificationMessage::Timeout_Auto);
}

WxTrayIcon::~WxTrayIcon() {
    RemoveIcon();
}

void WxTrayIcon::ShowStatus(const std::string& status) {
    const std::size_t first = status.find_first_not_of(' ');
    wxString tip = kTrayName;
    if (first != std::string::npos) tip += "\n" + wxString::FromUTF8(status.substr(first));
    if (tip == tip_) return;
    tip_ = tip;
    SetIcon(PanelIcon(), tip_);
}

bool WxTrayIcon::Available() {
    return wxTaskBarIcon::IsAvailable();
}

wxMenu* WxTrayIcon::CreatePopupMenu() {
    auto* menu = new wxMenu;
    menu->Append(WxMenuId(MainCommand::kOpen), "&Open");
    menu->Append(WxMenuId(MainCommand::kHomepage), "Korvex &Homepage");
    menu->Append(WxMenuId(MainCommand::kAbout), "&About");
    menu->Append(WxMenuId(MainCommand::kExit), "E&xit");
    return menu;
}

}  // namespace KX_MT_Service
