// Time of one frame through the frame path (shots, main-axis parse, band
// drawing and the touch mask) on a large LED frame with 1, 5 and 10 touches.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "commonlib/detect/beam/FramePath.h"
#include "commonlib/detect/beam/SyntheticScene.h"
#include "commonlib/detect/screen/ScreenSetup.h"

namespace KX_MT_Service {
namespace {

// 320 x 180 LEDs of 5.4 mm (about 1.7 m x 1 m), 7 directions per side.
struct LargeFrame {
    BeamImageGeometry g;
    AxisFilter filter;
    BeamTables tables;
    // path is built from references to g, filter and tables, so it must stay declared after them:
    // members initialize in declaration order.
    FramePath path{g, filter, tables};
    touchlib::AxisTable xTable;
    touchlib::AxisTable yTable;

    explicit LargeFrame(bool mainAxis) {
        HardwareProperty p;
        p.axisCntX = p.axisCntY = 7;
        p.ledCntX = 320;
        p.ledCntY = 180;
        p.offsetX = p.offsetY = 4;
        p.rMarginLengthX = p.rMarginLengthY = p.eMarginLengthX = p.eMarginLengthY = 11;
        std::memcpy(p.sn, "BENCH0000001", 12);
        std::string why;
        // The geometry comes from the property; on failure the reason is thrown, so the benchmark
        // stops instead of timing an unset path.
        if (!ComputeScreenGeometry(p, {0x0410, 20, true, false, false}, ParserSettings{}, g, why)) {
            throw std::runtime_error(why);
        }
        // The lambdas reach g through this, so they read this object's geometry and no copy's.
        tables.beamToLineX = [this](int d, int f, int e, int r) { return BeamLineXByLed(g, d, f, e, r); };
        tables.beamToLineY = [this](int d, int f, int e, int r) { return BeamLineYByLed(g, d, f, e, r); };
        // One flag sets both the parse mode and the frame strategies: the MainAxis run passes
        // true, the Whole run false.
        path.mainAxisParse = mainAxis;
        path.SelectFrameStrategies(mainAxis, false);
        path.SelectIntervalConversions(true);
        tables.SetupAxisAcceptRanges(g, filter);
        tables.CreateImages(g, false);
        if (!tables.BuildLineTables(g, filter, mainAxis, xTable, yTable)) {
            throw std::runtime_error("line tables");
        }
    }
};

void ProcessFrame(benchmark::State& state, bool mainAxis) {
    LargeFrame frame(mainAxis);
    // Seeding with the touch count fixes the disc centres for each argument, so Arg(5) draws the
    // same five centres on every run.
    std::mt19937 random(static_cast<unsigned>(state.range(0)));
    // The 40-pixel inset keeps each disc centre at least 40 image pixels inside the LED area on
    // each side.
    std::uniform_real_distribution<double> x(frame.g.ledAreaLeft + 40, frame.g.ledAreaLeft + frame.g.ledAreaWidth - 40);
    std::uniform_real_distribution<double> y(frame.g.ledAreaTop + 40, frame.g.ledAreaTop + frame.g.ledAreaHeight - 40);
    std::vector<synthetic::Disc> discs;
    for (int i = 0; i < state.range(0); ++i) {
        discs.push_back({x(random), y(random), 12.0});  // about 11 mm across
    }
    // The records are built once, outside the timed loop, so only BeginFrame and ProcessFrame are
    // timed.
    const std::vector<AxisRecord> records = synthetic::RecordsFor(frame.g, frame.tables, discs);
    for (auto _ : state) {
        frame.path.BeginFrame();
        frame.path.ProcessFrame(records.data(), static_cast<int>(records.size()));
        // These keep the compiler from dropping the writes into beamImage as unused.
        benchmark::DoNotOptimize(frame.tables.beamImage.data);
        benchmark::ClobberMemory();
    }
    state.counters["image_px"] = static_cast<double>(frame.g.imageWidth) * frame.g.imageHeight;
    // The band count is read after the last iteration and sums the intervals drawn along X and Y.
    state.counters["bands"] = frame.path.drawnIntervalsX + frame.path.drawnIntervalsY;
}

void BM_ProcessFrameMainAxis(benchmark::State& state) {
    ProcessFrame(state, true);
}
void BM_ProcessFrameWhole(benchmark::State& state) {
    ProcessFrame(state, false);
}

BENCHMARK(BM_ProcessFrameMainAxis)->Arg(1)->Arg(5)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessFrameWhole)->Arg(1)->Arg(5)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace KX_MT_Service
