// Time of one frame from the device's data to the touch records the screen
// hands on: HID reports of a small stream frame, and the bulk light blocks of a
// large light-model frame, with 1, 5 and 10 moving touches (on the light
// frame also 5 and 10 touches scattered over its surface, on the small frame
// also the two ten-finger scenes of the service load). Decoding,
// detection of blocked beams, the touch mask, blob search, tracking and the
// point output all run on the calling thread, as on the frame thread.
// `touches_out` is the mean number of touches down after a frame.

#include <benchmark/benchmark.h>

#include <bitset>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchScenes.h"
#include "commonlib/detect/screen/CCvScreen.h"
#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/device/light/BeamDetectors.h"
#include "commonlib/device/light/LightProcessing.h"
#include "commonlib/device/sim/LightFrameEncoder.h"
#include "commonlib/scenario/Scenario.h"
#include "commonlib/device/sim/SimulatedFrame.h"
#include "commonlib/point/TouchPointData.h"
#include "platform/clock/FakeClock.h"

namespace {

using namespace KX_MT_Service;

constexpr std::uint64_t kFrameMs = 5;     // 200 frames per second
constexpr std::uint64_t kLoopMs = 2000;   // the touches' paths repeat after this
constexpr std::size_t kWarmUpFrames = 20;
// Whole loops of the touches' paths, so that every run times the same frames.
constexpr benchmark::IterationCount kTimedFrames = 4 * kLoopMs / kFrameMs;

// A screen, which tracks its own touches, opened on a fake frame of the
// firmware; it counts the touch records it hands on and the touches that are
// down after each frame of the device (interpolated point frames repeat a
// touch and a still touch may send nothing, so records alone do not say how
// many touches came out).
struct TrackedScreen {
    platform::FakeClock clock;
    testing_device::FakeFrame fake;
    std::unique_ptr<CTCvScreen> screen;
    std::size_t touchRecords = 0;
    std::bitset<256> down;
    std::size_t touches = 0;
    bool ok = false;

    TrackedScreen(const SimulatedFrame& frame) : fake(frame.Config().firmware, u"BENCH0000001") {
        clock.SetAutoAdvance(true);
        screen = std::make_unique<CTCvScreen>(fake.system, clock);
        screen->SetupDetection();
        if (screen->Open(testing_device::FramePath()) != 0) return;
        for (const HidReport& r : frame.PropertyReports()) screen->OnInputReport(r.data(), r.size());
        if (!screen->IsConfigured()) return;
        screen->SetOwnerCallback(
            [this](const TouchPointData* p, void*) {
                if (p->type == kTouchDown || p->type == kTouchMove || p->type == kTouchUp) ++touchRecords;
                if (p->id >= 0 && static_cast<std::size_t>(p->id) < down.size()) {
                    if (p->type == kTouchDown || p->type == kTouchMove) down.set(static_cast<std::size_t>(p->id));
                    if (p->type == kTouchUp) down.reset(static_cast<std::size_t>(p->id));
                }
            },
            nullptr);
        ok = true;
    }
    ~TrackedScreen() {
        if (screen) screen->Close();
    }

    // After each frame of the device: the touches down.
    std::size_t EndDeviceFrame() {
        const std::size_t n = down.count();
        touches += n;
        return n;
    }
    void ResetCounts() {
        touchRecords = 0;
        touches = 0;
    }
};

// Runs `frame(i)` for the warm-up frames, then times it; the counters say
// what left the screen per frame. Every touch must be out by the end of the
// warm-up (ghosts may add more), or the figure would time a smaller scene than
// it names. With `pauseMs` the thread sleeps that long, untimed, before each
// frame, as the service's frame thread sleeps until the next frame's reports
// come.
template <typename Frame>
void RunFrames(benchmark::State& state, TrackedScreen& tracked, std::size_t frames, int touches, Frame frame,
               int pauseMs = 0) {
    std::size_t next = 0;
    std::size_t lastWarmUp = 0;
    for (; next < kWarmUpFrames; ++next) {
        frame(next);
        lastWarmUp = tracked.EndDeviceFrame();
    }
    if (lastWarmUp < static_cast<std::size_t>(touches)) {
        state.SkipWithError(("only " + std::to_string(lastWarmUp) + " of " + std::to_string(touches) +
                             " touches left the screen")
                                .c_str());
        return;
    }
    tracked.ResetCounts();
    for (auto _ : state) {
        if (pauseMs > 0) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            state.ResumeTiming();
        }
        frame(next);
        tracked.EndDeviceFrame();
        next = (next + 1) % frames;
    }
    const auto perFrame = [&](std::size_t n) {
        return static_cast<double>(n) / static_cast<double>(state.iterations());
    };
    state.counters["touches_out"] = perFrame(tracked.touches);
    state.counters["touch_records_per_frame"] = perFrame(tracked.touchRecords);
}

