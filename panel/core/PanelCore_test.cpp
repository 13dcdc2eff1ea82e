/*
 * Tests PanelCore by wiring it to fakes and checking what it sends, shows and records. A fake
 * service link records each command with the launch it went to, and replies are fed back through
 * HandleReply with a launch id. A fake clock and a headless loop fire due timers and posted tasks
 * only when a test advances the clock and calls RunPending. An in-memory view, presenter hooks, a
 * notifier and two line collectors record what the core shows, traces and reports as errors. Most
 * tests call Start or OpenFrame first so that a launch exists, then replay replies built with
 * MessageBuilder.
 */
#include "panel/core/PanelCore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/control/ControlMessage.h"
#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/loop/HeadlessEventLoop.h"
#include "panel/commands/ControlCommands.h"
#include "panel/core/FakePresenterHooks.h"
#include "panel/core/MainControls.h"
#include "panel/core/MemoryMainView.h"
#include "panel/testing/FakeServiceLink.h"
#include "panel/startup/AutostartEntry.h"
#include "platform/clock/FakeClock.h"
#include "platform/files/RuntimeDir.h"
#include "platform/notifier/RecordingNotifier.h"
#include "platform/process/FakeProcessControl.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A tool on the bus that keeps what it receives.
struct BusTool : IMessageListener {
    // Every message delivered to this listener, in delivery order; tests read each one's id and
    // arguments from it.
    std::vector<BusMessage> received;
    void onMessage(const BusMessage& message) override { received.push_back(message); }
};

// Owns every fake the core is linked to. temp_ is declared first because the initializer list and
// the constructor body use its path. core_ is declared last and built in the constructor body,
// once everything it refers to exists.
class PanelCoreTest : public ::testing::Test {
protected:
    // The autostart entry lives in the temp folder, so enabling it in a test never touches a real
    // location.
    PanelCoreTest()
        : frame_(0x0140, u"KX0001"),
          autostart_(temp_.path().string(), "/opt/korvex/panel") {
        // The runtime folder variable is set before the core is created, so the core sees the temp
        // folder from construction onward; the final 1 overwrites any value already in the
        // environment.
        setenv("KORVEX_RUNTIME_DIR", (temp_.path() / "rt").c_str(), 1);
        // The two lambdas route trace lines into trace_ and error lines into errors_. The first
        // string is the service's absolute path, which Start launches. The second is the window
        // title base, which later gets a connected or disconnected suffix.
        core_ = std::make_unique<PanelCore>(
            PanelCore::Links{loop_, clock_, view_, hooks_, service_, frame_.system, processes_, notifier_, autostart_,
                             bus_, [this](const std::string& line) { trace_.push_back(line); },
                             [this](const std::string& line) { errors_.push_back(line); }},
            "/opt/korvex/console", "Korvex Gestara");
    }
    // The core is destroyed here, before the variable is removed, so its teardown runs while every
    // fake is alive and the runtime folder variable is still set.
    ~PanelCoreTest() override {
        core_.reset();
        unsetenv("KORVEX_RUNTIME_DIR");
    }

    // A reply of the service of the last launch, unless another is named.
    void Reply(const MessageBuilder& message) { Reply(service_.LaunchNumber(), message); }
    // Lets a test send a reply as if it came from an earlier launch; the core uses this id to
    // ignore words from launches that have since ended.
    void Reply(ServiceLink::LaunchId launch, const MessageBuilder& message) {
        const Bytes& data = message.Data();
        core_->HandleReply(launch, data);
    }
    // A GetParam reply holds the packed settings record followed by 40 zero bytes.
    static MessageBuilder ParamReply(const ServiceSettings& settings) {
        return MessageBuilder("GetParam").Bytes(PackSettings(settings)).Zeros(40);
    }
    void ReplyParam(const ServiceSettings& settings) { Reply(ParamReply(settings)); }
    // Settings the core accepts as a valid record. A size of 95 is rejected (see
    // ABadSettingsRecord...). An fps of -1 corresponds to slider position 0. The host and UDP port
    // have no control in the window, so they show whether the core sends back the service's own
    // values.
    static ServiceSettings ServiceDefaults() {
        ServiceSettings s;
        s.size = 96;
        s.tuio_support = 1;
        s.flash_tuio_support = 1;
        s.bound_with_display = 1;
        s.writing_optimize_enable = 1;
        s.enable_auto_scale = 1;
        s.fps = -1;
        s.enable_mouse_key_simulation = 1;
        s.enable_touch = 1;
        SetSettingsHost(s, "127.0.0.1");
        s.udp_port = 3333;
        return s;
    }
    // The last "SetParam" sent, unpacked.
    ServiceSettings LastSetParam() const {
        // The search walks from the newest command back, so the most recent SetParam is the one
        // unpacked.
        for (auto it = service_.sent.rbegin(); it != service_.sent.rend(); ++it) {
            if (FakeServiceLink::Name(*it) == "SetParam") {
                ServiceSettings s;
                // In each sent command the packed record starts at byte 9, so the span is cut
                // there before unpacking.
                UnpackSettings(std::span<const std::uint8_t>(*it).subspan(9), s);
                return s;
            }
        }
        // A non-fatal failure is recorded, and default settings are returned so the calling test
        // still runs to its end.
        ADD_FAILURE() << "no SetParam sent";
        return {};
    }
    // Counts commands by name over every launch, not only the current one.
    std::size_t Count(const std::string& name) const {
        const auto names = service_.Names();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
    }
    // The match is exact, trailing newline included.
    bool Traced(const std::string& line) const { return std::find(trace_.begin(), trace_.end(), line) != trace_.end(); }
    // Starts the core and answers its OpenUSB with success, then answers the GetHardwareProperty
    // that follows. The serial's bytes are null-terminated and padded with 17 zero bytes. After
    // this, DeviceOpen is true and the firmware text is filled.
    void OpenFrame() {
        core_->Start();
        Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(0).Int32(1));
        Reply(MessageBuilder("GetHardwareProperty")
                  .Int32(32)
                  .Int32(0)
                  .Bytes(Bytes{'K', 'X', '0', '0', '0', '1', 0})
                  .Zeros(17));
    }

    testing_support::TempDir temp_;
    platform::FakeClock clock_;
    // Timers on this loop fire only after clock_ is advanced and RunPending is called; bus
    // deliveries are also queued here as tasks.
    HeadlessEventLoop loop_{clock_};
    MemoryMainView view_;
    FakePresenterHooks hooks_;
    FakeServiceLink service_;
    // Its system is passed to the core, and its device's indexed strings can be changed to make
    // device information unreadable.
    testing_device::FakeFrame frame_;
    platform::FakeProcessControl processes_;
    platform::RecordingNotifier notifier_;
    AutostartEntry autostart_;
    MessageDispatcher bus_;
    std::vector<std::string> trace_;
    std::vector<std::string> errors_;
    // Several tests reset and rebuild the core while keeping the same fakes.
    std::unique_ptr<PanelCore> core_;
};

