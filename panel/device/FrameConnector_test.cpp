/*
 * Drives FrameConnector through a real PanelCore and PanelDevices on a fake HID system, fake clock
 * and headless event loop, checking the control messages recorded by the fake service link, trace
 * lines and status records. The fixture writes the given XML to config.xml in a temp dir, builds
 * the core and then the device side on it, and lets tests answer the service through Reply.
 * StartOpen brings the fixture to a state with KX0001 open and the records cleared. Further tests
 * cover composite screens, detection of the other driver and the loading of the panel
 * configuration and its refused calibration.
 */
#include "panel/device/FrameConnector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/control/ControlMessage.h"
#include "commonlib/config/CalibrationTestCases.h"
#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/loop/HeadlessEventLoop.h"
#include "commonlib/text/StringHelpers.h"
#include "panel/commands/ControlCommands.h"
#include "panel/core/FakePresenterHooks.h"
#include "panel/core/MemoryMainView.h"
#include "panel/device/ForeignDriver.h"
#include "panel/device/PanelDevices.h"
#include "panel/startup/AutostartEntry.h"
#include "panel/testing/FakeServiceLink.h"
#include "platform/clock/FakeClock.h"
#include "platform/notifier/RecordingNotifier.h"
#include "platform/process/FakeProcessControl.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

using testing_device::FramePath;

// A 1×2 group of two members, KXA000000001 in column 0 and KXA000000002 in column 1;
// GetOpenCompositeSize later reports {1, 2}, and point 1 (28000, 4000) is read back in a test.
constexpr const char* kCompositeConfig = R"(<root>
    <composite_screen group_id="1" total_row="1" total_col="2">
        <physical_screen serial_number="KXA000000001" row_in_matrix="0" col_in_matrix="0" />
        <physical_screen serial_number="KXA000000002" row_in_matrix="0" col_in_matrix="1" />
    </composite_screen>
    <ui_config>
        <calibration param0="1" param1="0" param2="0" param3="0" param4="0" param5="1" param6="0" param7="0"
            param8="0" param9="0" param10="1" param11="0" param12="0" param13="0" param14="0" param15="1" />
        <calibration_expected_points point_0_x="4000" point_0_y="4000" point_1_x="28000" point_1_y="4000"
            point_2_x="4000" point_2_y="28000" point_3_x="28000" point_3_y="28000" />
    </ui_config>
</root>)";

// The core and the frame side of the main window on a fake HID system that
// starts with the frame "KX0001"; the service is a recording fake.
class FrameConnectorTest : public ::testing::Test {
protected:
    // The default "<root/>" configures no composite screens; the fake frame starts with serial
    // KX0001.
    explicit FrameConnectorTest(const char* config = "<root/>")
        : frame_(0x0140, u"KX0001"), autostart_(temp_.str(), "/opt/korvex/panel") {
        // Points the runtime dir into the temp dir; the destructor unsets it.
        setenv("KORVEX_RUNTIME_DIR", (temp_.str() + "rt").c_str(), 1);
        std::ofstream(temp_.str() + "config.xml") << config;
        // The core comes first because the device side is linked to *core_.
        core_ = std::make_unique<PanelCore>(
            PanelCore::Links{loop_, clock_, view_, hooks_, service_, frame_.system, processes_, notifier_, autostart_,
                             bus_, [this](const std::string& line) { trace_.push_back(line); },
                             [this](const std::string& line) { errors_.push_back(line); }},
            "/opt/korvex/console", "Korvex Gestara");
        devices_ = std::make_unique<PanelDevices>(
            PanelDevices::Links{loop_, *core_, hooks_, frame_.system, clock_, notifier_, bus_,
                                [this](const std::string& line) { trace_.push_back(line); },
                                [this](const std::string& line) { log_.push_back(line); },
                                [this](const std::string& line) { errors_.push_back(line); }},
            temp_.str() + "config.xml");
        hooks_.SetComposites(devices_->Composites());
    }
    // Reverse order of construction: the device side refers to the core, so it goes first.
    ~FrameConnectorTest() override {
        devices_.reset();
        core_.reset();
        unsetenv("KORVEX_RUNTIME_DIR");
    }

