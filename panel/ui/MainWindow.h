#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace KX_MT_Service {

// Control ids of the main window that only its windows use.
namespace MainCommand {
inline constexpr int kOk = 1011;
inline constexpr int kCancel = 1012;
inline constexpr int kDiagnose = 1059;
inline constexpr int kStatusLine = 1079;
inline constexpr int kConnectNubo = 1114;
// The tray menu and the menu bar.
inline constexpr int kExit = 32775;
inline constexpr int kAbout = 32776;
inline constexpr int kOpen = 32777;
inline constexpr int kHomepage = 32779;
}  // namespace MainCommand

inline constexpr const char* kHomepageAddress = "https://www.korvex-touch.com";

// The texts of the About box.
struct AboutContent {
    std::string serial;
    std::string deviceVersion;
    std::string panelVersion;
    std::string firmware;
    std::string homepage;
    std::string email;
};

// What the main window shows beyond its controls: the window itself, the
// status line, the Loading box and the About box. Called on the event loop.
class MainWindow {
public:
    virtual ~MainWindow() = default;

    // Shows the window and brings it to the front.
    virtual void ShowAndRaise() = 0;
    // Cancel and the close box: hidden, or iconified where no tray icon can bring it back.
    virtual void PutAway() = 0;
    virtual bool IsWindowShown() const = 0;
    // The status line (1079), red for an error; the tray icon's tip says the same.
    virtual void SetStatusLine(const std::string& text, bool error) = 0;
    virtual void ShowLoading(int position) = 0;
    virtual void StepLoading() = 0;
    virtual void HideLoading() = 0;
    virtual void ShowAbout(const AboutContent& content) = 0;
    virtual void ShowWaitCursor(std::uint32_t ms) = 0;
    // The wait cursor from `true` until `false`.
    virtual void SetWaitCursor(bool on) = 0;
};

// The modal dialogs the main window opens; each returns when it is closed.
class MainDialogs {
public:
    virtual ~MainDialogs() = default;

    // The hint box: true once its count-down has run out and OK was pressed.
    virtual bool RunHint(const std::string& title, const std::string& message, int countdown) = 0;
    // "Nubo Remote": true on Connect.
    virtual bool RunNuboRemote() = 0;
    // "Start Scopewell" on the device text (empty: none).
    virtual void RunTools(const std::string& device) = 0;
    // "Height Setting of Single Side Touchscreen": the height entered in mm, nothing on Cancel.
    virtual std::optional<std::int32_t> RunHeightSetting(const std::u16string& serial, std::int32_t heightMm) = 0;
};

}  // namespace KX_MT_Service