// One Start makes one launch, then sends OpenUSB, GetVersion and GetParam in that order, and
// starts the watchdog.
TEST_F(PanelCoreTest, StartLaunchesTheServiceOpensTheFrameAndAsksVersionAndSettings) {
    core_->Start();
    EXPECT_EQ(service_.launches, std::vector<std::string>{"/opt/korvex/console"});
    EXPECT_EQ(service_.Names(), (std::vector<std::string>{"OpenUSB", "GetVersion", "GetParam"}));
    // The first command must match the encoder's own bytes for the frame path, the serial and mode
    // 0.
    EXPECT_EQ(service_.sent[0], EncodeOpenUsb(testing_device::FramePath(), u"KX0001", 0));
    EXPECT_FALSE(core_->ServiceStopped());
    EXPECT_TRUE(loop_.IsTimerRunning(PanelTimer::kWatchdog));
    EXPECT_TRUE(Traced("-------- Platform run\n"));
}

// Shows that the version reply fills both the version text and the trace, and that the settings
// reply checks boxes, positions the slider and logs its fields.
TEST_F(PanelCoreTest, VersionAndSettingsRepliesFillTheWindow) {
    core_->Start();
    Reply(MessageBuilder("GetVersion").Int32(20).Int32(4).Int32(1308).Int32(1).Int32(9172).Zeros(116));
    EXPECT_EQ(view_.Text(MainControl::kVersionText), "Version 4.1308 (build 19172)");
    EXPECT_TRUE(Traced("-------- version: 4.1308 (build 19172)\n"));
    ServiceSettings s = ServiceDefaults();
    // enable_auto_scale 0 is shown as Night Club Mode checked, and fps 120 as slider position 3.
    s.enable_auto_scale = 0;
    s.fps = 120;
    s.data = s.log = 1;
    ReplyParam(s);
    EXPECT_TRUE(core_->HaveSettings());
    EXPECT_TRUE(view_.IsChecked(MainControl::kNightClubMode));
    EXPECT_TRUE(view_.IsChecked(MainControl::kTuioSupport));
    EXPECT_TRUE(view_.IsChecked(MainControl::kLogTouchData));
    EXPECT_FALSE(view_.IsChecked(MainControl::kDoubleClickOptimization));
    EXPECT_EQ(view_.SliderPosition(MainControl::kScanRateSlider), 3);
    // With data and log both 1, Send Log is visible but disabled.
    EXPECT_TRUE(view_.IsVisible(MainControl::kSendLog));
    EXPECT_FALSE(view_.IsEnabled(MainControl::kSendLog));
    EXPECT_TRUE(Traced("NightClubMode is ON\n"));
    EXPECT_TRUE(hooks_.Called("follow 1"));
    // Each handled reply adds a line to the visible reply list, in the order the replies arrived.
    EXPECT_EQ(view_.ListLines(MainControl::kReplyList),
              (std::vector<std::string>{"GetVersion", "GetParam: 1,1,1,1,1,0,0,1,0,1"}));
}

// A record whose size is not 96 is rejected: HaveSettings stays false and the list shows "Error
// Param!". The test then shows that a hidden list takes no further lines.
TEST_F(PanelCoreTest, ABadSettingsRecordLeavesTheSettingsAndSaysSo) {
    core_->Start();
    ServiceSettings s = ServiceDefaults();
    s.size = 95;
    ReplyParam(s);
    EXPECT_FALSE(core_->HaveSettings());
    EXPECT_EQ(view_.ListLines(MainControl::kReplyList), std::vector<std::string>{"Error Param!"});
    view_.SetVisible(MainControl::kReplyList, false);
    Reply(MessageBuilder("Unknown").Int32(1));
    EXPECT_EQ(view_.ListLines(MainControl::kReplyList).size(), 1u) << "a hidden list takes no line";
}

// Each reply here is cut short of the fields its handler needs. Each one is dropped with one error
// line, sends no command and leaves the device closed.
TEST_F(PanelCoreTest, MalformedRepliesRunNoHandlerAndLogAnError) {
    core_->Start();
    const std::size_t sent = service_.sent.size();
    Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0));
    Reply(MessageBuilder("CloseUSB").Int32(7));
    Reply(MessageBuilder("GetHardwareProperty").Int32(32));
    Reply(MessageBuilder("SetParam"));
    EXPECT_FALSE(core_->DeviceOpen());
    EXPECT_EQ(service_.sent.size(), sent);
    EXPECT_EQ(errors_.size(), 4u);
    EXPECT_EQ(errors_[0], "malformed \"OpenUSB\" reply dropped\n");
    // A two-byte reply with no readable name is also dropped with one error.
    const Bytes noName = {'x', 'y'};
    core_->HandleReply(service_.LaunchNumber(), noName);
    EXPECT_EQ(errors_.size(), 5u);
}

