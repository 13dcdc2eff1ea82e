#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/detect/screen/CvScreenFactory.h"
#include "commonlib/device/bulk/BulkChannel.h"
#include "commonlib/scenario/Scenario.h"
#include "commonlib/device/sim/SimulatedFrame.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"
#include "platform/clock/FakeClock.h"
#include "testing/WaitUntil.h"

// The scenarios the detection-quality runs play on simulated frames: a frame
// of 192 x 108 LEDs over 1040 x 585 mm, straight only, with slightly and with
// steeply slanted axes.
namespace KX_MT_Service::quality_test {

constexpr double kWidthMm = 1040;
constexpr double kHeightMm = 585;
constexpr int kFramePeriodMs = 20;
constexpr int kScenarioMs = 1200;

// A touch moving in a straight line, in millimetres of the touch area.
struct Touch {
    int startMs;
    int endMs;
    double fromX, fromY, toX, toY;
    double diameterMm;

    // `graceMs` keeps a touch present after it left, for points that still
    // arrive (an up wait, an up spread by a smoother); it stays at its last place.
    bool Present(int ms, int graceMs = 0) const { return ms >= startMs && ms < endMs + graceMs; }
    std::pair<double, double> AtMm(int ms) const {
        const double t = static_cast<double>(std::min(ms, endMs) - startMs) / (endMs - startMs);
        return {fromX + (toX - fromX) * t, fromY + (toY - fromY) * t};
    }
};

struct QualityScenario {
    std::string name;
    std::vector<Touch> touches;
};

inline std::string ScenarioText(const std::string& frameLine, const QualityScenario& s) {
    std::string text = frameLine;
    const auto space = [](double mm, double size) { return static_cast<int>(mm / size * 32768); };
    for (const Touch& t : s.touches) {
        char line[256];
        std::snprintf(line, sizeof line, "touch Q00000000001 start=%d end=%d from=%d,%d to=%d,%d diameter_mm=%g\n",
                      t.startMs, t.endMs, space(t.fromX, kWidthMm), space(t.fromY, kHeightMm),
                      space(t.toX, kWidthMm), space(t.toY, kHeightMm), t.diameterMm);
        text += line;
    }
    return text;
}

inline std::vector<QualityScenario> Scenarios() {
    std::vector<QualityScenario> s;
    s.push_back({"one finger still", {{100, 1000, 500, 300, 500, 300, 10}}});
    s.push_back({"one finger fast", {{100, 1000, 100, 100, 900, 480, 10}}});  // about 1 m/s
    s.push_back({"two fingers close", {{100, 1000, 480, 290, 480, 290, 10}, {100, 1000, 500, 310, 500, 310, 10}}});
    s.push_back({"two fingers crossing",
                 {{100, 1000, 250, 250, 750, 330, 10}, {100, 1000, 750, 250, 250, 330, 10}}});
    // A hand: fingertips on an arc 40 mm apart, moving slowly.
    const double tipX[5] = {0, 40, 80, 120, 160};
    const double tipY[5] = {60, 15, 0, 15, 70};
    QualityScenario five{"five fingers (hand)", {}};
    for (int i = 0; i < 5; ++i) {
        five.touches.push_back({100, 1000, 300 + tipX[i], 200 + tipY[i], 340 + tipX[i], 240 + tipY[i], 10});
    }
    s.push_back(five);
    QualityScenario ten{"ten fingers (2 hands)", {}};
    for (int hand = 0; hand < 2; ++hand) {
        for (int i = 0; i < 5; ++i) {
            const double x = 150 + 450 * hand + tipX[i];
            const double y = 150 + 100 * hand + tipY[i];
            ten.touches.push_back({100 + 20 * (i % 3), 1000, x, y, x + 30, y + 40, 10});
        }
    }
    s.push_back(ten);
    s.push_back({"palm", {{100, 1000, 400, 300, 440, 320, 60}}});
    return s;
}

// The frames every scenario runs on: one direction a side; five directions
// slanted up to 6 LEDs (32 mm over the height); three directions slanted 30
// LEDs (162 mm over the height, 1 in 3.6), steep enough for a beam to pass
// between two fingers 20 mm apart.
inline const std::vector<std::pair<const char*, const char*>>& QualityFrames() {
    static const std::vector<std::pair<const char*, const char*>> frames = {
        {"straight", "frame Q00000000001 firmware=410 leds=192,108 size_mm=1040,585 axes=1,1 offset=0,0 rate=50\n"},
        {"slanted", "frame Q00000000001 firmware=410 leds=192,108 size_mm=1040,585 axes=5,5 offset=3,3 rate=50\n"},
        {"steep", "frame Q00000000001 firmware=410 leds=192,108 size_mm=1040,585 axes=3,3 offset=30,30 rate=50\n"},
    };
    return frames;
}

// A configured screen on the scenario's simulated frame. The test plays the
// frame's reports itself, on its own thread.
struct QualityRig {
    std::shared_ptr<Scenario> scenario = std::make_shared<Scenario>();
    platform::FakeClock clock;
    std::unique_ptr<SimulatedHidSystem> system;
    std::unique_ptr<SimulatedFrame> frame;
    std::unique_ptr<CCvScreen> screen;

