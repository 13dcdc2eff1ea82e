// Time per frame to TouchPointData records with 1, 5 and 10 touches on a
// large frame: from the axis records through the screen's whole road (frame
// path, blob search, tracking, point output), and from tracked touch events
// alone, under the shipped output settings (most_smooth smoothing, one
// interpolated frame) and with everything off.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>

#include "commonlib/detect/beam/SyntheticScene.h"
#include "commonlib/detect/output/PointOutput.h"
#include "commonlib/detect/screen/CvScreenFactory.h"
#include "commonlib/detect/tracker/ScreenTracking.h"
#include "commonlib/scenario/Scenario.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"
#include "platform/clock/FakeClock.h"

namespace {

using namespace KX_MT_Service;

void RunFrames(benchmark::State& state, bool shipped) {
    platform::FakeClock clock;
    PointOutput output(clock);
    OutputArea area;
    area.ledAreaWidth = 3840;  // a large frame's LED area in image pixels
    area.ledAreaHeight = 2160;
    output.SetArea(area);
    if (shipped) {
        output.SetSmooth(true);
        output.SetInterpolateCount(1);
        SmoothSettings smooth;
        smooth.algorithm = kSmoothMostSmooth;
        smooth.distance_of_sawtooth = 160;
        smooth.distance_for_fitting_upper = 3200;
        output.Smoother().ConfigureSmoother(smooth);
    }
    std::int64_t records = 0;
    output.SetOwner([](const TouchPointData* p, void* user) {
        benchmark::DoNotOptimize(p->x);
        ++*static_cast<std::int64_t*>(user);
    }, &records);
    const auto touches = static_cast<int>(state.range(0));
    int frame = 0;
    for (int id = 0; id < touches; ++id) {
        output.OnTouchEvent(id, 0, 200.0f + 300 * id, 400, 20, 20, 0, 0);
    }
    output.EndFrame();
    for (auto _ : state) {
        ++frame;
        for (int id = 0; id < touches; ++id) {
            const float x = 200.0f + 300 * id + 150 * std::sin(frame * 0.05f + id);
            const float y = 1000.0f + 600 * std::cos(frame * 0.03f + id);
            output.OnTouchEvent(id, 1, x, y, 20, 20, 3, 3);
        }
        output.EndFrame();
    }
    state.counters["records/frame"] =
        benchmark::Counter(static_cast<double>(records) / static_cast<double>(state.iterations() + 1));
}

void BM_PointOutputShipped(benchmark::State& state) {
    RunFrames(state, true);
}
void BM_PointOutputDirect(benchmark::State& state) {
    RunFrames(state, false);
}

BENCHMARK(BM_PointOutputShipped)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(BM_PointOutputDirect)->Arg(1)->Arg(5)->Arg(10);

// 320 x 180 LEDs of 5.4 mm (about 1.7 m x 1 m), 7 directions per side, set up
// by its own property under the shipped parser text, its tracker installed.
void BM_AxisRecordsToTouchPoints(benchmark::State& state) {
    Scenario scenario;
    std::string error;
    if (!ParseScenario("frame BENCH0000001 firmware=410 leds=320,180 size_mm=1728,972 axes=7,7 offset=4,4 rate=50\n",
                       scenario, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    SimulatedHidSystem system(scenario, clock);
    std::unique_ptr<CCvScreen> screen;
    ScreenOptions options;
    if (OpenFirstCvScreen(system, screen, options, clock) != kScreenOk) {
        state.SkipWithError("screen not opened");
        return;
    }
    for (int i = 0; i < 5000 && !screen->IsConfigured(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!screen->IsConfigured()) {
        state.SkipWithError("screen not configured");
        return;
    }
    std::int64_t records = 0;
    screen->SetOwnerCallback([](const TouchPointData*, void* user) { ++*static_cast<std::int64_t*>(user); },
                             &records);
    touchlib::InstallScreenTracking(*screen, screen.get(), ParserScreenKeys{});
    // Touches about 11 mm across, spread over the area and drifting slowly,
    // one record set per step of a short loop.
    const BeamImageGeometry& g = screen->Geometry();
    const auto touches = static_cast<int>(state.range(0));
    constexpr int kSteps = 32;
    std::vector<std::vector<AxisRecord>> frames;
    for (int step = 0; step < kSteps; ++step) {
        const double phase = 2 * M_PI * step / kSteps;
        std::vector<synthetic::Disc> discs;
        for (int i = 0; i < touches; ++i) {
            const double cx = g.ledAreaLeft + g.ledAreaWidth * (0.1 + 0.8 * ((i % 5) + 0.5) / 5);
            const double cy = g.ledAreaTop + g.ledAreaHeight * (i < 5 ? 0.3 : 0.7);
            discs.push_back({cx + 20 * std::cos(phase), cy + 20 * std::sin(phase), 12.0});
        }
        frames.push_back(synthetic::RecordsFor(g, screen->Tables(), discs));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& frame = frames[next];
        next = (next + 1) % frames.size();
        screen->OnAxisFrame(frame.data(), static_cast<int>(frame.size()));
    }
    state.counters["records/frame"] =
        benchmark::Counter(static_cast<double>(records) / static_cast<double>(state.iterations()));
    state.counters["image_px"] = static_cast<double>(g.imageWidth) * g.imageHeight;
    FreeCvScreen(screen);
}

BENCHMARK(BM_AxisRecordsToTouchPoints)->Arg(1)->Arg(5)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace
