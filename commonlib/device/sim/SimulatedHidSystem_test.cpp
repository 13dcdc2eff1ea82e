/*
 * Runs scenarios through SimulatedHidSystem the way the service sees it. Frames are found by HID
 * enumeration and opened by a RecordingScreen, and their decoded frames are checked against
 * geometry computed separately from the scenario. Further tests cover how commands reach the frame
 * below and from USB version 0x200, a model that sends its property after a reset pulse, the own
 * digitizer of models 0x04 to 0x07, and frames plugged in and out at scenario times. Fixture tests
 * step an auto-advancing FakeClock one scan period per expected frame; plug tests advance the
 * clock by hand and wait for the plug thread to act.
 */
#include "commonlib/device/sim/SimulatedHidSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/device/HidEnumeration.h"
#include "commonlib/device/sim/SimTestSupport.h"
#include "platform/clock/FakeClock.h"
#include "platform/digitizer/DigitizerReportLog.h"
#include "platform/digitizer/DigitizerReports.h"
#include "commonlib/text/StringHelpers.h"
#include "testing/FileTree.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

using testing_device::RecordedFrame;
using testing_device::RecordingScreen;
using Bytes = std::vector<std::uint8_t>;

Scenario Parse(const std::string& text) {
    Scenario s;
    std::string error;
    // A parse failure is recorded but does not stop the test, which then goes on with whatever was
    // parsed.
    EXPECT_TRUE(ParseScenario(text, s, error)) << error;
    return s;
}

// firmware=123 is below USB version 0x200, so frames fit one report and commands arrive byte by
// byte. Two still discs lie apart along X.
const char* const kOldScenario =
    "frame OLD000000001 firmware=123 leds=96,54 size_mm=1040,585 axes=1,1 offset=0,0 rate=100\n"
    "touch OLD000000001 start=0 end=600000 from=8000,12000 to=8000,12000 diameter_mm=12\n"
    "touch OLD000000001 start=0 end=600000 from=24000,20000 to=24000,20000 diameter_mm=9\n";

// firmware=250 uses USB version 0x200, with three slanted axes per side and three discs, more than
// one report can hold.
const char* const kStreamScenario =
    "frame STR000000002 firmware=250 leds=120,80 size_mm=900,600 axes=3,3 offset=2,3 rate=50\n"
    "touch STR000000002 start=0 end=600000 from=9000,9000 to=9000,9000 diameter_mm=15\n"
    "touch STR000000002 start=0 end=600000 from=20000,25000 to=20000,25000 diameter_mm=10\n"
    "touch STR000000002 start=0 end=600000 from=30000,4000 to=30000,4000 diameter_mm=8\n";

using sim_testing::Crosses;

// Expected intervals of the axis of side X (or Y) with slant `offset`, in
// units of 4096 across the LED row: LED p covers [p*R/L, (p+1)*R/L - 1].
std::vector<std::uint32_t> Expected(const SimFrameConfig& f, const std::vector<SimDisc>& discs, bool x, int offset,
                                    std::size_t maximum) {
    const int leds = x ? f.ledsX : f.ledsY;
    const double pitch = (x ? f.widthMm : f.heightMm) / static_cast<double>(leds);
    std::vector<bool> blocked(leds, false);
    for (int p = 0; p < leds; ++p) {
        // A beam whose far end would fall outside the row is never blocked.
        if (p + offset < 0 || p + offset >= leds) continue;
        for (const SimDisc& d : discs) {
            const double cx = d.x * f.widthMm / 32768.0, cy = d.y * f.heightMm / 32768.0;
            // LED p shines from its centre on one side to the centre of LED p+offset on the
            // opposite side. It is blocked if it crosses any disc, with disc centres scaled from
            // the 0 to 32768 range to millimetres.
            const double a = (p + 0.5) * pitch, b = (p + offset + 0.5) * pitch;
            blocked[p] = blocked[p] || (x ? Crosses(a, 0, b, f.heightMm, cx, cy, d.diameterMm / 2)
                                          : Crosses(0, a, f.widthMm, b, cx, cy, d.diameterMm / 2));
        }
    }
    std::vector<std::uint32_t> out;
    for (int p = 0; p < leds && out.size() < maximum; ++p) {
        // A run starts only at its first blocked LED and then extends over the blocked LEDs that
        // follow. At most `maximum` intervals are kept.
        if (!blocked[p] || (p > 0 && blocked[p - 1])) continue;
        int q = p;
        while (q + 1 < leds && blocked[q + 1]) ++q;
        // With 96 LEDs, a run over LEDs 10 to 12 gives first = 40960/96 = 426 and last = 53248/96
        // - 1 = 553, so the interval starts at 426 with length 127.
        const int first = p * 4096 / leds;
        const int last = (q + 1) * 4096 / leds - 1;
        out.push_back(MakeInterval(static_cast<std::uint16_t>(first), static_cast<std::int16_t>(last - first)));
    }
    return out;
}

