/*
 * Checks the parsing of calibration-done messages: reordering for a turned display, whole
 * replacement of the cell set with the lowest key as current, rejection of malformed input without
 * change, and no transform for degenerate touches.
 */
#include "panel/calibration/CalibratedCells.h"

#include <gtest/gtest.h>

#include "panel/calibration/CalibrationTestSupport.h"

namespace KX_MT_Service {
namespace {

// Builds a message made of integer arguments only.
std::vector<BusArgument> Message(std::initializer_list<std::int32_t> values) {
    std::vector<BusArgument> arguments;
    for (std::int32_t value : values) arguments.emplace_back(value);
    return arguments;
}

using calibration_testing::ExpectIdentity;

TEST(CalibratedCells, PerfectTouchesOnADisplayTurnedNinetyDegreesGiveTheIdentity) {
    CalibratedCells cells;
    cells.SetPointOrder(PointOrderForOrientation(1));
    // Under the turned targets the frame reports its corners 1, 3, 0, 2.
    ASSERT_TRUE(cells.TakeCalibrationDone(Message({1, 0, 0, 24576, 8192, 24576, 24576, 8192, 8192, 8192, 24576})));
    // After reordering, the reported corners land back in default order, so the touches equal the
    // targets and the matrix is the identity.
    EXPECT_EQ(cells.CurrentTouches(), kDefaultCalibrationPoints);
    const auto matrix = cells.Transform();
    ASSERT_TRUE(matrix.has_value());
    ExpectIdentity(*matrix);
}

TEST(CalibratedCells, CellsReplaceTheOldSetAndTheLowestCellBecomesTheCurrentTouches) {
    CalibratedCells cells;
    ASSERT_TRUE(cells.TakeCalibrationDone(Message({1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8})));
    ASSERT_TRUE(cells.TakeCalibrationDone(Message({2,                                     //
                                                   1, 0, 10, 11, 12, 13, 14, 15, 16, 17,  //
                                                   0, 1, 20, 21, 22, 23, 24, 25, 26, 27})));
    ASSERT_EQ(cells.Cells().size(), 2u);
    // Cell (0, 0) from the first message is gone, because the set is replaced and not merged.
    EXPECT_EQ(cells.Cells().count({0, 0}), 0u);
    // Keys compare as pairs, so (0, 1) sorts before (1, 0). Its touches become current even though
    // it came second in the message.
    EXPECT_EQ(cells.CurrentTouches(), (CalibrationPoints{20, 21, 22, 23, 24, 25, 26, 27}));
    cells.Reset();
    EXPECT_TRUE(cells.Cells().empty());
    EXPECT_EQ(cells.CurrentTouches(), kDefaultCalibrationPoints);
}

TEST(CalibratedCells, MalformedMessagesChangeNothing) {
    CalibratedCells cells;
    ASSERT_TRUE(cells.TakeCalibrationDone(Message({1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8})));
    std::vector<BusArgument> withText = Message({1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    withText[5] = std::u16string(u"x");
    const std::vector<std::vector<BusArgument>> bad{
        {}, Message({0}), Message({1, 0, 0, 1, 2}), Message({2, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), withText};
    // The cases are no arguments, a zero count, too few values, a count of two with only one
    // cell's values, and a text argument in the middle.
    for (const auto& message : bad) EXPECT_FALSE(cells.TakeCalibrationDone(message));
    EXPECT_EQ(cells.CurrentTouches(), (CalibrationPoints{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(CalibratedCells, DegenerateTouchesGiveNoTransform) {
    CalibratedCells cells;
    ASSERT_TRUE(cells.TakeCalibrationDone(Message({1, 0, 0, 100, 100, 100, 100, 100, 100, 100, 100})));
    // Four touches on one point cannot be mapped onto four distinct targets.
    EXPECT_FALSE(cells.Transform().has_value());
}

}  // namespace
}  // namespace KX_MT_Service
