#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/device/sim/Scenario.h"

namespace KX_MT_Service::bench_scenes {

// The small stream frame of the benchmarks: 96 x 54 LEDs (a beam pitch of
// about 10.8 mm), 3 directions per side, 200 frames per second.
inline SimFrameConfig SmallStreamFrame() {
    SimFrameConfig config;
    config.serial = "BENCH0000001";
    config.firmware = 0x0150;
    config.ledsX = 96;
    config.ledsY = 54;
    config.widthMm = 1040;
    config.heightMm = 585;
    config.axesX = config.axesY = 3;
    config.offsetX = config.offsetY = 2;
    config.rate = 200;
    return config;
}

// Fingers wide enough for the small frame: a narrower one slips between its
// beams, and its touch comes and goes.
constexpr double kSmallFrameFingerMm = 16;

// `touches` fingers in two rows of five, all moving the same way without
// meeting, from 0 to `loopMs`.
inline std::vector<SimTouch> MovingTouches(const std::string& serial, int touches, double diameterMm,
                                           std::uint64_t loopMs) {
    std::vector<SimTouch> out;
    for (int i = 0; i < touches; ++i) {
        SimTouch t;
        t.serial = serial;
        t.startMs = 0;
        t.endMs = loopMs;
        t.fromX = 3000 + 5000.0 * (i % 5);
        t.fromY = 8000 + 14000.0 * (i / 5);
        t.toX = t.fromX + 3000;
        t.toY = t.fromY + 2000;
        t.diameterMm = diameterMm;
        out.push_back(t);
    }
    return out;
}

}  // namespace KX_MT_Service::bench_scenes