int SideOffset(const SimFrameConfig& f, bool x, int local) {
    const int count = x ? f.axesX : f.axesY;
    // Centres the local axis index. With three axes and offset 2, locals 0, 1 and 2 give -2, 0 and
    // 2; with five axes and offset 1 they give -2 to 2.
    return (local - (count - 1) / 2) * (x ? f.offsetX : f.offsetY);
}

// Checks one delivered frame against the geometry: every axis once, main axes
// in the first two places.
void CheckFrame(const RecordedFrame& frame, const SimFrameConfig& f, const std::vector<SimDisc>& discs,
                std::size_t maximum) {
    // One record per axis, so a missing or extra axis fails here before the intervals are
    // compared.
    ASSERT_EQ(frame.records.size(), static_cast<std::size_t>(f.axesX + f.axesY));
    EXPECT_EQ(frame.records[0].kind, kMainXAxis);
    EXPECT_EQ(frame.records[0].offset, 0);
    EXPECT_EQ(frame.records[1].kind, kMainYAxis);
    EXPECT_EQ(frame.records[1].offset, 0);
    for (bool x : {true, false}) {
        for (int local = 0; local < (x ? f.axesX : f.axesY); ++local) {
            const int offset = SideOffset(f, x, local);
            int found = 0;
            for (const AxisRecord& r : frame.records) {
                const bool recordX = r.kind == kMainXAxis || r.kind == kOtherXAxis;
                // Each side and offset pair must match exactly one record, and that record's
                // intervals must equal the computed ones.
                if (recordX != x || r.offset != offset) continue;
                ++found;
                const std::vector<std::uint32_t> got(r.intervals, r.intervals + r.count);
                EXPECT_EQ(got, Expected(f, discs, x, offset, maximum)) << (x ? "X" : "Y") << " offset " << offset;
            }
            EXPECT_EQ(found, 1) << (x ? "X" : "Y") << " offset " << offset;
        }
    }
}

class SimulatedSystemTest : public ::testing::Test {
protected:
    SimulatedSystemTest() { clock.SetAutoAdvance(true); }

    // Opens the scenario's only frame through the enumeration the service uses.
    void OpenFrame(const Scenario& scenario) {
        // The system shares the fixture's clock, so scenario time starts at the fake clock's
        // current reading.
        system = std::make_unique<SimulatedHidSystem>(scenario, clock);
        screen = std::make_unique<RecordingScreen>(*system, clock);
        std::vector<DeviceListEntry> list;
        ASSERT_EQ(EnumerateHidDevices(*system, kFrameVendorId, kFrameProductId, list, kFrameUsagePage, kFrameUsage),
                  1u);
        ASSERT_EQ(screen->Open(list[0].path), 0);
        device = system->Frame(scenario.frames[0].serial);
        ASSERT_NE(device, nullptr);
    }

    void RunFrames(const Scenario& scenario, std::size_t count) {
        screen->StartScanning();
        // The period is 1000 / rate in whole milliseconds: rate 100 gives 10, rate 50 gives 20,
        // and rate 60 gives 16.
        const std::uint32_t period = 1000 / scenario.frames[0].rate;
        for (std::size_t i = 1; i <= count; ++i) {
            clock.AdvanceMs(period);
            // The count is cumulative: step i waits until i frames have been recorded in all.
            ASSERT_TRUE(screen->WaitForFrames(i)) << "frame " << i;
        }
    }

    platform::FakeClock clock;
    std::unique_ptr<SimulatedHidSystem> system;
    std::unique_ptr<RecordingScreen> screen;
    std::shared_ptr<SimulatedFrameDevice> device;
};

