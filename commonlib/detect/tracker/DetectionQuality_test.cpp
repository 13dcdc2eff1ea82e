// Detection quality: synthetic touch scenes drawn into beam records, through
// the frame path, the blob search, the tracker's stages, the tracking and the
// dispatch, measured against the touches that made them. Prints one table row
// per scenario; run with --gtest_filter='DetectionQuality*'.
#include "commonlib/detect/beam/FramePath.h"
#include "commonlib/detect/beam/SyntheticScene.h"
#include "commonlib/detect/tracker/CBlobTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace touchlib {
namespace {

using KX_MT_Service::AxisFilter;
using KX_MT_Service::AxisRecord;
using KX_MT_Service::BeamTables;
using KX_MT_Service::FramePath;
using KX_MT_Service::ScreenGeometry;

constexpr double kPixelsPerMm = 6.0 / 5.4;  // 6 pixels per LED, 5.4 mm per LED
constexpr int kFrames = 60;

// A touch moving in a straight line from frame `start` to frame `end`
// (excluded), in millimetres from the LED area's corner.
struct Touch {
    int start;
    int end;
    double fromX, fromY, toX, toY;
    double diameterMm;

    bool Present(int frame) const { return frame >= start && frame < end; }
    // Position in image pixels.
    std::pair<double, double> At(int frame, const ScreenGeometry& g) const {
        const double t = end - start > 1 ? static_cast<double>(frame - start) / (end - start - 1) : 0;
        return {g.ledAreaLeft + (fromX + (toX - fromX) * t) * kPixelsPerMm,
                g.ledAreaTop + (fromY + (toY - fromY) * t) * kPixelsPerMm};
    }
};

struct Scenario {
    std::string name;
    std::vector<Touch> touches;
};

// An LED frame of 95 x 70 LEDs on a 600 x 450 beam image, straight only or
// with slanted directions, set up and detected as the shipped configuration
// does: main-axis parsing, "hittest" confirmation, ghost voting, km, down
// wait 1 and up wait 0.
class Road : public ITouchListener {
public:
    Road(int axes, int step) {
        g_.ledCountX = 95;
        g_.ledCountY = 70;
        g_.axisCountX = g_.axisCountY = static_cast<std::uint16_t>(axes);
        g_.axisOffsetStepX = g_.axisOffsetStepY = step;
        g_.pixelsPerLed = 6;
        g_.ledAreaLeft = g_.ledAreaTop = 15;
        g_.ledAreaWidth = 570;
        g_.ledAreaHeight = 420;
        g_.imageWidth = 600;
        g_.imageHeight = 450;
        g_.resolutionX = g_.resolutionY = 4096;
        tables_.beamToLineX = [this](int d, int f, int e, int r) { return BeamLineXByLed(g_, d, f, e, r); };
        tables_.beamToLineY = [this](int d, int f, int e, int r) { return BeamLineYByLed(g_, d, f, e, r); };
        path_.mainAxisParse = true;
        path_.SelectFrameStrategies(true, false);
        path_.SelectIntervalConversions(true);
        tables_.SetupAxisAcceptRanges(g_, filter_);
        tables_.CreateImages(g_, false);
        AxisTable xTable;
        AxisTable yTable;
        ok_ = tables_.BuildLineTables(g_, filter_, true, xTable, yTable);

        KX_MT_Service::TrackerSettings settings;
        settings.algorithm = KX_MT_Service::kTrackKm;
        settings.partial_down_wait_count = 1;
        tracker_.SetTrackerSettings(settings);
        tracker_.SetConfirmAlgorithm(kConfirmAlgorithmHitTest, xTable, yTable);
        tracker_.SetMarginSettings({{75, 56, 525, 394}, 30 * kPixelsPerMm, 128});
        tracker_.minBlobSide = 1;
        TwoPointsSettings twoPoints;
        twoPoints.use = true;
        twoPoints.xGapLimit = twoPoints.yGapLimit = 12;
        tracker_.SetTwoPointsSettings(twoPoints);
        tracker_.SetMoveLimit(false, 0, static_cast<std::int32_t>(60 * kPixelsPerMm));
        tracker_.upWaitFrameCount = 0;
        tracker_.AddListener(this);
    }