    // False, with a test failure, when the screen did not get configured.
    bool Open(const std::string& frameLine, const QualityScenario& qs) {
        std::string error;
        EXPECT_TRUE(ParseScenario(ScenarioText(frameLine, qs), *scenario, error)) << error;
        clock.SetAutoAdvance(true);
        system = std::make_unique<SimulatedHidSystem>(*scenario, clock);
        frame = std::make_unique<SimulatedFrame>(scenario->frames.front(), scenario);
        ScreenOptions options;
        EXPECT_EQ(OpenFirstCvScreen(*system, screen, options, clock), kScreenOk);
        if (!screen || !testing_support::WaitUntil([&] { return screen->IsConfigured(); })) {
            ADD_FAILURE() << "screen not configured";
            return false;
        }
        // The frame's own light frames over the bulk link, and any report its
        // HID side still sends (a property asked again), would race the test's
        // reports through the same stream state.
        screen->Bulk().Stop();
        screen->StopReadThread();
        return true;
    }
};

struct Quality {
    int expected = 0;
    int found = 0;
    int ghosts = 0;
    double meanErrorMm = 0;
    double maxErrorMm = 0;
    int idSwitches = 0;
    // Touches last matched to the id they were first matched to.
    int idsKept = 0;
    double meanLatency = 0;
    int maxLatency = 0;
};

// A reported touch, in millimetres of the touch area. `startsTouch` says
// whether it may count as the touch's down for the latency.
struct ReportedPoint {
    double xMm = 0;
    double yMm = 0;
    std::int32_t id = 0;
    bool startsTouch = true;
};

// Scores reported points against the scenario's touches, as multiple-object
// tracking is commonly scored: a touch matched in the last frame keeps the
// point that carries the same id while that point stays within 15 mm of it;
// each other touch present at that time takes the nearest of the other points
// within 15 mm; every point left is a ghost. A touch matched to another id than
// the last it had counts as an id switch. Without the first rule, one point
// between two touches (their merged shadow, or a ghost beside a finger) would
// count switches for a touch reported under its own id before and after.
// `graceMs` keeps a touch present after its end.
class QualityScorer {
public:
    static constexpr double kMatchMm = 15;

    QualityScorer(const QualityScenario& qs, int graceMs) : qs_(qs), graceMs_(graceMs) {}

