#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "panel/report/SendReportDialog.h"
#include "panel/report/SendReportView.h"
#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxNotifier.h"

class wxButton;
class wxComboBox;
class wxGauge;
class wxStaticText;
class wxTextCtrl;

namespace platform {
class RegistryStore;
}

namespace KX_MT_Service {

class PanelCore;

// "Send Log": the report mail's fields, its attachments and the progress of
// the server check and the sending. Runs modally on the panel's loop, and
// ends when that loop quits (the panel's exit).
class WxSendReportDialog final : public wxDialog, public SendReportView {
public:
    static constexpr int kFrom = 1030;
    static constexpr int kTo = 1031;
    static constexpr int kSubject = 1032;
    static constexpr int kMessage = 1035;
    static constexpr int kAttached = 1037;
    static constexpr int kRemove = 1038;
    static constexpr int kAddFile = 1039;
    static constexpr int kSend = 1041;
    static constexpr int kStatus = 1042;
    static constexpr int kMore = 1043;
    static constexpr int kReporter = 1044;

    // Asks for a file to attach, starting in `folder`: its path, none on Cancel.
    using FileChooser = std::function<std::optional<std::string>(wxWindow* parent, const std::string& folder)>;

    // `boxes` shows the message boxes; none: boxes owned by this dialog.
    WxSendReportDialog(wxWindow* parent, WxEventLoop& loop, ReportMailSettings settings,
                       std::vector<std::string> attachments, std::string logFolder,
                       platform::Notifier* boxes = nullptr);
    ~WxSendReportDialog() override;

    // Starts the server check and shows the dialog until it is closed: the
    // files that went out with a sent report, none otherwise.
    std::vector<std::string> Run();
    SendReportDialog& Presenter() { return presenter_; }
    // In place of the toolkit's file dialog.
    void SetFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    bool Pulsing() const { return pulse_.IsRunning(); }

    void SetFromPrompt(const std::string& text) override;
    void SetFrom(const std::string& text) override;
    void SetTo(const std::string& text) override;
    void SetSubject(const std::string& text) override;
    void SetMessage(const std::string& text) override;
    void SetAttachments(const std::vector<std::string>& paths, int selected) override;
    std::string Reporter() const override;
    std::string From() const override;
    std::string To() const override;
    std::string Subject() const override;
    std::string Message() const override;
    void SetStatus(const std::string& text) override;
    void SetBusy(bool busy, bool sending) override;
    void EnableMore(bool enable) override;
    void ShowMessage(platform::NoticeKind kind, const std::string& caption, const std::string& text) override;
    void Close() override;

private:
    void ChooseFile();
    void OnClose(wxCloseEvent& event);

    std::string logFolder_;
    FileChooser chooseFile_;
    WxNotifier ownBoxes_;
    platform::Notifier& boxes_;
    wxTextCtrl* reporter_;
    wxTextCtrl* from_;
    wxTextCtrl* to_;
    wxTextCtrl* subject_;
    wxComboBox* attached_;
    wxButton* remove_;
    wxButton* addFile_;
    wxTextCtrl* message_;
    wxButton* send_;
    wxButton* more_;
    wxStaticText* status_;
    wxGauge* gauge_;
    wxTimer pulse_;
    // Last: its worker is joined before the controls it changes go.
    SendReportDialog presenter_;
};

// The Send Log hook of the windowed panel: RunSendLog over the user's log
// folder with this dialog (parent `parent`) and the panel's mail
// settings from `registry`; the service logs again through `core`. `boxes`
// as for the dialog.
std::function<void()> MakeWxSendLog(wxWindow* parent, WxEventLoop& loop, PanelCore& core,
                                    const platform::RegistryStore& registry, platform::Notifier* boxes = nullptr);

}  // namespace KX_MT_Service