    FrameConnector& Connector() { return devices_->Connector(); }
    // Starts the core with its frame open, the commands sent so far cleared.
    void StartOpen() {
        core_->Start();
        // This reply is what makes DeviceOpen true; the ASSERT stops the test if it did not.
        Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(0).Int32(1));
        ASSERT_TRUE(core_->DeviceOpen());
        service_.sent.clear();
        trace_.clear();
    }
    void Reply(const MessageBuilder& message) {
        const std::vector<std::uint8_t>& data = message.Data();
        // Replies are tagged with the fake service's current launch number.
        core_->HandleReply(service_.LaunchNumber(), data);
    }
    // A second frame, "KX0002" unless named.
    std::u16string AddFrame(const std::u16string& serial = u"KX0002", const std::u16string& instance = u"3&2.4&0") {
        // Indexed string 3 carries the serial that OpenBySerial matches and that the open commands
        // report.
        auto device = std::make_shared<platform::FakeHidDevice>(testing_device::FrameInfo(0x0140, FramePath(instance)));
        device->SetIndexedString(3, serial);
        device->SetIndexedString(4, u"01.40.00");
        frame_.system.AddHidDevice(frame_.interfaceNode, device);
        return FramePath(instance);
    }
    // Matches whole lines, the trailing newline included.
    bool Traced(const std::string& line) const { return std::find(trace_.begin(), trace_.end(), line) != trace_.end(); }
    std::vector<EventValue> StatusOf(std::int32_t category) const {
        std::vector<EventValue> found;
        for (const EventValue& status : hooks_.statuses) {
            if (status.category == category) found.push_back(status);
        }
        return found;
    }

    testing_support::TempDir temp_;
    platform::FakeClock clock_;
    HeadlessEventLoop loop_{clock_};
    MemoryMainView view_;
    FakePresenterHooks hooks_;
    FakeServiceLink service_;
    testing_device::FakeFrame frame_;
    platform::FakeProcessControl processes_;
    platform::RecordingNotifier notifier_;
    AutostartEntry autostart_;
    MessageDispatcher bus_;
    std::vector<std::string> trace_;
    std::vector<std::string> log_;
    std::vector<std::string> errors_;
    std::unique_ptr<PanelCore> core_;
    std::unique_ptr<PanelDevices> devices_;
};

// The first plug-in sends one OpenUSB with reason 1; once the reply has opened it, a second
// frame's plug-in sends and traces nothing.
TEST_F(FrameConnectorTest, APlugInOpensTheFrameOnlyWhileNoneIsOpen) {
    core_->Start();
    service_.sent.clear();
    Connector().PlugIn(ToUpperAscii(FramePath()));
    EXPECT_EQ(service_.sent, std::vector<ControlMessage>{EncodeOpenUsb(ToUpperAscii(FramePath()), u"KX0001", 1)});
    EXPECT_TRUE(Traced("[KX0001] plug in\n"));

    Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(1).Int32(1));
    service_.sent.clear();
    trace_.clear();
    const std::u16string second = AddFrame();
    Connector().PlugIn(ToUpperAscii(second));
    EXPECT_TRUE(service_.sent.empty());
    EXPECT_TRUE(trace_.empty());
}

TEST_F(FrameConnectorTest, APlugOutClosesOnlyTheOpenFrame) {
    const std::u16string second = AddFrame();
    StartOpen();
    // The second frame is not the open one, so its removal sends nothing.
    Connector().PlugOut(ToUpperAscii(second));
    EXPECT_TRUE(service_.sent.empty());
    Connector().PlugOut(ToUpperAscii(FramePath()));
    EXPECT_EQ(service_.sent, std::vector<ControlMessage>{EncodeCloseUsb(u"KX0001", 1)});
    EXPECT_TRUE(Traced("[KX0001] plug out\n"));

    // The close answered with reason 1 looks for a frame again: the frame
    // that went is no longer listed and the other one opens, once.
    frame_.system.RemoveHidDevice(FramePath());
    service_.sent.clear();
    Reply(MessageBuilder("CloseUSB").WideString(u"KX0001").Int32(0).Int32(1));
    // After that close reply the title shows the device as disconnected.
    EXPECT_EQ(view_.Title(), "Korvex Gestara (Device Disconnected)");
    EXPECT_EQ(service_.sent, std::vector<ControlMessage>{EncodeOpenUsb(second, u"KX0002", 1)});
}

