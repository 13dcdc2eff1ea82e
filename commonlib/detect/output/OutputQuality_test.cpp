// Detection quality at the screen's output: scenarios of the simulated frames,
// their HID reports handed to a configured screen with its own tracker, under
// the shipped parser text (smoothing, one interpolated frame), measured on the
// TouchPointData records its owner receives against the touches that made
// them. Prints one table row per scenario; run with
// --gtest_filter='OutputQuality*'.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "commonlib/detect/screen/CvScreenFactory.h"
#include "commonlib/detect/tracker/ScreenTracking.h"
#include "commonlib/device/sim/SimulatedFrame.h"
#include "commonlib/device/bulk/BulkChannel.h"
#include "commonlib/point/TouchPointData.h"
#include "platform/clock/FakeClock.h"
#include "platform/files/ProgramFolder.h"
#include "testing/TempDir.h"
#include "commonlib/detect/testing/QualityScenarios.h"

namespace KX_MT_Service {
namespace {

using namespace quality_test;

constexpr int kUpGraceMs = 100;

struct OutputQualityResult : Quality {
    int outputFrames = 0;
    int unframed = 0;
};

// Every output frame of one device frame is measured against the touches at
// that frame's time.
OutputQualityResult Measure(const std::string& frameLine, const QualityScenario& qs) {
    QualityRig rig;
    if (!rig.Open(frameLine, qs)) return OutputQualityResult{{static_cast<int>(qs.touches.size())}};
    platform::FakeClock& clock = rig.clock;
    const SimulatedFrame& frame = *rig.frame;
    std::unique_ptr<CCvScreen>& screen = rig.screen;
    std::vector<TouchPointData> records;
    screen->SetOwnerCallback([&records](const TouchPointData* p, void*) { records.push_back(*p); }, nullptr);
    touchlib::InstallScreenTracking(*screen, screen.get(), ParserScreenKeys{});

    QualityScorer scorer(qs, kUpGraceMs);
    int outputFrames = 0;
    int unframed = 0;
    for (int ms = 0; ms < kScenarioMs; ms += kFramePeriodMs) {
        clock.AdvanceMs(kFramePeriodMs);
        for (const HidReport& report : frame.FrameReports(static_cast<std::uint64_t>(ms))) {
            screen->OnInputReport(report.data(), report.size());
        }
        std::vector<std::vector<ReportedPoint>> frames;
        bool open = false;
        for (const TouchPointData& r : records) {
            if (r.type == kFrameBegin) {
                frames.emplace_back();
                open = true;
            } else if (r.type == kFrameEnd) {
                open = false;
            } else if (!open) {
                ++unframed;
            } else if (r.type != kTouchUp) {
                frames.back().push_back({r.x / 32768.0 * kWidthMm, r.y / 32768.0 * kHeightMm, r.id, true});
            }
        }
        records.clear();
        outputFrames += static_cast<int>(frames.size());
        for (const auto& points : frames) scorer.ScoreFrame(ms, points);
    }
    FreeCvScreen(screen);
    OutputQualityResult q{scorer.Result()};
    q.outputFrames = outputFrames;
    q.unframed = unframed;
    return q;
}

TEST(OutputQuality, ScenariosOnStraightAndSlantedFrames) {
    testing_support::TempDir folder;
    platform::OverrideProgramFolder(folder.str() + "/");
    const auto& frames = QualityFrames();
    std::printf("%-9s %-22s %8s %5s %6s %8s %7s %8s %8s %15s %7s\n", "frame", "scenario", "expected", "found",
                "ghosts", "mean mm", "max mm", "id swaps", "ids kept", "latency avg/max", "frames");
    for (const auto& [kind, frameLine] : frames) {
        for (const QualityScenario& scenario : Scenarios()) {
            const OutputQualityResult q = Measure(frameLine, scenario);
            std::printf("%-9s %-22s %8d %5d %6d %8.2f %7.2f %8d %8d %11.1f/%d %7d\n", kind, scenario.name.c_str(),
                        q.expected, q.found, q.ghosts, q.meanErrorMm, q.maxErrorMm, q.idSwitches, q.idsKept,
                        q.meanLatency, q.maxLatency, q.outputFrames);
            // Every point arrives inside a frame.
            EXPECT_EQ(q.unframed, 0) << kind << " " << scenario.name;
            // A single touch is found, without switches, and goes down after the
            // tracker's wait of one frame; held still, it has no ghost either
            // (a moving one lags behind by the smoothing).
            if (scenario.touches.size() == 1) {
                const Touch& t = scenario.touches.front();
                EXPECT_EQ(q.found, 1) << kind << " " << scenario.name;
                if (t.fromX == t.toX && t.fromY == t.toY) {
                    EXPECT_EQ(q.ghosts, 0) << kind << " " << scenario.name;
                }
                EXPECT_EQ(q.idSwitches, 0) << kind << " " << scenario.name;
                EXPECT_EQ(q.maxLatency, 1) << kind << " " << scenario.name;
            }
            // The smoothed points trail crossing fingers by more than the
            // match radius, so switches show while they pass; each finger ends
            // under the id it started with.
            if (scenario.name == "two fingers crossing") {
                EXPECT_EQ(q.idsKept, 2) << kind;
            }
        }
    }
}

}  // namespace
}  // namespace KX_MT_Service
