#pragma once

#include <wx/dialog.h>

#include <functional>
#include <memory>
#include <string>

#include "commonlib/loop/EventLoop.h"
#include "panel/ui/HintPresenter.h"
#include "panel/ui/MainWindow.h"
#include "panel/ui/NuboRemotePresenter.h"
#include "panel/ui/ToolsPresenter.h"

class wxButton;
class wxStaticText;

namespace KX_MT_Service {

// "Hint": a warning whose OK unlocks after its count-down.
class WxHintDialog final : public wxDialog, public HintView {
public:
    static constexpr int kMessage = 1071;
    static constexpr int kIcon = 1078;

    WxHintDialog(wxWindow* parent, EventLoop& loop, const std::string& title, const std::string& message,
                 int countdown);
    // Starts the count-down; Run also shows the dialog modally: true on OK.
    void Start();
    bool Run();

    void SetTitle(const std::string& title) override;
    void SetMessage(const std::string& message) override;
    void SetOk(const std::string& label, bool enabled) override;
    void End(bool ok) override;

private:
    wxStaticText* message_;
    wxButton* ok_;
    HintPresenter presenter_;
};

// "Nubo Remote": an IPv4 address and Connect.
class WxNuboRemoteDialog final : public wxDialog, public NuboRemoteView {
public:
    static constexpr int kAddress = 1115;
    static constexpr int kConnect = 1117;

    explicit WxNuboRemoteDialog(wxWindow* parent);
    bool Run();

    void SetConnectEnabled(bool enabled) override;
    void End(bool connected) override;

private:
    NuboRemotePresenter presenter_;
};

// "Start Scopewell": its text and Start; closed by the user.
class WxToolsDialog final : public wxDialog {
public:
    static constexpr int kStart = 1089;

    WxToolsDialog(wxWindow* parent, ToolsPresenter& presenter);
};

// The main window's modal dialogs, as windows.
class WxMainDialogs final : public MainDialogs {
public:
    // Makes the Start Scopewell presenter for a device text.
    using ToolsFactory = std::function<std::unique_ptr<ToolsPresenter>(const std::string& device)>;

    WxMainDialogs(EventLoop& loop, ToolsFactory tools) : loop_(loop), tools_(std::move(tools)) {}
    void SetParent(wxWindow* parent) { parent_ = parent; }

    bool RunHint(const std::string& title, const std::string& message, int countdown) override;
    bool RunNuboRemote() override;
    void RunTools(const std::string& device) override;
    std::optional<std::int32_t> RunHeightSetting(const std::u16string& serial, std::int32_t heightMm) override;

private:
    EventLoop& loop_;
    ToolsFactory tools_;
    wxWindow* parent_ = nullptr;
};

}  // namespace KX_MT_Service
