#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/notifier/Notifier.h"
#include "platform/notifier/Questions.h"

class wxWindow;

namespace KX_MT_Service {

// Boxes and Yes/No questions as modal message boxes over `owner` (none:
// centred on the screen), without minimize and maximize buttons, their long
// lines wrapped to kLineWidth (WrapLines: at blanks, a long path or address
// inside); the loop's quit ends them (WxEventLoop). A question's buttons are Yes and No, No the
// default: Enter, Escape and the close box answer No. One box of a kind at a time: while a box
// with the same title and text is open, Notify shows no second one and
// AskYesNo answers No without asking. Made and destroyed on the UI thread;
// Notify from another thread is handed to the UI thread and returns at once,
// AskYesNo from another thread answers No (it must not wait for the UI
// thread, which may be waiting for the caller).
class WxNotifier final : public platform::Notifier, public platform::Questions {
public:
    // The widest line of a box, in pixels: with its icon and margins a box
    // stays about 500 px wide, narrower than the panel's window.
    static constexpr int kLineWidth = 420;

    explicit WxNotifier(wxWindow* owner = nullptr) : owner_(owner) {}
    void SetOwner(wxWindow* owner) { owner_ = owner; }

    void Notify(platform::NoticeKind kind, const std::string& title, const std::string& text) override;
    bool AskYesNo(const std::string& title, const std::string& text) override;

    // The boxes open now.
    std::size_t OpenBoxes() const { return open_.size(); }

private:
    // The box's answer (wxID_...); wxID_NONE when a box of its kind is already open.
    int ShowBox(const std::string& title, const std::string& text, long style);

    wxWindow* owner_;
    std::set<std::pair<std::string, std::string>> open_;
    // Boxes handed over from other threads run only while this lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace KX_MT_Service