    // The points of one output frame at `ms`.
    void ScoreFrame(int ms, const std::vector<ReportedPoint>& points) {
        const auto distance = [&](std::size_t touch, const ReportedPoint& p) {
            const auto [tx, ty] = qs_.touches[touch].AtMm(ms);
            return std::hypot(p.xMm - tx, p.yMm - ty);
        };
        std::map<std::size_t, std::pair<double, ReportedPoint>> chosen;
        std::set<std::size_t> keptTouches;
        std::set<std::int32_t> keptIds;
        for (const auto& [touch, id] : matchedLastFrame_) {
            if (!qs_.touches[touch].Present(ms, graceMs_)) continue;
            const auto p = std::find_if(points.begin(), points.end(), [id = id](const auto& q) { return q.id == id; });
            if (p == points.end()) continue;
            if (const double d = distance(touch, *p); d < kMatchMm) {
                chosen.emplace(touch, std::make_pair(d, *p));
                keptTouches.insert(touch);
                keptIds.insert(id);
            }
        }
        for (const ReportedPoint& p : points) {
            if (keptIds.count(p.id)) continue;
            std::size_t nearest = qs_.touches.size();
            double best = kMatchMm;
            for (std::size_t k = 0; k < qs_.touches.size(); ++k) {
                if (!qs_.touches[k].Present(ms, graceMs_) || keptTouches.count(k)) continue;
                const double d = distance(k, p);
                if (d < best) {
                    best = d;
                    nearest = k;
                }
            }
            if (nearest == qs_.touches.size()) {
                ghostIds_.insert(p.id);
                continue;
            }
            auto taken = chosen.find(nearest);
            if (taken == chosen.end()) {
                chosen.emplace(nearest, std::make_pair(best, p));
            } else if (best < taken->second.first) {
                ghostIds_.insert(taken->second.second.id);
                taken->second = {best, p};
            } else {
                ghostIds_.insert(p.id);
            }
        }
        matchedLastFrame_.clear();
        for (const auto& [touch, match] : chosen) {
            const auto& [errorMm, p] = match;
            matchedLastFrame_[touch] = p.id;
            errorSum_ += errorMm;
            ++errorCount_;
            maxErrorMm_ = std::max(maxErrorMm_, errorMm);
            foundTouches_.insert(touch);
            if (p.startsTouch && !downFrame_.count(touch)) {
                downFrame_[touch] = (ms - qs_.touches[touch].startMs) / kFramePeriodMs;
            }
            firstId_.emplace(touch, p.id);
            auto previous = lastId_.find(touch);
            if (previous != lastId_.end() && previous->second != p.id) ++idSwitches_;
            lastId_[touch] = p.id;
        }
    }

    Quality Result() const {
        Quality q;
        q.expected = static_cast<int>(qs_.touches.size());
        q.found = static_cast<int>(foundTouches_.size());
        q.ghosts = static_cast<int>(ghostIds_.size());
        q.meanErrorMm = errorCount_ > 0 ? errorSum_ / errorCount_ : 0;
        q.maxErrorMm = maxErrorMm_;
        q.idSwitches = idSwitches_;
        for (const auto& [touch, id] : firstId_) {
            q.idsKept += lastId_.at(touch) == id ? 1 : 0;
        }
        int latencySum = 0;
        for (const auto& [touch, latency] : downFrame_) {
            latencySum += latency;
            q.maxLatency = std::max(q.maxLatency, latency);
        }
        q.meanLatency =
            downFrame_.empty() ? 0 : static_cast<double>(latencySum) / static_cast<double>(downFrame_.size());
        return q;
    }

private:
    const QualityScenario& qs_;
    const int graceMs_;
    std::map<std::size_t, std::int32_t> firstId_;
    std::map<std::size_t, std::int32_t> lastId_;
    std::map<std::size_t, std::int32_t> matchedLastFrame_;
    std::map<std::size_t, int> downFrame_;
    std::set<std::int32_t> ghostIds_;
    std::set<std::size_t> foundTouches_;
    double errorSum_ = 0;
    int errorCount_ = 0;
    double maxErrorMm_ = 0;
    int idSwitches_ = 0;
};

}  // namespace KX_MT_Service::quality_test
