#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "commonlib/scenario/Scenario.h"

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

// `touches` fingers (at most 10) scattered over a frame of `widthMm` x
// `heightMm` (1600 x 960 mm or larger): a fixed draw of random
// positions, no two closer than about 80 mm on their paths, each moving up to
// about 27 mm its own way from 0 to `loopMs`. Their blocked beams cross in
// many cells that hold no touch, unlike the rows of MovingTouches.
inline std::vector<SimTouch> SpreadTouches(const std::string& serial, int touches, double diameterMm,
                                           std::uint64_t loopMs, double widthMm, double heightMm) {
    struct Path {
        double x, y, dx, dy;  // mm
    };
    static constexpr Path kPaths[] = {
        {489, 309, 11, -17},  {836, 456, -20, 13}, {1204, 778, 12, -3}, {935, 176, -6, -11},
        {576, 247, -19, -12}, {1207, 172, -12, -15}, {93, 125, 19, -19}, {228, 636, -18, 19},
        {1340, 248, 11, 17},  {1394, 109, -10, 4},
    };
    constexpr double kSpace = 32768;
    std::vector<SimTouch> out;
    for (int i = 0; i < touches && i < static_cast<int>(std::size(kPaths)); ++i) {
        const Path& p = kPaths[i];
        SimTouch t;
        t.serial = serial;
        t.startMs = 0;
        t.endMs = loopMs;
        t.fromX = p.x * kSpace / widthMm;
        t.fromY = p.y * kSpace / heightMm;
        t.toX = (p.x + p.dx) * kSpace / widthMm;
        t.toY = (p.y + p.dy) * kSpace / heightMm;
        t.diameterMm = diameterMm;
        out.push_back(t);
    }
    return out;
}

// The load scenes of bench/service_load.sh keep ten fingers down, each 5 s on
// its path, a new one every 0.5 s: at any time the ten stand a tenth of their
// paths apart. The benchmark scenes below keep finger i down over the whole
// loop at that place, covering only the tenth of its path from `startPhase`
// (a quarter of the scene's speed over 2 s), so the loop repeats without lifts.
inline SimTouch TenthOfPath(SimTouch t, double startPhase) {
    const double dx = t.toX - t.fromX;
    const double dy = t.toY - t.fromY;
    t.toX = t.fromX + dx * (startPhase + 0.1);
    t.toY = t.fromY + dy * (startPhase + 0.1);
    t.fromX += dx * startPhase;
    t.fromY += dy * startPhase;
    return t;
}

// The ten lanes of the load's moving scene on its 96 x 54 frame: the rows of
// MovingTouches, each finger where it is 5 s into the scene. Their rows and
// columns no longer line up, so their shadows cross in cells that hold no
// finger.
inline std::vector<SimTouch> StaggeredRows(const std::string& serial, std::uint64_t loopMs) {
    std::vector<SimTouch> out = MovingTouches(serial, 10, kSmallFrameFingerMm, loopMs);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = TenthOfPath(out[i], 0.1 * static_cast<double>((10 - i) % 10));
    }
    return out;
}

// The ten lanes of the load's crossing scene on its 96 x 54 frame: finger i
// runs from (2000 + 2800 i, 3000) to (30000 - 2800 i, 29000), so the fingers'
// shadows cross all over the frame and about thirty touches come out.
inline std::vector<SimTouch> CrossingLanes(const std::string& serial, std::uint64_t loopMs) {
    std::vector<SimTouch> out;
    for (int i = 0; i < 10; ++i) {
        SimTouch t;
        t.serial = serial;
        t.startMs = 0;
        t.endMs = loopMs;
        t.fromX = 2000 + 2800.0 * i;
        t.fromY = 3000;
        t.toX = 30000 - 2800.0 * i;
        t.toY = 29000;
        t.diameterMm = kSmallFrameFingerMm;
        out.push_back(TenthOfPath(t, 0.1 * i));
    }
    return out;
}

}  // namespace KX_MT_Service::bench_scenes