TEST_F(FrameConnectorTest, FramesComingAndGoingWhileTheSessionIsLockedChangeNothingUntilTheUnlock) {
    core_->Start();
    service_.sent.clear();
    trace_.clear();
    // OpenCount shows whether CollectionArrival opened the HID device; while locked it must not.
    const std::size_t opens = frame_.system.OpenCount();
    hooks_.sessionLocked = true;
    Connector().PlugIn(ToUpperAscii(FramePath()));
    Connector().CollectionArrival(ToUpperAscii(FramePath()));
    EXPECT_TRUE(service_.sent.empty());
    EXPECT_EQ(frame_.system.OpenCount(), opens);
    EXPECT_TRUE(trace_.empty());

    hooks_.sessionLocked = false;
    // Unlocked again, the reply opens the frame so that the locked removal below has something to
    // close.
    Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(0).Int32(1));
    ASSERT_TRUE(core_->DeviceOpen());
    service_.sent.clear();
    trace_.clear();
    hooks_.sessionLocked = true;
    // Queued while locked: nothing is sent, nothing traced and the frame stays open.
    Connector().PlugOut(ToUpperAscii(FramePath()));
    EXPECT_TRUE(service_.sent.empty());
    EXPECT_TRUE(trace_.empty());
    EXPECT_TRUE(core_->DeviceOpen());

    // The frame that went while the session was locked is closed at the unlock, once.
    hooks_.sessionLocked = false;
    Connector().OnSessionUnlocked();
    EXPECT_EQ(service_.sent, std::vector<ControlMessage>{EncodeCloseUsb(u"KX0001", 1)});
    EXPECT_TRUE(Traced("[KX0001] plug out\n"));
    // The queue was emptied by the first unlock, so the count stays at one.
    Connector().OnSessionUnlocked();
    EXPECT_EQ(service_.sent.size(), 1u);
}

TEST_F(FrameConnectorTest, AFrameAToolHoldsIsSkipped) {
    struct Tool final : IMessageListener {
        void onMessage(const BusMessage&) override {}
    } tool;
    // With a tool holding KX0001 before the start, the plug-in neither sends OpenUSB nor starts
    // the open-retry timer.
    core_->HandOver().SetHolder(u"KX0001", &tool);
    core_->Start();
    Connector().PlugIn(ToUpperAscii(FramePath()));
    const auto names = service_.Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "OpenUSB"), 0);
    EXPECT_FALSE(loop_.IsTimerRunning(PanelTimer::kOpenRetry));
}

TEST_F(FrameConnectorTest, OpenBySerialIgnoresCaseAndAnOpenFrameBlocksIt) {
    const std::u16string second = AddFrame(u"KXB0002");
    // The lower-case serial still matches; reason 2 is passed through to the command unchanged.
    Connector().OpenBySerial(u"kxb0002", 2);
    EXPECT_EQ(service_.sent, std::vector<ControlMessage>{EncodeOpenUsb(second, u"KXB0002", 2)});
    Connector().OpenBySerial(u"NOSUCHFRAME", 2);
    EXPECT_EQ(service_.sent.size(), 1u);

    // StartOpen clears the sent list, so the empty check below sees only the blocked call.
    StartOpen();
    Connector().OpenBySerial(u"KXB0002", 2);
    EXPECT_TRUE(service_.sent.empty());
}

