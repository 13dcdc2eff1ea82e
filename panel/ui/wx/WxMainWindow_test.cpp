/*
 * Exercises WxMainWindow on a real toolkit: the device box's order, selection and pick reporting,
 * how the layout closes up around hidden controls, and the labels its controls carry. Each test
 * skips when no toolkit can start. Each window is made with new and freed with Destroy, as the
 * toolkit expects for a frame.
 */
#include "panel/ui/wx/WxMainWindow.h"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/sizer.h>

#include <vector>

#include "panel/core/MainControls.h"
#include "panel/testing/WxTestToolkit.h"
#include "panel/ui/MainWindow.h"
#include "commonlib/wx/WxTestSupport.h"
#include <cstdio>

namespace KX_MT_Service {
namespace {

TEST(WxMainWindowDevices, TheDeviceBoxKeepsItsOrderAndReportsAPick) {
    if (panel_testing::TestToolkit() == nullptr) GTEST_SKIP() << panel_testing::NoDisplayReason();
    // The window is freed through Destroy at the end of the test, never by delete.
    auto* window = new WxMainWindow("Korvex Gestara", false);
    std::vector<int> commands;
    // The Handlers fields in order are command, scanRateMoved, openAddress and opened. Only
    // command records anything here.
    window->SetHandlers({[&](int id) { commands.push_back(id); }, [] {}, [](const std::string&) {}, nullptr});
    // The expectations below hold only if selecting an entry the box lacks appends it. The box
    // then lists KXRIGHT01 first and KXLEFT01 second.
    window->SelectComboEntry(MainControl::kDeviceCombo, "KXRIGHT01");
    window->SelectComboEntry(MainControl::kDeviceCombo, "KXLEFT01");
    EXPECT_EQ(window->Text(MainControl::kDeviceCombo), "KXLEFT01");
    window->SelectFirstComboEntry(MainControl::kDeviceCombo);
    EXPECT_EQ(window->Text(MainControl::kDeviceCombo), "KXRIGHT01");
    // Selecting from code must not report a command. Only a user's pick does.
    EXPECT_TRUE(commands.empty());

    auto* box = dynamic_cast<wxChoice*>(window->FindWindow(MainControl::kDeviceCombo));
    ASSERT_NE(box, nullptr);
    // Builds the choice event a user's pick would send and delivers it through the box itself. The
    // window must turn it into one command carrying the control's id.
    wxCommandEvent pick(wxEVT_CHOICE, MainControl::kDeviceCombo);
    pick.SetEventObject(box);
    box->ProcessWindowEvent(pick);
    EXPECT_EQ(commands, std::vector<int>{MainControl::kDeviceCombo});

    // Removing KXRIGHT01 leaves KXLEFT01 as the only and therefore first entry.
    window->RemoveComboEntry(MainControl::kDeviceCombo, "KXRIGHT01");
    window->SelectFirstComboEntry(MainControl::kDeviceCombo);
    EXPECT_EQ(window->Text(MainControl::kDeviceCombo), "KXLEFT01");
    window->ClearCombo(MainControl::kDeviceCombo);
    window->SelectFirstComboEntry(MainControl::kDeviceCombo);
    // On an empty box, SelectFirstComboEntry leaves the text empty.
    EXPECT_EQ(window->Text(MainControl::kDeviceCombo), "");
    window->Destroy();
}

}  // namespace
}  // namespace KX_MT_Service

namespace KX_MT_Service {
namespace {

// Distance from the bottom of button `id` to the bottom of the window's client area.
int GapBelow(WxMainWindow* window, int id) {
    wxWindow* button = window->FindWindow(id);
    // Converts the button's bottom-left corner from screen to client coordinates. With a client
    // height of 400 and a bottom at 380, the gap is 20.
    const wxPoint bottom = window->ScreenToClient(button->GetScreenRect().GetBottomLeft());
    return window->GetClientSize().y - bottom.y;
}

// Hiding a control closes its place: a button row keeps no hole, and the
// window keeps no empty band below its last row (with the tray's menu bar and
// without it).
TEST(WxMainWindowLayout, AHiddenControlLeavesNoHoleAndNoBand) {
    if (panel_testing::TestToolkit() == nullptr) GTEST_SKIP() << panel_testing::NoDisplayReason();
    // Runs once without the tray, where the window carries a menu bar, and once with the tray.
    for (const bool tray : {false, true}) {
        auto* window = new WxMainWindow("Korvex Gestara", tray);
        window->Show();
        // The predicate is never true, so this pumps the full 300 ms and lets the window show and
        // lay out.
        testing_wx::Pump([] { return false; }, std::chrono::milliseconds(300));
        const auto nuboX = [window] { return window->FindWindow(MainCommand::kConnectNubo)->GetPosition().x; };
        EXPECT_FALSE(window->IsVisible(MainControl::kHeightSetting)) << "shown only when a frame asks for it";
        // Baselines taken before anything is hidden.
        const int gap = GapBelow(window, MainCommand::kOk);
        const int client = window->GetClientSize().y;
        const int nubo = nuboX();

        window->SetVisible(MainControl::kCompositeLabel, false);
        window->SetVisible(MainControl::kCompositePosition, false);
        testing_wx::Pump([] { return false; }, std::chrono::milliseconds(300));
        // Hiding the composite row must shrink the window while keeping the same margin below OK.
        EXPECT_LT(window->GetClientSize().y, client) << tray;
        EXPECT_EQ(GapBelow(window, MainCommand::kOk), gap) << tray;

        window->SetVisible(MainControl::kHeightSetting, true);
        // No pump comes before this check, so SetVisible must re-lay the row at once. Showing the
        // height setting pushes the Connect Nubo button right.
        EXPECT_GT(nuboX(), nubo) << tray;
        window->SetVisible(MainControl::kHeightSetting, false);
        EXPECT_EQ(nuboX(), nubo) << tray;

        window->SetVisible(MainControl::kCompositeLabel, true);
        window->SetVisible(MainControl::kCompositePosition, true);
        testing_wx::Pump([] { return false; }, std::chrono::milliseconds(300));
        // Showing the row again must restore the baseline size and gap exactly.
        EXPECT_EQ(window->GetClientSize().y, client) << tray;
        EXPECT_EQ(GapBelow(window, MainCommand::kOk), gap) << tray;
        window->Destroy();
    }
}

// The buttons' labels, mnemonics included, as the panel's users know them.
TEST(WxMainWindowLayout, ButtonsAndOptionsCarryTheirLabels) {
    if (panel_testing::TestToolkit() == nullptr) GTEST_SKIP() << panel_testing::NoDisplayReason();
    auto* window = new WxMainWindow("Korvex Gestara", false);
    const struct {
        int id;
        const char* label;
    } cases[] = {
        {MainControl::kCalibrate, "Ca&librate"},
        {MainControl::kResetCalibration, "Re&set Calibration"},
        {MainControl::kResetDefaults, "&Reset Default Settings(R)"},
        {MainControl::kSendLog, "&Send Log"},
        {MainControl::kNativeTouch, "Native Touch (virtual touchscreen)"},
        {MainControl::kLaunchAtStartup, "Launch When I Log In"},
    };
    for (const auto& c : cases) {
        // GetLabel keeps the & that marks each mnemonic, so the expected strings include it.
        EXPECT_EQ(window->FindWindow(c.id)->GetLabel().utf8_string(), c.label) << c.id;
    }
    window->Destroy();
}

}  // namespace
}  // namespace KX_MT_Service
