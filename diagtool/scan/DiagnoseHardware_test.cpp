/*
 * Tests DiagnoseHardware against a simulated HID system built from a text scenario. The cases are
 * a clean frame, frames with faulty LEDs, a frame that never starts its tables, a power check that
 * never answers, a cancel, and a missing device. Runs on the system clock use a long start
 * timeout. Runs on a FakeClock do the diagnosis on a worker thread while the test thread advances
 * time in 500 ms steps until the worker finishes.
 */
#include "diagtool/scan/DiagnoseHardware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "commonlib/archive/ArchivePassword.h"
#include "commonlib/archive/ArchiveTestSupport.h"
#include "commonlib/device/CUsbHid.h"
#include "commonlib/device/HidEnumeration.h"
#include "commonlib/device/bulk/BulkChannel.h"
#include "platform/bulk/BulkLink.h"
#include "commonlib/device/SqmTrace.h"
#include "commonlib/scenario/Scenario.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"
#include "diagtool/testing/ToolFixture.h"
#include "platform/clock/FakeClock.h"
#include "platform/notifier/RecordingNotifier.h"
#include "platform/registry/Registry.h"
#include "testing/LogCapture.h"

namespace scopewell {
namespace {

using testing_support::LogCapture;

// The wait for the first table in runs on real time: a busy machine may take
// longer than the dialog's 15 s to open a frame and start its light tables.
constexpr std::uint64_t kRealTimeStartMs = 120000;

// A parse error shows its message but the scenario is still returned, so the test goes on and
// fails later.
KX_MT_Service::Scenario Parse(const std::string& text) {
    KX_MT_Service::Scenario scenario;
    std::string error;
    EXPECT_TRUE(KX_MT_Service::ParseScenario(text, scenario, error)) << error;
    return scenario;
}

class DiagnoseHardwareTest : public testing_tool::ToolFixture {
protected:
    // The device path is that of the last enumerated device with the frame usage page; an empty
    // path fails the expectation and the run.
    DiagnoseResult Run(KX_MT_Service::SimulatedHidSystem& system, platform::Clock& clock, const std::string& serial) {
        // Each progress call bumps `steps`; the signals object is made lazily with the run's
        // clock.
        DiagnoseContext context{system, clock, notifier, signals_(clock), settings, [this] { ++steps; }, files};
        std::u16string path;
        for (const platform::HidDeviceInfo& info : system.Enumerate()) {
            if (info.caps.usagePage == KX_MT_Service::kFrameUsagePage) path = info.path;
        }
        EXPECT_FALSE(path.empty());
        return DiagnoseHardware(path, serial, context);
    }
    // Made once and reused, so a test can create it before Run and hand it to another thread;
    // reset it to get a fresh one.
    InspectionSignals& signals_(platform::Clock& clock) {
        if (!signals) signals = std::make_unique<InspectionSignals>(clock);
        return *signals;
    }