TEST_F(FrameConnectorTest, StoppingFromConnectingClosesAndKeepsFramesAwayUntilResumed) {
    StartOpen();
    // The test takes and releases its own reference to the message id; the connector keeps its own
    // from construction.
    bus_.Send({bus_.GetMessageId(kMsgStopPlatformFromConnectDevice), nullptr, nullptr, {std::int32_t{0}}});
    bus_.ReleaseMessageId(kMsgStopPlatformFromConnectDevice);
    EXPECT_TRUE(service_.sent.empty()) << "bus messages are handled on the loop";
    // Running the loop executes the task onMessage posted.
    loop_.RunPending();
    EXPECT_TRUE(core_->StopFromConnecting());
    EXPECT_EQ(service_.sent, std::vector<ControlMessage>{EncodeCloseUsb(u"KX0001", 5)});
    ASSERT_EQ(StatusOf(kStatusStopFromConnecting).size(), 1u);
    // Stopping reports kStatusFailed, closing the open frame with reason 5.
    EXPECT_EQ(StatusOf(kStatusStopFromConnecting)[0].code, kStatusFailed);

    // After the close with reason 5, neither a plug-in nor an open attempt sends anything while
    // stopped.
    Reply(MessageBuilder("CloseUSB").WideString(u"KX0001").Int32(0).Int32(5));
    service_.sent.clear();
    Connector().PlugIn(ToUpperAscii(FramePath()));
    core_->OpenAttempt(1);
    EXPECT_TRUE(service_.sent.empty());

    // Resuming opens the frame with reason 5 and reports kStatusDone.
    Connector().StopFromConnecting(1);
    EXPECT_FALSE(core_->StopFromConnecting());
    EXPECT_EQ(service_.sent, std::vector<ControlMessage>{EncodeOpenUsb(FramePath(), u"KX0001", 5)});
    EXPECT_EQ(StatusOf(kStatusStopFromConnecting).back().code, kStatusDone);
}

TEST_F(FrameConnectorTest, StoppingWhileNothingIsOpenOnlySetsTheFlagAndTheStatus) {
    // With nothing open the close sends nothing, yet the flag and one status with the stop text
    // are still recorded.
    Connector().StopFromConnecting(0);
    EXPECT_TRUE(core_->StopFromConnecting());
    EXPECT_TRUE(service_.sent.empty());
    ASSERT_EQ(StatusOf(kStatusStopFromConnecting).size(), 1u);
    EXPECT_EQ(StatusOf(kStatusStopFromConnecting)[0].GetText(), "stop from connecting device");
}

// Through the real watch and its worker: another HID device coming and
// going sends nothing; the frame that arrives after it opens.
TEST_F(FrameConnectorTest, TheWatchOpensArrivingFramesOnlyAndInOrder) {
    core_->Start();
    service_.sent.clear();
    devices_->StartWatch();
    platform::HidDeviceInfo keyboard;
    // A device that is not a frame; it is added and removed before the frame arrives.
    keyboard.path = u"\\\\?\\hid#vid_046d&pid_c31c&mi_00#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    keyboard.attributes = {0x046D, 0xC31C, 0x0110};
    keyboard.caps = {0x01, 0x06, 9, 2, 0};
    frame_.system.AddHidDevice(frame_.interfaceNode, std::make_shared<platform::FakeHidDevice>(keyboard));
    frame_.system.RemoveHidDevice(keyboard.path);
    const std::u16string second = AddFrame(u"KX0002");
    // The watch reports from a worker, so the test polls, running posted work on each try, until
    // something is sent.
    ASSERT_TRUE(testing_support::WaitUntil([&] {
        loop_.RunPending();
        return !service_.sent.empty();
    }));
    // A further run catches any late work; exactly one OpenUSB, with the upper-cased path of the
    // new frame, must be sent.
    loop_.RunPending();
    EXPECT_EQ(service_.sent, std::vector<ControlMessage>{EncodeOpenUsb(ToUpperAscii(second), u"KX0002", 1)});
}

class CompositeFrameConnectorTest : public FrameConnectorTest {
protected:
    CompositeFrameConnectorTest() : FrameConnectorTest(kCompositeConfig) {}
};

