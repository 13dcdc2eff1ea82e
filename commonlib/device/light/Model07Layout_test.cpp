#include "commonlib/device/light/Model07Layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace KX_MT_Service {
namespace {

LightLayout Layout(int ledsX, int ledsY, int axesX, int axesY, int step) {
    return {.ledsX = ledsX, .ledsY = ledsY, .axesX = axesX, .axesY = axesY, .offsetX = step, .offsetY = step};
}

TEST(Model07Layout, TheAxesWalksReadEverySampleOnce) {
    for (const LightLayout& l : {Layout(4, 2, 1, 1, 0), Layout(7, 5, 5, 3, 2), Layout(20, 11, 3, 3, 2)}) {
        std::vector<std::size_t> seen;
        for (const bool x : {true, false}) {
            const int axes = x ? l.axesX : l.axesY;
            for (int i = 0; i < axes; ++i) {
                int steps = 0;
                WalkModel07Axis(l, x, i, [&](std::size_t index, int k) {
                    EXPECT_EQ(k, steps++);
                    seen.push_back(index);
                });
                EXPECT_EQ(steps, x ? l.ledsX : l.ledsY);
            }
        }
        std::sort(seen.begin(), seen.end());
        std::vector<std::size_t> all(l.Samples());
        std::iota(all.begin(), all.end(), std::size_t{0});
        EXPECT_EQ(seen, all) << l.ledsX << "x" << l.ledsY;
    }
}

TEST(Model07Layout, EdgeBeamsAreTheStepsWithinTheSlantOfEitherEnd) {
    EXPECT_TRUE(Model07Inside(0, 0, 10));
    EXPECT_FALSE(Model07Inside(-2, 1, 10));
    EXPECT_TRUE(Model07Inside(-2, 2, 10));
    EXPECT_TRUE(Model07Inside(2, 7, 10));
    EXPECT_FALSE(Model07Inside(2, 8, 10));
    int item[4];
    // The innermost edge beam of a left-leaning X axis runs from the top edge
    // at its own slant to the left edge near the bottom.
    EXPECT_TRUE(Model07EdgeItem(Layout(40, 20, 3, 3, 3), true, -3, 2, item));
    EXPECT_EQ(std::vector<int>(item, item + 4), (std::vector<int>{5, -1, -1, 19}));
    EXPECT_FALSE(Model07EdgeItem(Layout(40, 20, 3, 3, 3), false, 3, 19, item));
    EXPECT_EQ(std::vector<int>(item, item + 4), (std::vector<int>{40, 19, 5, 20}));
}

TEST(Model07Layout, EdgeBeamsFitFramesWhoseSlantLeavesRoom) {
    EXPECT_TRUE(Model07EdgeBeamsFit(Layout(400, 225, 3, 3, 8)));
    EXPECT_TRUE(Model07EdgeBeamsFit(Layout(96, 54, 3, 3, 2)));
    EXPECT_TRUE(Model07EdgeBeamsFit(Layout(10, 10, 1, 1, 0)));
    // No beam of the outer axes reaches the opposite side.
    EXPECT_FALSE(Model07EdgeBeamsFit(Layout(20, 11, 3, 3, 6)));
    // The edge beams of the two ends name the same LED (15).
    EXPECT_FALSE(Model07EdgeBeamsFit(Layout(31, 22, 3, 3, 8)));
    EXPECT_TRUE(Model07EdgeBeamsFit(Layout(32, 22, 3, 3, 8)));
}

}  // namespace
}  // namespace KX_MT_Service
