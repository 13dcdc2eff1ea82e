#include "commonlib/detect/screen/CCvScreen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "commonlib/detect/screen/CvScreenFactory.h"
#include "commonlib/detect/settings/ScopedLogCapture.h"
#include "commonlib/detect/tracker/ScreenTracking.h"
#include "commonlib/event/EventBuilder.h"
#include "commonlib/log/StateFolder.h"
#include "commonlib/point/TouchPointData.h"
#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/device/bulk/BulkChannel.h"
#include "commonlib/device/sim/SimulatedFrame.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"
#include "platform/clock/FakeClock.h"
#include "platform/files/ProgramFolder.h"
#include "platform/hid/FakeHidSystem.h"
#include "testing/FileTree.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

using testing_support::WaitUntil;

// One 96 x 54 LED frame with three axes per side and one touch held still for the whole run. Its
// size of 1040 x 585 mm gives the LED pitch the property test checks.
const char* const kLedFrame =
    "frame LED000000007 firmware=410 leds=96,54 size_mm=1040,585 axes=3,3 offset=2,3 rate=50\n"
    "touch LED000000007 start=0 end=600000 from=16000,16000 to=16000,16000 diameter_mm=20\n";

// The records a screen hands its owner, taken on the frame thread.
class OwnerRecords {
public:
    // The callback runs on the frame thread while the test polls Copy, so each record is copied
    // into the vector under the lock.
    explicit OwnerRecords(CCvScreen& screen) {
        screen.SetOwnerCallback(
            [this](const TouchPointData* p, void*) {
                std::lock_guard<std::mutex> guard(lock_);
                records_.push_back(*p);
            },
            nullptr);
    }
    // Returns a snapshot, so the test can count records while frames keep arriving.
    std::vector<TouchPointData> Copy() const {
        std::lock_guard<std::mutex> guard(lock_);
        return records_;
    }

private:
    mutable std::mutex lock_;
    std::vector<TouchPointData> records_;
};

class SimulatedScreen : public ::testing::Test {
protected:
    // Auto-advance keeps the clock moving while the test waits. The program folder is moved to the
    // temporary directory, so no files are written beside the real program.
    SimulatedScreen() {
        clock.SetAutoAdvance(true);
        platform::OverrideProgramFolder(folder.str() + "/");
    }
    // FreeCvScreen stops the device thread and clears the pointer, so this is also safe for a test
    // that already freed the screen.
    ~SimulatedScreen() override { FreeCvScreen(screen); }

    // An ASSERT here only leaves Open, so a failed open shows up as a failure and a null `screen`
    // in the calling test. Waiting for IsConfigured means the property has been handled before the
    // test goes on.
    void Open(ScreenOptions options) {
        Scenario scenario;
        std::string error;
        ASSERT_TRUE(ParseScenario(kLedFrame, scenario, error)) << error;
        system = std::make_unique<SimulatedHidSystem>(scenario, clock);
        device = system->Frame("LED000000007");
        ASSERT_EQ(OpenFirstCvScreen(*system, screen, options, clock), kScreenOk);
        ASSERT_TRUE(WaitUntil([&] { return screen->IsConfigured(); }));
    }

    testing_support::TempDir folder;
    platform::FakeClock clock;
    std::unique_ptr<SimulatedHidSystem> system;
    std::shared_ptr<SimulatedFrameDevice> device;
    std::unique_ptr<CCvScreen> screen;
};

// With 96 x 54 LEDs at 6 pixels each, the LED area is 576 x 324. Three axes with offset steps 2
// and 3 give accepted offsets of -2..2 on x and -3..3 on y.
TEST_F(SimulatedScreen, PropertyConfiguresGeometrySettingsAndDevice) {
    test_support::ScopedLogCapture log;
    ScreenOptions options;
    options.autoScale = 1;
    options.fps = 120;
    Open(options);
    const BeamImageGeometry& g = screen->Geometry();
    EXPECT_EQ(g.ledCountX, 96);
    EXPECT_EQ(g.ledCountY, 54);
    EXPECT_EQ(g.axisCountX, 3);
    EXPECT_EQ(g.axisOffsetStepX, 2);
    EXPECT_EQ(g.axisOffsetStepY, 3);
    EXPECT_EQ(g.pixelsPerLed, 6);
    EXPECT_EQ(g.ledAreaWidth, 576);
    EXPECT_EQ(g.ledAreaHeight, 324);
    EXPECT_EQ(screen->Tables().beamImage.cols, g.imageWidth);
    EXPECT_EQ(screen->Filter().acceptLowX, -2);
    EXPECT_EQ(screen->Filter().acceptHighY, 3);
    EXPECT_TRUE(screen->Path().mainAxisParse);  // shipped parser text
    EXPECT_EQ(screen->AxisTableX().entries.size(), 3u);
    EXPECT_EQ(screen->Tables().x.lineStarts[0].size(), static_cast<std::size_t>(g.imageHeight));
    // Scan rate of the options, light switches of options and parser text.
    EXPECT_TRUE(WaitUntil([&] { return device->Rate() == 120; }));
    EXPECT_NEAR(screen->NominalFrameInterval(), 1000.0 / 120, 1e-4);
    const LightSwitches switches = screen->Switches();
    EXPECT_TRUE(switches.autoScale);
    EXPECT_EQ(switches.skipCount, 100);
    EXPECT_FALSE(switches.environmentLight);
    EXPECT_TRUE(switches.edgeReflection);
    EXPECT_EQ(screen->Detection().maxTouchCount, 10);
    // Configuration posts exactly one event, category 4 code 0, and nothing else before the test
    // takes them.
    const std::vector<EventValue> events = screen->TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].category, 4);
    EXPECT_EQ(events[0].code, 0);
    const std::string text = log.Text();
    // The frame reports its LED pitch in micrometres; set-up gets back the side lengths.
    EXPECT_NE(text.find(" hardware property:\n\tAxisCnt[3,3],length[10833,10833],LedCnt[96,54]"), std::string::npos);
    EXPECT_NEAR(g.physicalWidth, 1040, 1);
    EXPECT_NEAR(g.physicalHeight, 585, 1);
    EXPECT_NE(text.find("SN[LED000000007]"), std::string::npos);
}