TEST_F(CompositeFrameConnectorTest, MembersOpenTogetherAndAPlugOutClosesTheOneThatWent) {
    const std::u16string a1 = AddFrame(u"KXA000000001", u"3&3.4&0");
    const std::u16string a2 = AddFrame(u"KXA000000002", u"3&4.4&0");
    core_->Start();
    const auto names = service_.Names();
    // The start opens both members with OpenComposite and sends no OpenUSB.
    EXPECT_EQ(std::count(names.begin(), names.end(), "OpenComposite"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "OpenUSB"), 0);
    // Marks both members open directly, standing for their replies.
    devices_->Composites().OnMemberOpened(u"KXA000000001");
    devices_->Composites().OnMemberOpened(u"KXA000000002");
    service_.sent.clear();

    // KX0001 is neither a member nor open as a single frame, so its removal sends nothing.
    Connector().PlugOut(ToUpperAscii(FramePath()));
    EXPECT_TRUE(service_.sent.empty());
    Connector().PlugOut(ToUpperAscii(a2));
    // Only the member that went is closed, with reason 1.
    EXPECT_EQ(service_.sent, std::vector<ControlMessage>{EncodeCloseComposite(u"KXA000000002", 1)});
    EXPECT_TRUE(Traced("composite screen [KXA000000002] plug out\n"));
    EXPECT_EQ(devices_->Configuration().expectedPoints[1], (ReferencePoint{28000, 4000}));
}

// The replies drive the registry: a close of all members is answered member
// by member, after which the members open again; the end of the service
// leaves none open.
TEST_F(CompositeFrameConnectorTest, RepliesOpenAndCloseMembersAndAReopenFollowsTheirClose) {
    AddFrame(u"KXA000000001", u"3&3.4&0");
    AddFrame(u"KXA000000002", u"3&4.4&0");
    core_->Start();
    CompositeDeviceRegistry& composites = devices_->Composites();
    for (const char16_t* serial : {u"KXA000000001", u"KXA000000002"}) {
        // Each OpenComposite reply marks its member open.
        Reply(MessageBuilder("OpenComposite").WideString(serial).Int32(0).Int32(0));
    }
    EXPECT_TRUE(composites.HasOpenMembers());
    EXPECT_EQ(composites.GetOpenCompositeSize(), (std::pair<std::int32_t, std::int32_t>{1, 2}));

    // Closes everything with reason 1; each close reply then requests its members' opens again.
    core_->CloseTouchDevices(1);
    service_.sent.clear();
    Reply(MessageBuilder("CloseComposite").WideString(u"KXA000000001").Int32(0).Int32(1));
    Reply(MessageBuilder("CloseComposite").WideString(u"KXA000000002").Int32(0).Int32(1));
    // Each reply looks for the members again; both are asked for.
    for (const std::u16string& path : {FramePath(u"3&3.4&0"), FramePath(u"3&4.4&0")}) {
        const std::u16string serial = path == FramePath(u"3&3.4&0") ? u"KXA000000001" : u"KXA000000002";
        EXPECT_NE(std::find(service_.sent.begin(), service_.sent.end(), EncodeOpenComposite(path, serial, 1)),
                  service_.sent.end())
            << WideStringToString(serial);
    }
    // The reopens are only requests, so after both close replies no member is open.
    EXPECT_FALSE(composites.HasOpenMembers());

    Reply(MessageBuilder("OpenComposite").WideString(u"KXA000000001").Int32(0).Int32(1));
    ASSERT_TRUE(composites.HasOpenMembers());
    // StopPlatform leaves no member open even though one had been opened again.
    core_->StopPlatform();
    EXPECT_FALSE(composites.HasOpenMembers());
}

// True only when the other driver's device is present and no frame is: alone it is detected, next
// to a frame it is not, and with neither nothing is.
TEST(ForeignDriverTest, OnlyWithoutAFrameAndWithTheOtherDriversDevice) {
    struct Case {
        bool frame;
        bool foreign;
        bool expected;
    };
    for (const Case c : {Case{false, false, false}, Case{false, true, true}, Case{true, true, false}}) {
        platform::FakeHidSystem system;
        const platform::DeviceNodeId node = system.AddNode(0, {u"hub", u"usb\\root"});
        if (c.frame) {
            system.AddHidDevice(node, std::make_shared<platform::FakeHidDevice>(testing_device::FrameInfo(0x200)));
        }
        if (c.foreign) {
            platform::HidDeviceInfo info;
            info.path = u"\\\\?\\hid#*upddhid#1&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
            system.AddHidDevice(node, std::make_shared<platform::FakeHidDevice>(info));
        }
        EXPECT_EQ(IsForeignDriverInstalled(system), c.expected) << c.frame << c.foreign;
    }
}

