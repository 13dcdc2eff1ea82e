#include "service/gesture/vocabulary/GestureParameters.h"

#include <cmath>

#include <gtest/gtest.h>

#include "service/gesture/config/GestureThresholds.h"

namespace KX_MT_Service {
namespace {

GestureRecord Make(GestureCode code, std::vector<double> params) {
    GestureRecord record(static_cast<std::uint16_t>(params.size()));
    record.code = code;
    record.params = std::move(params);
    return record;
}

TEST(GestureParameters, ActionPointBySelector) {
    const struct {
        const char* what;
        GestureRecord record;
        int selector;
        bool result;
        std::int32_t x, y;
    } cases[] = {
        {"seconddown upper is second", Make(25, {10, 500, 30, 100}), 1, true, 30, 100},
        {"seconddown upper is first", Make(25, {10, 100, 30, 500}), 1, true, 10, 100},
        {"seconddown second", Make(25, {10, 100, 30, 500}), 2, true, 30, 500},
        {"seconddown midpoint", Make(25, {10, 100, 31, 501}), 3, true, 20, 300},
        {"seconddown first", Make(25, {10, 100, 30, 500}), 4, true, 10, 100},
        {"seconddown selector 5 leaves the point", Make(25, {10, 100, 30, 500}), 5, true, -7, -7},
        {"seconddown too short", Make(25, {10, 100, 30}), 1, false, -7, -7},
        {"nearparallel midpoint", Make(40, {5, 6, 1, 2, 3, 4}), 3, true, 5, 6},
        {"nearparallel upper", Make(45, {5, 6, 1, 9, 3, 4}), 1, true, 3, 4},
        {"nearparallel move needs eight", Make(49, {5, 6, 1, 9, 3, 4}), 1, false, -7, -7},
        {"multi third point", Make(65, {1, 2, 3, 4, 5, 6, 7, 8}), 3, true, 5, 6},
        {"multi move fourth", Make(78, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 4, true, 7, 8},
        {"splitstart midpoint whatever the selector", Make(32, {0, 0, 100, 50}), 4, true, 50, 25},
        {"splitapart midpoint", Make(33, {9, 9, 0, 0, 100, 50}), 1, true, 50, 25},
        {"rotate midpoint", Make(37, {0.5, 0, 0, 100, 50}), 1, true, 50, 25},
        {"down point truncated", Make(1, {10.9, 20.2}), 3, true, 10, 20},
        {"touchend has none", Make(90, {}), 1, false, -7, -7},
        {"no gesture", Make(255, {1, 2}), 1, false, -7, -7},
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
    EXPECT_TRUE(GetGesturePointDistance(Make(32, {0, 0, 3, 4}), distance));
    EXPECT_DOUBLE_EQ(distance, 5.0);
    EXPECT_TRUE(GetGesturePointDistance(Make(33, {1, 1, 0, 0, 6, 8}), distance));
    EXPECT_DOUBLE_EQ(distance, 10.0);
    EXPECT_FALSE(GetGesturePointDistance(Make(33, {1, 1, 0, 0, 6}), distance));
    EXPECT_FALSE(GetGesturePointDistance(Make(37, {1, 0, 0, 3, 4}), distance));
    EXPECT_FALSE(GetGesturePointDistance(Make(1, {1, 2}), distance));
}

TEST(GestureParameters, MagnitudeInMillimetresOrRadians) {
    const double scale = GesturePhysicalScale();
    ASSERT_GT(scale, 0.0);
    EXPECT_DOUBLE_EQ(GetGestureMagnitude(Make(17, {0, 0, 300, 400})), 500.0 / scale);
    EXPECT_DOUBLE_EQ(GetGestureMagnitude(Make(33, {590.7, 0.5, 0, 0, 0, 0})), 590.0 / scale);
    EXPECT_DOUBLE_EQ(GetGestureMagnitude(Make(38, {0.25, 0, 0, 0, 0})), 0.25);
    EXPECT_DOUBLE_EQ(GetGestureMagnitude(Make(49, {0, 0, 0, 0, 0, 0, 30, 40})), 50.0 / scale);
    EXPECT_DOUBLE_EQ(GetGestureMagnitude(Make(81, {0, 0, 0, 0, 0, 0, 0, 0, 60, 80})), 100.0 / scale);
    EXPECT_DOUBLE_EQ(GetGestureMagnitude(Make(6, {100, 100})), 0.0);
    EXPECT_DOUBLE_EQ(GetGestureMagnitude(Make(17, {0, 0, 300})), 0.0);
}

}  // namespace
}  // namespace KX_MT_Service