    platform::RecordingNotifier notifier;
    std::unique_ptr<InspectionSignals> signals;
    SamplingSettings settings;
    ReportFiles files;
    // Atomic because progress steps come from the sampling thread.
    std::atomic<int> steps{0};
};

TEST_F(DiagnoseHardwareTest, AnUntouchedLightFrameScoresFullMarksAndLeavesItsSamples) {
    auto system = std::make_unique<KX_MT_Service::SimulatedHidSystem>(
        Parse("frame KX0000000042 firmware=0x0410 leds=160,90 size_mm=700,394 axes=3,3 offset=3,3 rate=500\n"));
    // Written beforehand, so CollectTraces finds the frame's own trace.
    KX_MT_Service::WriteSqmTrace("KX0000000042", "trace line\n");
    // The system clock with a long start timeout, so a busy machine does not fail the start wait.
    settings.startTimeoutMs = kRealTimeStartMs;
    const DiagnoseResult result = Run(*system, platform::SystemClock(), "KX0000000042");
    EXPECT_TRUE(result.passed);
    EXPECT_FALSE(result.dataCheckFailed);
    EXPECT_EQ(result.score, 1453);
    const std::string log = Log();
    EXPECT_NE(log.find("[DiagnoseHardware]\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Vitalscan sample started.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Vitalscan sample completed. Score:1453\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[DiagnoseHardware SUCCESS]\n"), std::string::npos) << log;
    // One step after the power check, then every tenth table: 10, 20, ..., 130.
    EXPECT_EQ(steps, 1 + 13);

    // WorkFolder ends in a separator, so the file name is appended directly.
    const std::string raw = WorkFolder() + "KX0000000042.vsd";
    ASSERT_EQ(files.reportFiles, std::vector<std::string>{raw});
    // The frame's trace and the device layer's own, which opening the frame wrote.
    EXPECT_EQ(files.traces, (std::vector<std::string>{WorkFolder() + "KX0000000042.sqm", WorkFolder() + "common.sqm"}));
    std::ifstream in(raw, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    // Not a plain zip local-header signature: the raw file is masked.
    EXPECT_NE(std::string(head, 4), std::string("PK\x03\x04", 4));
    // Encrypted: nothing reads without the password.
    const auto locked = KX_MT_Service::testing_archive::ReadMaskedArchive(raw);
    ASSERT_TRUE(locked.has_value());
    EXPECT_TRUE(locked->empty());
    // With the password taken from the registry, the one log entry named after the serial can be
    // read.
    const auto entries =
        KX_MT_Service::testing_archive::ReadMaskedArchive(raw, KX_MT_Service::ArchivePassword(platform::Registry()));
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1u);
    const std::string text = entries->at("KX0000000042.log");
    // rfind from position 0 tests that the text starts with this header.
    EXPECT_EQ(text.rfind("V2X:160,Y:90,XAxis:3,YAxis:3\nXBCnt:1,YBCnt:1,160,90,XOff:3,YOff:3,Hardware:0,Firmware:1040,"
                         "Build:0\n",
                         0),
              0u)
        << text.substr(0, 200);
    // Lines for the first X LED and for Y LED 89 (the last of 90) each appear 100 times.
    EXPECT_EQ(LogCapture::Count(text, "LEDX   0\t"), 100);
    EXPECT_EQ(LogCapture::Count(text, "LEDY  89\t"), 100);
}

// Builds one scenario fault line for each listed LED on one side and end, all at the same level.
std::string Faults(const std::string& serial, const char* side, const char* end, int level,
                   std::initializer_list<int> leds) {
    std::string lines;
    for (int led : leds) {
        lines += "fault " + serial + " side=" + side + " led=" + std::to_string(led) + " end=" + end +
                 " level=" + std::to_string(level) + "\n";
    }
    return lines;
}

TEST_F(DiagnoseHardwareTest, FaultyLedsCostWhatTheGeometryPredicts) {
    struct Case {
        std::string serial;
        std::string faults;
        int score;
        bool passed;
    };
    // 3 receivers a LED, 3 LEDs apart: a dead receiver inside the side loses the 3 beams that reach it,
    // the one at Y LED 1 only 2 (the third would start at LED -2); weak beams cost half a point.
    const Case cases[] = {
        {"KX00000000A1",
         Faults("KX00000000A1", "x", "receiver", 0, {20, 30, 40, 50, 60}) +
             Faults("KX00000000A1", "y", "receiver", 0, {1}),
         1453 - 15 - 2, false},
        {"KX00000000B2", Faults("KX00000000B2", "x", "receiver", 14, {20, 30, 40, 50, 60, 70, 80, 90}), 1441, true},
        // Judged by emitters: 13 dark LEDs fail, however many beams they leave dark.
        {"RV00000000C3", Faults("RV00000000C3", "x", "emitter", 0, {10, 20, 30, 40, 50, 60, 70}) +
                             Faults("RV00000000C3", "y", "emitter", 0, {10, 20, 30, 40, 50, 60}),
         1440, false},
    };
    for (const Case& c : cases) {
        // Fresh files and signals for each case, so nothing carries over from the case before.
        files = ReportFiles{};
        signals.reset();
        auto system = std::make_unique<KX_MT_Service::SimulatedHidSystem>(
            Parse("frame " + c.serial + " firmware=0x0410 leds=160,90 size_mm=700,394 axes=3,3 offset=3,3 rate=500\n" +
                  c.faults));
        settings.startTimeoutMs = kRealTimeStartMs;
        const DiagnoseResult result = Run(*system, platform::SystemClock(), c.serial);
        EXPECT_EQ(result.score, c.score) << c.serial;
        EXPECT_EQ(result.passed, c.passed) << c.serial;
        EXPECT_EQ(result.dataCheckFailed, !c.passed) << c.serial;
    }
    const std::string log = Log();
    // Two of the three cases fail their data check, so two hints and one success line appear in
    // the shared log.
    EXPECT_EQ(LogCapture::Count(log, "\t[AdviceHint:\nTouchscreen data check failed.\n"), 2) << log;
    EXPECT_EQ(LogCapture::Count(log, "[DiagnoseHardware SUCCESS]\n"), 1) << log;
    EXPECT_NE(log.find("Score:1436\n"), std::string::npos) << log;
}

TEST_F(DiagnoseHardwareTest, AFrameWithoutLightTablesFailsAfterTheStartTimeout) {
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    auto system = std::make_unique<KX_MT_Service::SimulatedHidSystem>(
        Parse("frame KX0000000001 firmware=0x0140 leds=96,54 size_mm=700,394 axes=1,1 offset=0,0 rate=100\n"), clock);
    std::atomic<bool> finished{false};
    DiagnoseResult result;
    // A worker thread runs the diagnosis so that this thread can move the fake clock.
    std::thread worker([&] {
        result = Run(*system, clock, "KX0000000001");
        finished = true;
    });
    // Time moves only when the test moves it: 15 s of it pass in steps.
    while (!finished) {
        clock.AdvanceMs(500);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    worker.join();
    EXPECT_FALSE(result.passed);
    // The raw file is not listed, because sampling never completed.
    EXPECT_TRUE(files.reportFiles.empty());
    const std::string log = Log();
    EXPECT_NE(log.find("\t[AdviceHint:\nTouchscreen data sample failed.\n\nReplug the touchscreen and do the diagnoses "
                       "again.\n]\n"),
              std::string::npos)
        << log;
    // No score line, since scoring was never reached.
    EXPECT_EQ(log.find("Score:"), std::string::npos);
}

TEST_F(DiagnoseHardwareTest, APowerCheckWithoutAnAnswerFailsAfter20Seconds) {
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    // Model 0x11 always has its power judged; its light frames never come while another program holds them.
    auto system = std::make_unique<KX_MT_Service::SimulatedHidSystem>(
        Parse("frame KX0000000011 firmware=0x1101 leds=96,54 size_mm=700,394 axes=1,1 offset=0,0 rate=100\n"), clock);
    for (const auto& info : system->Enumerate()) {
        if (info.caps.usagePage != KX_MT_Service::kFrameUsagePage) continue;
        KX_MT_Service::DeviceListEntry bulk;
        ASSERT_TRUE(KX_MT_Service::FindSiblingInterface(*system, KX_MT_Service::kBulkInterfaceClass, bulk,
                                                        KX_MT_Service::GetParentDevNode(*system, info.path)));
        // Opening the frame's bulk interface fails with EBUSY, as if another program held it, so
        // the power check gets no answer.
        system->SetBulkOpenError(platform::StripBulkSuffix(bulk.path) + platform::kBulkPathSuffix, EBUSY);
    }
    std::atomic<bool> finished{false};
    DiagnoseResult result;
    std::thread worker([&] {
        result = Run(*system, clock, "KX0000000011");
        finished = true;
    });
    std::uint64_t advanced = 0;
    while (!finished) {
        clock.AdvanceMs(500);
        advanced += 500;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    worker.join();
    EXPECT_FALSE(result.passed);
    // At least 20 s of fake time had to pass before the power check gave up.
    EXPECT_GE(advanced, 20000u);
    EXPECT_NE(Log().find("\t[AdviceHint:\nPower supply check failed.\n\nPlease check the power supply of USB cable or "
                         "connect the AC power adapter to touchscreen.]\n"),
              std::string::npos)
        << Log();
}

TEST_F(DiagnoseHardwareTest, CancelEndsTheWaitWithoutAHint) {
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    auto system = std::make_unique<KX_MT_Service::SimulatedHidSystem>(
        Parse("frame KX0000000001 firmware=0x0140 leds=96,54 size_mm=700,394 axes=1,1 offset=0,0 rate=100\n"), clock);
    // Made before Run so the canceller thread can reach the same signals object.
    signals_(clock);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Raised after 50 ms of real time; the run then ends through the cancel paths, which write
        // no hint.
        signals->RaiseCancel();
    });
    const DiagnoseResult result = Run(*system, clock, "KX0000000001");
    canceller.join();
    EXPECT_FALSE(result.passed);
    const std::string log = Log();
    EXPECT_EQ(log.find("AdviceHint"), std::string::npos) << log;
}

TEST_F(DiagnoseHardwareTest, AMissingFrameFailsToOpen) {
    auto system = std::make_unique<KX_MT_Service::SimulatedHidSystem>(
        Parse("frame KX0000000001 firmware=0x0410 leds=96,54 size_mm=700,394 axes=1,1 offset=0,0 rate=100\n"));
    // An empty stepProgress is allowed; DiagnoseHardware checks it before each call.
    DiagnoseContext context{*system, platform::SystemClock(), notifier, signals_(platform::SystemClock()), settings,
                            {}, files};
    // No device has this path, so opening fails and only the open hint is written.
    EXPECT_FALSE(DiagnoseHardware(u"\\\\?\\hid#vid_7eb4&pid_8e73#gone", "KX0000000001", context).passed);
    EXPECT_NE(Log().find("\t[AdviceHint:\nOpen the device fail.\n]\n"), std::string::npos);
}

}  // namespace
}  // namespace scopewell