// The device information is already known after Open, so the callback fires during
// SetDeviceInfoCallback itself. That is why `records` is checked with no wait.
TEST_F(SimulatedScreen, DeviceInformationGoesToTheHandlerOnceKnown) {
    Open(ScreenOptions{});
    std::vector<DeviceInfoRecord> records;
    int user = 0;
    screen->SetDeviceInfoCallback(
        [&](const DeviceInfoRecord& record, void* u) {
            EXPECT_EQ(u, &user);
            records.push_back(record);
        },
        &user);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].serial, "LED000000007");
    EXPECT_EQ(records[0].size, 32);
    EXPECT_EQ(records[0].width, screen->Geometry().physicalWidth);
    // The firmware value of the scenario sits in the upper 16 bits of `version`.
    EXPECT_EQ(records[0].version >> 16, 0x0410u);
}

TEST_F(SimulatedScreen, FramesDrawTheTouchIntoTheMask) {
    std::atomic<int> tracked{0};
    std::atomic<int> maskPixels{0};
    Open(ScreenOptions{});
    // The stage may run while FreeCvScreen stops the device thread, after the
    // fixture's pointer is already null.
    CCvScreen* const running = screen.get();
    // The stub only counts frames and measures the mask. Returning false reports that no blobs
    // were kept.
    screen->trackStage = [&, running](float, bool releaseAll, bool track) {
        EXPECT_FALSE(releaseAll);
        EXPECT_TRUE(track);  // no idle control in the shipped parser text
        EXPECT_GT(running->Path().drawnIntervalsX, 0);
        // Counts the pixels the frame path set to the touch mask value in the beam image.
        maskPixels = cv::countNonZero(running->Tables().beamImage == kTouchMaskValue);
        ++tracked;
        return false;
    };
    screen->StartScanning();
    // Each poll advances the fake clock by 20 ms so the simulated frame produces new frames.
    ASSERT_TRUE(WaitUntil([&] {
        clock.AdvanceMs(20);
        return tracked.load() >= 3;
    }));
    // The device thread is stopped before the atomics are read, so no later stage call changes
    // them.
    FreeCvScreen(screen);  // stops the device thread
    EXPECT_GT(maskPixels.load(), 0);
}