// After a good open the title and device combo show the frame. Device information is read on the
// first try, so the retry timer for it never starts. The first status reported is "open device
// done".
TEST_F(PanelCoreTest, AnOpenedFrameShowsItselfAndItsFirmware) {
    OpenFrame();
    EXPECT_TRUE(core_->DeviceOpen());
    EXPECT_EQ(view_.Title(), "Korvex Gestara (Device Connected)");
    EXPECT_EQ(Count("GetHardwareProperty"), 1u);
    EXPECT_TRUE(hooks_.Called("preparing"));
    EXPECT_EQ(view_.Text(MainControl::kFirmwareVersion), "1.40.0000");
    EXPECT_EQ(view_.Text(MainControl::kTouchPoints), "40 ");
    EXPECT_EQ(view_.Text(MainControl::kDeviceCombo), "KX0001");
    EXPECT_EQ(core_->CurrentSerial(), u"KX0001");
    EXPECT_FALSE(loop_.IsTimerRunning(PanelTimer::kDeviceInfo));
    ASSERT_FALSE(hooks_.statuses.empty());
    EXPECT_EQ(hooks_.statuses.front().category, kStatusOpenDevice);
    EXPECT_EQ(hooks_.statuses.front().code, kStatusDone);
}

// A failed open (the first int is 1) starts a 2000 ms retry. At 1999 ms nothing is sent; at 2000
// ms the second OpenUSB goes out. A successful reply then stops the retry timer, so a further 2000
// ms sends no third OpenUSB.
TEST_F(PanelCoreTest, AFailedOpenIsRetriedEveryTwoSecondsUntilAFrameIsOpen) {
    core_->Start();
    Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(1).Int32(0).Int32(0));
    EXPECT_EQ(hooks_.statuses.back().code, kStatusFailed);
    EXPECT_EQ(Count("OpenUSB"), 1u);
    clock_.AdvanceMs(1999);
    loop_.RunPending();
    EXPECT_EQ(Count("OpenUSB"), 1u);
    clock_.AdvanceMs(1);
    loop_.RunPending();
    EXPECT_EQ(Count("OpenUSB"), 2u);
    Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(0).Int32(0));
    clock_.AdvanceMs(2000);
    loop_.RunPending();
    EXPECT_EQ(Count("OpenUSB"), 2u);
    EXPECT_FALSE(loop_.IsTimerRunning(PanelTimer::kOpenRetry));
}

// An unreadable indexed string 4 makes the device-information read fail, so a 1000 ms retry timer
// runs. OpenFrame's try plus nine ticks makes ten failures with no failed status. The eleventh try
// reports it. Once the string is readable, the next tick shows "01.40.0002" as "1.40.0002" and
// stops the timer.
TEST_F(PanelCoreTest, UnreadableDeviceInformationIsRetriedAndReportedFromTheEleventhTry) {
    frame_.device->SetIndexedString(4, u"zz");
    OpenFrame();
    EXPECT_TRUE(loop_.IsTimerRunning(PanelTimer::kDeviceInfo));
    for (int i = 0; i < 9; ++i) {
        clock_.AdvanceMs(1000);
        loop_.RunPending();
    }
    const auto failed = [&] {
        return std::any_of(hooks_.statuses.begin(), hooks_.statuses.end(), [](const EventValue& v) {
            return v.category == kStatusDeviceProperty && v.code == kStatusFailed;
        });
    };
    EXPECT_FALSE(failed()) << "ten tries so far";
    clock_.AdvanceMs(1000);
    loop_.RunPending();
    EXPECT_TRUE(failed());
    frame_.device->SetIndexedString(4, u"01.40.0002");
    clock_.AdvanceMs(1000);
    loop_.RunPending();
    EXPECT_FALSE(loop_.IsTimerRunning(PanelTimer::kDeviceInfo));
    EXPECT_EQ(view_.Text(MainControl::kFirmwareVersion), "1.40.0002");
}

// A CloseUSB whose last int is 2 tells the bus the serial and that 2, and keeps the calibration
// buttons enabled. A reopen with 2 reaches the calibrated hook. A close with 1 makes the core send
// one OpenUSB of its own, disables Calibrate and sets the flexible scan-rate caption.
TEST_F(PanelCoreTest, ACloseForACalibrationTellsTheBusAndAPlainReopenOpensAgain) {
    BusTool tool;
    bus_.AddListener(&tool);
    OpenFrame();
    Reply(MessageBuilder("CloseUSB").WideString(u"KX0001").Int32(0).Int32(2));
    EXPECT_FALSE(core_->DeviceOpen());
    EXPECT_EQ(view_.Title(), "Korvex Gestara (Device Disconnected)");
    EXPECT_TRUE(view_.IsEnabled(MainControl::kCalibrate)) << "a calibration keeps the buttons";
    EXPECT_NE(view_.Text(MainControl::kScanRateCaption), "Flexible  Scan Rate");
    ASSERT_EQ(tool.received.size(), 1u);
    EXPECT_EQ(tool.received[0].id, core_->MessageId(kMsgDeviceClosed));
    EXPECT_EQ(std::get<std::u16string>(tool.received[0].arguments[0]), u"KX0001");
    EXPECT_EQ(std::get<std::int32_t>(tool.received[0].arguments[1]), 2);
    const std::size_t opens = Count("OpenUSB");
    Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(2).Int32(1));
    EXPECT_TRUE(hooks_.Called("calibrated KX0001"));
    Reply(MessageBuilder("CloseUSB").WideString(u"KX0001").Int32(0).Int32(1));
    EXPECT_EQ(Count("OpenUSB"), opens + 1);
    EXPECT_FALSE(view_.IsEnabled(MainControl::kCalibrate));
    EXPECT_EQ(view_.Text(MainControl::kScanRateCaption), "Flexible  Scan Rate");
    bus_.RemoveListener(&tool);
}

