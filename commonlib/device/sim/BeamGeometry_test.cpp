/*
 * Checks BeamGeometry on worked cases and at random. Square builds a 100 by 100 LED, 1000 mm
 * square frame with the same axis count and slant step on both sides, and Pairs flattens runs so
 * they compare as plain pairs. The tests cover axis slants, the runs of centred, separate and edge
 * discs, the conversion of runs to intervals, and BlockedRuns against a separate
 * segment-crosses-circle check on random discs.
 */
#include "commonlib/device/sim/BeamGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "commonlib/device/FrameRecords.h"
#include "commonlib/device/sim/SimTestSupport.h"

namespace KX_MT_Service {
namespace {

// 100 LEDs over 1000 mm give a 10 mm pitch, so the beam of LED p sits at (p + 0.5) * 10 mm.
SimFrameConfig Square(std::uint16_t axes, std::int16_t step) {
    SimFrameConfig f;
    f.serial = "G1";
    f.firmware = 0x150;
    f.ledsX = 100;
    f.ledsY = 100;
    f.widthMm = 1000;
    f.heightMm = 1000;
    f.axesX = axes;
    f.axesY = axes;
    f.offsetX = step;
    f.offsetY = step;
    return f;
}

std::vector<std::pair<int, int>> Pairs(const std::vector<BeamRun>& runs) {
    std::vector<std::pair<int, int>> out;
    for (const BeamRun& r : runs) out.emplace_back(r.first, r.last);
    return out;
}

using PairList = std::vector<std::pair<int, int>>;

TEST(BeamGeometryTest, CentredDiscBlocksTheBeamsWithinItsRadius) {
    // 10 mm pitch, beams at 5, 15, ... mm; a 20 mm disc at 500 mm blocks 495 and 505.
    const BeamGeometry geometry(Square(3, 2));
    // Three axes with step 2 slant by -2, 0 and 2; axis 5 is the third Y axis.
    EXPECT_EQ(geometry.AxisOffset(0), -2);
    EXPECT_EQ(geometry.AxisOffset(1), 0);
    EXPECT_EQ(geometry.AxisOffset(5), 2);
    const auto runs = geometry.BlockedRuns({{16384, 16384, 20}});
    ASSERT_EQ(runs.size(), 6u);
    EXPECT_EQ(Pairs(runs[1]), (PairList{{49, 50}}));
    EXPECT_EQ(Pairs(runs[4]), (PairList{{49, 50}}));
    // Slanted by 2 LEDs, the beams cross the centre 10 mm further on.
    EXPECT_EQ(Pairs(runs[2]), (PairList{{48, 49}}));
    // Slanted by -2, axis 0 crosses the middle at (p - 1 + 0.5) * 10 mm, so LEDs 50 and 51 give
    // 495 and 505 mm.
    EXPECT_EQ(Pairs(runs[0]), (PairList{{50, 51}}));
    EXPECT_EQ(Pairs(runs[5]), (PairList{{48, 49}}));
    // No discs still gives one run list per axis, each empty.
    EXPECT_TRUE(geometry.BlockedRuns({}).at(0).empty());
}

TEST(BeamGeometryTest, SeparateDiscsGiveSeparateRunsAndAnEdgeDiscClips) {
    const BeamGeometry geometry(Square(1, 0));
    // 3277 and 29491 of 32768 scale to about 100 and 900 mm; the 30 mm disc at the corner covers
    // LEDs 0 and 1 on both sides, its part outside the frame dropped.
    const auto runs = geometry.BlockedRuns({{3277, 16384, 20}, {29491, 3277, 20}, {0, 0, 30}});
    // Discs at x = 100, 900 and 0 mm.
    EXPECT_EQ(Pairs(runs[0]), (PairList{{0, 1}, {9, 10}, {89, 90}}));
    // The Y runs come out ascending although the discs are listed in another order.
    EXPECT_EQ(Pairs(runs[1]), (PairList{{0, 1}, {9, 10}, {49, 50}}));
}

TEST(BeamGeometryTest, RunsBecomeIntervalsInTheFramesUnits) {
    // In resolution units LED 49 starts at 49 * 4096 / 100 = 2007.04, expected as 2007; in LED
    // units the same run is position 49, two LEDs wide.
    EXPECT_EQ(BeamGeometry::RunToInterval({49, 50}, 100, 4096, false), MakeInterval(2007, 80));
    EXPECT_EQ(BeamGeometry::RunToInterval({0, 0}, 100, 4096, false), MakeInterval(0, 39));
    EXPECT_EQ(BeamGeometry::RunToInterval({99, 99}, 100, 4096, false), MakeInterval(4055, 40));
    EXPECT_EQ(BeamGeometry::RunToInterval({49, 50}, 100, 100, true), MakeInterval(49, 2));
}

using sim_testing::Crosses;

TEST(BeamGeometryTest, EveryBlockedBeamCrossesADiscAndNoOtherDoes) {
    // A fixed seed makes every failure repeat.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> position(0, 32768);
    std::uniform_real_distribution<double> size(4, 60);
    SimFrameConfig f = Square(5, 3);
    f.ledsX = 160;
    f.ledsY = 90;
    f.widthMm = 1200;
    f.heightMm = 700;
    f.offsetY = -2;
    const BeamGeometry geometry(f);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<SimDisc> discs;
        for (int i = 0; i < 1 + trial % 4; ++i) discs.push_back({position(random), position(random), size(random)});
        const auto runs = geometry.BlockedRuns(discs);
        for (int axis = 0; axis < geometry.AxisCount(); ++axis) {
            const bool x = axis < f.axesX;
            const int leds = x ? f.ledsX : f.ledsY;
            const double pitch = (x ? f.widthMm : f.heightMm) / static_cast<double>(leds);
            // 2 is the centre index of five axes; Y axes count on from axesX, and offsetY -2 turns
            // their slants the other way.
            const int d = x ? (axis - 2) * f.offsetX : (axis - f.axesX - 2) * f.offsetY;
            std::vector<bool> blocked(leds, false);
            for (const BeamRun& r : runs[axis]) {
                for (int p = r.first; p <= r.last; ++p) blocked[p] = true;
            }
            for (int p = 0; p < leds; ++p) {
                bool expected = false;
                // A beam whose far end would fall off the opposite edge is expected to be reported
                // unblocked.
                if (p + d >= 0 && p + d < leds) {
                    for (const SimDisc& disc : discs) {
                        // Disc positions scale from 0..32768 to millimetres; X beams run from the
                        // top edge (y = 0) to the bottom, Y beams from the left edge to the right.
                        const double cx = disc.x * f.widthMm / 32768, cy = disc.y * f.heightMm / 32768;
                        expected = expected ||
                                   (x ? Crosses((p + 0.5) * pitch, 0, (p + d + 0.5) * pitch, f.heightMm, cx, cy,
                                                disc.diameterMm / 2)
                                      : Crosses(0, (p + 0.5) * pitch, f.widthMm, (p + d + 0.5) * pitch, cx, cy,
                                                disc.diameterMm / 2));
                    }
                }
                ASSERT_EQ(blocked[p], expected) << "trial " << trial << " axis " << axis << " led " << p;
            }
        }
    }
}

}  // namespace
}  // namespace KX_MT_Service