TEST_F(SimulatedSystemTest, OneReportFramesMatchTheGeometryAndTheScenario) {
    const Scenario scenario = Parse(kOldScenario);
    OpenFrame(scenario);
    const SimFrameConfig& f = scenario.frames[0];
    // Below USB version 0x200 the USB version equals the firmware.
    EXPECT_EQ(screen->UsbVersion(), 0x123);
    EXPECT_EQ(screen->FirmwareVersion(), 0x123);
    EXPECT_EQ(screen->Serial(), u"OLD000000001");
    screen->ReadProperty();
    ASSERT_TRUE(screen->WaitForProperties(1));
    const HardwareProperty p = screen->Properties()[0];
    EXPECT_EQ(p.lengthX, f.widthMm);
    EXPECT_EQ(p.lengthY, f.heightMm);
    EXPECT_EQ(p.ledCntX, f.ledsX);
    EXPECT_EQ(p.ledCntY, f.ledsY);
    EXPECT_EQ(p.resolutionX, 4096);
    EXPECT_EQ(std::memcmp(p.sn, "OLD000000001", 12), 0);
    RunFrames(scenario, 3);
    for (const RecordedFrame& frame : screen->Frames()) {
        // Frames without records are skipped; the rest must match the still discs at time 0.
        if (frame.records.empty()) continue;
        CheckFrame(frame, f, scenario.DiscsAt(f.serial, 0), 5);
        // Both discs cross the main X axis at different places, so it holds two intervals.
        EXPECT_EQ(frame.records[0].count, 2);
    }
}

// A touch after a cue comes down once the cue file is there, and its times
// count from the frame that first found it.
TEST_F(SimulatedSystemTest, ATouchAfterACueComesDownOnceItsFileIsThere) {
    testing_support::TempDir dir;
    const std::string cue = dir.str() + "cue";
    const Scenario scenario =
        Parse("frame CUE000000004 firmware=123 leds=96,54 size_mm=1040,585 axes=1,1 offset=0,0 rate=100\n"
              "touch CUE000000004 start=0 end=600000 from=8000,12000 to=8000,12000 diameter_mm=12 after=" +
              cue + "\n");
    OpenFrame(scenario);
    screen->ReadProperty();
    ASSERT_TRUE(screen->WaitForProperties(1));
    const auto touched = [&] {
        const auto frames = screen->Frames();
        return std::count_if(frames.begin(), frames.end(), [](const RecordedFrame& frame) {
            return !frame.records.empty() && frame.records[0].count != 0;
        });
    };
    // Five frames go by before the cue file exists, and none of them may show the touch.
    RunFrames(scenario, 5);
    EXPECT_EQ(touched(), 0) << "down before its cue";
    // Creating the file, even empty, releases the touch.
    testing_support::WriteBytes(cue, "");
    screen->ClearFrames();
    // The first frame after the file is made may come before its thread looks for the file.
    for (std::size_t i = 1; i <= 5; ++i) {
        clock.AdvanceMs(10);
        ASSERT_TRUE(screen->WaitForFrames(i)) << "frame " << i;
    }
    // At least four of the five frames show the touch, since the first may be made before the
    // frame's thread checks for the file.
    EXPECT_GE(touched(), 4);
    for (const RecordedFrame& frame : screen->Frames()) {
        if (frame.records.empty() || frame.records[0].count == 0) continue;
        // The touch is still, so the discs are computed with the cue taken as found at time 0.
        CheckFrame(frame, scenario.frames[0], scenario.DiscsAt(scenario.frames[0].serial, 0, {{cue, 0}}), 5);
    }
}

TEST_F(SimulatedSystemTest, StreamFramesSpanReportsAndMatchTheGeometry) {
    const Scenario scenario = Parse(kStreamScenario);
    OpenFrame(scenario);
    const SimFrameConfig& f = scenario.frames[0];
    EXPECT_EQ(screen->UsbVersion(), 0x200);
    EXPECT_EQ(screen->FirmwareVersion(), 0x250);
    screen->ReadProperty();
    ASSERT_TRUE(screen->WaitForProperties(1));
    const HardwareProperty p = screen->Properties()[0];
    EXPECT_EQ(p.axisCntX, 3);
    EXPECT_EQ(p.axisCntY, 3);
    EXPECT_EQ(p.ledCntX, 120);
    EXPECT_EQ(p.ledCntY, 80);
    EXPECT_EQ(p.lengthX, 900);
    EXPECT_EQ(p.lengthY, 600);
    EXPECT_EQ(p.offsetX, 2);
    EXPECT_EQ(p.offsetY, 3);
    EXPECT_EQ(p.resolutionY, 4096);
    EXPECT_EQ(p.maxPointCntX, 32);
    EXPECT_EQ(p.reverseX, 2);  // firmware 0x2xx
    EXPECT_EQ(std::memcmp(p.sn, "STR000000002", 12), 0);
    // Three discs on six axes do not fit one report.
    const auto probe = SimulatedFrame(f, std::make_shared<Scenario>(scenario)).FrameReports(0);
    EXPECT_GT(probe.size(), 1u);
    RunFrames(scenario, 3);
    int checked = 0;
    for (const RecordedFrame& frame : screen->Frames()) {
        if (frame.records.empty()) continue;
        // The interval limit of 32 is the property's maxPointCntX.
        CheckFrame(frame, f, scenario.DiscsAt(f.serial, 0), 32);
        ++checked;
    }
    EXPECT_GE(checked, 3);
}

