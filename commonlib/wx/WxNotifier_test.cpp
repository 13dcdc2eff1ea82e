#include "commonlib/wx/WxNotifier.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

#include <chrono>
#include <future>
#include <vector>

#include "commonlib/wx/WxDialogUser.h"
#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxTestSupport.h"

namespace KX_MT_Service {
namespace {

constexpr TimerId kWatchTimer = 990;

WxToolkit* Toolkit() {
    return testing_wx::TestToolkit("wx_tests");
}

// The message boxes running modally now.
std::vector<wxDialog*> ModalBoxes() {
    std::vector<wxDialog*> boxes;
    for (wxWindow* top : wxTopLevelWindows) {
        auto* box = dynamic_cast<wxGenericMessageDialog*>(top);
        if (box != nullptr && box->IsModal()) boxes.push_back(box);
    }
    return boxes;
}

// Fifty calls for the same box, each made while the first one is up, as
// replies handled by the loop inside its modal run would: one box shows, and
// the same question is answered No without a second box; another text gets
// a box of its own. The loop's quit ends every box.
TEST(WxNotifierTest, OneBoxOfAKindAtATimeAndTheLoopsQuitEndsThemAll) {
    if (Toolkit() == nullptr) GTEST_SKIP() << testing_wx::NoDisplayReason();
    WxEventLoop loop;
    WxNotifier boxes;
    int repeatsReturned = 0;
    bool repeatedQuestion = true;
    std::vector<std::size_t> modal;
    std::vector<bool> withoutSizeButtons;
    const auto failing = [&] {
        boxes.Notify(platform::NoticeKind::Error, "Korvex Gestara", "Set calibration value fail!");
    };
    // The first reply's box is up while the loop runs the next ones.
    loop.Post(failing);
    loop.Post([&] {
        for (int i = 0; i < 49; ++i) {
            failing();
            ++repeatsReturned;
        }
        repeatedQuestion = boxes.AskYesNo("Korvex Gestara", "Set calibration value fail!");
        modal.push_back(ModalBoxes().size());
        loop.Post([&] {
            modal.push_back(ModalBoxes().size());
            for (wxDialog* box : ModalBoxes()) {
                withoutSizeButtons.push_back(!box->HasFlag(wxMINIMIZE_BOX) && !box->HasFlag(wxMAXIMIZE_BOX));
            }
            loop.Quit();
        });
        boxes.Notify(platform::NoticeKind::Warning, "Korvex Gestara", "Set server parameter fail!");
    });
    // Runs the loop's tasks; the first of them stays in its box until the quit.
    EXPECT_TRUE(testing_wx::Pump([&] { return loop.HasQuit() && boxes.OpenBoxes() == 0; }));
    EXPECT_EQ(repeatsReturned, 49);
    EXPECT_FALSE(repeatedQuestion);
    EXPECT_EQ(modal, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(withoutSizeButtons, (std::vector<bool>{true, true}));
    EXPECT_TRUE(ModalBoxes().empty());
}

// A question offers Yes and No, No the default button, as the user leaves
// it: Escape, the close box and Enter answer No; only Yes answers Yes.
TEST(WxNotifierTest, EscapeTheCloseBoxAndEnterAnswerNoAndOnlyYesAnswersYes) {
    if (Toolkit() == nullptr) GTEST_SKIP() << testing_wx::NoDisplayReason();
    using testing_wx::DialogLeave;
    const struct {
        DialogLeave leave;
        bool answer;
        const char* name;
    } cases[] = {{DialogLeave::Escape, false, "Escape"},
                 {DialogLeave::CloseBox, false, "close box"},
                 {DialogLeave::Enter, false, "Enter"},
                 {DialogLeave::Yes, true, "Yes"}};
    WxNotifier boxes;
    for (const auto& c : cases) {
        testing_wx::DialogUser user(c.leave);
        EXPECT_EQ(boxes.AskYesNo("Disable Native Touch", "Do you really want to DISABLE the native touch?"),
                  c.answer)
            << c.name;
        EXPECT_EQ(user.Ignored(), 0) << c.name;
        ASSERT_EQ(user.Seen().size(), 1u) << c.name;
        EXPECT_EQ(user.Seen()[0].title, "Disable Native Touch");
        EXPECT_EQ(user.Seen()[0].buttons, (std::vector<int>{wxID_YES, wxID_NO})) << c.name;
        EXPECT_EQ(user.Seen()[0].defaultButton, wxID_NO) << c.name;
    }
    EXPECT_EQ(boxes.OpenBoxes(), 0u);
}

// A box asked for on another thread shows on the UI thread and the caller
// does not wait for it; a question from there is answered No at once.
TEST(WxNotifierTest, ABoxFromAnotherThreadShowsOnTheUiThread) {
    if (Toolkit() == nullptr) GTEST_SKIP() << testing_wx::NoDisplayReason();
    WxEventLoop loop;
    WxNotifier boxes;
    auto asked = std::async(std::launch::async, [&] {
        boxes.Notify(platform::NoticeKind::Warning, "Scopewell", "CreateDirectory failed");
        return boxes.AskYesNo("Scopewell", "Restart Server?");
    });
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(asked.get());
    bool shownOnUi = false;
    loop.SetTimer(kWatchTimer, 20, [&] {
        if (ModalBoxes().size() != 1) return;
        shownOnUi = wxIsMainThread() && boxes.OpenBoxes() == 1;
        loop.Quit();
    });
    EXPECT_TRUE(testing_wx::Pump([&] { return loop.HasQuit() && boxes.OpenBoxes() == 0; }));
    EXPECT_TRUE(shownOnUi);
}

}  // namespace
}  // namespace KX_MT_Service
