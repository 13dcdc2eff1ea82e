#pragma once

#include "platform/notifier/Notifier.h"
#include "platform/notifier/Questions.h"

class wxWindow;

namespace KX_MT_Service {

// Boxes and Yes/No questions as modal message boxes over `owner` (none: centred on the screen).
class WxNotifier final : public platform::Notifier, public platform::Questions {
public:
    explicit WxNotifier(wxWindow* owner = nullptr) : owner_(owner) {}
    void SetOwner(wxWindow* owner) { owner_ = owner; }

    void Notify(platform::NoticeKind kind, const std::string& title, const std::string& text) override;
    bool AskYesNo(const std::string& title, const std::string& text) override;

private:
    wxWindow* owner_;
};

}  // namespace KX_MT_Service
