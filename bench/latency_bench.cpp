// Latency from a frame's HID reports arriving to the first contact report of
// that frame being written to the virtual digitizer, through the service's own
// chain: the frame screen with its tracker, the point queue thread and the
// digitizer's send thread. The digitizer options are the defaults, so no down
// wait is configured. Reported as median and 99th percentile in microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchScenes.h"
#include "commonlib/detect/screen/CCvScreen.h"
#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/scenario/Scenario.h"
#include "commonlib/device/sim/SimulatedFrame.h"
#include "commonlib/point/TouchPointData.h"
#include "platform/clock/FakeClock.h"
#include "platform/digitizer/DigitizerReportSink.h"
#include "platform/digitizer/DigitizerReports.h"
#include "platform/digitizer/VirtualDigitizerHidSystem.h"
#include "platform/hid/InMemoryHidSystem.h"
#include "service/core/TouchPointDataHandler.h"
#include "service/screen/digitizer/VirtualDigitizerDevice.h"

namespace {

using namespace KX_MT_Service;
using Clock = std::chrono::steady_clock;

// Counts contact reports and keeps the time of the latest.
class TimingSink final : public platform::DigitizerReportSink {
public:
    bool OnFeatureReport(std::span<const std::uint8_t> report) override {
        if (!report.empty() && report[0] == platform::kContactReportId) {
            std::lock_guard<std::mutex> guard(lock_);
            ++contacts_;
            last_ = Clock::now();
            arrived_.notify_all();
        }
        return true;
    }
    std::size_t Contacts() {
        std::lock_guard<std::mutex> guard(lock_);
        return contacts_;
    }
    // The time of the first contact report after `seen`, or nothing within the time.
    bool WaitBeyond(std::size_t seen, Clock::time_point& at, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> guard(lock_);
        if (!arrived_.wait_for(guard, limit, [&] { return contacts_ > seen; })) return false;
        at = last_;
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::size_t contacts_ = 0;
    Clock::time_point last_;
};

void BM_ReportToDigitizerLatency(benchmark::State& state) {
    const int touches = static_cast<int>(state.range(0));
    auto scenario = std::make_shared<Scenario>();
    const SimFrameConfig config = bench_scenes::SmallStreamFrame();
    scenario->frames.push_back(config);
    // Touches held down and moving the whole time, so every frame has
    // contacts to report.
    scenario->touches = bench_scenes::MovingTouches(config.serial, touches, bench_scenes::kSmallFrameFingerMm, 4000);
    const SimulatedFrame frame(config, scenario);
    std::vector<std::vector<HidReport>> frames;
    for (std::uint64_t ms = 0; ms < 4000; ms += 5) frames.push_back(frame.FrameReports(ms));

    platform::InMemoryHidSystem base;
    auto sink = std::make_shared<TimingSink>();
    platform::VirtualDigitizerHidSystem digitizers(base, {sink});
    auto digitizer = std::make_shared<VirtualDigitizerDevice>(0, digitizers);
    if (!digitizer->Open(platform::kVirtualDigitizerProductId, platform::kDigitizerVendorId)) {
        state.SkipWithError("cannot open the virtual digitizer");
        return;
    }
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    digitizer->SetCalibration(identity, 16);
    TouchPointDataHandler points([](int, int, int, int, int, int) { return true; });
    points.Start();

    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    testing_device::FakeFrame fake(config.firmware, u"BENCH0000001");
    CTCvScreen screen(fake.system, clock);
    screen.SetupDetection();
    if (screen.Open(testing_device::FramePath()) != 0) {
        state.SkipWithError("cannot open the frame");
        return;
    }
    for (const HidReport& r : frame.PropertyReports()) screen.OnInputReport(r.data(), r.size());
    screen.SetOwnerCallback(
        [&](const TouchPointData* p, void*) {
            TouchPointData record = *p;
            record.digitizer = digitizer;
            points.Push(record);
        },
        nullptr);

    std::vector<double> latencies;
    std::size_t silentFrames = 0;
    std::size_t next = 0;
    // A few frames first, so that every touch is down and tracked.
    for (; next < 20; ++next) {
        for (const HidReport& r : frames[next]) screen.OnInputReport(r.data(), r.size());
    }
    for (auto _ : state) {
        const std::size_t seen = sink->Contacts();
        const Clock::time_point start = Clock::now();
        for (const HidReport& r : frames[next]) screen.OnInputReport(r.data(), r.size());
        Clock::time_point written;
        next = (next + 1) % frames.size();
        // Frames whose points the output holds back (a touch that did not
        // move far enough) write nothing.
        if (!sink->WaitBeyond(seen, written, std::chrono::milliseconds(50))) {
            ++silentFrames;
            continue;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(written - start).count());
        // Let the rest of the frame's reports go out before the next one.
        state.PauseTiming();
        const std::size_t reports = static_cast<std::size_t>((touches + 5) / 6);
        sink->WaitBeyond(seen + reports - 1, written, std::chrono::milliseconds(50));
        state.ResumeTiming();
    }
    screen.Close();
    points.Stop();
    digitizer->Close();
    state.counters["frames_without_report"] = static_cast<double>(silentFrames);
    if (latencies.empty()) {
        state.SkipWithError("no frame gave a contact report");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    state.counters["max_us"] = latencies.back();
}

BENCHMARK(BM_ReportToDigitizerLatency)
    ->Name("ReportToDigitizer/96x54/3axes")
    ->Arg(1)->Arg(10)
    ->Iterations(700)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
