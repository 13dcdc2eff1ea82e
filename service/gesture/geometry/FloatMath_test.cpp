/*
 * Checks that the root equals double sqrt narrowed to float, and that squaring stays in float
 * precision.
 */
#include "service/gesture/geometry/FloatMath.h"

#include <cmath>

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

TEST(FloatMath, SquareAndRootInSinglePrecision) {
    EXPECT_EQ(SquareRootFloat(2.0f), static_cast<float>(std::sqrt(2.0)));
    EXPECT_EQ(SquareRootFloat(16.0f), 4.0f);
    EXPECT_EQ(SquareFloat(1.5f), 2.25f);
    // 16777217 cannot be held exactly in a float, so the literal rounds to 16777216 before
    // squaring.
    EXPECT_EQ(SquareFloat(16777217.0f), 16777216.0f * 16777216.0f);
}

}  // namespace
}  // namespace KX_MT_Service