// What the small frame plays: `state.range(0)` fingers in two rows, or the ten
// fingers of one of the service load's scenes.
enum class HidScene { kRows, kStaggeredRows, kCrossingLanes };

std::vector<SimTouch> HidSceneTouches(HidScene scene, const std::string& serial, const benchmark::State& state) {
    switch (scene) {
    case HidScene::kStaggeredRows:
        return bench_scenes::StaggeredRows(serial, kLoopMs);
    case HidScene::kCrossingLanes:
        return bench_scenes::CrossingLanes(serial, kLoopMs);
    case HidScene::kRows:
        break;
    }
    return bench_scenes::MovingTouches(serial, static_cast<int>(state.range(0)), bench_scenes::kSmallFrameFingerMm,
                                       kLoopMs);
}

// Small stream frame: 96 x 54 LEDs, 3 directions per side, HID reports, with
// `pauseMs` before each frame.
void RunHidFrame(benchmark::State& state, int pauseMs, HidScene scene = HidScene::kRows) {
    auto scenario = std::make_shared<Scenario>();
    const SimFrameConfig config = bench_scenes::SmallStreamFrame();
    scenario->frames.push_back(config);
    scenario->touches = HidSceneTouches(scene, config.serial, state);
    const int touches = static_cast<int>(scenario->touches.size());
    const SimulatedFrame frame(config, scenario);
    std::vector<std::vector<HidReport>> frames;
    std::size_t reports = 0;
    for (std::uint64_t ms = 0; ms < kLoopMs; ms += kFrameMs) {
        frames.push_back(frame.FrameReports(ms));
        reports += frames.back().size();
    }
    TrackedScreen tracked(frame);
    if (!tracked.ok) {
        state.SkipWithError("the screen was not configured");
        return;
    }
    RunFrames(
        state, tracked, frames.size(), touches,
        [&](std::size_t index) {
            for (const HidReport& r : frames[index]) tracked.screen->OnInputReport(r.data(), r.size());
        },
        pauseMs);
    state.counters["reports_per_frame"] = static_cast<double>(reports) / frames.size();
}

void BM_HidFrameToTouchPoints(benchmark::State& state) {
    RunHidFrame(state, 0);
}

// The gap a 200 fps frame leaves the frame thread: caches and the processor
// grow cold in between, as they do in the service.
void BM_HidFrameToTouchPointsAfterPause(benchmark::State& state) {
    RunHidFrame(state, 4);
}

// The service load's moving scene, in a tight loop and after the pause.
void BM_HidStaggeredRowsToTouchPoints(benchmark::State& state) {
    RunHidFrame(state, static_cast<int>(state.range(0)), HidScene::kStaggeredRows);
}

// Ten fingers whose shadows cross, and their ghosts, in a tight loop and after
// the pause.
void BM_HidCrossingLanesToTouchPoints(benchmark::State& state) {
    RunHidFrame(state, static_cast<int>(state.range(0)), HidScene::kCrossingLanes);
}