TEST_F(SimulatedScreen, TrackedTouchesLeaveAsFramedCalibratedRecords) {
    Open(ScreenOptions{});
    OwnerRecords owner(*screen);
    // Row-major 4 x 4 matrix whose only change from the identity is 100 in the x translation slot.
    // The expected x below is therefore the unshifted value plus 100.
    CalibrationMatrix shift{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
    ASSERT_TRUE(screen->Output().Transform().SetCalibration(shift));
    const BeamImageGeometry& g = screen->Geometry();
    // The middle of the LED area inside the bezels. It should land at 16384, half of the 0..32768
    // output range, on both axes.
    const float cx = static_cast<float>(g.ledAreaLeft + g.bezelLeft) + (g.ledAreaWidth - g.bezelWidthSum) / 2.0f;
    const float cy = static_cast<float>(g.ledAreaTop + g.bezelTop) + (g.ledAreaHeight - g.bezelHeightSum) / 2.0f;
    std::atomic<int> frames{0};
    // Stands in for the tracker: one touch held at the middle of the LED area.
    // The stage may run while FreeCvScreen stops the device thread, after the
    // fixture's pointer is already null.
    CCvScreen* const running = screen.get();
    screen->trackStage = [&, running](float, bool, bool) {
        // The first frame reports the touch going down (kind 0) and every later frame a move (kind
        // 1), always with the same id.
        running->OnTouchEvent(1, frames.load() == 0 ? 0 : 1, cx, cy, 6, 6, 0, 0);
        ++frames;
        return true;
    };
    screen->StartScanning();
    ASSERT_TRUE(WaitUntil([&] {
        clock.AdvanceMs(20);
        // Twelve records are at least four frames of three records each.
        return owner.Copy().size() >= 12;
    }));
    FreeCvScreen(screen);
    const std::vector<TouchPointData> records = owner.Copy();
    // The shipped parser text smooths and interpolates one frame: every frame
    // is a begin, the touch, an end, numbered one after the other.
    std::int32_t number = 0;
    bool down = false;
    // Walks the records three at a time, so a trailing partial frame is ignored. The ids of a
    // frame's begin and end must match, and each frame's id must be one more than the previous
    // frame's.
    for (std::size_t i = 0; i + 2 < records.size(); i += 3) {
        EXPECT_EQ(records[i].type, kFrameBegin) << i;
        EXPECT_EQ(records[i + 2].type, kFrameEnd) << i;
        EXPECT_EQ(records[i].id, records[i + 2].id) << i;
        if (number != 0) {
            EXPECT_EQ(records[i].id, number + 1) << i;
        }
        number = records[i].id;
        const TouchPointData& p = records[i + 1];
        EXPECT_EQ(p.id, 1);
        down |= p.type == kTouchDown;
        EXPECT_EQ(p.x, 16384 + 100) << i;
        EXPECT_EQ(p.y, 16384) << i;
    }
    EXPECT_TRUE(down);
}

// Idle levels are driven by explicit Look calls at chosen clock times. With levels at 30000 ms and
// 120000 ms, the device should go idle exactly at 30000 ms with a 33 ms interval, then slow to 66
// ms once 120000 ms have passed.
TEST_F(SimulatedScreen, IdleLevelsSlowTheDeviceAndFramesWithBlobsWakeIt) {
    Open(ScreenOptions{});
    // The test plays the frame's reports itself; the bulk link, and any report
    // the HID side still reads (a property asked again), would race it.
    screen->Bulk().Stop();
    screen->StopReadThread();
    auto scenario = std::make_shared<Scenario>();
    std::string error;
    ASSERT_TRUE(ParseScenario(kLedFrame, *scenario, error)) << error;
    SimulatedFrame frame(scenario->frames[0], scenario);
    std::vector<bool> tracked;
    std::vector<bool> skips;
    // Records only whether each frame was tracked, and always reports that blobs were kept so
    // waking can happen.
    screen->trackStage = [&](float, bool, bool track) {
        tracked.push_back(track);
        return true;
    };
    screen->SetSkipDownWaitStage([&](bool skip) { skips.push_back(skip); });

    ParserSettings::IdleState settings;
    settings.ignore_idle_frame_count = 2;
    settings.levels = {{30000, 33}, {120000, 66}};
    // Without `use` no thread runs: the test makes the thread's looks itself.
    screen->Idle().Start(settings);
    screen->Idle().Begin();
    // One millisecond short of the first level leaves the bulk link active and the skip-down-wait
    // flag untouched.
    clock.AdvanceMs(29999);
    screen->Idle().Look();
    EXPECT_FALSE(screen->Bulk().Idle());
    EXPECT_TRUE(skips.empty());
    clock.AdvanceMs(1);
    screen->Idle().Look();
    EXPECT_TRUE(screen->Bulk().Idle());
    EXPECT_EQ(screen->Bulk().IdleIntervalMs(), 33u);
    EXPECT_EQ(skips, std::vector<bool>{true});
    // 30000 + 90000 = 120000 ms, the second level.
    clock.AdvanceMs(90000);
    screen->Idle().Look();
    EXPECT_EQ(screen->Bulk().IdleIntervalMs(), 66u);

    // Feeds the simulated frame's reports for time `ms` straight into the screen on the test
    // thread, in place of the stopped read thread.
    const auto play = [&](std::uint64_t ms) {
        for (const HidReport& report : frame.FrameReports(ms)) {
            screen->OnInputReport(report.data(), report.size());
        }
    };
    // A frame with the held touch wakes the screen: the level drops to 0 and skip-down-wait is
    // cleared.
    play(1000);
    EXPECT_FALSE(screen->Bulk().Idle());
    EXPECT_EQ(screen->Idle().CurrentLevel(), 0);
    EXPECT_FALSE(skips.back());
    play(1020);
    play(1040);
    // The first two frames with blobs after idle are not tracked.
    EXPECT_EQ(tracked, (std::vector<bool>{false, false, true}));
}

TEST_F(SimulatedScreen, ABoundDigitizerGetsItsSettingsNowAndAtEverySetUp) {
    Open(ScreenOptions{});
    std::mutex lock;
    std::vector<std::string> calls;
    // Digitizer calls may come from the frame thread during set-up, so the log is guarded.
    const auto add = [&](std::string call) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(std::move(call));
    };
    DigitizerCalls digitizerCalls;
    digitizerCalls.setCalibration = [&](const double*, int count) { add("calibration " + std::to_string(count)); };
    digitizerCalls.setInject = [&](bool use, std::int32_t port) {
        add("inject " + std::to_string(use) + " " + std::to_string(port));
    };
    digitizerCalls.setPhysicalSize = [&](std::int32_t w, std::int32_t h) {
        add("size " + std::to_string(w) + " " + std::to_string(h));
    };
    // The digitizer's interface belongs to the service; the screen only
    // carries the pointer, so any address stands in for one here.
    auto holder = std::make_shared<int>(0);
    // The aliasing constructor shares ownership with `holder` while pointing at its int, so no
    // digitizer object is ever built.
    const std::shared_ptr<IDigitizerDevice> digitizer(holder, reinterpret_cast<IDigitizerDevice*>(holder.get()));
    screen->SetDigitizer(digitizer, digitizerCalls);
    EXPECT_EQ(screen->Output().Digitizer(), digitizer);
    const std::string size = "size " + std::to_string(screen->Geometry().physicalWidth) + " " +
                             std::to_string(screen->Geometry().physicalHeight);
    // The shipped parser text has no digitizer calibration.
    const std::vector<std::string> once{"inject 0 21777", size};
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(calls, once);
    }

    // A fresh property runs set-up again, which repeats the same two calls on the frame thread.
    // The test therefore waits for four calls.
    screen->ReadProperty();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return calls.size() >= 4;
    }));
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(calls, (std::vector<std::string>{"inject 0 21777", size, "inject 0 21777", size}));
        calls.clear();
    }

    // Unbinding clears the output's digitizer and makes no calls.
    screen->SetDigitizer(nullptr, digitizerCalls);
    EXPECT_EQ(screen->Output().Digitizer(), nullptr);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_TRUE(calls.empty());
}

TEST_F(SimulatedScreen, ItsOwnTrackerFeedsThePointOutput) {
    Open(ScreenOptions{});
    OwnerRecords owner(*screen);
    // Installs the real tracker in place of a stub, so points come from the blob search on the
    // simulated touch.
    touchlib::InstallScreenTracking(*screen, screen.get(), ParserScreenKeys{});
    screen->StartScanning();
    ASSERT_TRUE(WaitUntil([&] {
        clock.AdvanceMs(20);
        return owner.Copy().size() >= 12;
    }));
    FreeCvScreen(screen);
    const std::vector<TouchPointData> records = owner.Copy();
    ASSERT_EQ(records.front().type, kFrameBegin);
    int downs = 0;
    // Counts downs and checks that every down or move lies within 330 units of the scenario's
    // touch on each axis.
    for (const TouchPointData& p : records) {
        if (p.type == kTouchDown || p.type == kTouchMove) {
            downs += p.type == kTouchDown;
            // The scenario's touch sits at (16000, 16000) of the LED area.
            EXPECT_NEAR(p.x, 16000, 330);
            EXPECT_NEAR(p.y, 16000, 330);
        }
    }
    // The held touch must go down exactly once, with moves after it.
    EXPECT_EQ(downs, 1);
    // Destroying the screen lets the touch go up in a frame that is closed.
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[records.size() - 2].type, kTouchUp);
    EXPECT_EQ(records.back().type, kFrameEnd);
}

struct SeenEvent {
    std::int32_t category;
    std::int32_t code;
};

