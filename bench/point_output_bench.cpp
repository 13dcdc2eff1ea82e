// Time per frame from tracked touch events to TouchPointData records, under
// the shipped output settings (most_smooth smoothing, one interpolated frame)
// and with everything off, for 1, 5 and 10 touches on a large frame's image.
#include <benchmark/benchmark.h>

#include <cmath>

#include "commonlib/detect/output/PointOutput.h"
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

}  // namespace
