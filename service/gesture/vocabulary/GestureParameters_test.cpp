/*
 * Table-driven checks for the parameter readers: the point each selector gives per code family,
 * truncation, failures on short records, point distances, and magnitudes relative to the
 * configured GesturePhysicalScale.
 */
#include "service/gesture/vocabulary/GestureParameters.h"

#include <cmath>

#include <gtest/gtest.h>

#include "service/gesture/config/GestureThresholds.h"
#include "service/gesture/vocabulary/GestureRecordTestSupport.h"

namespace KX_MT_Service {
namespace {

using vocabulary_testing::MakeGesture;

TEST(GestureParameters, ActionPointBySelector) {
    // x and y start at -7 in every case, so -7 in the expected columns means the output was not
    // written. Splitapart and rotate take the midpoint of their last two points, so 0, 0 and 100,
    // 50 give 50, 25.
    const struct {
        const char* what;
        GestureRecord record;
        int selector;
        bool result;
        std::int32_t x, y;
    } cases[] = {
        {"seconddown upper is second", MakeGesture(25, {10, 500, 30, 100}), 1, true, 30, 100},
        {"seconddown upper is first", MakeGesture(25, {10, 100, 30, 500}), 1, true, 10, 100},
        {"seconddown second", MakeGesture(25, {10, 100, 30, 500}), 2, true, 30, 500},
        {"seconddown midpoint", MakeGesture(25, {10, 100, 31, 501}), 3, true, 20, 300},
        {"seconddown first", MakeGesture(25, {10, 100, 30, 500}), 4, true, 10, 100},
        {"seconddown selector 5 leaves the point", MakeGesture(25, {10, 100, 30, 500}), 5, true, -7, -7},
        {"seconddown too short", MakeGesture(25, {10, 100, 30}), 1, false, -7, -7},
        {"nearparallel midpoint", MakeGesture(40, {5, 6, 1, 2, 3, 4}), 3, true, 5, 6},
        {"nearparallel upper", MakeGesture(45, {5, 6, 1, 9, 3, 4}), 1, true, 3, 4},
        {"nearparallel move needs eight", MakeGesture(49, {5, 6, 1, 9, 3, 4}), 1, false, -7, -7},
        {"multi third point", MakeGesture(65, {1, 2, 3, 4, 5, 6, 7, 8}), 3, true, 5, 6},
        {"multi move fourth", MakeGesture(78, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 4, true, 7, 8},
        {"splitstart midpoint whatever the selector", MakeGesture(32, {0, 0, 100, 50}), 4, true, 50, 25},
        {"splitapart midpoint", MakeGesture(33, {9, 9, 0, 0, 100, 50}), 1, true, 50, 25},
        {"rotate midpoint", MakeGesture(37, {0.5, 0, 0, 100, 50}), 1, true, 50, 25},
        {"down point truncated", MakeGesture(1, {10.9, 20.2}), 3, true, 10, 20},
        {"touchend has none", MakeGesture(90, {}), 1, false, -7, -7},
        {"no gesture", MakeGesture(255, {1, 2}), 1, false, -7, -7},
    };
    for (const auto& c : cases) {
        std::int32_t x = -7;
        std::int32_t y = -7;
        EXPECT_EQ(GetGestureActionPoint(c.record, c.selector, x, y), c.result) << c.what;
        EXPECT_EQ(x, c.x) << c.what;
        EXPECT_EQ(y, c.y) << c.what;
    }
}

TEST(GestureParameters, PointDistance) {
    double distance = -1.0;
    // Split start has its points at 0 and 2, and splitapart at 2 and 4, so 0, 0 to 6, 8 is 10.
    EXPECT_TRUE(GetGesturePointDistance(MakeGesture(32, {0, 0, 3, 4}), distance));
    EXPECT_DOUBLE_EQ(distance, 5.0);
    EXPECT_TRUE(GetGesturePointDistance(MakeGesture(33, {1, 1, 0, 0, 6, 8}), distance));
    EXPECT_DOUBLE_EQ(distance, 10.0);
    // Five values are too few for splitapart, and rotation code 37 has no point distance at all.
    EXPECT_FALSE(GetGesturePointDistance(MakeGesture(33, {1, 1, 0, 0, 6}), distance));
    EXPECT_FALSE(GetGesturePointDistance(MakeGesture(37, {1, 0, 0, 3, 4}), distance));
    EXPECT_FALSE(GetGesturePointDistance(MakeGesture(1, {1, 2}), distance));
}

TEST(GestureParameters, MagnitudeInMillimetresOrRadians) {
    const double scale = GesturePhysicalScale();
    // The expected values are divided by the scale, so the scale must be positive for them to mean
    // anything.
    ASSERT_GT(scale, 0.0);
    EXPECT_DOUBLE_EQ(GetGestureMagnitude(MakeGesture(17, {0, 0, 300, 400})), 500.0 / scale);
    // 590.7 is truncated to 590 before scaling.
    EXPECT_DOUBLE_EQ(GetGestureMagnitude(MakeGesture(33, {590.7, 0.5, 0, 0, 0, 0})), 590.0 / scale);
    EXPECT_DOUBLE_EQ(GetGestureMagnitude(MakeGesture(38, {0.25, 0, 0, 0, 0})), 0.25);
    EXPECT_DOUBLE_EQ(GetGestureMagnitude(MakeGesture(49, {0, 0, 0, 0, 0, 0, 30, 40})), 50.0 / scale);
    EXPECT_DOUBLE_EQ(GetGestureMagnitude(MakeGesture(81, {0, 0, 0, 0, 0, 0, 0, 0, 60, 80})), 100.0 / scale);
    // Codes outside the magnitude families, or records with too few values, give 0.
    EXPECT_DOUBLE_EQ(GetGestureMagnitude(MakeGesture(6, {100, 100})), 0.0);
    EXPECT_DOUBLE_EQ(GetGestureMagnitude(MakeGesture(17, {0, 0, 300})), 0.0);
}

}  // namespace
}  // namespace KX_MT_Service