// Event builder hook: `user` is the test's vector of seen events.
void RecordScreenEvent(const EventValue& record, void* user) {
    static_cast<std::vector<SeenEvent>*>(user)->push_back({record.category, record.code});
}

TEST_F(SimulatedScreen, DeviceHappeningsArePostedAndAnnouncedAgainAtTheEnd) {
    std::vector<SeenEvent> seen;
    GetEventBuilder().AddHook(&RecordScreenEvent, &seen);
    Open(ScreenOptions{});
    screen->OnPowerSupplyState(1);
    screen->OnLightInstability();
    screen->OnLightInstability();
    // Four happenings are reported, but only three events are kept: the second light instability
    // adds none.
    EXPECT_EQ(screen->Events().KeptCount(), 3u);
    FreeCvScreen(screen);
    GetEventBuilder().RemoveHook(&RecordScreenEvent, &seen);
    std::vector<std::pair<int, int>> got;
    for (const SeenEvent& e : seen) {
        // The light model's bulk channel posts its own records (category 1) beside the screen's.
        if (e.category != 1) got.emplace_back(e.category, e.code);
    }
    // Each kept event is announced once when posted, with code 0 or 1, and again with code 3 when
    // the screen is freed.
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{4, 0}, {7, 1}, {8, 1}, {4, 3}, {7, 3}, {8, 3}}));
}

TEST_F(SimulatedScreen, OptionsSwitchTable) {
    Open(ScreenOptions{});
    struct Case {
        int autoScale;
        bool autoSwitch;
        int skip;
        bool environment;
    };
    // Auto scale on sets the skip count to 100 and turns environment light off. Off gives a skip
    // count of 0 and environment light on.
    for (const Case c : {Case{1, true, 100, false}, Case{0, false, 0, true}}) {
        ScreenOptions options;
        options.autoScale = c.autoScale;
        screen->ApplyScreenOptions(options);
        const LightSwitches s = screen->Switches();
        EXPECT_EQ(s.autoScale, c.autoSwitch);
        EXPECT_EQ(s.skipCount, c.skip);
        EXPECT_EQ(s.environmentLight, c.environment);
    }
    const std::uint32_t rate = device->Rate();
    ScreenOptions keep;
    // Neither fps 0 nor -1 changes the device's rate.
    keep.fps = 0;
    screen->ApplyScreenOptions(keep);
    keep.fps = -1;  // the shipped default_fps is 0
    screen->ApplyScreenOptions(keep);
    EXPECT_EQ(device->Rate(), rate);
    ScreenOptions faster;
    // 90 fps gives a nominal interval of 1000 / 90, about 11.11 ms.
    faster.fps = 90;
    screen->ApplyScreenOptions(faster);
    EXPECT_TRUE(WaitUntil([&] { return device->Rate() == 90; }));
    EXPECT_NEAR(screen->NominalFrameInterval(), 1000.0 / 90, 1e-4);
}

TEST_F(SimulatedScreen, HardwareDataSavingNeedsTheSizeTag) {
    // Opening with size 48 ignores the save request. A later ApplyScreenOptions with the default
    // size starts saving.
    ScreenOptions ignored;
    ignored.size = 48;
    ignored.saveHardwareData = 1;
    Open(ignored);
    EXPECT_FALSE(screen->HardwareDataSaving());
    ScreenOptions save;
    save.saveHardwareData = 1;
    screen->ApplyScreenOptions(save);
    EXPECT_TRUE(screen->HardwareDataSaving());
    // In the user's log folder, never beside the program.
    EXPECT_EQ(screen->HardwareDataBase().rfind(StateFolderPath(kLogFolder) + "/", 0), 0u);
    // The log folder exists as a state folder, with Make::No it is only opened, and no log folder
    // was made in the program folder.
    EXPECT_TRUE(OpenStateFolder(kLogFolder, platform::ConfinedFolder::Make::No));
    EXPECT_FALSE(std::filesystem::exists(folder.str() + "/log"));
    save.saveHardwareData = 0;
    screen->ApplyScreenOptions(save);
    // Stopping clears the base name as well as the flag.
    EXPECT_FALSE(screen->HardwareDataSaving());
    EXPECT_TRUE(screen->HardwareDataBase().empty());
}

TEST_F(SimulatedScreen, SavedHardwareDataIsRecordedFromThePropertyOn) {
    ScreenOptions save;
    save.saveHardwareData = 1;
    Open(save);
    const std::string base = screen->HardwareDataBase();
    ASSERT_FALSE(base.empty());
    // Both records started when the property came, under the name chosen before.
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(base + ".data.gz"); }));
    // `.kxg` is checked without a wait once `.data.gz` exists, so both records are expected to
    // appear together.
    EXPECT_TRUE(std::filesystem::exists(base + ".kxg"));
    // The touch records are the user's alone.
    for (const char* extension : {".data.gz", ".kxg", ".exc.gz"}) {
        EXPECT_EQ(testing_support::PermissionBits(base + extension), 0600u) << extension;
    }

    save.saveHardwareData = 0;
    screen->ApplyScreenOptions(save);
    // Stopping the save keeps the files already written.
    EXPECT_TRUE(std::filesystem::exists(base + ".data.gz"));

    EXPECT_FALSE(screen->IsCapturing());
    // A configured screen starts capturing at once.
    screen->StartSerialRawCapture();
    EXPECT_TRUE(screen->IsCapturing());
}

// A model-0x07 frame of 400 x 225 LEDs (2.6 mm) with slanted axes whose edge
// beams reach 16 LEDs into the frame, one touch held at (x, y) millimetres,
// run from the simulated HID system and bulk link through the screen and its
// tracker. Returns the points the screen reported, in millimetres.
struct ReportedTouch {
    // Position in millimetres converted back from the 0..32768 output range. `down` marks the
    // record that reported the touch going down.
    double xMm;
    double yMm;
    std::int32_t id;
    bool down;
};

constexpr double kModel07WidthMm = 1040;
constexpr double kModel07HeightMm = 585;