// A tool on the bus asks for the open frame, using a lower-case serial. The core answers with the
// tool's mode and closes the frame with that mode. It then tracks the tool's own open and close
// messages, and on the tool's close it reopens the frame with the same mode and releases the
// hand-over.
TEST_F(PanelCoreTest, AToolBorrowsTheOpenFrameAndItsCloseReopensItForTheNewTransform) {
    BusTool tool;
    bus_.AddListener(&tool);
    OpenFrame();
    bus_.Send({core_->MessageId(kMsgRequestOpenDevice), &tool, nullptr, {std::u16string(u"kx0001"), std::int32_t{2}}});
    // Bus messages reach the core only as tasks on the loop, so RunPending must run before
    // anything is checked.
    loop_.RunPending();
    ASSERT_EQ(tool.received.size(), 1u);
    EXPECT_EQ(std::get<std::int32_t>(tool.received[0].arguments[1]), 2);
    EXPECT_EQ(service_.sent.back(), EncodeCloseUsb(u"KX0001", 2));
    Reply(MessageBuilder("CloseUSB").WideString(u"KX0001").Int32(0).Int32(2));
    ASSERT_EQ(tool.received.size(), 2u);
    EXPECT_EQ(tool.received[1].id, core_->MessageId(kMsgDeviceClosed));

    bus_.Send({core_->MessageId(kMsgDeviceOpened), &tool, nullptr, {std::u16string(u"KX0001")}});
    loop_.RunPending();
    // The tool's DeviceOpened is what marks the frame as held by the tool.
    EXPECT_TRUE(core_->HandOver().IsHeldByTool(u"KX0001"));
    bus_.Send({core_->MessageId(kMsgDeviceClosed), &tool, nullptr, {std::u16string(u"KX0001"), std::int32_t{2}}});
    loop_.RunPending();
    EXPECT_EQ(service_.sent.back(), EncodeOpenUsb(testing_device::FramePath(), u"KX0001", 2));
    EXPECT_FALSE(core_->HandOver().IsHeldByTool(u"KX0001"));
    bus_.RemoveListener(&tool);
}

// Before the service has sent its settings the record's fields without a box
// are unknown: a confirmation sends nothing and says so, in a box and the trace.
TEST_F(PanelCoreTest, OptionsConfirmedBeforeTheFirstSettingsAreNotAppliedAndSaySo) {
    // Each confirmation runs in a fresh state of counts: trace_ is cleared and the notice count is
    // taken just before it. Each must add exactly one "not applied" notice and one failure trace.
    core_->Start();
    const std::pair<const char*, std::function<void()>> confirmations[] = {
        {"Apply", [this] { core_->ApplyOptions(OptionsButton::Apply); }},
        {"OK", [this] { core_->ApplyOptions(OptionsButton::Ok); }},
        {"Reset Default Settings", [this] { core_->ResetDefaultSettings(); }},
    };
    for (const auto& [name, confirm] : confirmations) {
        SCOPED_TRACE(name);
        const std::size_t boxes = notifier_.Notices().size();
        trace_.clear();
        confirm();
        ASSERT_EQ(notifier_.Notices().size(), boxes + 1);
        EXPECT_EQ(notifier_.Notices().back().text, kOptionsNotAppliedText);
        EXPECT_TRUE(Traced("**** Options update Failed\n"));
    }
    // Neither starting Send Log nor resuming logging may send a SetParam before settings exist.
    core_->StartSendLog();
    core_->ResumeLogging();
    EXPECT_EQ(Count("SetParam"), 0u);
    EXPECT_EQ(view_.Closes(), 0) << "OK leaves the window with the options not applied";
    EXPECT_FALSE(autostart_.IsEnabled()) << "the defaults changed nothing";
}

// After the defaults arrive, each box changed in the window lands in its own field of the sent
// record. Slider position 4 becomes fps 150. enable_auto_scale stays 1 because Night Club Mode is
// unchecked.
TEST_F(PanelCoreTest, ApplyOptionsStoresEveryBoxAtItsOffset) {
    core_->Start();
    ReplyParam(ServiceDefaults());
    view_.SetChecked(MainControl::kLogTouchData, true);
    view_.SetChecked(MainControl::kTuioSupport, false);
    view_.SetChecked(MainControl::kFlashTuioSupport, true);
    view_.SetChecked(MainControl::kDoubleClickOptimization, true);
    view_.SetChecked(MainControl::kHandwritingOptimization, false);
    view_.SetChecked(MainControl::kMouseKeyboardSimulation, false);
    view_.SetChecked(MainControl::kGlobalGestures, true);
    view_.SetChecked(MainControl::kNativeTouch, false);
    view_.SetSliderPosition(MainControl::kScanRateSlider, 4);
    core_->ApplyOptions(OptionsButton::Apply);
    const ServiceSettings s = LastSetParam();
    EXPECT_EQ(s.size, 96);
    EXPECT_EQ(s.log, 1);
    EXPECT_EQ(s.data, 1);
    EXPECT_EQ(s.tuio_support, 0);
    EXPECT_EQ(s.flash_tuio_support, 1);
    EXPECT_EQ(s.dbclick_optimize_enable, 1);
    EXPECT_EQ(s.writing_optimize_enable, 0);
    EXPECT_EQ(s.enable_mouse_key_simulation, 0);
    EXPECT_EQ(s.enable_global_gesture, 1);
    EXPECT_EQ(s.enable_touch, 0);
    EXPECT_EQ(s.fps, 150);
    EXPECT_EQ(s.enable_auto_scale, 1);
    EXPECT_EQ(s.udp_port, 3333) << "fields without a control keep the service's values";
    std::string host;
    EXPECT_TRUE(GetSettingsHost(s, host));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_TRUE(hooks_.Called("preparing")) << "a new scan rate shows the progress";
    // A SetParam reply of 0 traces the button name and disables Apply. After OK, the same reply
    // closes the window. A reply of 1 raises the "Set server parameter fail!" notice and the
    // failure trace.
    Reply(MessageBuilder("SetParam").Int32(0));
    EXPECT_TRUE(Traced("Options updated by button:Apply\n"));
    EXPECT_FALSE(view_.IsEnabled(MainControl::kApply));
    core_->ApplyOptions(OptionsButton::Ok);
    Reply(MessageBuilder("SetParam").Int32(0));
    EXPECT_EQ(view_.Closes(), 1);
    Reply(MessageBuilder("SetParam").Int32(1));
    ASSERT_EQ(notifier_.Notices().size(), 1u);
    EXPECT_EQ(notifier_.Notices()[0].text, "Set server parameter fail!");
    EXPECT_TRUE(Traced("**** Options update Failed\n"));
}

