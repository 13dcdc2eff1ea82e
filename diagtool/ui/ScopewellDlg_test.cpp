/*
 * Tests the main dialog over fake HID, process, service and registry layers and a headless loop
 * that the test runs by hand, checking the view's recorded state, the notices and the report log.
 * The first fixture plugs frames in on a fake mainboard hub; the second opens the dialog on a
 * simulated frame whose bulk interface is held, so a run keeps going until it is cancelled, its
 * frame is removed or the dialog closes. Device changes are posted from the watch, so checks after
 * plugging or unplugging wait with RunUntil instead of reading the view at once.
 */
#include "diagtool/ui/ScopewellDlg.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/loop/HeadlessEventLoop.h"
#include "commonlib/text/StringHelpers.h"
#include "diagtool/control/TouchSoftwareControl.h"
#include "diagtool/testing/HeldFrame.h"
#include "diagtool/testing/MemoryScopewellView.h"
#include "diagtool/testing/ToolFixture.h"
#include "platform/clock/FakeClock.h"
#include "platform/hid/FakeHidSystem.h"
#include "platform/notifier/RecordingNotifier.h"
#include "platform/process/FakeProcessControl.h"
#include "platform/registry/FileRegistryStore.h"
#include "platform/registry/MemoryRegistryStore.h"
#include "platform/files/ProgramFolder.h"
#include "platform/service/FakeServiceControl.h"
#include "testing/FileTree.h"
#include "testing/InOrder.h"
#include "testing/WaitUntil.h"

namespace scopewell {
namespace {

using KX_MT_Service::testing_device::FrameInfo;
using KX_MT_Service::testing_device::FramePath;
using platform::ServiceState;
using testing_tool::MemoryScopewellView;

// The dialog on a loop the test runs by hand, over frames the test plugs in.
class ScopewellDlgTest : public testing_tool::ToolFixture {
protected:
    // Each test starts with the touch service running, so OnInitDialog has a service to stop and
    // closing has one to restore.
    void SetUp() override {
        ToolFixture::SetUp();
        // Keeps the tool's runtime files in this test's own temporary folder.
        UseOwnRuntimeDir();
        services_.services[kTouchServiceName].state = ServiceState::Running;
    }
    void TearDown() override {
        // The loop is quit before the dialog is destroyed, since work posted to it refers to the
        // dialog.
        loop_.Quit();
        dialog_.reset();
        ToolFixture::TearDown();
    }
    void Open(platform::HidSystem& hid) {
        dialog_ = std::make_unique<CScopewellDlg>(CScopewellDlg::Links{
            loop_, clock_, view_, notifier_, hid, processes_, registry_, touchSoftware_, program_.str(), true, {}});
        dialog_->OnInitDialog();
        // Runs what OnInitDialog posted, such as its notices.
        loop_.RunPending();
    }
    // Plugs in a frame on a hub of the mainboard, as the watch would see it.
    void Plug(const std::u16string& instance, const std::u16string& serial, const std::u16string& version) {
        // The hub is added once and shared by every frame plugged in later.
        if (hub_ == 0) hub_ = system_.AddNode(0, {u"USB Root Hub", u"USB\\VID_8087&PID_0024\\1"});
        auto device = std::make_shared<platform::FakeHidDevice>(FrameInfo(0x200, FramePath(instance)));
        // Indexed strings 3 and 4 hold the serial and the firmware version the dialog later shows.
        device->SetIndexedString(3, serial);
        device->SetIndexedString(4, version);
        // The USB node's instance path ends in the serial, as the USB tree line in the log shows.
        const auto usb = system_.AddNode(hub_, {u"USB Composite Device", u"USB\\VID_7EB4&PID_8E73\\" + serial});
        system_.AddHidDevice(usb, device);
    }
    // Runs the loop until the watch's posts have arrived and `done` holds.
    template <typename Predicate>
    bool RunUntil(Predicate done) {
        // WaitUntil repeats the check; every try first runs whatever the watch has posted so far.
        return testing_support::WaitUntil([&] {
            loop_.RunPending();
            return done();
        });
    }
    // Upper-cases only a to z, enough to hand the dialog paths that differ from the listed ones in
    // case alone.
    static std::u16string Upper(std::u16string text) {
        for (char16_t& c : text) {
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        }
        return text;
    }