// Converts millimetres to the scenario's 0..32768 range: the middle case, 520 mm of 1040, becomes
// 16384. Each call builds its own folder, clock, system and screen, so the cases share nothing.
std::vector<ReportedTouch> RunModel07Touch(double xMm, double yMm, bool& edgeBeamsUsed) {
    testing_support::TempDir folder;
    platform::OverrideProgramFolder(folder.str() + "/");
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    char text[256];
    std::snprintf(text, sizeof text,
                  "frame M07000000001 firmware=0705 leds=400,225 size_mm=1040,585 axes=3,3 offset=8,8 rate=50\n"
                  "touch M07000000001 start=0 end=600000 from=%d,%d to=%d,%d diameter_mm=10\n",
                  static_cast<int>(xMm / kModel07WidthMm * 32768), static_cast<int>(yMm / kModel07HeightMm * 32768),
                  static_cast<int>(xMm / kModel07WidthMm * 32768), static_cast<int>(yMm / kModel07HeightMm * 32768));
    Scenario scenario;
    std::string error;
    EXPECT_TRUE(ParseScenario(text, scenario, error)) << error;
    SimulatedHidSystem system(scenario, clock);
    std::unique_ptr<CCvScreen> screen;
    ScreenOptions options;
    EXPECT_EQ(OpenFirstCvScreen(system, screen, options, clock), kScreenOk);
    // Without configuration there is no tracking to run, so the case fails and returns no touches.
    if (!screen || !WaitUntil([&] { return screen->IsConfigured(); })) {
        ADD_FAILURE() << "screen not configured";
        return {};
    }
    OwnerRecords owner(*screen);
    touchlib::InstallScreenTracking(*screen, screen.get(), ParserScreenKeys{});
    screen->StartScanning();
    // Waits for ten moves so the tracker has settled past the touch going down.
    EXPECT_TRUE(WaitUntil([&] {
        clock.AdvanceMs(20);
        const std::vector<TouchPointData> records = owner.Copy();
        return std::count_if(records.begin(), records.end(),
                             [](const TouchPointData& p) { return p.type == kTouchMove; }) >= 10;
    }));
    // Stops the bulk link so frames stop changing the tables while their edge bands are read.
    screen->Bulk().Stop();
    edgeBeamsUsed = false;
    for (const auto& side : {screen->Tables().x.edgeGeometry, screen->Tables().y.edgeGeometry}) {
        for (const auto& axis : side) {
            // A band whose `pending` flag was cleared counts as edge beams in use for this touch.
            for (const EdgeBandEntry& band : axis) edgeBeamsUsed |= !band.pending;
        }
    }
    FreeCvScreen(screen);
    std::vector<ReportedTouch> touches;
    for (const TouchPointData& p : owner.Copy()) {
        if (p.type == kTouchDown || p.type == kTouchMove) {
            // Maps output units back to millimetres: 16384 × 1040 / 32768 = 520.
            touches.push_back({p.x * kModel07WidthMm / 32768, p.y * kModel07HeightMm / 32768, p.id,
                               p.type == kTouchDown});
        }
    }
    return touches;
}

TEST(CCvScreenModel07, TouchesNearTheEdgesAndInTheMiddleLandWhereTheyAre) {
    // Along each axis, as the service's end-to-end run along an edge: where the
    // slanted axes have only edge beams, a touch lands up to a millimetre off.
    constexpr double kToleranceMm = 1.25;
    struct Case {
        const char* name;
        double xMm;
        double yMm;
    };
    for (const Case& c : {Case{"left edge", 12, 300}, Case{"top edge", 600, 11}, Case{"bottom right", 1026, 570},
                          Case{"middle", 520, 292}}) {
        bool edgeBeamsUsed = false;
        const std::vector<ReportedTouch> touches = RunModel07Touch(c.xMm, c.yMm, edgeBeamsUsed);
        // Each case must report at least ten points. All of them must carry the first point's id,
        // lie within the tolerance, and include exactly one down.
        ASSERT_GE(touches.size(), 10u) << c.name;
        EXPECT_TRUE(edgeBeamsUsed) << c.name;
        int downs = 0;
        for (const ReportedTouch& t : touches) {
            downs += t.down ? 1 : 0;
            EXPECT_EQ(t.id, touches.front().id) << c.name;
            EXPECT_LE(std::abs(t.xMm - c.xMm), kToleranceMm) << c.name << " x " << t.xMm;
            EXPECT_LE(std::abs(t.yMm - c.yMm), kToleranceMm) << c.name << " y " << t.yMm;
        }
        EXPECT_EQ(downs, 1) << c.name;
    }
}

TEST(CCvScreenDevice, SerialRawCaptureWaitsForTheSetUp) {
    platform::FakeHidSystem system;
    CCvScreen screen(system);
    // The screen was never opened or configured, so the capture does not start.
    screen.StartSerialRawCapture();
    EXPECT_FALSE(screen.IsCapturing());
}

TEST(CvScreenFactory, ResultCodes) {
    test_support::ScopedLogCapture log;
    platform::FakeHidSystem system;
    const std::u16string path = u"\\\\?\\hid#vid_7eb4&pid_8e73#1&2#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    std::unique_ptr<CCvScreen> screen;
    ScreenOptions options;
    // The open error decides the result: ENOENT means no device, and EACCES means a device that
    // could not be opened. Neither leaves a screen behind.
    system.SetOpenError(path, ENOENT);
    EXPECT_EQ(OpenCvScreenByPath(system, options, path, screen), kScreenAbsent);
    system.SetOpenError(path, EACCES);
    EXPECT_EQ(OpenCvScreenByPath(system, options, path, screen), kScreenOpenFailed);
    EXPECT_EQ(screen, nullptr);
    EXPECT_EQ(OpenFirstCvScreen(system, screen, options), kScreenAbsent);
    // A screen already held is kept as it is. Neither open function touches the HID system, which
    // the unchanged open count confirms.
    screen = std::make_unique<CTCvScreen>(system);
    const CCvScreen* held = screen.get();
    const std::size_t opens = system.OpenCount();
    EXPECT_EQ(OpenCvScreenByPath(system, options, path, screen), kScreenAlreadyOpen);
    EXPECT_EQ(OpenFirstCvScreen(system, screen, options), kScreenAlreadyOpen);
    EXPECT_EQ(screen.get(), held);
    EXPECT_EQ(system.OpenCount(), opens);
    EXPECT_NE(log.Text().find(" create file fail when check the device exist:2\n"), std::string::npos);
}

