// Time of the beam detectors per light frame on a large frame with ten touches.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "commonlib/device/light/BeamDetectors.h"
#include "commonlib/device/light/LightProcessing.h"
#include "commonlib/device/sim/LightFrameEncoder.h"

namespace {

using namespace KX_MT_Service;

struct LargeFrame {
    SimFrameConfig config;
    MaxLightTable table;
    DetectorContext context;
    // Two successive frames' samples after ambient subtraction, so that the
    // hysteresis sees changing noise.
    std::vector<std::uint8_t> samples[2];

    LargeFrame() {
        config.serial = "BENCH";
        config.firmware = 0x0401;
        config.ledsX = 500;
        config.ledsY = 300;
        config.widthMm = 1600;
        config.heightMm = 960;
        config.axesX = 3;
        config.axesY = 3;
        config.offsetX = 3;
        config.offsetY = 3;
        const LightFrameEncoder encoder(config);
        const LightLayout& layout = encoder.Layout();
        std::vector<SimDisc> touches;
        for (int i = 0; i < 10; ++i) touches.push_back({3000.0 + 2800.0 * i, 4000.0 + 2500.0 * i, 12.0});
        // Each sample's table entry is filled from the encoder's maximum light, so the detectors
        // compare every beam against its own unblocked level.
        for (std::size_t i = 0; i < layout.Samples(); ++i) table.SetEntry(i, 1, encoder.MaxLight(i));
        for (int f = 0; f < 2; ++f) {
            BulkBlock block = encoder.LightBlock(touches, f, 0);
            SubtractAmbientLight8(block.data(), layout);
            // Only the bytes between the header and the frame's end are kept, which are the
            // samples the detectors read; each frame has its ambient light removed first.
            samples[f].assign(block.begin() + layout.HeaderBytes(), block.begin() + layout.FrameBytes());
        }
        // The context points at this object's own table, so a copy or move of LargeFrame would
        // leave that pointer on the old table.
        context.layout = layout;
        context.table = &table;
    }
};

template <bool Interpolated>
void BM_DetectLightFrame(benchmark::State& state) {
    LargeFrame frame;
    // The detectors get a writable buffer, so each pass copies the stored samples back into it
    // before detecting, and that copy is timed too.
    std::vector<std::uint8_t> current(frame.samples[0].size());
    // Frame 1 stands in as the previous frame of the first pass, so the first comparison already
    // sees two different frames.
    std::vector<std::uint8_t> previous = frame.samples[1];
    std::vector<std::uint32_t> intervals(kMaxFrameIntervals);
    std::uint32_t flags = 0;
    std::size_t found = 0;
    int f = 0;
    for (auto _ : state) {
        std::memcpy(current.data(), frame.samples[f].data(), current.size());
        if (Interpolated) {
            found = DetectInterpolated(frame.context, current.data(), previous.data(), intervals.data(),
                                       intervals.size());
        } else {
            found = DetectPlain(frame.context, current.data(), previous.data(), intervals.data(), intervals.size(),
                                flags);
        }
        // The frame just detected becomes the previous one, and f flips between 0 and 1, so every
        // pass compares one stored frame against the other.
        current.swap(previous);
        f ^= 1;
        benchmark::DoNotOptimize(intervals.data());
    }
    // found holds the count from the last pass only; both stored frames have the same touches.
    state.counters["intervals"] = static_cast<double>(found);
    state.counters["samples"] = static_cast<double>(frame.samples[0].size());
}

BENCHMARK_TEMPLATE(BM_DetectLightFrame, false)->Name("DetectPlain/500x300/3axes/10touches")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_DetectLightFrame, true)
    ->Name("DetectInterpolated/500x300/3axes/10touches")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
