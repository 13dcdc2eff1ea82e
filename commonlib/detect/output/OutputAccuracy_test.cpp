// Where a still touch lands: a 5 x 5 grid of single still touches on the
// end-to-end frame (800 x 480 LEDs) and the demo frame (192 x 108 LEDs), both
// over 1040 x 585 mm with three directions a side and no calibration, measured
// on the TouchPointData records the screen's owner receives. Prints one table
// row per frame; run with --gtest_filter='OutputAccuracy*'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/detect/screen/CvScreenFactory.h"
#include "commonlib/detect/testing/QualityScenarios.h"
#include "commonlib/detect/tracker/ScreenTracking.h"
#include "commonlib/point/TouchPointData.h"
#include "platform/files/ProgramFolder.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using namespace quality_test;

constexpr int kTouchMs = 200;
constexpr int kHeldMs = 160;
// Records of a touch's first frames are left out: the down waits a frame and
// the smoother settles.
constexpr int kSettleMs = 60;

struct Accuracy {
    int points = 0;
    double meanErrorXMm = 0;
    double meanErrorYMm = 0;
    double worstErrorMm = 0;
    int touchesMissed = 0;
};

// The grid's touch at `index`, at 10 %, 30 %, ... 90 % of each side; the
// scenario text holds positions of the touch space, so the truth is taken
// from the same whole numbers.
std::pair<int, int> GridPoint(int index) {
    const int col = index % 5;
    const int row = index / 5;
    return {(2 * col + 1) * 32768 / 10, (2 * row + 1) * 32768 / 10};
}

Accuracy MeasureGrid(const std::string& frameLine) {
    QualityScenario grid{"grid", {}};
    for (int i = 0; i < 25; ++i) {
        const auto [x, y] = GridPoint(i);
        // Millimetres that the scenario text turns back into exactly x and y.
        const double xMm = (x + 0.5) * kWidthMm / 32768;
        const double yMm = (y + 0.5) * kHeightMm / 32768;
        grid.touches.push_back({i * kTouchMs, i * kTouchMs + kHeldMs, xMm, yMm, xMm, yMm, 10});
    }
    QualityRig rig;
    if (!rig.Open(frameLine, grid)) return {};
    // These frames send their frames as HID reports, which would race the test's.
    rig.screen->StopReadThread();
    std::vector<TouchPointData> records;
    rig.screen->SetOwnerCallback([&records](const TouchPointData* p, void*) { records.push_back(*p); }, nullptr);
    touchlib::InstallScreenTracking(*rig.screen, rig.screen.get(), ParserScreenKeys{});

    Accuracy a;
    double sumX = 0;
    double sumY = 0;
    std::vector<int> seen(grid.touches.size(), 0);
    for (int ms = 0; ms < 25 * kTouchMs; ms += kFramePeriodMs) {
        rig.clock.AdvanceMs(kFramePeriodMs);
        for (const HidReport& report : rig.frame->FrameReports(static_cast<std::uint64_t>(ms))) {
            rig.screen->OnInputReport(report.data(), report.size());
        }
        const int index = ms / kTouchMs;
        const int since = ms - index * kTouchMs;
        for (const TouchPointData& r : records) {
            if ((r.type != kTouchDown && r.type != kTouchMove) || since < kSettleMs || since >= kHeldMs) continue;
            const auto [x, y] = GridPoint(index);
            const double dx = (r.x - x) * kWidthMm / 32768;
            const double dy = (r.y - y) * kHeightMm / 32768;
            sumX += dx;
            sumY += dy;
            a.worstErrorMm = std::max(a.worstErrorMm, std::hypot(dx, dy));
            ++a.points;
            ++seen[static_cast<std::size_t>(index)];
        }
        records.clear();
    }
    FreeCvScreen(rig.screen);
    a.touchesMissed = static_cast<int>(std::count(seen.begin(), seen.end(), 0));
    if (a.points > 0) {
        a.meanErrorXMm = sumX / a.points;
        a.meanErrorYMm = sumY / a.points;
    }
    return a;
}

TEST(OutputAccuracy, StillTouchesOnAGridLandWhereTheyAre) {
    testing_support::TempDir folder;
    platform::OverrideProgramFolder(folder.str() + "/");
    struct Case {
        const char* name;
        const char* frameLine;
        double meanLimitMm;
        double worstLimitMm;
    };
    // The demo frame's beams lie 5.4 mm apart: a still touch's shadow grows
    // and shrinks by whole beams, so each axis knows its place to a quarter of
    // that (1.35 mm) at worst, and both axes together to about 1.9 mm.
    const Case cases[] = {
        {"end-to-end", "frame Q00000000001 firmware=0x0140 leds=800,480 size_mm=1040,585 axes=3,3 offset=60,60 rate=100\n",
         0.3, 1.0},
        {"demo", "frame Q00000000001 firmware=0x0140 leds=192,108 size_mm=1040,585 axes=3,3 offset=8,8 rate=100\n", 0.3,
         2.5},
    };
    std::printf("%-11s %6s %11s %11s %9s\n", "frame", "points", "mean x mm", "mean y mm", "worst mm");
    for (const Case& c : cases) {
        const Accuracy a = MeasureGrid(c.frameLine);
        std::printf("%-11s %6d %11.2f %11.2f %9.2f\n", c.name, a.points, a.meanErrorXMm, a.meanErrorYMm,
                    a.worstErrorMm);
        EXPECT_EQ(a.touchesMissed, 0) << c.name;
        EXPECT_LE(std::abs(a.meanErrorXMm), c.meanLimitMm) << c.name;
        EXPECT_LE(std::abs(a.meanErrorYMm), c.meanLimitMm) << c.name;
        EXPECT_LT(a.worstErrorMm, c.worstLimitMm) << c.name;
    }
}

}  // namespace
}  // namespace KX_MT_Service