// A valid 96 x 54 property with three axes per side and offset step 2. The serial is copied as
// exactly 12 bytes, with no terminator added.
HardwareProperty ResolutionProperty() {
    HardwareProperty p;
    p.axisCntX = p.axisCntY = 3;
    p.ledCntX = 96;
    p.ledCntY = 54;
    p.lengthX = 1000;
    p.lengthY = 560;
    p.offsetX = 2;
    p.offsetY = 2;
    std::memcpy(p.sn, "RES000000001", 12);
    return p;
}

// A screen that is not opened: its model is the device's initial one, a frame
// without LED geometry, and properties and frames are handed in directly.
class DirectScreen : public ::testing::Test {
protected:
    platform::FakeHidSystem system;
    platform::FakeClock clock;
    CTCvScreen screen{system, clock};
    // Detection is set up before any property, as in the opened screen.
    DirectScreen() { screen.SetupDetection(); }
};

// With the fields this property leaves at their defaults, the image is 803 x 450, and the beam
// image is sized to match.
TEST_F(DirectScreen, ResolutionFrameIsConfigured) {
    screen.OnHardwareProperty(ResolutionProperty());
    ASSERT_TRUE(screen.IsConfigured());
    EXPECT_EQ(screen.Geometry().imageWidth, 803);
    EXPECT_EQ(screen.Geometry().imageHeight, 450);
    EXPECT_EQ(screen.Tables().beamImage.cols, 803);
}

TEST_F(DirectScreen, HostilePropertiesLeaveTheScreenUnconfiguredWithALogLine) {
    struct Case {
        const char* name;
        void (*change)(HardwareProperty&);
        const char* logged;
    };
    const Case cases[] = {
        {"zero resolution", [](HardwareProperty& p) { p.resolutionX = 0; }, "zero resolution"},
        {"zero length", [](HardwareProperty& p) { p.lengthY = 0; }, "zero length"},
        {"too many axes", [](HardwareProperty& p) { p.axisCntX = 65535; }, "axes refused"},
        {"offsets beyond the LEDs", [](HardwareProperty& p) { p.offsetX = 32767; }, "leave the beam image"},
        {"no image", [](HardwareProperty& p) { p.lengthX = 1; }, "image size not above 0"},
        {"huge image", [](HardwareProperty& p) { p.lengthX = p.lengthY = 65535; }, "image size out of range"},
    };
    // A fresh screen per case, so one refused property cannot affect the next. Each must stay
    // unconfigured, ignore a frame, and log its reason.
    for (const Case& c : cases) {
        test_support::ScopedLogCapture log;
        CTCvScreen fresh(system, clock);
        fresh.SetupDetection();
        HardwareProperty p = ResolutionProperty();
        c.change(p);
        fresh.OnHardwareProperty(p);
        EXPECT_FALSE(fresh.IsConfigured()) << c.name;
        AxisRecord record;
        record.count = 1;
        record.intervals[0] = MakeInterval(1, 1);
        fresh.OnAxisFrame(&record, 1);  // ignored while unconfigured
        EXPECT_EQ(fresh.Path().drawnIntervalsX, 0) << c.name;
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.name;
    }
}

TEST_F(DirectScreen, ZeroCountsAreNotConfigured) {
    HardwareProperty p = ResolutionProperty();
    p.ledCntX = 0;
    // A property with a zero LED count is counted each time but neither configures the screen nor
    // marks the property known.
    screen.OnHardwareProperty(p);
    screen.OnHardwareProperty(p);
    EXPECT_EQ(screen.PropertyCount(), 2);
    EXPECT_FALSE(screen.IsConfigured());
    EXPECT_FALSE(screen.IsPropertyKnown());
}

// One axis per side with offset step zero leaves only the main axes. One interval on each must be
// drawn into the mask.
TEST_F(DirectScreen, OffsetStepZeroFramesWorkFully) {
    HardwareProperty p = ResolutionProperty();
    p.axisCntX = p.axisCntY = 1;
    p.offsetX = p.offsetY = 0;
    screen.OnHardwareProperty(p);
    ASSERT_TRUE(screen.IsConfigured());
    AxisRecord records[2];
    records[0].kind = kMainXAxis;
    records[0].count = 1;
    records[0].intervals[0] = MakeInterval(2048, 100);
    records[1].kind = kMainYAxis;
    records[1].count = 1;
    records[1].intervals[0] = MakeInterval(2048, 100);
    screen.OnAxisFrame(records, 2);
    EXPECT_EQ(screen.Path().drawnIntervalsX, 1);
    EXPECT_EQ(screen.Path().drawnIntervalsY, 1);
    // 803 × 2048 / 4096 = 401 in integer division, plus 5 gives 406. Likewise 450 × 2048 / 4096 +
    // 5 = 230.
    const int x = 803 * 2048 / 4096 + 5;
    const int y = 450 * 2048 / 4096 + 5;
    EXPECT_EQ(screen.Tables().beamImage.at<std::uint8_t>(y, x), kTouchMaskValue);
}

