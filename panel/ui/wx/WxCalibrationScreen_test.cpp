/*
 * Runs the calibration screen and the point chooser on a real display, and skips when none is
 * available. The screen test checks the frame's size and flags, the canvas cursor, which keys are
 * forwarded, the native window as the X server sees it, and that Close hides the frame. The
 * chooser test checks the initial list and selection.
 */
#include "panel/ui/wx/WxCalibrationScreen.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/evtloop.h>

#include <cstdlib>
#include <vector>

#include "commonlib/wx/WxNativeWindow.h"
#include "panel/testing/WxTestToolkit.h"
#include "panel/ui/wx/WxCalibrationDialogs.h"
#include "platform/input/X11WindowControl.h"

namespace KX_MT_Service {
namespace {

// The calibration windows for real, where a display answers.
class WxCalibrationWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a display toolkit, each test is skipped with the reason given.
        if (panel_testing::TestToolkit() == nullptr) GTEST_SKIP() << panel_testing::NoDisplayReason();
    }
    static void Settle() {
        // Repeated yields let pending show, size and paint events be handled before the checks.
        for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
    }
};

TEST_F(WxCalibrationWindowsTest, TheScreenCoversItsAreaHidesThePointerAndPassesEnterAndEsc) {
    std::vector<std::int32_t> keys;
    // Area at (40,30), 800 x 600; every forwarded key code is recorded.
    WxCalibrationScreen screen({40, 30, 800, 600}, [&](std::int32_t key) { keys.push_back(key); });
    screen.ShowScreen(800, 600);
    screen.ShowCell({0, 0, 800, 600}, 0, 0, u"Press \"Esc\" to quit calibration");
    screen.PlaceMarker(200, 150);
    Settle();
    wxFrame* frame = screen.Window();
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetSize(), wxSize(800, 600));
    EXPECT_TRUE(frame->HasFlag(wxSTAY_ON_TOP));
    ASSERT_FALSE(frame->GetChildren().empty());
    wxWindow* canvas = frame->GetChildren().front();
    // The canvas carries a cursor, the blank one set by its constructor.
    EXPECT_TRUE(canvas->GetCursor().IsOk());
    // Return and Esc must arrive as 13 and 27; 'a' is skipped and must not be recorded.
    for (const int code : {int(WXK_RETURN), int(WXK_ESCAPE), int('a')}) {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = code;
        key.SetEventObject(canvas);
        canvas->GetEventHandler()->ProcessEvent(key);
    }
    EXPECT_EQ(keys, (std::vector<std::int32_t>{13, 27}));
    // The window the screen asks the window manager to activate is the one on the display.
    const unsigned long xid = X11WindowOf(frame);
    ASSERT_NE(xid, 0u);
    // Looks at the frame through the X server named by DISPLAY.
    const auto windows = platform::X11WindowControl::Open(std::getenv("DISPLAY"));
    ASSERT_NE(windows, nullptr);
    const auto rect = windows->Rect(xid);
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->width, 800);
    EXPECT_EQ(rect->height, 600);
    EXPECT_TRUE(windows->IsVisible(xid));
    // Close hides the frame but does not destroy it, so the frame pointer stays valid for the last
    // check.
    screen.Close(false);
    Settle();
    EXPECT_FALSE(frame->IsShown());
}

TEST_F(WxCalibrationWindowsTest, TheChooserListsTheTouchesWithTheLastSelected) {
    // Three touches at x 8000, 8500 and 9000, all at y 8000, with ids 1 to 3.
    std::vector<TouchPointData> touches(3);
    for (int i = 0; i < 3; ++i) {
        touches[i].id = i + 1;
        touches[i].x = 8000 + 500 * i;
        touches[i].y = 8000;
    }
    WxCalibratePointChooseDlg chooser(nullptr, touches);
    auto* combo = dynamic_cast<wxChoice*>(chooser.FindWindow(WxCalibratePointChooseDlg::kCombo));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->GetCount(), 3u);
    // The last touch, index 2, starts selected.
    EXPECT_EQ(combo->GetSelection(), 2);
    // Items show the raw touch coordinates as "(x,y)".
    EXPECT_EQ(combo->GetString(0), "(8000,8000)");
}

}  // namespace
}  // namespace KX_MT_Service
