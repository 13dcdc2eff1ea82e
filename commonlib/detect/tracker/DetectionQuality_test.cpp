// Detection quality: scenarios of the simulated frames, their HID reports
// handed to a configured screen, through the frame path, the blob search, the
// tracker's stages, tracking and dispatch, measured against the touches that
// made them. Prints one table row per scenario; run with
// --gtest_filter='DetectionQuality*'.
#include "commonlib/detect/screen/CvScreenFactory.h"
#include "commonlib/detect/tracker/ScreenTracking.h"
#include "commonlib/device/sim/SimulatedFrame.h"
#include "commonlib/device/bulk/BulkChannel.h"
#include "platform/clock/FakeClock.h"
#include "platform/files/ProgramFolder.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include "commonlib/detect/testing/QualityScenarios.h"

namespace touchlib {
namespace {

using namespace KX_MT_Service;
using namespace KX_MT_Service::quality_test;

class Recorder : public ITouchListener {
public:
    struct Entry {
        int type;  // 0 down, 1 update, 2 up
        BlobTouchEvent event;
    };
    void OnTouchDown(BlobTouchEvent event) override { entries.push_back({0, event}); }
    void OnTouchUpdate(BlobTouchEvent event) override { entries.push_back({1, event}); }
    void OnTouchUp(BlobTouchEvent event) override { entries.push_back({2, event}); }
    std::vector<Entry> Take() {
        std::vector<Entry> taken;
        taken.swap(entries);
        return taken;
    }
    std::vector<Entry> entries;
};

// Opens the simulated frame as a screen and hands it the frame's reports of
// every frame period, one after the other, on the test's thread.
Quality Measure(const std::string& frameLine, const QualityScenario& qs) {
    QualityRig rig;
    if (!rig.Open(frameLine, qs)) return Quality{static_cast<int>(qs.touches.size())};
    platform::FakeClock& clock = rig.clock;
    const SimulatedFrame& frame = *rig.frame;
    std::unique_ptr<CCvScreen>& screen = rig.screen;
    Recorder recorder;
    InstallScreenTracking(*screen, &recorder, ParserScreenKeys{});
    const BeamImageGeometry& g = screen->Geometry();
    const double pxPerMmX = g.ledAreaWidth / kWidthMm;
    const double pxPerMmY = g.ledAreaHeight / kHeightMm;

    QualityScorer scorer(qs, 0);
    for (int ms = 0; ms < kScenarioMs; ms += kFramePeriodMs) {
        clock.AdvanceMs(kFramePeriodMs);
        for (const HidReport& report : frame.FrameReports(static_cast<std::uint64_t>(ms))) {
            screen->OnInputReport(report.data(), report.size());
        }
        std::vector<ReportedPoint> points;
        for (const Recorder::Entry& e : recorder.Take()) {
            if (e.type == 2) continue;
            points.push_back({(e.event.x + kPixelCentre - g.ledAreaLeft) / pxPerMmX,
                              (e.event.y + kPixelCentre - g.ledAreaTop) / pxPerMmY,
                              e.event.id, e.type == 0});
        }
        scorer.ScoreFrame(ms, points);
    }
    FreeCvScreen(screen);
    return scorer.Result();
}

TEST(DetectionQuality, ScenariosOnStraightAndSlantedFrames) {
    testing_support::TempDir folder;
    platform::OverrideProgramFolder(folder.str() + "/");
    const auto& frames = QualityFrames();
    std::printf("%-9s %-22s %8s %5s %6s %8s %7s %8s %8s %15s\n", "frame", "scenario", "expected", "found", "ghosts",
                "mean mm", "max mm", "id swaps", "ids kept", "latency avg/max");
    for (const auto& [kind, frameLine] : frames) {
        for (const QualityScenario& scenario : Scenarios()) {
            const Quality q = Measure(frameLine, scenario);
            std::printf("%-9s %-22s %8d %5d %6d %8.2f %7.2f %8d %8d %11.1f/%d\n", kind, scenario.name.c_str(),
                        q.expected, q.found, q.ghosts, q.meanErrorMm, q.maxErrorMm, q.idSwitches, q.idsKept,
                        q.meanLatency, q.maxLatency);
            // A single touch is found, without ghosts or switches, and goes down
            // after the configured wait of one frame.
            if (scenario.touches.size() == 1) {
                EXPECT_EQ(q.found, 1) << kind << " " << scenario.name;
                EXPECT_EQ(q.ghosts, 0) << kind << " " << scenario.name;
                EXPECT_EQ(q.idSwitches, 0) << kind << " " << scenario.name;
                EXPECT_EQ(q.maxLatency, 1) << kind << " " << scenario.name;
            }
            // Two fingers whose shadows merge as they cross come out of the
            // crossing under the ids they went in with.
            if (scenario.name == "two fingers crossing") {
                EXPECT_EQ(q.idSwitches, 0) << kind;
                EXPECT_EQ(q.idsKept, 2) << kind;
            }
            // Where beams slant enough to pass between two close fingers, their
            // shadows' other crossings are no blobs.
            if (std::string(kind) == "steep" && scenario.name == "two fingers close") {
                EXPECT_EQ(q.ghosts, 0);
                EXPECT_EQ(q.found, 2);
            }
        }
    }
}

}  // namespace
}  // namespace touchlib