TEST(SimulatedFramesTest, MovingTouchesFollowTheScenarioTime) {
    // Reports made at known times go straight into a decoder of the same firmware.
    const Scenario scenario = Parse(
        "frame MOV000000003 firmware=150 leds=100,60 size_mm=800,480 axes=5,3 offset=1,2 rate=100\n"
        "touch MOV000000003 start=0 end=1000 from=2000,2000 to=30000,30000 diameter_mm=14\n"
        "touch MOV000000003 start=200 end=800 from=30000,3000 to=3000,30000 diameter_mm=10\n");
    const SimFrameConfig& f = scenario.frames[0];
    SimulatedFrame frame(f, std::make_shared<Scenario>(scenario));
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    testing_device::FakeFrame fake(f.firmware, u"MOV000000003");
    RecordingScreen screen(fake.system, clock);
    ASSERT_EQ(screen.Open(testing_device::FramePath()), 0);
    // The property reports go in first so the screen can decode the frames that follow.
    for (const HidReport& r : frame.PropertyReports()) screen.OnInputReport(r.data(), r.size());
    ASSERT_TRUE(screen.HasProperty());
    // The times include 999, the last millisecond of the first touch, and 1500, after both touches
    // have ended and no disc remains.
    for (std::uint64_t ms : {0u, 250u, 500u, 750u, 999u, 1500u}) {
        SCOPED_TRACE(ms);
        screen.ClearFrames();
        for (const HidReport& r : frame.FrameReports(ms)) screen.OnInputReport(r.data(), r.size());
        const auto frames = screen.Frames();
        ASSERT_EQ(frames.size(), 1u);
        CheckFrame(frames[0], f, scenario.DiscsAt(f.serial, ms), 32);
    }
}

// The commands each sender writes, and the bytes the frame receives.
std::vector<Bytes> SendAll(CUsbMTScreen& screen) {
    screen.StartScanning();
    screen.SetScanInterval(60);
    screen.SetScanInterval(65);
    screen.SetScanInterval(170);
    screen.SendResetOn();
    screen.SendResetOff();
    screen.SendRawLightAck();
    screen.ReadProperty();
    auto command = [](std::initializer_list<std::uint8_t> bytes, std::size_t length) {
        Bytes c(length, 0);
        std::copy(bytes.begin(), bytes.end(), c.begin());
        return c;
    };
    return {
        command({0x11, 0xBC}, 16),  // stop scanning, sent by Open
        command({0x11, 0xBC, 0x01}, 9),
        command({0x11, 0xD3, 0}, 16),
        command({0x11, 0xD3, 0}, 16),
        command({0x11, 0xD3, 11}, 16),
        command({0x10, 0x01, 0x01}, 16),
        command({0x10, 0x01, 0x00}, 16),
        command({0x11, 0xF7, 0x01}, 64),
        command({0x11, 0xED, 5, 5, 5, 5, 5, 5, 5}, 9),
    };
}

// From USB version 0x200 on, each command arrives as one 64-byte output report, zero-padded after
// the command.
TEST_F(SimulatedSystemTest, CommandsArriveAsOneReportFromUsbVersion200) {
    OpenFrame(Parse(kStreamScenario));
    const std::vector<Bytes> commands = SendAll(*screen);
    const auto outputs = device->OutputReports();
    ASSERT_EQ(outputs.size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        Bytes report(64, 0);
        std::copy(commands[i].begin(), commands[i].end(), report.begin());
        EXPECT_EQ(outputs[i], report) << i;
    }
}

// Below USB version 0x200 each command byte arrives in its own two-byte report {0x01, byte}, and
// Commands() rebuilds the whole commands from them.
TEST_F(SimulatedSystemTest, CommandsArriveByteByByteBelowUsbVersion200) {
    OpenFrame(Parse(kOldScenario));
    const std::vector<Bytes> commands = SendAll(*screen);
    std::vector<Bytes> expected;
    for (const Bytes& c : commands) {
        for (std::uint8_t b : c) expected.push_back({0x01, b});
    }
    EXPECT_EQ(device->OutputReports(), expected);
    EXPECT_EQ(device->Commands(), commands);
}