    platform::FakeClock clock_;
    // The loop's timers follow clock_, so AdvanceMs decides when the Calibrate timer fires.
    KX_MT_Service::HeadlessEventLoop loop_{clock_};
    MemoryScopewellView view_;
    platform::RecordingNotifier notifier_;
    platform::FakeHidSystem system_;
    platform::DeviceNodeId hub_ = 0;
    platform::FakeProcessControl processes_;
    platform::MemoryRegistryStore registry_;
    platform::FakeServiceControl services_{clock_};
    // Works on the fake services and the memory registry, the same ones the dialog is given.
    TouchSoftwareControl touchSoftware_{services_, clock_, registry_};
    std::unique_ptr<CScopewellDlg> dialog_;
};

TEST_F(ScopewellDlgTest, FramesAreListedShownAddedAndRemovedAsTheyComeAndGo) {
    Plug(u"1", u"rv1234ab", u"16.80.0");
    Plug(u"2", u"KX0000000042", u"04.06.1F");
    Open(system_);

    // Display names are listed sorted as strings, so "0000000042" comes before "1234AB".
    EXPECT_EQ(view_.frames, (std::vector<std::string>{"0000000042", "1234AB"}));
    EXPECT_EQ(view_.Selected(), "0000000042") << "the smallest serial is shown";
    // Touch points come from the firmware version: "04.06.1F" gives 6 here, "16.80.0" gives 128
    // and "04.00.1" 32 below.
    EXPECT_EQ(view_.Text(kSupportPoints), "6");
    EXPECT_TRUE(view_.IsEnabled(kInspect));
    EXPECT_TRUE(view_.IsEnabled(kCalibrate));
    EXPECT_FALSE(view_.IsEnabled(kSendReport));
    EXPECT_FALSE(view_.IsShown(kProgress));
    EXPECT_FALSE(view_.IsShown(kResultPicture));
    EXPECT_TRUE(view_.checked[kPowerSaving] && view_.checked[kSmoothOptimization]);
    // 170 is the default sampling's lastFrame plus 40.
    EXPECT_EQ(view_.progressTop, 170);
    // OnInitDialog stopped the service the fixture set running.
    EXPECT_EQ(services_.services[kTouchServiceName].state, ServiceState::Stopped);

    dialog_->OnFrameSelected("1234AB");
    EXPECT_EQ(view_.Selected(), "1234AB");
    EXPECT_EQ(view_.Text(kSupportPoints), "128");

    // An arriving frame is the one shown.
    Plug(u"3", u"KX0000000007", u"04.00.1");
    // The arrival is posted from the watch, so the list is checked only once it holds three names.
    ASSERT_TRUE(RunUntil([&] { return view_.frames.size() == 3; }));
    EXPECT_EQ(view_.Selected(), "0000000007");
    EXPECT_EQ(view_.Text(kSupportPoints), "32");

    // A frame listed at start goes although its removal names it in capitals.
    system_.RemoveHidDevice(FramePath(u"2"));
    ASSERT_TRUE(RunUntil([&] { return view_.frames.size() == 2; }));
    EXPECT_EQ(view_.frames, (std::vector<std::string>{"0000000007", "1234AB"}));
    // The selection falls to the first listed name, which here was already the shown one.
    EXPECT_EQ(view_.Selected(), "0000000007");
    system_.RemoveHidDevice(FramePath(u"1"));
    system_.RemoveHidDevice(FramePath(u"3"));
    ASSERT_TRUE(RunUntil([&] { return view_.frames.empty(); }));
    // ClearFrameView sent an empty list, hence index -1.
    EXPECT_EQ(view_.selected, -1);
    EXPECT_EQ(view_.Text(kSupportPoints), "");
    EXPECT_FALSE(view_.IsEnabled(kInspect));
    EXPECT_FALSE(view_.IsEnabled(kCalibrate));

    const std::string log = Log();
    std::size_t at = 0;
    // Each line is searched from the previous match, so the log must hold them in this order;
    // arrival and removal lines carry the path in capitals.
    for (const std::string& line : std::vector<std::string>{
             "[ReportDateTime]\n", "[DriverVersion]\nnot found\n\n", "[CurrentDevice: SN:[KX0000000042]\n",
          "[USB Tree: ]\n-USB Root Hub ## (HUB on Mainboard)USB\\VID_8087&PID_0024\\1\n"
          "--USB Composite Device ## USB\\VID_7EB4&PID_8E73\\KX0000000042\n",
          "[CurrentDevice: SN:[rv1234ab]\n", "[CurrentDevice: SN:[KX0000000007]\n",
          "[DeviceConnected:" + KX_MT_Service::WideStringToString(Upper(FramePath(u"3"))) + ",[KX0000000007]]\n",
          "[DeviceDisconneted:" + KX_MT_Service::WideStringToString(Upper(FramePath(u"2"))) +
              ",[KX0000000042]]\n"}) {
        const std::size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n---\n" << log;
        at = found;
    }
}

TEST_F(ScopewellDlgTest, WithoutFramesTheViewIsClearedAndCalibrateWaitsForAFrame) {
    Open(system_);
    EXPECT_NE(Log().find("[NO DEVICE Connected.]\n\n"), std::string::npos);
    EXPECT_TRUE(view_.frames.empty());
    EXPECT_FALSE(view_.IsEnabled(kInspect));
    // The start timer fires once; with no frame known Calibrate stays disabled.
    clock_.AdvanceMs(CScopewellDlg::kStartTimerMs);
    loop_.RunPending();
    EXPECT_FALSE(view_.IsEnabled(kCalibrate));
    EXPECT_FALSE(loop_.IsTimerRunning(CScopewellDlg::kCalibrateTimer)) << "the timer runs once";

    // A frame that cannot be read is reported and not listed.
    auto broken = std::make_shared<platform::FakeHidDevice>(FrameInfo(0x200, FramePath(u"8")));
    // Added under node 0 with none of the strings Plug sets, so its query fails.
    system_.AddHidDevice(0, broken);
    // The connected line is written after the error line, so once it is there the error line is
    // too.
    ASSERT_TRUE(RunUntil([&] { return Log().find("[DeviceConnected:") != std::string::npos; }));
    EXPECT_NE(Log().find("[ERROR]Get device of [" + KX_MT_Service::WideStringToString(Upper(FramePath(u"8"))) +
                         "] fail:" + std::to_string(EIO) + ".\n"),
              std::string::npos)
        << Log();
    EXPECT_TRUE(view_.frames.empty());
}

TEST_F(ScopewellDlgTest, CalibrateStartsThePanelOfTheToolsFolderAndSaysWhyWhenItCannot) {
    Plug(u"1", u"KX0000000042", u"04.10.0");
    Open(system_);
    dialog_->OnCalibrate();
    // The fake records each start it is asked for.
    ASSERT_EQ(processes_.started.size(), 1u);
    EXPECT_EQ(processes_.started[0].path, program_.str() + "panel");
    EXPECT_EQ(processes_.started[0].args, std::vector<std::string>{"/calibrate"});
    EXPECT_TRUE(processes_.started[0].detached);
    EXPECT_TRUE(notifier_.Notices().empty());

    // From now on the fake refuses to start and gives the error text the notice quotes.
    processes_.startFails = true;
    dialog_->OnCalibrate();
    EXPECT_TRUE(notifier_.Notices().empty()) << "the box is shown from the loop, after the handler";
    // Running the loop shows the posted notice.
    loop_.RunPending();
    const auto notices = notifier_.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, platform::NoticeKind::Error);
    EXPECT_EQ(notices[0].title, "Error");
    EXPECT_EQ(notices[0].text, "ShellExecute: " + program_.str() + "panel,ret:[0], lastError:" +
                                             program_.str() + "panel: cannot be started\n");
}

TEST_F(ScopewellDlgTest, RequestsOfALaterStartShowOrCloseTheToolWhichRestoresTheService) {
    Open(system_);
    dialog_->OnRequest(kToolRequestShow);
    EXPECT_EQ(view_.broughtToFront, 1);
    EXPECT_FALSE(view_.ended);
    // An unknown request value neither raises nor ends the dialog.
    dialog_->OnRequest(7);
    EXPECT_EQ(view_.broughtToFront, 1);
    EXPECT_FALSE(view_.ended);
    dialog_->OnRequest(kToolRequestClose);
    EXPECT_TRUE(view_.ended);
    // After the close nothing is left to restore and the service runs again.
    EXPECT_FALSE(touchSoftware_.MustRestoreService());
    EXPECT_EQ(services_.services[kTouchServiceName].state, ServiceState::Running);
}

// The stop runs before the report log opens; what went wrong follows the
// log's header.
TEST_F(ScopewellDlgTest, AFailedStopOfTheServiceIsInTheLogAfterItsHeader) {
    // The fake refuses the stop, so its advice is written as a hint after the header.
    services_.services[kTouchServiceName].stopRefused = true;
    Open(system_);
    EXPECT_TRUE(testing_support::InOrder(
        Log(), {"[ReportDateTime]\n", "[DriverVersion]\nnot found\n\n",
                "\t[AdviceHint:\nStop touchsvc service fail:touchsvc: stop refused. \n]\n", "[NO DEVICE Connected.]\n"}))
        << Log();
}

// The stop at the start saves that the service is to be restored, before the
// report log opens: a save that fails there is in the log after its header
// all the same (the report archive packs the log), and so is a later one.
TEST_F(ScopewellDlgTest, ASaveThatFailsBeforeTheLogOpensIsInTheLogAfterItsHeader) {
    // Closes the log the fixture opened, so OnInitDialog opens it again and failures before that
    // must be kept.
    GetReportLog().Close();
    const std::string path = program_.str() + "registry.xml";
    // The file store reads this broken file; the test expects its saves to fail with the text
    // checked below.
    testing_support::WriteBytes(path, "<registry><key");
    platform::FileRegistryStore registry(path);
    // Save failures go to the report log, which keeps them until it is open.
    registry.SetSaveFailureNotice(ReportSaveFailure);
    // A control over this registry, used for this dialog only instead of the fixture's.
    TouchSoftwareControl touchSoftware{services_, clock_, registry};
    dialog_ = std::make_unique<CScopewellDlg>(CScopewellDlg::Links{
        loop_, clock_, view_, notifier_, system_, processes_, registry, touchSoftware, program_.str(), true, {}});
    dialog_->OnInitDialog();
    loop_.RunPending();
    // Only the start of the failure text is checked; its reason after ": " may be anything.
    const std::string said = "the settings could not be saved to " + path + ": ";
    EXPECT_TRUE(testing_support::InOrder(Log(), {"[ReportDateTime]\n", "[DriverVersion]\nnot found\n\n", said,
                                                 "[NO DEVICE Connected.]\n"}))
        << Log();
    const auto count = [&] {
        const std::string log = Log();
        std::size_t n = 0;
        // Counts every place the text occurs in the log.
        for (std::size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++n;
        return n;
    };
    const std::size_t before = count();
    // The save fails, so SetDword returns false and its failure is written straight into the open
    // log.
    EXPECT_FALSE(registry.SetDword(platform::RegistryHive::CurrentUser, kRestoreKey, kServiceRestoreValue, 1));
    EXPECT_EQ(count(), before + 1) << "a later failure with the same text";
    // The dialog goes while the local registry and touch control it refers to still exist.
    dialog_.reset();
}

// A restore that fails is shown to a user who closed the tool; closed by a
// later start or a signal, nobody may be there to answer a box.
TEST_F(ScopewellDlgTest, AFailedRestoreIsShownToTheUserWhoClosedAndOtherwiseWritten) {
    struct Case {
        const char* how;
        bool byUser;
    };
    // Both ways of closing run in one test, each from a fresh service state and a newly opened
    // dialog.
    for (const Case& c : {Case{"close command", true}, Case{"close request", false}}) {
        services_.services[kTouchServiceName] = {};
        services_.services[kTouchServiceName].state = ServiceState::Running;
        // The previous case's dialog is destroyed before the next one opens.
        dialog_.reset();
        view_.ended = false;
        const std::size_t before = notifier_.Notices().size();
        Open(system_);
        // Refused only after opening, so only the restore at close fails.
        services_.services[kTouchServiceName].startRefused = true;
        // Standard error is captured around the close alone, where the console notice goes.
        testing::internal::CaptureStderr();
        if (c.byUser) dialog_->OnClose();
        else dialog_->OnRequest(kToolRequestClose);
        const std::string errors = testing::internal::GetCapturedStderr();
        // Runs posted work, so a box that the user's close shows is counted.
        loop_.RunPending();
        EXPECT_TRUE(view_.ended) << c.how;
        const auto notices = notifier_.Notices();
        const std::string restoreFail = "\"touchsvc\" service restore fail.\n";
        if (c.byUser) {
            ASSERT_EQ(notices.size(), before + 1) << c.how;
            EXPECT_EQ(notices.back().kind, platform::NoticeKind::Error);
            // rfind with position 0 returns 0 only when the text starts with restoreFail.
            EXPECT_EQ(notices.back().text.rfind(restoreFail, 0), 0u) << notices.back().text;
            EXPECT_EQ(errors, "") << c.how;
        } else {
            EXPECT_EQ(notices.size(), before) << c.how;
            // The console notice starts with the title that Close gives it.
            EXPECT_EQ(errors.rfind("Scopewell: " + restoreFail, 0), 0u) << errors;
        }
    }
}

// An inspection whose bulk interface another program holds: it waits for the
// user, who cancels, or for the frame to go.
class ScopewellInspectTest : public ScopewellDlgTest {
protected:
    void SetUp() override {
        ScopewellDlgTest::SetUp();
        sim_ = testing_tool::MakeLightFrame("KX0000000042");
        framePath_ = testing_tool::FrameInterfacePath(*sim_);
        // Another holder keeps the bulk interface, so the run waits instead of ending.
        testing_tool::HoldBulkInterface(*sim_, framePath_);
        Open(*sim_);
    }
    bool Ended() {
        // kSendReport is enabled by RestoreControls, so both checks together mean the run is over
        // and its controls are back.
        return RunUntil([&] { return !dialog_->InspectionRunning() && view_.IsEnabled(kSendReport); });
    }

    std::unique_ptr<KX_MT_Service::SimulatedHidSystem> sim_;
    std::u16string framePath_;
};

TEST_F(ScopewellInspectTest, InspectTurnsIntoCancelAndTheFailedRunCanBeReported) {
    dialog_->OnInspect();
    // The view changes arrive through the loop, hence RunUntil.
    ASSERT_TRUE(RunUntil([&] { return view_.Text(kInspect) == kCancelText; }));
    EXPECT_TRUE(view_.IsEnabled(kInspect));
    EXPECT_FALSE(view_.IsEnabled(kCalibrate));
    EXPECT_FALSE(view_.IsEnabled(kFrameList));
    EXPECT_FALSE(view_.closeEnabled);
    EXPECT_TRUE(view_.IsShown(kProgress));

    // The second press cancels the running inspection.
    dialog_->OnInspect();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(view_.Text(kInspect), kInspectText);
    EXPECT_TRUE(view_.IsEnabled(kInspect));
    EXPECT_TRUE(view_.IsEnabled(kFrameList));
    EXPECT_TRUE(view_.closeEnabled);
    EXPECT_FALSE(view_.IsShown(kProgress));
    // A cancelled run shows the fail picture.
    EXPECT_EQ(view_.picture, "fail");
    EXPECT_TRUE(view_.IsShown(kResultPicture) && view_.IsShown(kResultLabel));
    EXPECT_NE(Log().find("Diagnosis canceled\n"), std::string::npos);
    // Calibrate comes back 2 s after the run.
    EXPECT_FALSE(view_.IsEnabled(kCalibrate));
    clock_.AdvanceMs(CScopewellDlg::kAfterInspectionTimerMs);
    loop_.RunPending();
    EXPECT_TRUE(view_.IsEnabled(kCalibrate));

    dialog_->OnSendReport();
    EXPECT_EQ(view_.reportDialogs, 1);
    // The archive is named after the frame's serial in the Report folder.
    EXPECT_EQ(view_.reportAttachments, std::vector<std::string>{ReportFolder() + "KX0000000042.vsr"});
    EXPECT_TRUE(view_.reportGenericReceiver);
}

// The inspection's warnings (here: a file where the "Report" folder for the
// archive belongs) are shown from the loop; the inspection does not wait for them.
TEST_F(ScopewellInspectTest, AnInspectionsWarningIsShownFromTheLoop) {
    const std::string folder = KX_MT_Service::StateFolderPath(KX_MT_Service::kReportFolder);
    // A file stands where the Report folder should be.
    std::ofstream(folder) << "x";
    dialog_->OnInspect();
    ASSERT_TRUE(RunUntil([&] { return dialog_->InspectionRunning(); }));
    dialog_->OnInspect();
    ASSERT_TRUE(Ended());
    const auto notices = notifier_.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, platform::NoticeKind::Warning);
    EXPECT_EQ(notices[0].title, "Warning");
    EXPECT_EQ(notices[0].text, "the Report folder " + folder + " is a link or a file: nothing is written there\n");
    // The test's thread runs the loop, so the notice came from the loop.
    EXPECT_EQ(notices[0].thread, std::this_thread::get_id()) << "shown on the loop, not the inspection's thread";
}

// A report that cannot be saved (a full disk under the Report folder) is
// said, and Send Report then offers no archive: the one an earlier inspection
// left under the frame's name is not this inspection's.
TEST_F(ScopewellInspectTest, AReportThatCannotBeSavedIsSaidAndSendReportOffersNoOlderArchive) {
    const std::string folder = KX_MT_Service::StateFolderPath(KX_MT_Service::kReportFolder);
    // Kept alive until the test ends, so the folder stays full during the run.
    const auto disk = FullReportFolderWithAnOlderArchive("KX0000000042");
    if (!disk->Mounted()) GTEST_SKIP() << "cannot mount a small disk here";
    // Standard error is captured and dropped while the run fails its save.
    testing::internal::CaptureStderr();
    dialog_->OnInspect();
    ASSERT_TRUE(RunUntil([&] { return dialog_->InspectionRunning(); }));
    dialog_->OnInspect();
    ASSERT_TRUE(Ended());
    testing::internal::GetCapturedStderr();
    const auto notices = notifier_.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, platform::NoticeKind::Warning);
    EXPECT_EQ(notices[0].text,
              "the report could not be saved to " + folder + "/KX0000000042.vsr: No space left on device\n");