TEST_F(DirectScreen, HostileFramesStayInsideTheImage) {
    test_support::ScopedLogCapture log;
    screen.OnHardwareProperty(ResolutionProperty());
    ASSERT_TRUE(screen.IsConfigured());
    std::mt19937 random(99);
    std::uniform_int_distribution<std::uint32_t> any;
    std::uniform_int_distribution<int> small(-4, 4);
    // Fifty frames of six records with random kinds, offsets, counts up to 128 and raw interval
    // words. A final null frame with zero records follows.
    for (int frame = 0; frame < 50; ++frame) {
        std::vector<AxisRecord> records(6);
        for (AxisRecord& r : records) {
            r.kind = small(random);
            r.offset = static_cast<std::int16_t>(small(random));
            r.count = static_cast<std::uint16_t>(any(random) % 129);
            for (int i = 0; i < r.count; ++i) {
                r.intervals[i] = any(random);
            }
        }
        screen.OnAxisFrame(records.data(), static_cast<int>(records.size()));
    }
    screen.OnAxisFrame(nullptr, 0);
    // Out-of-range intervals are logged rather than drawn.
    EXPECT_NE(log.Text().find("invalid point:"), std::string::npos);
}

// The screen's light switches as its device holds them, for the bulk threads.
LightSwitches DeviceSwitches(const CCvScreen& screen) {
    // Reads the switches back from the device side, so they can be compared with the screen's own
    // record.
    return {screen.AutoScaleSwitch(), screen.EnvironmentLight(), screen.LightFrameSkip(), screen.EdgeReflection()};
}

TEST(CCvScreenDevice, LightSwitchesReachTheDeviceAtEveryOptionChangeAndSetUp) {
    enum Step { kAllowAutoScale, kForbidAutoScale, kProperty };
    struct Stage {
        Step step;
        LightSwitches device;  // auto scale, environment light, skip count, edge reflection
    };
    struct Case {
        const char* name;
        std::vector<Stage> stages;
    };
    // Before set-up the parser's auto_scale is not known and counts as off;
    // the built-in parser text asks for auto scale and edge reflection and
    // leaves the ambient light alone.
    const Case cases[] = {
        {"no options before set-up",
         {{kProperty, {true, false, 100, true}},
          {kForbidAutoScale, {false, true, 0, true}},
          {kAllowAutoScale, {true, false, 100, true}}}},
        {"auto scale forbidden before set-up",
         {{kForbidAutoScale, {false, true, 0, false}},
          {kProperty, {false, true, 0, true}},
          {kAllowAutoScale, {true, false, 100, true}}}},
        {"auto scale allowed before set-up",
         {{kAllowAutoScale, {false, false, 0, false}},
          {kProperty, {true, false, 100, true}},
          {kAllowAutoScale, {true, false, 100, true}},
          {kProperty, {true, false, 100, true}},
          {kForbidAutoScale, {false, true, 0, true}},
          {kProperty, {false, true, 0, true}}}},
    };
    platform::FakeHidSystem system;
    platform::FakeClock clock;
    for (const Case& c : cases) {
        CTCvScreen screen(system, clock);
        screen.SetupDetection();
        for (std::size_t i = 0; i < c.stages.size(); ++i) {
            const Stage& stage = c.stages[i];
            SCOPED_TRACE(testing::Message() << c.name << ", stage " << i);
            // Frames the device dropped since: each decision arms the count anew.
            screen.SetLightFrameSkip(7);
            if (stage.step == kProperty) {
                screen.OnHardwareProperty(ResolutionProperty());
                ASSERT_TRUE(screen.IsConfigured());
            } else {
                ScreenOptions options;
                options.autoScale = stage.step == kAllowAutoScale ? 1 : 0;
                screen.ApplyScreenOptions(options);
            }
            const LightSwitches device = DeviceSwitches(screen);
            EXPECT_EQ(device.autoScale, stage.device.autoScale);
            EXPECT_EQ(device.environmentLight, stage.device.environmentLight);
            EXPECT_EQ(device.skipCount, stage.device.skipCount);
            EXPECT_EQ(device.edgeReflection, stage.device.edgeReflection);
            // The screen's own record says what it handed over.
            const LightSwitches record = screen.Switches();
            EXPECT_EQ(record.autoScale, device.autoScale);
            EXPECT_EQ(record.environmentLight, device.environmentLight);
            EXPECT_EQ(record.skipCount, device.skipCount);
            EXPECT_EQ(record.edgeReflection, device.edgeReflection);
        }
    }
}

TEST_F(DirectScreen, FrameIntervalInHundredsOfMilliseconds) {
    // The first call only sets the reference time.
    screen.FrameInterval();
    clock.AdvanceMs(30);
    EXPECT_NEAR(screen.FrameInterval(), 0.30, 1e-6);
    clock.AdvanceMs(10);  // below the nominal interval
    // 10 ms is below the nominal 1000 / 60 ms, so the result is raised to 16.67 ms, which is
    // 0.1667 in units of 100 ms.
    EXPECT_NEAR(screen.FrameInterval(), 1000.0 / 60 / 100, 1e-6);
    // Across the 16-bit wrap only the 40 ms past 65536 count, giving 0.40.
    clock.AdvanceMs(65536 + 40);  // the 16-bit clock wraps
    EXPECT_NEAR(screen.FrameInterval(), 0.40, 1e-6);
}

}  // namespace
}  // namespace KX_MT_Service

