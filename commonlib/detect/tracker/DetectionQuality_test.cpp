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
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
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

struct Quality {
    int expected = 0;
    int found = 0;
    int ghosts = 0;
    double meanErrorMm = 0;
    double maxErrorMm = 0;
    int idSwitches = 0;
    double meanLatency = 0;
    int maxLatency = 0;
};

// Opens the simulated frame as a screen and hands it the frame's reports of
// every frame period, one after the other, on the test's thread.
Quality Measure(const std::string& frameLine, const QualityScenario& qs) {
    Quality q;
    q.expected = static_cast<int>(qs.touches.size());
    QualityRig rig;
    if (!rig.Open(frameLine, qs)) return q;
    platform::FakeClock& clock = rig.clock;
    const SimulatedFrame& frame = *rig.frame;
    std::unique_ptr<CCvScreen>& screen = rig.screen;
    Recorder recorder;
    InstallScreenTracking(*screen, &recorder, ParserScreenKeys{});
    const BeamImageGeometry& g = screen->Geometry();
    const double pxPerMmX = g.ledAreaWidth / kWidthMm;
    const double pxPerMmY = g.ledAreaHeight / kHeightMm;

    std::map<std::size_t, std::int32_t> lastId;
    std::map<std::size_t, int> downFrame;
    std::set<std::int32_t> ghostIds;
    std::set<std::size_t> foundTouches;
    double errorSum = 0;
    int errorCount = 0;
    for (int ms = 0; ms < kScenarioMs; ms += kFramePeriodMs) {
        clock.AdvanceMs(kFramePeriodMs);
        for (const HidReport& report : frame.FrameReports(static_cast<std::uint64_t>(ms))) {
            screen->OnInputReport(report.data(), report.size());
        }
        // Each touch takes the nearest reported touch within 15 mm; every other
        // report is a ghost.
        std::map<std::size_t, std::pair<double, Recorder::Entry>> chosen;
        for (const Recorder::Entry& e : recorder.Take()) {
            if (e.type == 2) {
                continue;
            }
            const double xMm = (e.event.x - g.ledAreaLeft) / pxPerMmX;
            const double yMm = (e.event.y - g.ledAreaTop) / pxPerMmY;
            std::size_t nearest = qs.touches.size();
            double best = 15;
            for (std::size_t k = 0; k < qs.touches.size(); ++k) {
                if (!qs.touches[k].Present(ms)) {
                    continue;
                }
                const auto [tx, ty] = qs.touches[k].AtMm(ms);
                const double d = std::hypot(xMm - tx, yMm - ty);
                if (d < best) {
                    best = d;
                    nearest = k;
                }
            }
            if (nearest == qs.touches.size()) {
                ghostIds.insert(e.event.id);
                continue;
            }
            auto taken = chosen.find(nearest);
            if (taken == chosen.end()) {
                chosen.emplace(nearest, std::make_pair(best, e));
            } else if (best < taken->second.first) {
                ghostIds.insert(taken->second.second.event.id);
                taken->second = {best, e};
            } else {
                ghostIds.insert(e.event.id);
            }
        }
        for (const auto& [touch, match] : chosen) {
            const auto& [errorMm, e] = match;
            errorSum += errorMm;
            ++errorCount;
            q.maxErrorMm = std::max(q.maxErrorMm, errorMm);
            foundTouches.insert(touch);
            if (e.type == 0 && !downFrame.count(touch)) {
                downFrame[touch] = (ms - qs.touches[touch].startMs) / kFramePeriodMs;
            }
            auto previous = lastId.find(touch);
            if (previous != lastId.end() && previous->second != e.event.id) {
                ++q.idSwitches;
            }
            lastId[touch] = e.event.id;
        }
    }
    FreeCvScreen(screen);
    q.found = static_cast<int>(foundTouches.size());
    q.ghosts = static_cast<int>(ghostIds.size());
    q.meanErrorMm = errorCount > 0 ? errorSum / errorCount : 0;
    int latencySum = 0;
    for (const auto& [touch, latency] : downFrame) {
        latencySum += latency;
        q.maxLatency = std::max(q.maxLatency, latency);
    }
    q.meanLatency = downFrame.empty() ? 0 : static_cast<double>(latencySum) / static_cast<double>(downFrame.size());
    return q;
}

TEST(DetectionQuality, ScenariosOnStraightAndSlantedFrames) {
    testing_support::TempDir folder;
    platform::OverrideProgramFolder(folder.str() + "/");
    const auto& frames = QualityFrames();
    std::printf("%-9s %-22s %8s %5s %6s %8s %7s %8s %15s\n", "frame", "scenario", "expected", "found", "ghosts",
                "mean mm", "max mm", "id swaps", "latency avg/max");
    for (const auto& [kind, frameLine] : frames) {
        for (const QualityScenario& scenario : Scenarios()) {
            const Quality q = Measure(frameLine, scenario);
            std::printf("%-9s %-22s %8d %5d %6d %8.2f %7.2f %8d %11.1f/%d\n", kind, scenario.name.c_str(), q.expected,
                        q.found, q.ghosts, q.meanErrorMm, q.maxErrorMm, q.idSwitches, q.meanLatency, q.maxLatency);
            // A single touch is found, without ghosts or switches, and goes down
            // after the configured wait of one frame.
            if (scenario.touches.size() == 1) {
                EXPECT_EQ(q.found, 1) << kind << " " << scenario.name;
                EXPECT_EQ(q.ghosts, 0) << kind << " " << scenario.name;
                EXPECT_EQ(q.idSwitches, 0) << kind << " " << scenario.name;
                EXPECT_EQ(q.maxLatency, 1) << kind << " " << scenario.name;
            }
        }
    }
}

}  // namespace
}  // namespace touchlib