// Large light-model frame: 500 x 300 LEDs, 3 directions per side; each frame
// is a light block whose ambient is subtracted and whose blocked beams are
// found before the packed intervals reach the screen. `spread` scatters the
// touches over the frame instead of standing them in two rows, on a frame
// whose slanted directions step 30 LEDs instead of 3.
void RunLightFrame(benchmark::State& state, bool spread) {
    const int touches = static_cast<int>(state.range(0));
    auto scenario = std::make_shared<Scenario>();
    SimFrameConfig config;
    config.serial = "BENCH0000001";
    // Model 0x04; the low byte, read as two decimal digits, is the frame's
    // maximum touch count (50), which must not cap the scene.
    config.firmware = 0x0450;
    config.ledsX = 500;
    config.ledsY = 300;
    config.widthMm = 1600;
    config.heightMm = 960;
    config.axesX = config.axesY = 3;
    // Scattered touches need steeper slanted directions: with 3 LEDs the
    // crossings of one touch's beams with another's stay blocked on every
    // direction, and those ghosts come out as touches too.
    config.offsetX = config.offsetY = spread ? 30 : 3;
    config.rate = 200;
    scenario->frames.push_back(config);
    scenario->touches = spread ? bench_scenes::SpreadTouches(config.serial, touches, 10, kLoopMs, config.widthMm,
                                                             config.heightMm)
                               : bench_scenes::MovingTouches(config.serial, touches, 10, kLoopMs);
    const SimulatedFrame frame(config, scenario);

    const LightFrameEncoder encoder(config);
    const LightLayout& layout = encoder.Layout();
    MaxLightTable table;
    for (std::size_t i = 0; i < layout.Samples(); ++i) table.SetEntry(i, 1, encoder.MaxLight(i));
    DetectorContext context;
    context.layout = layout;
    context.table = &table;
    std::vector<BulkBlock> blocks;
    for (std::uint64_t ms = 0; ms < kLoopMs; ms += kFrameMs) {
        blocks.push_back(encoder.LightBlock(scenario->DiscsAt(config.serial, ms), static_cast<std::uint32_t>(ms / kFrameMs),
                                            static_cast<std::uint16_t>(ms)));
    }

    TrackedScreen tracked(frame);
    if (!tracked.ok) {
        state.SkipWithError("the screen was not configured");
        return;
    }
    BulkBlock current;
    std::vector<std::uint8_t> previous(layout.FrameBytes() - layout.HeaderBytes());
    std::vector<std::uint32_t> intervals(kMaxFrameIntervals);
    std::uint32_t flags = 0;
    std::size_t found = 0;
    auto processBlock = [&](std::size_t index) {
        current = blocks[index];
        SubtractAmbientLight8(current.data(), layout);
        std::uint8_t* samples = current.data() + layout.HeaderBytes();
        found = DetectPlain(context, samples, previous.data(), intervals.data(), intervals.size(), flags);
        std::memcpy(previous.data(), samples, previous.size());
        tracked.screen->OnBulkData(reinterpret_cast<const std::uint8_t*>(intervals.data()), found * 4);
    };
    RunFrames(state, tracked, blocks.size(), touches, processBlock);
    state.counters["intervals"] = static_cast<double>(found);
}

void BM_LightFrameToTouchPoints(benchmark::State& state) {
    RunLightFrame(state, false);
}

void BM_LightFrameSpreadToTouchPoints(benchmark::State& state) {
    RunLightFrame(state, true);
}

// Every figure: microseconds over whole loops of the paths, the median and
// spread of five runs.
void EveryFigure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->Iterations(kTimedFrames)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_HidFrameToTouchPoints)
    ->Name("HidFrameToTouchPoints/96x54/3axes")
    ->Arg(1)->Arg(5)->Arg(10)
    ->Apply(EveryFigure);
BENCHMARK(BM_HidFrameToTouchPointsAfterPause)
    ->Name("HidFrameToTouchPointsAfter4msPause/96x54/3axes")
    ->Arg(10)
    ->Apply(EveryFigure);
BENCHMARK(BM_HidStaggeredRowsToTouchPoints)
    ->Name("HidStaggeredRowsToTouchPoints/96x54/3axes/pause_ms")
    ->Arg(0)->Arg(4)
    ->Apply(EveryFigure);
BENCHMARK(BM_HidCrossingLanesToTouchPoints)
    ->Name("HidCrossingLanesToTouchPoints/96x54/3axes/pause_ms")
    ->Arg(0)->Arg(4)
    ->Apply(EveryFigure);
BENCHMARK(BM_LightFrameToTouchPoints)
    ->Name("LightFrameToTouchPoints/500x300/3axes")
    ->Arg(1)->Arg(5)->Arg(10)
    ->Apply(EveryFigure);
BENCHMARK(BM_LightFrameSpreadToTouchPoints)
    ->Name("LightFrameToTouchPoints/500x300/3axes/slant30/spread")
    ->Arg(5)->Arg(10)
    ->Apply(EveryFigure);

}  // namespace