// One path through Apply with Night Club Mode checked. It gives the expected SetParam count,
// whether a Rescale is sent, and the enable_auto_scale of the last SetParam. traceLine is null
// where no line is checked.
struct NightClubCase {
    const char* what;
    bool frameOpen;
    bool answer;
    std::size_t setParams;
    bool rescale;
    std::int32_t autoScale;
    const char* traceLine;
};

// The three outcomes. "accepted": two SetParams, one Rescale and auto scale 0. "cancelled": one
// SetParam with auto scale 1 and the box unchecked again. "no frame": no hint is asked and one
// SetParam carries 0.
TEST_F(PanelCoreTest, NightClubModePaths) {
    const NightClubCase cases[] = {
        {"accepted", true, true, 2, true, 0, "NightClubMode ON, [KX0001] rescaling\n"},
        {"cancelled", true, false, 1, false, 1, "NightClubMode CANCELED, [KX0001] NOT rescaled\n"},
        {"no frame", false, true, 1, false, 0, nullptr},
    };
    for (const NightClubCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The old core is destroyed before the service link and hooks are replaced, since it
        // refers to them. The new core then starts with empty command and call records.
        core_.reset();
        service_ = FakeServiceLink();
        hooks_ = FakePresenterHooks();
        trace_.clear();
        core_ = std::make_unique<PanelCore>(
            PanelCore::Links{loop_, clock_, view_, hooks_, service_, frame_.system, processes_, notifier_, autostart_,
                             bus_, [this](const std::string& line) { trace_.push_back(line); },
                             [this](const std::string& line) { errors_.push_back(line); }},
            "/opt/korvex/console", "Korvex Gestara");
        if (c.frameOpen) {
            OpenFrame();
        } else {
            core_->Start();
        }
        ReplyParam(ServiceDefaults());
        view_.SetChecked(MainControl::kNightClubMode, true);
        hooks_.hintAnswer = c.answer;
        core_->ApplyOptions(OptionsButton::Apply);
        EXPECT_EQ(Count("SetParam"), c.setParams);
        EXPECT_EQ(Count("Rescale"), c.rescale ? 1u : 0u);
        EXPECT_EQ(LastSetParam().enable_auto_scale, c.autoScale);
        EXPECT_EQ(hooks_.Called("hint Reset Touchscreen Data"), c.frameOpen);
        EXPECT_EQ(hooks_.Called("rescale progress KX0001"), c.rescale);
        if (c.traceLine != nullptr) {
            EXPECT_TRUE(Traced(c.traceLine));
        }
        EXPECT_EQ(view_.IsChecked(MainControl::kNightClubMode), c.autoScale == 0);
    }
    // This runs against the core and service of the last case. A Rescale reply of 0 traces OK,
    // ends the progress and sends one UpdateScaledDev.
    Reply(MessageBuilder("Rescale").WideString(u"KX0001").Int32(0));
    EXPECT_TRUE(Traced("[KX0001] rescale: OK\n"));
    EXPECT_TRUE(hooks_.Called("rescale progress end"));
    EXPECT_EQ(Count("UpdateScaledDev"), 1u);
    // Unchecking Night Club Mode sends auto scale 1 again and traces OFF.
    view_.SetChecked(MainControl::kNightClubMode, false);
    core_->ApplyOptions(OptionsButton::Apply);
    EXPECT_TRUE(Traced("NightClubMode OFF\n"));
    EXPECT_EQ(LastSetParam().enable_auto_scale, 1);
}

// Reset Default Settings restores tuio_support 1, fps -1 and data 0, but enable_touch keeps the
// service's 0. It also enables the autostart entry and checks its box before any reply. A reply of
// 0 traces "Default" and disables the reset button.
TEST_F(PanelCoreTest, ResetDefaultSettingsWritesTheDefaultsAndTheAutostartEntry) {
    core_->Start();
    ServiceSettings s = ServiceDefaults();
    s.enable_touch = 0;
    s.tuio_support = 0;
    s.fps = 90;
    s.data = 1;
    ReplyParam(s);
    core_->ResetDefaultSettings();
    const ServiceSettings sent = LastSetParam();
    EXPECT_EQ(sent.tuio_support, 1);
    EXPECT_EQ(sent.fps, -1);
    EXPECT_EQ(sent.data, 0);
    EXPECT_EQ(sent.enable_touch, 0) << "native touch keeps its value";
    EXPECT_TRUE(autostart_.IsEnabled());
    EXPECT_TRUE(view_.IsChecked(MainControl::kLaunchAtStartup));
    Reply(MessageBuilder("SetParam").Int32(0));
    EXPECT_TRUE(Traced("Options updated by button:Default\n"));
    EXPECT_FALSE(view_.IsEnabled(MainControl::kResetDefaults));
}

TEST_F(PanelCoreTest, SliderMapsToScanRatesAndBack) {
    // Each pair must map both ways. Rates between the table's entries map down to the lower
    // position: 59 gives 0 and 100 gives 2.
    const std::pair<int, std::int32_t> table[] = {{0, -1}, {1, 60}, {2, 90}, {3, 120}, {4, 150}};
    for (const auto& [position, rate] : table) {
        EXPECT_EQ(PanelCore::SliderToRate(position), rate);
        EXPECT_EQ(PanelCore::RateToSlider(rate), position);
    }
    EXPECT_EQ(PanelCore::RateToSlider(59), 0);
    EXPECT_EQ(PanelCore::RateToSlider(100), 2);
}