    bool Ok() const { return ok_; }
    const ScreenGeometry& Geometry() const { return g_; }

    struct Event {
        int type;  // 0 down, 1 update, 2 up
        BlobTouchEvent event;
    };

    std::vector<Event> Frame(const std::vector<KX_MT_Service::synthetic::Disc>& discs) {
        const std::vector<AxisRecord> records = KX_MT_Service::synthetic::RecordsFor(g_, tables_, discs);
        path_.BeginFrame();
        path_.ProcessFrame(records.data(), static_cast<int>(records.size()));
        cv::Mat mask;
        cv::compare(tables_.beamImage, KX_MT_Service::kTouchMaskValue, mask, cv::CMP_EQ);
        std::vector<std::pair<int, int>> xs;
        std::vector<std::pair<int, int>> ys;
        for (const KX_MT_Service::MainInterval& m : path_.mainIntervalsX) {
            xs.emplace_back(m.start, m.length);
        }
        for (const KX_MT_Service::MainInterval& m : path_.mainIntervalsY) {
            ys.emplace_back(m.start, m.length);
        }
        std::int32_t shadow = 0;
        for (const AxisRecord& r : records) {
            shadow = std::max<std::int32_t>(shadow, r.count);
        }
        tracker_.ResetFrame();
        tracker_.releaseAll = path_.axisDataX.empty() && path_.axisDataY.empty();
        tracker_.RunBlobStages(tracker_.FindContourBlobsInCells(mask, xs, ys), shadow - 1, path_.axisDataX,
                               path_.axisDataY);
        tracker_.Track(1);
        tracker_.Dispatch();
        tracker_.releaseAll = false;
        std::vector<Event> taken;
        taken.swap(events_);
        return taken;
    }

