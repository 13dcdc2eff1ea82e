// Decoding cost of the report stream of frames of firmware 0x130 and later.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "commonlib/device/CUsbMTScreen.h"
#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/scenario/Scenario.h"
#include "commonlib/device/sim/SimulatedFrame.h"
#include "platform/clock/FakeClock.h"

namespace {

using namespace KX_MT_Service;

// Counts only axis frames that have at least one record, and adds up the count of the first record
// of each.
class CountingScreen : public CUsbMTScreen {
public:
    using CUsbMTScreen::CUsbMTScreen;
    ~CountingScreen() override { Close(); }
    void OnAxisFrame(const AxisRecord* records, int count) override {
        if (count > 0) {
            ++frames;
            intervals += records[0].count;
        }
    }
    std::size_t frames = 0;
    std::size_t intervals = 0;
};

// Ten fingers crossing a 5 x 5 axis frame in different directions.
Scenario TenTouches() {
    // Touch i runs from (1500 + 2900 i, y0) to (31000 - 2900 i, 32000 - y0), so for i = 0 it goes
    // from (1500, 2000) to (31000, 30000) and the ten paths cross.
    std::string text = "frame BENCH0000001 firmware=150 leds=192,108 size_mm=1100,620 axes=5,5 offset=2,2 rate=200\n";
    for (int i = 0; i < 10; ++i) {
        const int y0 = 2000 + 3000 * i;
        text += "touch BENCH0000001 start=0 end=1000 from=" + std::to_string(1500 + 2900 * i) + "," +
                std::to_string(y0) + " to=" + std::to_string(31000 - 2900 * i) + "," + std::to_string(32000 - y0) +
                " diameter_mm=9\n";
    }
    Scenario scenario;
    std::string error;
    ParseScenario(text, scenario, error);
    return scenario;
}

void BM_DecodeStreamFrame(benchmark::State& state) {
    const Scenario scenario = TenTouches();
    SimulatedFrame frame(scenario.frames[0], std::make_shared<Scenario>(scenario));
    std::vector<std::vector<HidReport>> frames;
    std::size_t reports = 0;
    // Two hundred frames, one every 5 ms over the touches' 1000 ms, are built before timing, so
    // only their decoding is timed.
    for (std::uint64_t ms = 0; ms < 1000; ms += 5) {
        frames.push_back(frame.FrameReports(ms));
        reports += frames.back().size();
    }

    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    testing_device::FakeFrame fake(scenario.frames[0].firmware, u"BENCH0000001");
    CountingScreen screen(fake.system, clock);
    if (screen.Open(testing_device::FramePath()) != 0) {
        state.SkipWithError("cannot open the frame");
        return;
    }
    // The property reports go in before any frame report.
    for (const HidReport& r : frame.PropertyReports()) screen.OnInputReport(r.data(), r.size());

    std::size_t next = 0;
    for (auto _ : state) {
        for (const HidReport& r : frames[next]) screen.OnInputReport(r.data(), r.size());
        // The loop replays the same 200 frames in order.
        next = (next + 1) % frames.size();
    }
    // Each pass must produce exactly one axis frame with records, or the figure would time less
    // than it names.
    if (screen.frames != static_cast<std::size_t>(state.iterations())) state.SkipWithError("frames were lost");
    state.SetItemsProcessed(state.iterations());
    state.counters["reports_per_frame"] = static_cast<double>(reports) / frames.size();
    // The mean count of the first record per pass.
    state.counters["main_x_intervals"] = static_cast<double>(screen.intervals) / state.iterations();
}
BENCHMARK(BM_DecodeStreamFrame);

}  // namespace