// A launch that fails shows one notice, marks the service stopped and sends nothing. 30 s of
// watchdog ticks then add neither a launch nor a second notice.
TEST_F(PanelCoreTest, AMissingServiceShowsOneBoxAndStartsNothing) {
    service_.launchWorks = false;
    core_->Start();
    ASSERT_EQ(notifier_.Notices().size(), 1u);
    EXPECT_EQ(notifier_.Notices()[0].text,
              "  Cannot launch application \"/opt/korvex/console\"!\n\nPlease check whether the file is missing, and "
              "re-install the Gestara to retrieve the necessary files.\n");
    EXPECT_TRUE(core_->ServiceStopped());
    EXPECT_EQ(Count("OpenUSB"), 0u);
    clock_.AdvanceMs(30000);
    loop_.RunPending();
    EXPECT_EQ(service_.launches.size(), 1u) << "the watchdog restarts no service that never ran";
    EXPECT_EQ(notifier_.Notices().size(), 1u);
}

// With a relative service path nothing is launched; one notice is shown and the reason also
// reaches the error collector.
TEST_F(PanelCoreTest, ARelativeServicePathIsNeverStarted) {
    core_.reset();
    core_ = std::make_unique<PanelCore>(
        PanelCore::Links{loop_, clock_, view_, hooks_, service_, frame_.system, processes_, notifier_, autostart_, bus_,
                         [](const std::string&) {}, [this](const std::string& line) { errors_.push_back(line); }},
        "bin/console", "Korvex Gestara");
    core_->Start();
    EXPECT_TRUE(service_.launches.empty());
    EXPECT_EQ(notifier_.Notices().size(), 1u);
    EXPECT_NE(std::find(errors_.begin(), errors_.end(), "not an absolute path: bin/console\n"), errors_.end())
        << "the reason reaches standard error too, not only the box";
}

// After 10 s the running service is untouched. Once the service reports not running but launched,
// the next 10 s tick relaunches it: an error line, a trace line and one "quit" are recorded. The
// frame is then opened again in the new service.
TEST_F(PanelCoreTest, TheWatchdogRestartsAServiceThatEnded) {
    OpenFrame();
    clock_.AdvanceMs(10000);
    loop_.RunPending();
    EXPECT_EQ(service_.launches.size(), 1u) << "a running service is left alone";
    service_.running = false;
    service_.launched = true;
    clock_.AdvanceMs(10000);
    loop_.RunPending();
    EXPECT_EQ(service_.launches.size(), 2u);
    EXPECT_NE(std::find(errors_.begin(), errors_.end(), "GestaraHelper.exe quit, restart it here.\n"), errors_.end());
    EXPECT_TRUE(Traced("Platform ready quit.\n"));
    EXPECT_EQ(Count("quit"), 1u);
    EXPECT_EQ(Count("OpenUSB"), 2u) << "the frame opens again in the new service";
}

