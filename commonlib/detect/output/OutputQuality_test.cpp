// Detection quality at the screen's output: scenarios of the simulated frames,
// their HID reports handed to a configured screen with its own tracker, under
// the shipped parser text (smoothing, one interpolated frame), measured on the
// TouchPointData records its owner receives against the touches that made
// them. Prints one table row per scenario; run with
// --gtest_filter='OutputQuality*'.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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

struct Quality {
    int expected = 0;
    int found = 0;
    int ghosts = 0;
    double meanErrorMm = 0;
    double maxErrorMm = 0;
    int idSwitches = 0;
    double meanLatency = 0;
    int maxLatency = 0;
    int outputFrames = 0;
    int unframed = 0;
};

// Every output frame of one device frame is measured against the touches at
// that frame's time.
Quality Measure(const std::string& frameLine, const QualityScenario& qs) {
    Quality q;
    q.expected = static_cast<int>(qs.touches.size());
    QualityRig rig;
    if (!rig.Open(frameLine, qs)) return q;
    platform::FakeClock& clock = rig.clock;
    const SimulatedFrame& frame = *rig.frame;
    std::unique_ptr<CCvScreen>& screen = rig.screen;
    std::vector<TouchPointData> records;
    screen->SetOwnerCallback([&records](const TouchPointData* p, void*) { records.push_back(*p); }, nullptr);
    touchlib::InstallScreenTracking(*screen, screen.get(), ParserScreenKeys{});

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
        std::vector<std::vector<TouchPointData>> frames;
        bool open = false;
        for (const TouchPointData& r : records) {
            if (r.type == kFrameBegin) {
                frames.emplace_back();
                open = true;
            } else if (r.type == kFrameEnd) {
                open = false;
            } else if (!open) {
                ++q.unframed;
            } else if (r.type != kTouchUp) {
                frames.back().push_back(r);
            }
        }
        records.clear();
        q.outputFrames += static_cast<int>(frames.size());
        for (const auto& points : frames) {
            // Each touch takes the nearest point within 15 mm; every other point is a ghost.
            std::map<std::size_t, std::pair<double, TouchPointData>> chosen;
            for (const TouchPointData& p : points) {
                const double xMm = p.x / 32768.0 * kWidthMm;
                const double yMm = p.y / 32768.0 * kHeightMm;
                std::size_t nearest = qs.touches.size();
                double best = 15;
                for (std::size_t k = 0; k < qs.touches.size(); ++k) {
                    if (!qs.touches[k].Present(ms, kUpGraceMs)) {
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
                    ghostIds.insert(p.id);
                    continue;
                }
                auto taken = chosen.find(nearest);
                if (taken == chosen.end()) {
                    chosen.emplace(nearest, std::make_pair(best, p));
                } else if (best < taken->second.first) {
                    ghostIds.insert(taken->second.second.id);
                    taken->second = {best, p};
                } else {
                    ghostIds.insert(p.id);
                }
            }
            for (const auto& [touch, match] : chosen) {
                const auto& [errorMm, p] = match;
                errorSum += errorMm;
                ++errorCount;
                q.maxErrorMm = std::max(q.maxErrorMm, errorMm);
                foundTouches.insert(touch);
                if (!downFrame.count(touch)) {
                    downFrame[touch] = (ms - qs.touches[touch].startMs) / kFramePeriodMs;
                }
                auto previous = lastId.find(touch);
                if (previous != lastId.end() && previous->second != p.id) {
                    ++q.idSwitches;
                }
                lastId[touch] = p.id;
            }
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

TEST(OutputQuality, ScenariosOnStraightAndSlantedFrames) {
    testing_support::TempDir folder;
    platform::OverrideProgramFolder(folder.str() + "/");
    const auto& frames = QualityFrames();
    std::printf("%-9s %-22s %8s %5s %6s %8s %7s %8s %15s %7s\n", "frame", "scenario", "expected", "found", "ghosts",
                "mean mm", "max mm", "id swaps", "latency avg/max", "frames");
    for (const auto& [kind, frameLine] : frames) {
        for (const QualityScenario& scenario : Scenarios()) {
            const Quality q = Measure(frameLine, scenario);
            std::printf("%-9s %-22s %8d %5d %6d %8.2f %7.2f %8d %11.1f/%d %7d\n", kind, scenario.name.c_str(),
                        q.expected, q.found, q.ghosts, q.meanErrorMm, q.maxErrorMm, q.idSwitches, q.meanLatency,
                        q.maxLatency, q.outputFrames);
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
        }
    }
}

}  // namespace
}  // namespace KX_MT_Service
