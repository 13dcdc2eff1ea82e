#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/detect/screen/CvScreenFactory.h"
#include "commonlib/device/bulk/BulkChannel.h"
#include "commonlib/device/sim/Scenario.h"
#include "commonlib/device/sim/SimulatedFrame.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"
#include "platform/clock/FakeClock.h"
#include "testing/WaitUntil.h"

// The scenarios the detection-quality runs play on simulated frames: a frame
// of 192 x 108 LEDs over 1040 x 585 mm, straight only and with slanted axes.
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

// The two frames every scenario runs on.
inline const std::vector<std::pair<const char*, const char*>>& QualityFrames() {
    static const std::vector<std::pair<const char*, const char*>> frames = {
        {"straight", "frame Q00000000001 firmware=410 leds=192,108 size_mm=1040,585 axes=1,1 offset=0,0 rate=50\n"},
        {"slanted", "frame Q00000000001 firmware=410 leds=192,108 size_mm=1040,585 axes=5,5 offset=3,3 rate=50\n"},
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
        // The frame's own light frames over the bulk link would race the test.
        screen->Bulk().Stop();
        return true;
    }
};

}  // namespace KX_MT_Service::quality_test