// How the service ended is kept through the relaunches until a relaunched
// service connects or replies; an answer of a service stopped since is none.
TEST_F(PanelCoreTest, AnEndFoundByTheWatchdogIsKeptUntilARelaunchedServiceAnswers) {
    // Case one reads the end as a SIGABRT signal and answers by connecting; case two cannot read
    // the end, so it is empty, and answers with a GetVersion reply. Each case runs two watchdog
    // relaunches, during which the end stays unchanged.
    const struct {
        const char* name;
        bool readable;
        std::optional<platform::ChildStatus> end;
        std::function<void()> answer;
    } cases[] = {
        {"ended by a signal, then connected", true, platform::ChildStatus::Signalled(SIGABRT),
         [this] { core_->OnServiceAnswered(service_.LaunchNumber()); }},
        {"ended, its end unreadable, then replied", false, std::nullopt,
         [this] { Reply(MessageBuilder("GetVersion").Int32(20).Int32(4).Int32(1308).Int32(19).Int32(172)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core_->Start();
        EXPECT_FALSE(core_->ServiceAnswered());
        service_.ended = platform::ChildStatus::Signalled(SIGABRT);
        service_.statusReadable = c.readable;
        for (int tick = 0; tick < 2; ++tick) {
            service_.running = false;
            service_.launched = true;
            clock_.AdvanceMs(PanelCore::kWatchdogMs);
            loop_.RunPending();
            EXPECT_TRUE(core_->ServiceEnded());
            EXPECT_EQ(core_->ServiceEnd(), c.end);
            EXPECT_FALSE(core_->ServiceStopped()) << "relaunched";
            EXPECT_FALSE(core_->ServiceAnswered());
        }
        service_.statusReadable = true;
        // An answer given after StopPlatform leaves the service marked ended. After StartPlatform
        // the same answer marks it answered, clears the end and reaches the "service state" hook.
        core_->StopPlatform();
        c.answer();
        EXPECT_TRUE(core_->ServiceEnded()) << "a late word of a stopped service";
        EXPECT_FALSE(core_->ServiceAnswered());

        core_->StartPlatform();
        hooks_.calls.clear();
        c.answer();
        EXPECT_TRUE(core_->ServiceAnswered());
        EXPECT_FALSE(core_->ServiceEnded());
        EXPECT_FALSE(core_->ServiceEnd());
        EXPECT_NE(std::find(hooks_.calls.begin(), hooks_.calls.end(), "service state"), hooks_.calls.end());
        // Both are stopped so the next case's Start begins with no timer or service left running.
        core_->StopWatchdog();
        core_->StopPlatform();
    }
}

// A service whose first launches end at once (exit 3) and whose watchdog
// relaunch answers: every launch is asked for the version and then the
// settings, once; the answering one's fill the window and Apply sends the
// options to it. What a service of an ended launch said, still on its way,
// changes nothing: no answer, no settings, no version, no frame, no "SetParam".
TEST_F(PanelCoreTest, ARelaunchedServiceIsAskedForItsSettingsAndAnEndedLaunchsRepliesCountForNothing) {
    // Every launch ends with exit 3 until answered, so two watchdog ticks make three launches.
    // lateWords replays an answer, a version, settings and a good open from the first launch.
    service_.ended = platform::ChildStatus::Exited(3);
    core_->Start();
    const ServiceLink::LaunchId first = service_.LaunchNumber();
    for (int relaunch = 0; relaunch < 2; ++relaunch) {
        service_.running = false;
        service_.launched = true;
        clock_.AdvanceMs(PanelCore::kWatchdogMs);
        loop_.RunPending();
    }
    ASSERT_EQ(service_.launches.size(), 3u);
    const ServiceLink::LaunchId answering = service_.LaunchNumber();
    ASSERT_NE(answering, first);
    ServiceSettings stale = ServiceDefaults();
    stale.enable_mouse_key_simulation = 0;
    stale.enable_touch = 0;
    stale.data = stale.log = 1;
    const auto lateWords = [&] {
        core_->OnServiceAnswered(first);
        Reply(first, MessageBuilder("GetVersion").Int32(20).Int32(3).Int32(1).Int32(0).Int32(1));
        Reply(first, ParamReply(stale));
        Reply(first, MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(0).Int32(1));
    };
    // Words from the first launch change nothing: the service stays unanswered and ended, with no
    // settings and no version text.
    lateWords();
    EXPECT_FALSE(core_->ServiceAnswered());
    EXPECT_TRUE(core_->ServiceEnded());
    EXPECT_FALSE(core_->HaveSettings());
    EXPECT_EQ(view_.Text(MainControl::kVersionText), "");

    // Once the third launch answers, three more watchdog periods relaunch nothing.
    core_->OnServiceAnswered(answering);
    EXPECT_TRUE(core_->ServiceAnswered());
    clock_.AdvanceMs(3 * PanelCore::kWatchdogMs);
    loop_.RunPending();
    ASSERT_EQ(service_.launches.size(), 3u) << "the answering service runs on";
    // Launch ids are stepped from the first to the answering one. Each launch must have been asked
    // for GetVersion and then GetParam, once each.
    for (ServiceLink::LaunchId launch = first; launch <= answering; ++launch) {
        SCOPED_TRACE(launch);
        std::vector<std::string> asked = service_.NamesIn(launch);
        std::erase_if(asked, [](const std::string& name) { return name != "GetVersion" && name != "GetParam"; });
        EXPECT_EQ(asked, (std::vector<std::string>{"GetVersion", "GetParam"}));
    }

    Reply(MessageBuilder("GetVersion").Int32(20).Int32(4).Int32(1308).Int32(1).Int32(9172));
    ReplyParam(ServiceDefaults());
    EXPECT_TRUE(core_->HaveSettings());
    EXPECT_EQ(view_.Text(MainControl::kVersionText), "Version 4.1308 (build 19172)");
    EXPECT_TRUE(view_.IsChecked(MainControl::kMouseKeyboardSimulation));
    EXPECT_TRUE(view_.IsChecked(MainControl::kNativeTouch));
    EXPECT_FALSE(view_.IsChecked(MainControl::kLogTouchData));
    const auto settings = PackSettings(core_->Settings());
    const std::vector<std::string> lines = view_.ListLines(MainControl::kReplyList);
    // Replaying the first launch's words after good settings arrived must leave the record, the
    // version, the boxes, the device state and the reply list exactly as they were.
    lateWords();
    EXPECT_EQ(PackSettings(core_->Settings()), settings);
    EXPECT_EQ(view_.Text(MainControl::kVersionText), "Version 4.1308 (build 19172)");
    EXPECT_TRUE(view_.IsChecked(MainControl::kMouseKeyboardSimulation));
    EXPECT_FALSE(view_.IsChecked(MainControl::kLogTouchData));
    EXPECT_FALSE(core_->DeviceOpen());
    EXPECT_EQ(view_.ListLines(MainControl::kReplyList), lines);

    view_.SetChecked(MainControl::kLogTouchData, true);
    core_->ApplyOptions(OptionsButton::Apply);
    // The SetParam goes to the answering launch and carries the checked box together with that
    // service's own values.
    ASSERT_EQ(service_.commands.back(), (std::pair<ServiceLink::LaunchId, std::string>{answering, "SetParam"}));
    const ServiceSettings sent = LastSetParam();
    EXPECT_EQ(sent.data, 1);
    EXPECT_EQ(sent.log, 1);
    EXPECT_EQ(sent.enable_mouse_key_simulation, 1);
    EXPECT_EQ(sent.enable_touch, 1);
    EXPECT_EQ(sent.udp_port, 3333) << "the service's own values go back with the options";
    // A SetParam reply from the first launch neither traces nor shows Send Log; the same reply
    // from the answering launch does both.
    Reply(first, MessageBuilder("SetParam").Int32(0));
    EXPECT_FALSE(Traced("Options updated by button:Apply\n")) << "an ended launch's answer is not this one's";
    EXPECT_FALSE(view_.IsVisible(MainControl::kSendLog));
    Reply(MessageBuilder("SetParam").Int32(0));
    EXPECT_TRUE(Traced("Options updated by button:Apply\n"));
    EXPECT_TRUE(view_.IsVisible(MainControl::kSendLog));
    EXPECT_TRUE(notifier_.Notices().empty());
}

// Exit sends CloseUSB and then "quit" as the last two commands, terminates the service once, quits
// the loop and stops the watchdog. Replies that arrive afterwards fill nothing.
TEST_F(PanelCoreTest, ExitClosesTheFrameQuitsTheServiceAndIgnoresLaterReplies) {
    OpenFrame();
    core_->Exit();
    const auto names = service_.Names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "CloseUSB");
    EXPECT_EQ(names.back(), "quit");
    EXPECT_EQ(service_.terminations, 1);
    EXPECT_TRUE(loop_.HasQuit());
    EXPECT_FALSE(loop_.IsTimerRunning(PanelTimer::kWatchdog));
    Reply(MessageBuilder("GetVersion").Int32(20).Int32(9).Int32(9).Int32(9).Int32(9));
    EXPECT_EQ(view_.Text(MainControl::kVersionText), "");
}

TEST_F(PanelCoreTest, StaleCopiesAreEndedOnlyWhenTheyAreReallyOurs) {
    // The runtime folder is worked out the same way from the environment the fixture set, so
    // processes given it share the core's folder.
    const std::string runtime = platform::ChooseRuntimeDir([](const char* key) { return std::getenv(key); }, getuid());
    const unsigned me = getuid();
    const std::map<std::string, std::string> same = {{"KORVEX_RUNTIME_DIR", runtime}};
    // Only 101, 102 and 107 match on every point. 103 has another path, 104 another user, 105
    // another runtime folder, and 106 differs in the letter case of its path.
    processes_.processes[101] = {"/opt/korvex/console", true, me, same};
    processes_.processes[102] = {"/opt/korvex/console", true, me, same};
    processes_.processes[103] = {"/other/console", true, me, same};
    processes_.processes[104] = {"/opt/korvex/console", true, me + 1, same};
    processes_.processes[105] = {"/opt/korvex/console", true, me, {{"KORVEX_RUNTIME_DIR", "/elsewhere"}}};
    processes_.processes[106] = {"/opt/korvex/Console", true, me, same};
    // The same runtime folder spelt otherwise.
    processes_.processes[107] = {"/opt/korvex/console", true, me, {{"KORVEX_RUNTIME_DIR", "/" + runtime + "/./"}}};
    // The service's path spelt otherwise, as a program folder with ".." gives it.
    core_->KillStaleProcesses("/opt/other/../korvex//console");
    // The kill order is not checked, so the ids are sorted before comparing.
    std::vector<int> killed = processes_.killed;
    std::sort(killed.begin(), killed.end());
    EXPECT_EQ(killed, (std::vector<int>{101, 102, 107}));
}

// A later start's request 3 goes to the hooks; request 1 quits the loop.
TEST_F(PanelCoreTest, ALaterStartsRequestsReachTheHooksAndQuitExits) {
    OpenFrame();
    core_->OnInstanceRequest(3);
    EXPECT_TRUE(hooks_.Called("request 3"));
    core_->OnInstanceRequest(1);
    EXPECT_TRUE(loop_.HasQuit());
}

// The start request 2 waits for a successful open: a failed open does not run it, and a second
// successful open does not run it again.
TEST_F(PanelCoreTest, ACalibrateSwitchRunsAfterTheFirstGoodOpen) {
    core_->SetStartRequest(2);
    core_->Start();
    Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(1).Int32(0).Int32(0));
    EXPECT_FALSE(hooks_.Called("request 2"));
    Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(0).Int32(0));
    Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(0).Int32(0));
    EXPECT_EQ(std::count(hooks_.calls.begin(), hooks_.calls.end(), "request 2"), 1);
}