TEST_F(SimulatedSystemTest, String14ModelGivesItsPropertyAfterAResetPulse) {
    // Model 0x1004 gives its property only after a reset pulse. The four commands are the stop at
    // open, the start once the bulk interface is open, then reset on and reset off.
    OpenFrame(Parse("frame S14FRAME0001 firmware=1004 leds=64,36 size_mm=700,400 axes=3,1 offset=1,0 rate=60\n"));
    EXPECT_EQ(screen->FirmwareVersion(), 0x1004);
    screen->ReadProperty();
    ASSERT_TRUE(screen->WaitForProperties(1));
    const HardwareProperty p = screen->Properties()[0];
    EXPECT_EQ(std::memcmp(p.sn, "S14FRAME0001", 12), 0);
    // For this model the resolution is the LED count, 64, not 4096.
    EXPECT_EQ(p.resolutionX, 64);  // LED geometry: resolution is the LED count
    // Stop scanning at open, start scanning once the bulk interface opened, then the pulse.
    const auto commands = device->Commands();
    ASSERT_EQ(commands.size(), 4u);
    ASSERT_GE(commands[1].size(), 3u);
    EXPECT_EQ(commands[1][1], 0xBC);
    EXPECT_EQ(commands[1][2], 0x01);
    EXPECT_EQ(commands[2][0], 0x10);
    EXPECT_EQ(commands[3][0], 0x10);
    EXPECT_EQ(commands[3][2], 0x00);
}

}  // namespace
}  // namespace KX_MT_Service

namespace KX_MT_Service {
namespace {

TEST(SimulatedFrameDigitizerTest, ModelsFourToSevenCarryTheirOwnDigitizerInterface) {
    testing_support::TempDir dir;
    const std::string log = dir.str() + "reports.log";
    ::setenv("KORVEX_DIGITIZER_LOG", log.c_str(), 1);
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    const Scenario scenario = Parse(
        "frame DIG000000001 firmware=410 leds=96,54 size_mm=1040,585 axes=1,1 offset=0,0 rate=50\n"
        "frame OLD000000001 firmware=123 leds=96,54 size_mm=1040,585 axes=1,1 offset=0,0 rate=50\n");
    SimulatedHidSystem system(scenario, clock);
    ::unsetenv("KORVEX_DIGITIZER_LOG");
    // Firmware 0x123 is outside models 0x04 to 0x07, so that frame has no digitizer.
    EXPECT_EQ(system.FrameDigitizer("OLD000000001"), nullptr);

    std::vector<DeviceListEntry> list;
    EnumerateHidDevices(system, platform::kDigitizerVendorId, platform::kFrameDigitizerProductId, list,
                        platform::kDigitizerUsagePage, platform::kDigitizerUsage);
    // Only the 0x410 frame's digitizer matches the digitizer ids and usage.
    ASSERT_EQ(list.size(), 1u);
    int error = 0;
    std::unique_ptr<platform::HidDevice> device = system.Open(list.front().path, error);
    ASSERT_TRUE(device) << error;
    EXPECT_EQ(device->GetIndexedString(3).text, u"DIG000000001");

    std::array<std::uint8_t, platform::kDigitizerReportLength> open{};
    open[0] = platform::kOpenReportId;
    open[1] = platform::kOpenReportMode;
    EXPECT_EQ(device->SetFeature(open).status, platform::IoStatus::Ok);
    std::array<std::uint8_t, platform::kDigitizerReportLength> garbage{};
    garbage[0] = 0x42;
    // A feature report with the unknown id 0x42 is rejected.
    EXPECT_EQ(device->SetFeature(garbage).status, platform::IoStatus::Failed);
    // Only the accepted open report reaches the log, as a single hex line.
    EXPECT_EQ(dir.ReadFile("reports.log"), platform::HexLine(open) + "\n");
}

}  // namespace
}  // namespace KX_MT_Service

