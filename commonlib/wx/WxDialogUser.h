#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commonlib/wx/WxNotifier.h"

namespace KX_MT_Service::testing_wx {

// How a user leaves a modal dialog.
enum class DialogLeave {
    Escape,    // the Escape key
    CloseBox,  // the close box of the title bar
    Enter,     // the Enter key, which presses the default button
    Yes,       // a click on Yes
};

// What a modal dialog offered the user.
struct SeenDialog {
    std::string title;
    std::vector<int> buttons;  // the ids of its buttons, in increasing order
    int defaultButton = wxID_NONE;
    wxSize size;
};

// The Escape key as the toolkit hands it to a window before any control sees it.
inline void PressEscape(wxWindow* window) {
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    escape.SetEventObject(window);
    window->ProcessWindowEvent(escape);
}

// While it lives, leaves every modal dialog that opens the way a test says,
// as a user would, and keeps what each dialog offered. A dialog that is still
// up a second after it was left is ended with wxID_ABORT and counted, so that
// a test of a dialog that ignores the user ends all the same.
class DialogUser final : public wxTimer {
public:
    static constexpr int kTickMs = 20;
    static constexpr int kPatienceTicks = 50;

    explicit DialogUser(DialogLeave leave) : leave_(leave) { Start(kTickMs); }
    ~DialogUser() override { Stop(); }
    DialogUser(const DialogUser&) = delete;
    DialogUser& operator=(const DialogUser&) = delete;

    const std::vector<SeenDialog>& Seen() const { return seen_; }
    // Dialogs that stayed up after they were left.
    int Ignored() const { return ignored_; }

    void Notify() override {
        for (wxWindow* top : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(top);
            if (dialog == nullptr || !dialog->IsModal()) continue;
            // A dialog made where a left one was keeps no mark: the mark is on the window.
            if (dialog->GetName() == kLeftMark) {
                if (++waited_ > kPatienceTicks) {
                    ++ignored_;
                    dialog->EndModal(wxID_ABORT);
                }
                continue;
            }
            waited_ = 0;
            dialog->SetName(kLeftMark);
            seen_.push_back(Describe(dialog));
            Leave(dialog);
        }
    }

private:
    static constexpr const char* kLeftMark = "left by the test";

    static void CollectButtons(wxWindow* parent, std::vector<int>& ids) {
        for (wxWindow* child : parent->GetChildren()) {
            if (dynamic_cast<wxButton*>(child) != nullptr) ids.push_back(child->GetId());
            CollectButtons(child, ids);
        }
    }
    static SeenDialog Describe(wxDialog* dialog) {
        SeenDialog seen;
        seen.title = dialog->GetTitle().utf8_string();
        CollectButtons(dialog, seen.buttons);
        std::sort(seen.buttons.begin(), seen.buttons.end());
        if (wxWindow* item = dialog->GetDefaultItem()) seen.defaultButton = item->GetId();
        seen.size = dialog->GetSize();
        return seen;
    }
    static void Press(wxWindow* button) {
        if (button == nullptr) return;
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    }
    void Leave(wxDialog* dialog) {
        switch (leave_) {
            case DialogLeave::Escape:
                PressEscape(dialog);
                break;
            case DialogLeave::CloseBox:
                dialog->Close();
                break;
            case DialogLeave::Enter:
                Press(dialog->GetDefaultItem());
                break;
            case DialogLeave::Yes:
                Press(dialog->FindWindow(wxID_YES));
                break;
        }
    }

    DialogLeave leave_;
    std::vector<SeenDialog> seen_;
    int waited_ = 0;
    int ignored_ = 0;
};

// `head`, then `piece` again and again, until it is `size` characters long
// or longer: a path under `head` kept whole, whatever `head` is.
inline std::string LongPath(const std::string& head, const std::string& piece, std::size_t size = 200) {
    std::string path = head;
    while (path.size() < size) path += piece;
    return path;
}

// A word of `size` characters without a blank, as a path, an address or a
// serial from outside may be: `head`, then `piece` again and again.
inline std::string LongWord(const std::string& head, const std::string& piece, std::size_t size = 200) {
    return LongPath(head, piece, size).substr(0, size);
}

// The size of the box that shows `title` and `text`, as the user meets it
// (left with Escape); wxDefaultSize when no box showed.
inline wxSize ShownBoxSize(const std::string& title, const std::string& text) {
    DialogUser user(DialogLeave::Escape);
    WxNotifier().Notify(platform::NoticeKind::Error, title, text);
    return user.Seen().size() == 1 && user.Ignored() == 0 ? user.Seen()[0].size : wxDefaultSize;
}

}  // namespace KX_MT_Service::testing_wx
