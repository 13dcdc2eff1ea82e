/*
 * Table-driven tests of the geometry helpers, covering each branch of the direction, distance and
 * corner rules, including ties, extreme coordinates and both sides of each limit.
 */
#include "commonlib/system/GeometryMath.h"

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

TEST(GeometryMathTest, DominantDirection) {
    struct Case {
        Point32 target;
        Point32 start;
        int expected;
    };
    // Diagonals of equal length fall to the vertical code. The last case spans the full 32-bit
    // range, a difference that only fits because it is taken in 64 bits.
    const Case cases[] = {
        {{110, 100}, {100, 100}, kDirectionRight},
        {{90, 100}, {100, 100}, kDirectionLeft},
        {{100, 120}, {100, 100}, kDirectionDown},
        {{100, 80}, {100, 100}, kDirectionUp},
        {{110, 110}, {100, 100}, kDirectionDown},  // ties go vertical
        {{90, 90}, {100, 100}, kDirectionUp},
        {{110, 90}, {100, 100}, kDirectionUp},
        {{90, 110}, {100, 100}, kDirectionDown},
        {{100, 100}, {100, 100}, kDirectionDown},
        {{-5, 3}, {0, 0}, kDirectionLeft},
        {{INT32_MAX, 0}, {INT32_MIN, 0}, kDirectionRight},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DominantDirection(c.target, c.start), c.expected)
            << c.target.x << "," << c.target.y << " from " << c.start.x << "," << c.start.y;
    }
}

TEST(GeometryMathTest, PointDistance) {
    EXPECT_FLOAT_EQ(PointDistance({0, 0}, {3, 4}), 5.0f);
    EXPECT_FLOAT_EQ(PointDistance({3, 4}, {0, 0}), 5.0f);
    EXPECT_FLOAT_EQ(PointDistance({-10, 7}, {-10, 7}), 0.0f);
    // The distance to 32768,32768 is 32768 times root two, about 46340.95, checked within the
    // four-ulp float tolerance.
    EXPECT_FLOAT_EQ(PointDistance({0, 0}, {32768, 32768}), 46340.95f);
}

TEST(GeometryMathTest, CornerOfPoint) {
    struct Case {
        std::int32_t size;
        std::int32_t x;
        std::int32_t y;
        int expected;
    };
    // With size 1000 the far limit is 32768 minus 1000, which is 31768, and both limits are
    // strict. With size 15000 the subtraction gives 17768, so the floor of 21845 takes over.
    const Case cases[] = {
        {1000, 10, 10, 1},
        {1000, 32000, 10, 2},
        {1000, 10, 32000, 3},
        {1000, 32000, 32000, 4},
        {1000, 10, 16000, 0},
        {1000, 16000, 10, 0},
        {1000, 1000, 10, 0},      // x at the size is outside
        {1000, 31768, 10, 0},     // x at the far limit is outside
        {1000, 31769, 999, 2},
        // size 15000: the far limit stays at 21845, not 17768
        {15000, 20000, 10, 0},
        {15000, 21846, 10, 2},
        {15000, 10, 14999, 1},
        {15000, 10, 20000, 0},
        {15000, 10, 21846, 3},
        {15000, 16000, 21846, 0},
        {15000, 21846, 21846, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CornerOfPoint(c.size, c.x, c.y), c.expected) << c.size << ": " << c.x << "," << c.y;
    }
}

}  // namespace
}  // namespace KX_MT_Service
