#include "panel/ui/wx/WxMainWindow.h"

#include <gtest/gtest.h>
#include <wx/choice.h>

#include <vector>

#include "panel/core/MainControls.h"
#include "panel/testing/WxTestToolkit.h"

namespace KX_MT_Service {
namespace {

TEST(WxMainWindowDevices, TheDeviceBoxKeepsItsOrderAndReportsAPick) {
    if (panel_testing::TestToolkit() == nullptr) GTEST_SKIP() << panel_testing::NoDisplayReason();
    auto* window = new WxMainWindow("Korvex Gestara", false);
    std::vector<int> commands;
    window->SetHandlers({[&](int id) { commands.push_back(id); }, [] {}, [](const std::string&) {}});
    window->SelectComboEntry(MainControl::kDeviceCombo, "KXRIGHT01");
    window->SelectComboEntry(MainControl::kDeviceCombo, "KXLEFT01");
    EXPECT_EQ(window->Text(MainControl::kDeviceCombo), "KXLEFT01");
    window->SelectFirstComboEntry(MainControl::kDeviceCombo);
    EXPECT_EQ(window->Text(MainControl::kDeviceCombo), "KXRIGHT01");
    EXPECT_TRUE(commands.empty());

    auto* box = dynamic_cast<wxChoice*>(window->FindWindow(MainControl::kDeviceCombo));
    ASSERT_NE(box, nullptr);
    wxCommandEvent pick(wxEVT_CHOICE, MainControl::kDeviceCombo);
    pick.SetEventObject(box);
    box->ProcessWindowEvent(pick);
    EXPECT_EQ(commands, std::vector<int>{MainControl::kDeviceCombo});

    window->RemoveComboEntry(MainControl::kDeviceCombo, "KXRIGHT01");
    window->SelectFirstComboEntry(MainControl::kDeviceCombo);
    EXPECT_EQ(window->Text(MainControl::kDeviceCombo), "KXLEFT01");
    window->ClearCombo(MainControl::kDeviceCombo);
    window->SelectFirstComboEntry(MainControl::kDeviceCombo);
    EXPECT_EQ(window->Text(MainControl::kDeviceCombo), "");
    window->Destroy();
}

}  // namespace
}  // namespace KX_MT_Service
