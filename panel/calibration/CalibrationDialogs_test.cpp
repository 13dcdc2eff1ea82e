/*
 * Tests the two calibration dialog models with gtest: how touches are listed and selected, where
 * crosses and marks land on a 400-pixel area, and which typed heights are accepted.
 */
#include "panel/calibration/CalibrationDialogs.h"

#include <gtest/gtest.h>

#include "panel/calibration/RecordingCalibrationView.h"

namespace KX_MT_Service {
namespace {

TEST(CalibratePointChooseDlgTest, EveryTouchIsListedAndTheLastIsSelected) {
    CalibratePointChooseDlg chooser({MakeTouch(1, kTouchUp, 8200, 8100, 400, 400), MakeTouch(2, kTouchUp, 9000, 7000, 400, 400),
                          MakeTouch(3, kTouchUp, 30000, 200, 400, 400)},
                         410, 410);
    EXPECT_EQ(chooser.Items(), (std::vector<std::string>{"(8200,8100)", "(9000,7000)", "(30000,200)"}));
    // Three touches give index 2 as the initial selection, the last one.
    EXPECT_EQ(chooser.Selection(), 2u);
    EXPECT_EQ(chooser.Chosen().id, 3);
    chooser.Select(0);
    EXPECT_EQ(chooser.Chosen().id, 1);
    // Index 7 is past the three entries, so the selection stays at index 0.
    chooser.Select(7);
    EXPECT_EQ(chooser.Chosen().id, 1) << "an index beyond the list changes nothing";
}

TEST(CalibratePointChooseDlgTest, TouchesAreDrawnOnTheAreaScaleDividedByEight) {
    // A 410 x 410 picture gives a 400 x 400 area, 400 / 4096 pixels a unit.
    CalibratePointChooseDlg chooser({MakeTouch(1, kTouchUp, 16384, 16384, 3200, 1600), MakeTouch(2, kTouchUp, 32768, 0, 0, 0)}, 410, 410);
    // A 410-pixel picture less the 10-pixel margin.
    EXPECT_EQ(chooser.AreaWidth(), 400);
    // Integer quarter points of 400 put the crosses at 100 and 300 on each axis.
    EXPECT_EQ(chooser.Crosses(), (std::vector<std::pair<int, int>>{{100, 100}, {300, 100}, {100, 300}, {300, 300}}));
    // x = 2048, w = 400: from (2048 - 200 + 0.5) * 400 / 4096 to (2048 + 200 + 0.5) * ...; y + h / 2 = 2148.
    EXPECT_EQ(chooser.Mark(0), (CellRect{180, 207, 219, 211}));
    // A touch without width still shows 4 pixels wide, at the area's right edge.
    EXPECT_EQ(chooser.Mark(1), (CellRect{398, -2, 402, 2}));
}

TEST(CalibratePointChooseDlgTest, TheHeightIsAWholeNumberOfMillimetresInRange) {
    // The cases cover trimmed spaces, both range limits, one past each limit, a sign, a unit
    // suffix and empty input. They also include a digit run too long for a long, which is rejected
    // once the running value passes 10000.
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"1200", 1200}, {" 35 ", 35}, {"1", 1}, {"10000", 10000}, {"0", std::nullopt}, {"10001", std::nullopt},
        {"-5", std::nullopt}, {"12mm", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, height] : cases) EXPECT_EQ(AdjustHeightDlg::Parse(text), height) << text;
    AdjustHeightDlg entry(u"KX0001", 900);
    // HeightText is the stored height in decimal; the serial plays no part in it.
    EXPECT_EQ(entry.HeightText(), "900");
}

}  // namespace
}  // namespace KX_MT_Service
