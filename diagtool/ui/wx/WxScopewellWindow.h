#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "diagtool/ui/ScopewellView.h"
#include "commonlib/wx/WxNotifier.h"
#include "platform/notifier/Notifier.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxGauge;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;

namespace KX_MT_Service {
class EventLoop;
}

namespace scopewell {

// The main dialog "Scopewell", shown modelessly on the program's loop, and
// the boxes of its notices: one at a time of each title and text. Ending the
// dialog runs `ended`, the program's loop quit, which ends every box and
// dialog over it; notices after that go to standard error.
class WxScopewellWindow final : public wxDialog, public ScopewellView, public platform::Notifier {
public:
    struct Handlers {
        std::function<void()> inspect;
        std::function<void()> calibrate;
        std::function<void()> sendReport;
        std::function<void(const std::string& name)> frameSelected;
        // The close command; refused while it is disabled.
        std::function<void()> close;
    };

    // `loop` posts the report dialog's changes; `ended` runs once the dialog has ended.
    WxScopewellWindow(KX_MT_Service::EventLoop& loop, std::function<void()> ended);
    void SetHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

    void SetText(int id, const std::string& text) override;
    void Enable(int id, bool enable) override;
    void Show(int id, bool show) override;
    void SetChecked(int id, bool checked) override;
    void SetFrameList(const std::vector<std::string>& names, int selected) override;
    void SetResultPicture(bool passed) override;
    void SetProgressRange(int top) override;
    void SetProgress(int position) override;
    void EnableClose(bool enable) override;
    void BringToFront() override;
    void EndDialog() override;
    void RunReportDialog(const std::vector<std::string>& attachments, bool genericReceiver) override;

    void Notify(platform::NoticeKind kind, const std::string& title, const std::string& text) override;

    using wxDialog::Enable;
    using wxDialog::Show;

private:
    void Build();

    KX_MT_Service::EventLoop& loop_;
    std::function<void()> onEnded_;
    Handlers handlers_;
    bool closeEnabled_ = true;
    bool ended_ = false;
    KX_MT_Service::WxNotifier boxes_{this};
    wxChoice* frames_ = nullptr;
    wxGauge* progress_ = nullptr;
    wxStaticBitmap* picture_ = nullptr;
};

}  // namespace scopewell