    void OnTouchDown(BlobTouchEvent event) override { events_.push_back({0, event}); }
    void OnTouchUpdate(BlobTouchEvent event) override { events_.push_back({1, event}); }
    void OnTouchUp(BlobTouchEvent event) override { events_.push_back({2, event}); }

private:
    ScreenGeometry g_;
    AxisFilter filter_;
    BeamTables tables_;
    FramePath path_{g_, filter_, tables_};
    bool ok_ = false;
    std::vector<Event> events_;
    CBlobTracker tracker_;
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

Quality Measure(Road& road, const Scenario& scenario) {
    const ScreenGeometry& g = road.Geometry();
    const double matchRadius = 15 * kPixelsPerMm;
    Quality q;
    q.expected = static_cast<int>(scenario.touches.size());
    std::map<std::size_t, std::int32_t> lastId;
    std::map<std::size_t, int> downFrame;
    std::set<std::int32_t> ghostIds;
    std::set<std::size_t> foundTouches;
    double errorSum = 0;
    int errorCount = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        std::vector<KX_MT_Service::synthetic::Disc> discs;
        for (const Touch& t : scenario.touches) {
            if (t.Present(frame)) {
                const auto [x, y] = t.At(frame, g);
                discs.push_back({x, y, t.diameterMm / 2 * kPixelsPerMm});
            }
        }
        for (const Road::Event& e : road.Frame(discs)) {
            if (e.type == 2) {
                continue;
            }
            std::size_t nearest = scenario.touches.size();
            double best = matchRadius;
            for (std::size_t k = 0; k < scenario.touches.size(); ++k) {
                if (!scenario.touches[k].Present(frame)) {
                    continue;
                }
                const auto [x, y] = scenario.touches[k].At(frame, g);
                const double d = std::hypot(e.event.x - x, e.event.y - y);
                if (d < best) {
                    best = d;
                    nearest = k;
                }
            }
            if (nearest == scenario.touches.size()) {
                ghostIds.insert(e.event.id);
                continue;
            }
            const double errorMm = best / kPixelsPerMm;
            errorSum += errorMm;
            ++errorCount;
            q.maxErrorMm = std::max(q.maxErrorMm, errorMm);
            foundTouches.insert(nearest);
            if (e.type == 0 && !downFrame.count(nearest)) {
                downFrame[nearest] = frame;
            }
            auto previous = lastId.find(nearest);
            if (previous != lastId.end() && previous->second != e.event.id) {
                ++q.idSwitches;
            }
            lastId[nearest] = e.event.id;
        }
    }
    q.found = static_cast<int>(foundTouches.size());
    q.ghosts = static_cast<int>(ghostIds.size());
    q.meanErrorMm = errorCount > 0 ? errorSum / errorCount : 0;
    int latencySum = 0;
    for (const auto& [touch, frame] : downFrame) {
        const int latency = frame - scenario.touches[touch].start;
        latencySum += latency;
        q.maxLatency = std::max(q.maxLatency, latency);
    }
    q.meanLatency = downFrame.empty() ? 0 : static_cast<double>(latencySum) / static_cast<double>(downFrame.size());
    return q;
}

std::vector<Scenario> Scenarios() {
    std::vector<Scenario> s;
    s.push_back({"one finger still", {{2, 50, 250, 180, 250, 180, 10}}});
    s.push_back({"one finger fast", {{2, 50, 40, 40, 470, 330, 10}}});
    s.push_back({"two fingers close", {{2, 50, 230, 180, 230, 180, 10}, {2, 50, 255, 180, 255, 180, 10}}});
    s.push_back({"two fingers crossing", {{2, 50, 100, 150, 400, 220, 10}, {2, 50, 400, 150, 100, 220, 10}}});
    // A hand: fingertips on an arc, 40 mm apart, the hand moving slowly.
    const double tipX[5] = {0, 40, 80, 120, 160};
    const double tipY[5] = {60, 15, 0, 15, 70};
    Scenario five{"five fingers (hand)", {}};
    for (int i = 0; i < 5; ++i) {
        five.touches.push_back({2, 50, 120 + tipX[i], 120 + tipY[i], 160 + tipX[i], 160 + tipY[i], 10});
    }
    s.push_back(five);
    Scenario ten{"ten fingers (2 hands)", {}};
    for (int hand = 0; hand < 2; ++hand) {
        for (int i = 0; i < 5; ++i) {
            const double x = 40 + 260 * hand + tipX[i];
            const double y = 100 + 60 * hand + tipY[i];
            ten.touches.push_back({2 + i % 3, 50, x, y, x + 20, y + 40, 10});
        }
    }
    s.push_back(ten);
    s.push_back({"palm", {{2, 50, 200, 200, 230, 210, 60}}});
    return s;
}

struct FrameKind {
    const char* name;
    int axes;
    int step;
};

TEST(DetectionQuality, ScenariosOnStraightAndSlantedFrames) {
    std::printf("%-10s %-22s %8s %5s %6s %9s %8s %9s %12s\n", "frame", "scenario", "expected", "found", "ghosts",
                "mean mm", "max mm", "id swaps", "latency avg/max");
    for (const FrameKind kind : {FrameKind{"straight", 1, 0}, FrameKind{"slanted", 7, 3}}) {
        for (const Scenario& scenario : Scenarios()) {
            Road road(kind.axes, kind.step);
            ASSERT_TRUE(road.Ok());
            const Quality q = Measure(road, scenario);
            std::printf("%-10s %-22s %8d %5d %6d %9.2f %8.2f %9d %8.1f/%d\n", kind.name, scenario.name.c_str(),
                        q.expected, q.found, q.ghosts, q.meanErrorMm, q.maxErrorMm, q.idSwitches, q.meanLatency,
                        q.maxLatency);
            // A single touch is found at once on any frame, without ghosts or switches.
            if (scenario.touches.size() == 1) {
                EXPECT_EQ(q.found, 1) << kind.name << " " << scenario.name;
                EXPECT_EQ(q.ghosts, 0) << kind.name << " " << scenario.name;
                EXPECT_EQ(q.idSwitches, 0) << kind.name << " " << scenario.name;
                EXPECT_EQ(q.maxLatency, 1) << kind.name << " " << scenario.name;
            }
        }
    }
}

}  // namespace
}  // namespace touchlib