// An unreadable file keeps the empty composite groups and default points, and each of the four
// error lines is logged exactly once.
TEST(PanelConfigurationTest, AFileThatCannotBeReadLeavesTheDefaultsAndSaysSo) {
    std::vector<std::string> errors;
    const PanelConfiguration configuration =
        LoadPanelConfiguration("/nonexistent/config.xml", [&](const std::string& line) { errors.push_back(line); });
    EXPECT_TRUE(configuration.composites.groups.empty());
    EXPECT_EQ(configuration.expectedPoints, DefaultReferencePoints());
    for (const char* line : {" Init composite device fail\n", " read multi display screen cfg fail\n",
                             " read display mode fail\n", " read calibrate config fail\n"}) {
        EXPECT_EQ(std::count(errors.begin(), errors.end(), line), 1) << line;
    }
}

TEST(PanelConfigurationTest, ACalibrationThatFoldsTheScreenIsRefusedAndItsPointsStillCount) {
    testing_support::TempDir dir;
    const std::string path = dir.str() + "config.xml";
    auto cases = calibration_cases::ConfiguredCalibrations();
    // The empty parameter set is added as a case expected to pass without fault.
    cases.push_back({"the shipped empty params", calibration_cases::Filled(""), CalibrationFault::None});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.WriteFile("config.xml", "<root><ui_config>" + calibration_cases::CalibrationElement(c.params) +
                                        R"(<calibration_expected_points point_0_x="4000" point_0_y="4000"
            point_1_x="28000" point_1_y="4000" point_2_x="4000" point_2_y="28000" point_3_x="28000"
            point_3_y="28000" /></ui_config></root>)");
        std::vector<std::string> errors;
        const PanelConfiguration configuration =
            LoadPanelConfiguration(path, [&](const std::string& line) { errors.push_back(line); });
        // A refused calibration gives the boxed notice for its fault and an accepted one gives an
        // empty string; in both cases point 3 is still loaded and no read failure is logged.
        EXPECT_EQ(configuration.calibrationRefused,
                  c.fault == CalibrationFault::None ? ""
                                                    : RefusedCalibrationNotice(path, c.fault, NoticeLayout::Box));
        EXPECT_EQ(configuration.expectedPoints[3], (ReferencePoint{28000, 28000}));
        EXPECT_EQ(std::count(errors.begin(), errors.end(), " read calibrate config fail\n"), 0);
    }
}

// Calibration parameters all filled with "1", which the next test expects to be refused as
// Degenerate.
const std::string kFoldingConfig = "<root><ui_config>" +
                                   calibration_cases::CalibrationElement(calibration_cases::Filled("1")) +
                                   "</ui_config></root>";

class FoldedCalibrationTest : public FrameConnectorTest {
protected:
    FoldedCalibrationTest() : FrameConnectorTest(kFoldingConfig.c_str()) {}
};

TEST_F(FoldedCalibrationTest, TheRefusedCalibrationIsShownInABoxAfterTheStart) {
    // Loading alone shows nothing; the notice waits for TellOfRefusedSettings.
    EXPECT_TRUE(notifier_.Notices().empty());
    devices_->TellOfRefusedSettings();
    const auto notices = notifier_.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, platform::NoticeKind::Error);
    EXPECT_EQ(notices[0].title, kConfigureFileErrorCaption);
    // A single error notice, with the configure-file caption and the boxed Degenerate text for
    // this fixture's config path.
    EXPECT_EQ(notices[0].text,
              RefusedCalibrationNotice(temp_.str() + "config.xml", CalibrationFault::Degenerate, NoticeLayout::Box));
}

}  // namespace
}  // namespace KX_MT_Service