namespace KX_MT_Service {
namespace {

// Arrivals and removals that the system published, as "+SERIAL" and "-SERIAL"
// of HID interfaces (the serial from the path's instance).
class PlugLog {
public:
    explicit PlugLog(platform::HidSystem& system) {
        // The callback can run on the plug thread, so events_ is guarded by lock_.
        subscription_ = system.Subscribe([this](const platform::DeviceEvent& event) {
            if (event.interfaceClass != platform::kHidInterfaceClass) return;
            std::lock_guard<std::mutex> guard(lock_);
            events_.push_back((event.kind == platform::DeviceEventKind::Arrival ? "+" : "-") +
                              WideStringToString(event.path));
        });
    }
    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> events_;
    // Declared last and so destroyed first, the subscription is released before the vector and
    // mutex that its callback uses.
    platform::DeviceEventSubscription subscription_;
};

TEST(SimulatedPlugTest, FramesArriveAndLeaveAtTheirScenarioTimes) {
    // The clock reads 10000 ms and the origin is 9500, so scenario time starts at 500.
    platform::FakeClock clock(std::chrono::system_clock::time_point{}, 10000);
    const Scenario scenario = Parse(
        "frame STAY00000001 firmware=250 leds=96,54 size_mm=1040,585 axes=1,1 offset=0,0 rate=50\n"
        "frame LATE00000001 firmware=250 leds=96,54 size_mm=1040,585 axes=1,1 offset=0,0 rate=50 "
        "arrive=2000 leave=6000\n");
    // The scenario began 500 ms before the system was made, in another process.
    SimulatedHidSystem system(scenario, clock, 9500);
    PlugLog log(system);
    const auto serials = [&] {
        std::vector<std::string> present;
        for (const auto& info : system.Enumerate()) present.push_back(WideStringToString(info.serial));
        return present;
    };
    EXPECT_EQ(serials(), std::vector<std::string>{"STAY00000001"});
    EXPECT_EQ(system.UsbNode("LATE00000001"), 0u);

    clock.AdvanceMs(1400);  // 1900 ms of scenario time
    // A real sleep gives the plug thread time to act early if it were going to.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(log.Events().empty());
    // The extra 100 ms reaches 2000 ms of scenario time, LATE's arrival.
    clock.AdvanceMs(100);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return log.Events().size() == 1; }));
    EXPECT_EQ(log.Events()[0].substr(0, 1), "+");
    EXPECT_EQ(serials().size(), 2u);
    EXPECT_NE(system.UsbNode("LATE00000001"), 0u);
    int error = 0;
    // The path from the arrival event opens the new frame's HID interface.
    auto device = system.Open(StringToWideString(log.Events()[0].substr(1)), error);
    ASSERT_TRUE(device) << error;
    EXPECT_EQ(device->GetIndexedString(3).text.substr(0, 12), u"LATE00000001");

    // 4000 ms more reaches 6000 ms, LATE's leave time, and removes its interface.
    clock.AdvanceMs(4000);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return log.Events().size() == 2; }));
    EXPECT_EQ(log.Events()[1], "-" + log.Events()[0].substr(1));
    EXPECT_EQ(serials(), std::vector<std::string>{"STAY00000001"});
    EXPECT_EQ(system.UsbNode("LATE00000001"), 0u);
    // The handle opened before the removal now fails to read strings.
    EXPECT_FALSE(device->GetIndexedString(3).ok());
}

TEST(SimulatedPlugTest, ASystemMadeLateShowsWhatIsPluggedInByThen) {
    platform::FakeClock clock(std::chrono::system_clock::time_point{}, 10000);
    const Scenario scenario = Parse(
        "frame CAME00000001 firmware=250 leds=96,54 size_mm=1040,585 axes=1,1 offset=0,0 rate=50 arrive=2000\n"
        "frame GONE00000001 firmware=250 leds=96,54 size_mm=1040,585 axes=1,1 offset=0,0 rate=50 leave=1000\n");
    // The clock reads 10000 and the origin is 7000, so scenario time is already 3000. CAME's
    // arrival at 2000 and GONE's leave at 1000 are both past.
    SimulatedHidSystem system(scenario, clock, 7000);
    const auto present = system.Enumerate();
    ASSERT_EQ(present.size(), 1u);
    EXPECT_EQ(present[0].serial, u"CAME00000001");
}

TEST(SimulatedPlugTest, TheSystemEndsWhileAFrameWaitsToArrive) {
    platform::FakeClock clock;
    const Scenario scenario =
        Parse("frame LATE00000001 firmware=250 leds=96,54 size_mm=1040,585 axes=1,1 offset=0,0 rate=50 arrive=5000\n");
    // The clock never advances, so the plug thread waits for 5000 ms until the destructor wakes
    // it. Without the stop signal the test would not end.
    SimulatedHidSystem system(scenario, clock);
    EXPECT_TRUE(system.Enumerate().empty());
}

}  // namespace
}  // namespace KX_MT_Service