    dialog_->OnSendReport();
    EXPECT_EQ(view_.reportDialogs, 1);
    // One empty entry: this run left no archive of its own.
    EXPECT_EQ(view_.reportAttachments, std::vector<std::string>{""}) << "no archive to send";
    // The older archive was left as it was.
    EXPECT_EQ(testing_support::ReadBytes(folder + "/KX0000000042.vsr"), kOlderArchive);
}

TEST_F(ScopewellInspectTest, UnpluggingTheInspectedFrameCancelsAndClosingWaitsForTheRun) {
    dialog_->OnInspect();
    ASSERT_TRUE(RunUntil([&] { return dialog_->InspectionRunning(); }));
    // No listed frame has this path; the run goes on.
    dialog_->OnDeviceRemoval(u"\\\\?\\HID#VID_1234&PID_0001#9#{4D1E55B2-F16F-11CF-88CB-001111000030}");
    loop_.RunPending();
    EXPECT_TRUE(dialog_->InspectionRunning()) << "another frame's removal changes nothing";
    // The inspected frame's path in capitals still cancels the run and removes the frame.
    dialog_->OnDeviceRemoval(Upper(framePath_));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(view_.picture, "fail");
    EXPECT_TRUE(view_.frames.empty());

    // Back again and inspected, then closed while the run waits for the bulk
    // interface: the run ends first, then the service is restored.
    dialog_->OnDeviceArrival(Upper(framePath_));
    EXPECT_EQ(view_.frames, std::vector<std::string>{"0000000042"});
    // The last result is kept by serial across the removal.
    EXPECT_EQ(view_.picture, "fail") << "the frame's last result is shown";
    dialog_->OnInspect();
    ASSERT_TRUE(RunUntil([&] { return dialog_->InspectionRunning(); }));
    // OnClose cancels and joins, so the run is over when it returns.
    dialog_->OnClose();
    EXPECT_TRUE(view_.ended);
    EXPECT_FALSE(dialog_->InspectionRunning());
    EXPECT_EQ(services_.services[kTouchServiceName].state, ServiceState::Running);
    const std::string log = Log();
    // Looks for a second "Diagnosis canceled" after the first, one for each ended run.
    EXPECT_NE(log.find("Diagnosis canceled\n", log.find("Diagnosis canceled\n") + 1), std::string::npos) << log;
}

}  // namespace
}  // namespace scopewell