namespace KX_MT_Service {
namespace {

TEST(CCvScreenDevice, ZeroCountsAskForThePropertyOnceMore) {
    testing_device::FakeFrame frame(0x0410);
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    CTCvScreen screen(frame.system, clock);
    ASSERT_EQ(screen.Open(testing_device::FramePath()), 0);
    HardwareProperty p = ResolutionProperty();
    p.axisCntY = 0;
    const std::size_t before = frame.device->OutputReports().size();
    // An axis count of zero makes the screen request the property with one output report. The
    // second identical property sends no further request.
    screen.OnHardwareProperty(p);
    EXPECT_EQ(frame.device->OutputReports().size(), before + 1);
    screen.OnHardwareProperty(p);
    EXPECT_EQ(frame.device->OutputReports().size(), before + 1);
    EXPECT_FALSE(screen.IsConfigured());
}

TEST(CCvScreenDevice, SerialStringOfAPath) {
    test_support::ScopedLogCapture log;
    testing_device::FakeFrame frame(0x0410, u"SER000000042");
    std::u16string serial;
    // Returns 0 and the serial for a device that opens. For a device that cannot be opened it
    // returns the open error and logs it.
    EXPECT_EQ(GetDeviceSerialString(frame.system, serial, testing_device::FramePath()), 0);
    EXPECT_EQ(serial, u"SER000000042");
    frame.system.SetOpenError(testing_device::FramePath(), EACCES);
    EXPECT_EQ(GetDeviceSerialString(frame.system, serial, testing_device::FramePath()), EACCES);
    EXPECT_NE(log.Text().find(" create file fail:13\n"), std::string::npos);
}

TEST_F(DirectScreen, EvenAxisCountsBuildAroundACentreDirection) {
    HardwareProperty p = ResolutionProperty();
    p.axisCntX = 8;
    screen.OnHardwareProperty(p);
    ASSERT_TRUE(screen.IsConfigured());
    EXPECT_EQ(screen.Geometry().axisCountX, 8);
    // Eight axes produce seven offsets in steps of 2 around 0. The axis table's base of 3 is the
    // index of offset 0.
    EXPECT_EQ(screen.Tables().x.axisOffsets, (std::vector<std::int32_t>{-6, -4, -2, 0, 2, 4, 6}));
    EXPECT_EQ(screen.Filter().acceptLowX, -6);
    EXPECT_EQ(screen.Filter().acceptHighX, 6);
    EXPECT_EQ(screen.AxisTableX().entries.size(), 7u);
    EXPECT_EQ(screen.AxisTableX().base, 3);
}

}  // namespace
}  // namespace KX_MT_Service

namespace KX_MT_Service {
namespace {

// The ranges include zero counts, lengths and resolutions, and negative offsets, so many
// properties are refused.
HardwareProperty RandomProperty(std::mt19937& random) {
    std::uniform_int_distribution<int> axes(0, 9);
    std::uniform_int_distribution<int> offset(-40, 40);
    std::uniform_int_distribution<int> leds(0, 400);
    std::uniform_int_distribution<int> length(0, 1500);
    std::uniform_int_distribution<int> resolution(0, 8192);
    std::uniform_int_distribution<int> byte(0, 255);
    HardwareProperty p;
    p.axisCntX = static_cast<std::uint16_t>(axes(random));
    p.axisCntY = static_cast<std::uint16_t>(axes(random));
    p.offsetX = static_cast<std::int16_t>(offset(random));
    p.offsetY = static_cast<std::int16_t>(offset(random));
    p.ledCntX = static_cast<std::uint16_t>(leds(random));
    p.ledCntY = static_cast<std::uint16_t>(leds(random));
    p.lengthX = static_cast<std::uint16_t>(length(random));
    p.lengthY = static_cast<std::uint16_t>(length(random));
    p.resolutionX = static_cast<std::uint16_t>(resolution(random));
    p.resolutionY = static_cast<std::uint16_t>(resolution(random));
    p.rMarginLengthX = static_cast<std::uint8_t>(byte(random));
    p.eMarginLengthX = static_cast<std::uint8_t>(byte(random));
    p.rMarginLengthY = static_cast<std::uint8_t>(byte(random));
    p.eMarginLengthY = static_cast<std::uint8_t>(byte(random));
    return p;
}

std::vector<AxisRecord> RandomFrame(std::mt19937& random, const HardwareProperty& p) {
    std::uniform_int_distribution<std::uint32_t> any;
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<int> axis(-4, 4);
    std::uniform_int_distribution<int> count(0, 12);
    std::vector<AxisRecord> records(8);
    for (AxisRecord& r : records) {
        r.kind = kind(random);
        // Record offsets are random multiples of the property's step. Even kinds use the x step,
        // odd kinds the y step.
        r.offset = static_cast<std::int16_t>(axis(random) * (r.kind % 2 == 0 ? p.offsetX : p.offsetY));
        r.count = static_cast<std::uint16_t>(count(random));
        for (int i = 0; i < r.count; ++i) {
            // Half of the intervals name beams the frame has.
            const std::uint32_t value = any(random);
            // The other half are made from bits of the same random word: an LED index below 400
            // and a second value below 9.
            r.intervals[i] = value % 2 == 0 ? value : MakeInterval(static_cast<std::uint16_t>((value >> 8) % 400),
                                                                   static_cast<std::int16_t>((value >> 20) % 9));
        }
    }
    return records;
}

// Properties and frames of every shape, on both kinds of frame geometry:
// whatever they hold, set-up and drawing stay inside the images (the
// sanitizer build checks every access).
TEST(CCvScreenDevice, RandomPropertiesAndFramesStayInsideTheImages) {
    test_support::ScopedLogCapture log;
    std::mt19937 random(2024);
    int configured = 0;
    int drawn = 0;
    for (const std::uint16_t firmware : {std::uint16_t{0x0123}, std::uint16_t{0x0410}}) {
        testing_device::FakeFrame frame(firmware);
        platform::FakeClock clock;
        clock.SetAutoAdvance(true);
        CTCvScreen screen(frame.system, clock);
        ASSERT_EQ(screen.Open(testing_device::FramePath()), 0);
        screen.SetupDetection();
        for (int round = 0; round < 25; ++round) {
            const HardwareProperty p = RandomProperty(random);
            screen.OnHardwareProperty(p);
            // Counts how many random properties configured the screen. Frames after a refused
            // property are still handed in.
            configured += screen.IsConfigured() ? 1 : 0;
            for (int f = 0; f < 4; ++f) {
                const std::vector<AxisRecord> records = RandomFrame(random, p);
                screen.OnAxisFrame(records.data(), static_cast<int>(records.size()));
                drawn += screen.Path().drawnIntervalsX + screen.Path().drawnIntervalsY > 0 ? 1 : 0;
            }
        }
    }
    // Of the 50 random properties, at least one configured the screen and at least one was
    // refused. At least one frame drew something, and an error was logged.
    EXPECT_GT(configured, 0);
    EXPECT_LT(configured, 50);
    EXPECT_GT(drawn, 0);
    EXPECT_NE(log.Text().find("[ERROR]:"), std::string::npos);
}

}  // namespace
}  // namespace KX_MT_Service
