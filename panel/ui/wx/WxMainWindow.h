#pragma once

#include <wx/frame.h>

#include <functional>

#include "commonlib/wx/WxWaitCursor.h"
#include "panel/core/MainView.h"
#include "panel/ui/MainWindow.h"

class wxButton;
class wxDialog;
class wxGauge;
class wxStaticText;

namespace KX_MT_Service {

class WxTrayIcon;

// The panel's main window: the options, the device information, the status
// line and the reply list, with the Loading box it owns. Without a tray
// icon it carries a menu bar with the tray's commands.
class WxMainWindow final : public wxFrame, public MainView, public MainWindow {
public:
    struct Handlers {
        std::function<void(int)> command;
        std::function<void()> scanRateMoved;
        std::function<void(const std::string&)> openAddress;
        // The window came on the screen: shown, or restored from an icon.
        std::function<void()> opened;
    };

    WxMainWindow(const std::string& title, bool withTray);
    ~WxMainWindow() override;

    void SetHandlers(Handlers handlers) { handlers_ = std::move(handlers); }
    // The tray icon whose tip follows the status line; null before it goes.
    void SetTray(WxTrayIcon* tray) { tray_ = tray; }

    // MainView.
    void SetTitle(const std::string& title) override;
    void SetText(int control, const std::string& text) override;
    std::string Text(int control) const override;
    void SetEnabled(int control, bool enabled) override;
    void SetVisible(int control, bool visible) override;
    bool IsVisible(int control) const override;
    void SetChecked(int control, bool checked) override;
    bool IsChecked(int control) const override;
    void SetSliderPosition(int control, int position) override;
    int SliderPosition(int control) const override;
    void AppendListLine(int control, const std::string& line) override;
    void ClearList(int control) override;
    void SelectComboEntry(int control, const std::string& entry) override;
    void RemoveComboEntry(int control, const std::string& entry) override;
    void SelectFirstComboEntry(int control) override;
    void ClearCombo(int control) override;
    void Close() override { PutAway(); }

    // MainWindow.
    void ShowAndRaise() override;
    void PutAway() override;
    bool IsWindowShown() const override;
    void SetStatusLine(const std::string& text, bool error) override;
    void ShowLoading(int position) override;
    void StepLoading() override;
    void HideLoading() override;
    void ShowAbout(const AboutContent& content) override;
    void ShowWaitCursor(std::uint32_t ms) override;
    void SetWaitCursor(bool on) override;

    wxDialog* LoadingBox() const { return loading_; }

private:
    void Build();
    wxButton* AddButton(wxWindow* parent, int id, const char* label);
    void BuildLoading();
    void Command(int id);

    bool withTray_;
    Handlers handlers_;
    WxTrayIcon* tray_ = nullptr;
    // The panel that holds every control and their sizers.
    wxWindow* content_ = nullptr;
    WxWaitCursor waitCursor_;
    wxDialog* loading_ = nullptr;
    wxGauge* loadingGauge_ = nullptr;
};

// The toolkit's id of a menu command (its ids stop below the commands' own).
constexpr int WxMenuId(int command) {
    return 6100 + command - MainCommand::kExit;
}

// The program's icon, drawn (no image files to ship).
wxIcon PanelIcon();

}  // namespace KX_MT_Service