// QueryDevScaled 1 asks the hint and records the serial as awaiting a rescale. Composite replies
// pass their name and last int to the hooks.
TEST_F(PanelCoreTest, RepliesForTheOtherStepsReachTheirHooks) {
    OpenFrame();
    Reply(MessageBuilder("QueryDevScaled").WideString(u"KX0001").Int32(1));
    EXPECT_TRUE(hooks_.Called("rescale hint"));
    EXPECT_EQ(core_->AwaitingRescale().count(u"KX0001"), 1u);
    Reply(MessageBuilder("OpenComposite").WideString(u"C1").Int32(0).Int32(2));
    Reply(MessageBuilder("CloseComposite").WideString(u"C1").Int32(0).Int32(3));
    EXPECT_TRUE(hooks_.Called("composite opened C1 2"));
    EXPECT_TRUE(hooks_.Called("composite closed C1 3"));
    // The height the hook returns, 1200, is sent back for the serial in place of the reported 900.
    hooks_.heightAnswer = 1200;
    Reply(MessageBuilder("QueryDevHeight").WideString(u"KX0001").Int32(1).Int32(900));
    EXPECT_TRUE(hooks_.Called("height KX0001 900"));
    EXPECT_EQ(service_.sent.back(), EncodeSetDevHeight(u"KX0001", 1200));
    // With the last calibration action set to 1, a SetTrans reply of 0 disables Reset Calibration.
    // A failed multi-display transform reply shows the calibration failure notice.
    hooks_.lastCalibrationAction = 1;
    Reply(MessageBuilder("SetTrans").Int32(0));
    EXPECT_FALSE(view_.IsEnabled(MainControl::kResetCalibration));
    Reply(MessageBuilder("SetMultiDisplayScreenTrans").Int32(1));
    EXPECT_EQ(notifier_.Notices().back().text, "Set calibration value fail!");
}

// A bus message only posts a task; the hook runs when the loop runs it.
TEST_F(PanelCoreTest, BusMessagesForTheMainWindowRunOnTheLoop) {
    core_->Start();
    const std::size_t before = hooks_.calls.size();
    bus_.Send({core_->MessageId(kMsgCalibrationDone), nullptr, nullptr, {std::int32_t{0}}});
    EXPECT_EQ(hooks_.calls.size(), before) << "delivery only posts to the loop";
    loop_.RunPending();
    EXPECT_TRUE(hooks_.Called("bus " + std::to_string(core_->MessageId(kMsgCalibrationDone))));
    const std::int32_t id = core_->MessageId(kMsgCalibrationDone);
    // A task posted by a core that is destroyed before the loop runs it must do nothing.
    bus_.Send({id, nullptr, nullptr, {}});
    core_.reset();
    const std::size_t calls = hooks_.calls.size();
    loop_.RunPending();
    EXPECT_EQ(hooks_.calls.size(), calls) << "a task of a core that is gone does nothing";
}

}  // namespace
}  // namespace KX_MT_Service
