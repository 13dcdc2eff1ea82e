/*
 * Tests the presenter by driving it together with a real PanelCore over recording views, a
 * scripted service link, a headless loop and a fake clock. The fixture builds the presenter first,
 * then the core with the presenter as its hooks, then calls Attach. Service replies are fed in as
 * byte messages tagged with the current launch number, and time moves only through Advance.
 * Derived fixtures add three things: a desktop event relay, a real CConsole link whose child
 * processes are scripted, and a composite registry with its calibration. Each test checks what
 * reached the window, the view, the notifier, the sent messages, the trace and the error log.
 */
#include "panel/ui/MainPresenter.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/control/ControlMessage.h"
#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/loop/HeadlessEventLoop.h"
#include "commonlib/mail/ReportMailSettings.h"
#include "commonlib/text/StringHelpers.h"
#include "panel/calibration/CalibrationController.h"
#include "panel/commands/ControlCommands.h"
#include "panel/core/MainControls.h"
#include "panel/core/MemoryMainView.h"
#include "panel/core/PanelCore.h"
#include "panel/calibration/RecordingCalibrationView.h"
#include "panel/device/CompositeDeviceRegistry.h"
#include "panel/device/PanelDevices.h"
#include "panel/service/CConsole.h"
#include "panel/startup/AutostartEntry.h"
#include "panel/testing/FakeServiceLink.h"
#include "panel/ui/DesktopEvents.h"
#include "panel/ui/FakeMainWindow.h"
#include "platform/clock/FakeClock.h"
#include "platform/display/FakeDisplayChanges.h"
#include "platform/display/FakeDisplayInfo.h"
#include "platform/hid/DevicePath.h"
#include "platform/input/FakeChildProcessControl.h"
#include "platform/notifier/RecordingNotifier.h"
#include "platform/process/FakeProcessControl.h"
#include "platform/session/FakeSessionEvents.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Shared fixture. Members are built in declaration order, so temp_ exists before autostart_ takes
// its path, and loop_ is built on clock_. The core keeps references to most of these members and
// to the presenter, so the destructor tears it down first.
class MainPresenterTest : public ::testing::Test {
protected:
    // The fake frame has serial KX0001. Its version 0x0140 shows up later as the firmware text
    // "1.40.0000" in the About test. The autostart entry is kept inside the temporary directory.
    MainPresenterTest()
        : frame_(0x0140, u"KX0001"),
          autostart_(temp_.path().string(), "/opt/korvex/panel") {
        // KORVEX_RUNTIME_DIR is set for the whole process. It names the "rt" folder that
        // ScriptedServiceTest creates and whose mode its cases change.
        setenv("KORVEX_RUNTIME_DIR", (temp_.path() / "rt").c_str(), 1);
        MakePanel();
    }
    // The core is reset before the presenter because the core was handed *presenter_ as its
    // PresenterHooks. Destroying them in the other order would leave the core holding a dangling
    // reference.
    ~MainPresenterTest() override {
        core_.reset();
        presenter_.reset();
        unsetenv("KORVEX_RUNTIME_DIR");
    }

    // The presenter and the core, as a start of the panel makes them.
    void MakePanel() { MakePanel(service_, "/opt/korvex/console"); }
    // The old core is reset first because it refers to the presenter that the next assignment
    // destroys. link_ remembers the link so that Reply can tag replies with that link's launch
    // number. The presenter's callbacks only record calls, so tests can inspect rotation reads,
    // orientation rebuilds, calibration requests, opened addresses, traces and errors.
    void MakePanel(ServiceLink& service, const std::string& servicePath) {
        core_.reset();
        link_ = &service;
        presenter_ = std::make_unique<MainPresenter>(
            MainPresenter::Links{loop_, view_, window_, dialogs_, notifier_, questions_, autostart_,
                                 [this] { return rotation_; },
                                 [this](bool bound) { orientations_.push_back(bound); },
                                 [this] { calls_.push_back("calibrate"); },
                                 [this] { calls_.push_back("reset calibration"); },
                                 [this](const std::string& address) { calls_.push_back("open " + address); },
                                 [this](const std::string& line) { trace_.push_back(line); },
                                 [this](const std::string& line) { errors_.push_back(line); }},
            "Korvex Gestara");
        // The core needs the presenter as its hooks, so it can only be made after the presenter.
        // The presenter in turn only gets the core through Attach at the end.
        core_ = std::make_unique<PanelCore>(
            PanelCore::Links{loop_, clock_, view_, *presenter_, service, frame_.system, processes_, notifier_,
                             autostart_, bus_, [this](const std::string& line) { trace_.push_back(line); },
                             [this](const std::string& line) { errors_.push_back(line); }},
            servicePath, "Korvex Gestara");
        presenter_->Attach(*core_);
    }

    // Every reply carries the launch number of the link the core was built with. This is the
    // service_ link by default and console_ in ScriptedServiceTest.
    void Reply(const MessageBuilder& message) {
        const Bytes& data = message.Data();
        core_->HandleReply(link_->LaunchNumber(), data);
    }
    // Starts the core and answers its GetParam with packed settings followed by 40 zero bytes.
    // boundWithDisplay decides whether display turns reorder the calibration points and which flag
    // DisplayChanged carries. autoScale = 0 is what lets the rescale hint appear in the rescale
    // test.
    void StartWithSettings(std::int32_t boundWithDisplay = 1, std::int32_t autoScale = 1) {
        core_->Start();
        ServiceSettings s;
        s.size = 96;
        s.bound_with_display = boundWithDisplay;
        s.enable_auto_scale = autoScale;
        s.enable_touch = 1;
        s.fps = -1;
        Reply(MessageBuilder("GetParam").Bytes(PackSettings(s)).Zeros(40));
    }
    // Replies to OpenUSB for KX0001. After this the core treats the frame as open, so suspending
    // sends CloseUSB and unlocking sends OpenUSB again.
    void OpenFrame() {
        Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(0).Int32(1));
    }
    // Moves the clock, then runs whatever has become due. A timer of N ms therefore fires on the
    // call that reaches exactly N ms. For example, Advance(1999) followed by Advance(1) fires a
    // 2000 ms timer on the second call.
    void Advance(std::uint64_t ms) {
        clock_.AdvanceMs(ms);
        loop_.RunPending();
    }
    // True when any traced line equals the given text exactly, trailing newline included.
    bool Traced(const std::string& line) const {
        return std::find(trace_.begin(), trace_.end(), line) != trace_.end();
    }
    // Counts messages sent by name, but only on service_. In ScriptedServiceTest the core talks to
    // console_, so this count says nothing about that link.
    std::size_t Count(const std::string& name) const {
        const auto names = service_.Names();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
    }
    // Builds a device status event: the serial as wide text, the category and the state code.
    static EventValue Status(std::int32_t category, std::int32_t state, const std::u16string& serial) {
        EventValue status;
        status.value = EventItem::WideText(serial);
        status.category = category;
        status.code = state;
        return status;
    }

    testing_support::TempDir temp_;
    platform::FakeClock clock_;
    HeadlessEventLoop loop_{clock_};
    MemoryMainView view_;
    FakeMainWindow window_;
    FakeMainDialogs dialogs_;
    platform::RecordingNotifier notifier_;
    platform::ScriptedQuestions questions_;
    FakeServiceLink service_;
    // The link the core was made with.
    ServiceLink* link_ = nullptr;
    testing_device::FakeFrame frame_;
    platform::FakeProcessControl processes_;
    AutostartEntry autostart_;
    MessageDispatcher bus_;
    // Returned by the displayRotation link. std::nullopt stands for a rotation that cannot be
    // read.
    std::optional<int> rotation_ = 0;
    // Records each argument passed to updateOrientation, so back() is the latest bound-or-not
    // choice.
    std::vector<bool> orientations_;
    std::vector<std::string> calls_;
    std::vector<std::string> trace_;
    std::vector<std::string> errors_;
    // presenter_ is declared before core_, so even the implicit member destruction would destroy
    // the core first. The explicit resets in the destructor keep that order either way.
    std::unique_ptr<MainPresenter> presenter_;
    std::unique_ptr<PanelCore> core_;
};

// Request 0 shows and raises the window. Request 2 raises it again but leaves the hidden window
// hidden and runs calibrate. Request 3 runs the calibration reset. Request 1 needs a started core:
// it quits the loop and stops the service.
TEST_F(MainPresenterTest, RequestsOpenCalibrateAndResetAndRequestTwoLeavesAHiddenWindowHidden) {
    core_->OnInstanceRequest(0);
    EXPECT_TRUE(window_.shown);
    EXPECT_EQ(window_.raises, 1);
    window_.shown = false;
    core_->OnInstanceRequest(2);
    EXPECT_EQ(window_.raises, 2);
    EXPECT_FALSE(window_.shown);
    core_->OnInstanceRequest(3);
    EXPECT_EQ(calls_, (std::vector<std::string>{"calibrate", "reset calibration"}));
    core_->Start();
    core_->OnInstanceRequest(1);
    EXPECT_TRUE(loop_.HasQuit());
    EXPECT_TRUE(core_->ServiceStopped());
}

// Switching away stops both the service and the watchdog and marks the session locked. Switching
// back launches again, which is why there are two launches in total, and restarts the watchdog.
TEST_F(MainPresenterTest, SessionSwitchStopsAndRestartsTheServiceAndTheWatchdog) {
    core_->Start();
    presenter_->OnSessionEvent(SessionEvent::SwitchedAway);
    EXPECT_TRUE(core_->ServiceStopped());
    EXPECT_FALSE(loop_.IsTimerRunning(PanelTimer::kWatchdog));
    EXPECT_TRUE(presenter_->SessionLocked());
    presenter_->OnSessionEvent(SessionEvent::SwitchedBack);
    EXPECT_FALSE(core_->ServiceStopped());
    EXPECT_TRUE(loop_.IsTimerRunning(PanelTimer::kWatchdog));
    EXPECT_EQ(service_.launches.size(), 2u);
    EXPECT_FALSE(presenter_->SessionLocked());
}

// Unlocking reopens the open frame, adding one OpenUSB. Suspending sends CloseUSB with flag 0.
// After Resumed, the reopen waits kResumeDelayMs: nothing at 1999 ms, one OpenUSB at 2000 ms, and
// then the resume timer is no longer running.
TEST_F(MainPresenterTest, LockAndUnlockAndSleepAndResume) {
    core_->Start();
    OpenFrame();
    const std::size_t opens = Count("OpenUSB");
    presenter_->OnSessionEvent(SessionEvent::Locked);
    EXPECT_TRUE(presenter_->SessionLocked());
    presenter_->OnSessionEvent(SessionEvent::Unlocked);
    EXPECT_FALSE(presenter_->SessionLocked());
    EXPECT_EQ(Count("OpenUSB"), opens + 1);

    presenter_->OnSessionEvent(SessionEvent::Suspending);
    EXPECT_EQ(service_.sent.back(), EncodeCloseUsb(u"KX0001", 0));
    Reply(MessageBuilder("CloseUSB").WideString(u"KX0001").Int32(0).Int32(0));
    presenter_->OnSessionEvent(SessionEvent::Resumed);
    Advance(1999);
    EXPECT_EQ(Count("OpenUSB"), opens + 1);
    Advance(1);
    EXPECT_EQ(Count("OpenUSB"), opens + 2);
    EXPECT_FALSE(loop_.IsTimerRunning(PanelTimer::kResume));
}

// The desktop's event sources (fakes here) reach the presenter through the loop.
class DesktopEventsTest : public MainPresenterTest {
protected:
    // The raw pointers are taken before ownership moves into DesktopEvents. They stay valid only
    // while events_ lives.
    DesktopEventsTest() {
        auto session = std::make_unique<platform::FakeSessionEvents>();
        auto displays = std::make_unique<platform::FakeDisplayChanges>();
        session_ = session.get();
        displays_ = displays.get();
        events_ = std::make_unique<DesktopEvents>(loop_, *presenter_, std::move(session), std::move(displays));
    }
    // The relay posts events onto the loop instead of acting at once, so each Fire has to be
    // followed by RunPending.
    void Fire(platform::SessionEvent event) {
        session_->Fire(event);
        loop_.RunPending();
    }

    platform::FakeSessionEvents* session_ = nullptr;
    platform::FakeDisplayChanges* displays_ = nullptr;
    std::unique_ptr<DesktopEvents> events_;
};

// sleepsAllowed counts calls of the readyForSleep callback. The CloseUSB reply at 2999 ms releases
// the sleep at once. The hold timer reaching its full time afterwards must not release it a second
// time.
TEST_F(DesktopEventsTest, SleepWaitsUntilTheFrameHasClosed) {
    core_->Start();
    OpenFrame();
    Fire(platform::SessionEvent::Suspending);
    EXPECT_EQ(service_.sent.back(), EncodeCloseUsb(u"KX0001", 0));
    EXPECT_EQ(session_->sleepsAllowed, 0);
    Advance(MainPresenter::kSleepHoldMs - 1);
    EXPECT_EQ(session_->sleepsAllowed, 0);
    Reply(MessageBuilder("CloseUSB").WideString(u"KX0001").Int32(0).Int32(0));
    EXPECT_EQ(session_->sleepsAllowed, 1);
    Advance(MainPresenter::kSleepHoldMs);
    EXPECT_EQ(session_->sleepsAllowed, 1) << "allowed once";

    const std::size_t opens = Count("OpenUSB");
    Fire(platform::SessionEvent::Resumed);
    Advance(MainPresenter::kResumeDelayMs);
    EXPECT_EQ(Count("OpenUSB"), opens + 1);
}

// With no frame open, the sleep is allowed at once and no CloseUSB is sent. With a frame that
// never answers, the sleep goes ahead exactly at kSleepHoldMs: the count goes from 1 to 2, an
// error line is logged, and the hold timer stops.
TEST_F(DesktopEventsTest, SleepGoesAheadAfterTheHoldTimeOrAtOnceWithoutAFrame) {
    core_->Start();
    Fire(platform::SessionEvent::Suspending);
    EXPECT_EQ(session_->sleepsAllowed, 1) << "no frame was open";
    EXPECT_EQ(Count("CloseUSB"), 0u);

    OpenFrame();
    Fire(platform::SessionEvent::Suspending);
    EXPECT_EQ(session_->sleepsAllowed, 1);
    Advance(MainPresenter::kSleepHoldMs - 1);
    EXPECT_EQ(session_->sleepsAllowed, 1);
    Advance(1);
    EXPECT_EQ(session_->sleepsAllowed, 2);
    EXPECT_EQ(errors_.back(), "the frame did not close before sleep\n");
    EXPECT_FALSE(loop_.IsTimerRunning(PanelTimer::kSleepHold));
}

// With rotation 90 and a frame bound to the display, the point order becomes {2, 0, 3, 1}. This
// only happens once the loop runs the posted display event, which also sends DisplayChanged(1).
TEST_F(DesktopEventsTest, SessionAndDisplayEventsActOnTheLoopAndStopWithTheRelay) {
    StartWithSettings(1);
    Fire(platform::SessionEvent::SwitchedAway);
    EXPECT_TRUE(core_->ServiceStopped());
    Fire(platform::SessionEvent::SwitchedBack);
    EXPECT_FALSE(core_->ServiceStopped());
    Fire(platform::SessionEvent::Locked);
    EXPECT_TRUE(presenter_->SessionLocked());
    Fire(platform::SessionEvent::Unlocked);
    EXPECT_FALSE(presenter_->SessionLocked());

    rotation_ = 90;
    displays_->Fire();
    EXPECT_NE(service_.sent.back(), EncodeDisplayChanged(1)) << "waits for the loop";
    loop_.RunPending();
    EXPECT_EQ(service_.sent.back(), EncodeDisplayChanged(1));
    EXPECT_EQ(presenter_->PointOrder(), (std::array<int, 4>{2, 0, 3, 1}));

    // Events still queued when the relay goes are dropped.
    session_->Fire(platform::SessionEvent::SwitchedAway);
    // Destroying the relay while a SwitchedAway is still queued drops that event, so RunPending
    // afterwards leaves the service running.
    events_.reset();
    loop_.RunPending();
    EXPECT_FALSE(core_->ServiceStopped());
}

// Each rotation maps to a fixed order of the four calibration points, and each change sends a
// 19-byte DisplayChanged with flag 1. When the rotation cannot be read, an error is logged and the
// order stays as the 270 case left it, {1, 3, 0, 2}. The orientation is still rebuilt as bound.
TEST_F(MainPresenterTest, DisplayTurnGivesThePointOrderAndSendsDisplayChanged) {
    StartWithSettings(1);
    const struct {
        std::optional<int> rotation;
        std::array<int, 4> order;
    } cases[] = {{0, {0, 1, 2, 3}}, {90, {2, 0, 3, 1}}, {180, {3, 2, 1, 0}}, {270, {1, 3, 0, 2}}};
    for (const auto& c : cases) {
        rotation_ = c.rotation;
        presenter_->OnDisplayChanged();
        EXPECT_EQ(presenter_->PointOrder(), c.order) << *c.rotation;
        EXPECT_EQ(service_.sent.back(), EncodeDisplayChanged(1));
        EXPECT_EQ(service_.sent.back().size(), 19u);
    }
    rotation_.reset();
    presenter_->OnDisplayChanged();
    EXPECT_EQ(presenter_->PointOrder(), (std::array<int, 4>{1, 3, 0, 2}));
    EXPECT_EQ(errors_.back(), "GetDisplayOrientation fail:the display rotation cannot be read\n");
    EXPECT_TRUE(orientations_.back());
}

// With bound_with_display 0, a turn to 90 keeps {0, 1, 2, 3}. DisplayChanged carries flag 0 and
// the orientation is rebuilt as not bound.
TEST_F(MainPresenterTest, AFrameNotBoundToTheDisplayKeepsThePlainOrder) {
    StartWithSettings(0);
    rotation_ = 90;
    presenter_->OnDisplayChanged();
    EXPECT_EQ(presenter_->PointOrder(), (std::array<int, 4>{0, 1, 2, 3}));
    EXPECT_EQ(service_.sent.back(), EncodeDisplayChanged(0));
    EXPECT_FALSE(orientations_.back());
}

// The panel on its real service link, whose children are scripted.
class ScriptedServiceTest : public MainPresenterTest {
protected:
    // The base constructor has already built a panel on service_. This rebuilds it on console_
    // with a real program path: a shell script inside the temporary directory, next to the "rt"
    // folder, which is given mode 0700.
    ScriptedServiceTest() {
        std::filesystem::create_directory(Runtime());
        ::chmod(Runtime().c_str(), 0700);
        std::ofstream(Program()) << "#!/bin/sh\n";
        MakePanel(console_, Program());
    }
    // The folder's mode is restored after a case changes it. core_ is reset here because console_,
    // which the core uses as its link, is a member of this class and is destroyed before the base
    // destructor runs.
    ~ScriptedServiceTest() override {
        ::chmod(Runtime().c_str(), 0700);
        core_.reset();
    }

    // The folder KORVEX_RUNTIME_DIR names.
    std::string Runtime() const { return temp_.str() + "rt"; }
    std::string Program() const { return temp_.str() + "console"; }

    // Scripted children. startFails and startError decide how the next launch fails; children maps
    // pids to their scripted ends; startedPaths records every start.
    platform::FakeChildProcessControl children_;
    // What it logs the box says as well.
    CConsole console_{
        {children_, clock_, [](ServiceLink::LaunchId, std::vector<std::uint8_t>) {}, [](const std::string&) {},
         [] { return false; }, nullptr}};
};

// A frame open and "running ok", then the service is killed and its relaunch
// fails: the status line (and the tray's tip with it) says the service is not
// running and how it ended, the box says what the launch met (the missing
// file only when the file is missing), and the watchdog starts nothing
// without a process.
TEST_F(ScriptedServiceTest, TheStatusSaysTheServiceIsNotRunningAndTheBoxWhatFailed) {
    // name labels the case, and arrange sets up, after the kill, what the relaunch will meet.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // What the box says after its first line, and the folder or file it names there.
        std::string said;
        std::string named;
    };
    // Three ways for the watchdog's relaunch to fail: the runtime folder at mode 0755, the program
    // deleted with starts failing, and the program present but its start failing with "Permission
    // denied".
    const std::vector<Case> cases = {
        {"the runtime folder refused for a moment",
         [this] { ASSERT_EQ(::chmod(Runtime().c_str(), 0755), 0); },
         "cannot make the control channels: ", Runtime()},
        {"the program removed",
         [this] {
             std::filesystem::remove(Program());
             children_.startFails = true;
         },
         "Please check whether the file is missing, and re-install the Gestara to retrieve the necessary files.\n",
         ""},
        {"the program there but not to be run",
         [this] {
             children_.startFails = true;
             children_.startError = "Permission denied";
         },
         "cannot start the service: " + Program() + ": Permission denied\n", Program()},
    };
    // Each case first undoes the previous one: it stops the watchdog and the platform, restores
    // the folder mode and the program file, clears the start failure, and notes how many boxes
    // have been shown so far.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core_->StopWatchdog();
        core_->StopPlatform();
        ::chmod(Runtime().c_str(), 0700);
        std::ofstream(Program()) << "#!/bin/sh\n";
        children_.startFails = false;
        children_.startError = "No such file or directory";
        const std::size_t boxes = notifier_.Notices().size();

        // A single child is launched. After the frame opens and kPreparingMs pass, the line reads
        // " running ok", the known state before the kill.
        core_->Start();
        ASSERT_EQ(children_.children.size(), 1u);
        const int pid = children_.children.begin()->first;
        OpenFrame();
        Advance(MainPresenter::kPreparingMs);
        ASSERT_EQ(window_.statusLine, " running ok");
        const std::size_t starts = children_.startedPaths.size();

        // The child ends by SIGKILL, then arrange breaks the relaunch, and a single watchdog tick
        // tries it.
        children_.children[pid].signal = SIGKILL;
        c.arrange();
        Advance(PanelCore::kWatchdogMs);

        // Once the relaunch fails, the line names how the last service ended, in red, and exactly
        // one new box opens.
        EXPECT_TRUE(core_->ServiceStopped());
        EXPECT_EQ(window_.statusLine, " the service is not running (killed by signal SIGKILL)");
        EXPECT_TRUE(window_.statusError);
        ASSERT_EQ(notifier_.Notices().size(), boxes + 1);
        const std::string box = notifier_.Notices().back().text;
        // The box starts with the launch heading that names the program, then the case's reason,
        // and it names the folder or file involved.
        const std::string head = "  Cannot launch application \"" + Program() + "\"!\n\n";
        EXPECT_EQ(box.substr(0, head.size()), head);
        EXPECT_EQ(box.substr(head.size(), c.said.size()), c.said);
        EXPECT_NE(box.find(c.named, head.size()), std::string::npos) << box;
        // The word "missing" appears exactly when the program file is gone. It is absent in the
        // permission case, where the file exists.
        EXPECT_EQ(box.find("missing") != std::string::npos, !std::filesystem::exists(Program())) << box;

        // With no process left, three more watchdog ticks start nothing, show no new box and leave
        // the line as it was.
        Advance(3 * PanelCore::kWatchdogMs);
        EXPECT_EQ(children_.startedPaths.size(), starts) << "no process, no restart";
        EXPECT_EQ(notifier_.Notices().size(), boxes + 1);
        EXPECT_EQ(window_.statusLine, " the service is not running (killed by signal SIGKILL)");
    }
}

// A service that ends at once, relaunched by the watchdog every 10 s: from
// the first tick on, the status line (and the tray's tip with it) says it is
// not running and how it ended, red, across the relaunches; never blank and
// never "running ok" until a relaunched service answers (it connects, or
// replies).
TEST_F(ScriptedServiceTest, AServiceThatEndsAtOnceIsSaidEndedUntilARelaunchAnswers) {
    // end scripts how the child ends. said is the line expected after each relaunch. answer makes
    // the relaunched service respond, and answered and settled are the expected lines right after
    // that and one tick later.
    struct Case {
        const char* name;
        std::function<void(platform::FakeChildProcessControl::Child&)> end;
        std::string said;
        std::function<void()> answer;
        // The status line once the service has answered, and a tick later.
        std::string answered;
        std::string settled;
    };
    // An exit status answered through OnServiceAnswered leaves an empty line. A signal answered by
    // a frame opening shows " preparing for touch", then " running ok" after a tick.
    const std::vector<Case> cases = {
        {"exit status 3", [](auto& child) { child.exitCode = 3; },
         " the service is not running (exit status 3)",
         [this] { core_->OnServiceAnswered(console_.LaunchNumber()); }, "", ""},
        {"killed by a signal", [](auto& child) { child.signal = SIGSEGV; },
         " the service is not running (killed by signal SIGSEGV)", [this] { OpenFrame(); },
         " preparing for touch", " running ok"},
    };
    constexpr int kRelaunches = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The service of the case before ends on "quit".
        for (auto& [pid, child] : children_.children) child.exitCode = 0;
        core_->StopWatchdog();
        core_->StopPlatform();
        // Each case starts from a fresh presenter and core on console_, with empty trace and error
        // logs.
        MakePanel(console_, Program());
        trace_.clear();
        errors_.clear();

        core_->Start();
        // Between Start and the first watchdog tick the line shows kServiceStarting, not in red,
        // so it is never blank.
        EXPECT_EQ(window_.statusLine, kServiceStarting) << "not blank before the first tick";
        EXPECT_FALSE(window_.statusError);
        // On each round the only child ends. No start happens 1 ms before the tick, and exactly
        // one start happens on it. After it the service counts as running again while the line
        // keeps the red "not running" text.
        for (int relaunch = 0; relaunch < kRelaunches; ++relaunch) {
            ASSERT_EQ(children_.children.size(), 1u);
            c.end(children_.children.begin()->second);
            const std::size_t starts = children_.startedPaths.size();
            Advance(PanelCore::kWatchdogMs - 1);
            EXPECT_EQ(children_.startedPaths.size(), starts);
            Advance(1);
            EXPECT_EQ(children_.startedPaths.size(), starts + 1) << "relaunched on the tick";
            EXPECT_FALSE(core_->ServiceStopped());
            EXPECT_EQ(window_.statusLine, c.said);
            EXPECT_TRUE(window_.statusError);
        }
        // The restart error line is logged once for each relaunch.
        EXPECT_EQ(std::count(errors_.begin(), errors_.end(), "GestaraHelper.exe quit, restart it here.\n"),
                  kRelaunches);
        // The line is traced only when its text changes. Across three relaunches exactly two
        // status lines appear: starting, then ended.
        const std::vector<std::string> statuses = {std::string("Status: ") + kServiceStarting + "\n",
                                                   "Status: " + c.said + "\n"};
        std::vector<std::string> traced;
        std::copy_if(trace_.begin(), trace_.end(), std::back_inserter(traced),
                     [](const std::string& line) { return line.rfind("Status:", 0) == 0; });
        EXPECT_EQ(traced, statuses) << "said once, and so it stayed";

        // Once the relaunched service answers, the red ended text is replaced, and the next tick
        // starts no process because the service runs on.
        c.answer();
        EXPECT_EQ(window_.statusLine, c.answered);
        EXPECT_FALSE(window_.statusError);
        const std::size_t starts = children_.startedPaths.size();
        Advance(PanelCore::kWatchdogMs);
        EXPECT_EQ(children_.startedPaths.size(), starts) << "the relaunched service runs on";
        EXPECT_EQ(window_.statusLine, c.settled);
    }
}

// A device status in progress shows its message. A failed status shows "fail: ... [serial]" in
// red. Preparing progress then takes the line but the red flag stays, because the error is still
// set, and the error comes back after 2000 ms. A done status clears the error and the in-progress
// message returns. After a frame opens and the status is cleared, the line goes through preparing
// to " running ok". A RefreshStatusLine with unchanged text traces nothing new.
TEST_F(MainPresenterTest, StatusLinePutsTheMessageBeforeErrorsAndErrorsBeforeProgressAndIsRedOnError) {
    core_->Start();
    presenter_->ReportDeviceStatus(Status(kStatusDeviceProperty, kStatusInProgress, u"KX0001"));
    EXPECT_EQ(window_.statusLine, " getting device property");
    EXPECT_FALSE(window_.statusError);
    presenter_->ReportDeviceStatus(Status(7, kStatusFailed, u"KX0001"));
    EXPECT_EQ(window_.statusLine, "fail: voltage low [KX0001]");
    EXPECT_TRUE(window_.statusError);
    presenter_->StartPreparingProgress();
    EXPECT_EQ(window_.statusLine, " preparing for touch");
    EXPECT_TRUE(window_.statusError);
    Advance(2000);
    EXPECT_EQ(window_.statusLine, "fail: voltage low [KX0001]");
    presenter_->ReportDeviceStatus(Status(7, kStatusDone, u"KX0001"));
    EXPECT_EQ(window_.statusLine, " getting device property");
    EXPECT_FALSE(window_.statusError);
    OpenFrame();
    presenter_->ClearDeviceStatus();
    EXPECT_EQ(window_.statusLine, " preparing for touch");
    Advance(2000);
    EXPECT_EQ(window_.statusLine, " running ok");
    EXPECT_TRUE(Traced("Status:  running ok\n"));
    const auto lines = std::count(trace_.begin(), trace_.end(), "Status:  running ok\n");
    presenter_->RefreshStatusLine();
    EXPECT_EQ(std::count(trace_.begin(), trace_.end(), "Status:  running ok\n"), lines);
}

// The Loading box starts at position 0 and moves after the first 200 ms step. It stays until
// exactly 2000 ms, then hides, and all three of its timers have stopped.
TEST_F(MainPresenterTest, PreparingProgressStepsTheLoadingBoxAndHidesItAfterTwoSeconds) {
    presenter_->StartPreparingProgress();
    EXPECT_TRUE(window_.loadingShown);
    EXPECT_EQ(window_.loadingPosition, 0);
    Advance(200);
    EXPECT_GT(window_.loadingPosition, 0);
    Advance(1799);
    EXPECT_TRUE(window_.loadingShown);
    Advance(1);
    EXPECT_FALSE(window_.loadingShown);
    for (const TimerId id : {PanelTimer::kPreparingProgress, PanelTimer::kPreparingEnd,
                             PanelTimer::kLoadingStep}) {
        EXPECT_FALSE(loop_.IsTimerRunning(id)) << id;
    }
}

// With auto scale off, an open frame whose serial was read, and a QueryDevScaled reply of 1, the
// hint is armed for 15000 ms. It appears at that moment with a countdown of 10. hintAnswers gives
// Cancel first, which only traces, stops the timer and sends no Rescale. The second query is
// answered with OK.
TEST_F(MainPresenterTest, RescaleHintAfterFifteenSecondsRescalesOnOkAndTracesACancel) {
    StartWithSettings(1, 0);
    OpenFrame();
    Reply(MessageBuilder("GetHardwareProperty")
              .Int32(32)
              .Int32(0)
              .Bytes(Bytes{'K', 'X', '0', '0', '0', '1', 0})
              .Zeros(17));
    Reply(MessageBuilder("QueryDevScaled").WideString(u"KX0001").Int32(1));
    dialogs_.hintAnswers = {false, true};
    Advance(14999);
    EXPECT_TRUE(dialogs_.hints.empty());
    Advance(1);
    ASSERT_EQ(dialogs_.hints.size(), 1u);
    EXPECT_EQ(dialogs_.hints[0].title, "Reset Touchscreen Data");
    EXPECT_EQ(dialogs_.hints[0].countdown, 10);
    EXPECT_TRUE(Traced("NightClubMode ON, [KX0001] plugin but rescale CANCELED\n"));
    EXPECT_FALSE(loop_.IsTimerRunning(PanelTimer::kRescaleHint));
    EXPECT_EQ(Count("Rescale"), 0u);

    // OK sends Rescale for the serial and shows the wait cursor for 1000 ms. It disables the
    // night-club box, shows the resetting line and runs the rescale progress. The Rescale reply
    // stops the progress, hides Loading and enables the box again.
    Reply(MessageBuilder("QueryDevScaled").WideString(u"KX0001").Int32(1));
    Advance(15000);
    EXPECT_TRUE(Traced("NightClubMode ON, [KX0001] plugin and rescaling\n"));
    EXPECT_EQ(service_.sent.back(), EncodeRescale(u"KX0001"));
    EXPECT_EQ(window_.waitCursors, std::vector<std::uint32_t>{1000});
    EXPECT_FALSE(view_.IsEnabled(MainControl::kNightClubMode));
    EXPECT_EQ(window_.statusLine, " resetting touchscreen data");
    EXPECT_TRUE(loop_.IsTimerRunning(PanelTimer::kRescaleProgress));
    Reply(MessageBuilder("Rescale").WideString(u"KX0001").Int32(0));
    EXPECT_FALSE(loop_.IsTimerRunning(PanelTimer::kRescaleProgress));
    EXPECT_FALSE(window_.loadingShown);
    EXPECT_TRUE(view_.IsEnabled(MainControl::kNightClubMode));
}

// Unchecking Native Touch asks first. No puts the check back and leaves Apply disabled. Yes keeps
// it unchecked, enables Apply and traces OFF. Checking it again asks nothing, since the count
// stays at 2, and traces ON. The question text must not name the platform.
TEST_F(MainPresenterTest, NativeTouchNoChecksTheBoxAgainAndYesEnablesApply) {
    StartWithSettings();
    view_.SetEnabled(MainControl::kApply, false);
    view_.SetChecked(MainControl::kNativeTouch, false);
    questions_.answers = {false, true};
    presenter_->OnCommand(MainControl::kNativeTouch);
    EXPECT_TRUE(view_.IsChecked(MainControl::kNativeTouch));
    EXPECT_FALSE(view_.IsEnabled(MainControl::kApply));
    ASSERT_EQ(questions_.asked.size(), 1u);
    EXPECT_NE(questions_.asked[0].find("DISABLE the native touch"), std::string::npos);
    EXPECT_EQ(questions_.asked[0].find("Windows"), std::string::npos) << "the desktop's own touch is meant";
    view_.SetChecked(MainControl::kNativeTouch, false);
    presenter_->OnCommand(MainControl::kNativeTouch);
    EXPECT_FALSE(view_.IsChecked(MainControl::kNativeTouch));
    EXPECT_TRUE(view_.IsEnabled(MainControl::kApply));
    EXPECT_TRUE(Traced("Windows Native Touch is OFF by user\n"));
    view_.SetChecked(MainControl::kNativeTouch, true);
    presenter_->OnCommand(MainControl::kNativeTouch);
    EXPECT_EQ(questions_.asked.size(), 2u);
    EXPECT_TRUE(Traced("Windows Native Touch is ON by user\n"));
}

// Ticking an option enables Apply. Apply sends one SetParam and writes the autostart entry at
// once, without waiting for the reply. The reply disables Apply again.
TEST_F(MainPresenterTest, OptionsEnableApplyAndApplySendsTheSettingsAndTheAutostartChoice) {
    StartWithSettings();
    view_.SetEnabled(MainControl::kApply, false);
    view_.SetChecked(MainControl::kTuioSupport, true);
    presenter_->OnCommand(MainControl::kTuioSupport);
    EXPECT_TRUE(view_.IsEnabled(MainControl::kApply));
    view_.SetChecked(MainControl::kLaunchAtStartup, true);
    presenter_->OnCommand(MainControl::kApply);
    EXPECT_EQ(Count("SetParam"), 1u);
    EXPECT_TRUE(autostart_.IsEnabled());
    Reply(MessageBuilder("SetParam").Int32(0));
    EXPECT_FALSE(view_.IsEnabled(MainControl::kApply));

    // Moving the slider to the applied position leaves Apply disabled and moving it elsewhere
    // enables it. Moving it back does not disable Apply again.
    view_.SetSliderPosition(MainControl::kScanRateSlider, 0);
    presenter_->OnScanRateMoved();
    EXPECT_FALSE(view_.IsEnabled(MainControl::kApply));
    view_.SetSliderPosition(MainControl::kScanRateSlider, 2);
    presenter_->OnScanRateMoved();
    EXPECT_TRUE(view_.IsEnabled(MainControl::kApply));
    view_.SetSliderPosition(MainControl::kScanRateSlider, 0);
    presenter_->OnScanRateMoved();
    EXPECT_TRUE(view_.IsEnabled(MainControl::kApply));
}

// A refused connect dialog leaves things disconnected. An accepted one connects and renames the
// command. The next command disconnects without a dialog, so the dialog ran only twice.
TEST_F(MainPresenterTest, NuboHeightAboutDiagnoseTrayAndCancel) {
    presenter_->OnCommand(MainCommand::kConnectNubo);
    EXPECT_FALSE(presenter_->NuboConnected());
    dialogs_.nuboAnswer = true;
    presenter_->OnCommand(MainCommand::kConnectNubo);
    EXPECT_TRUE(presenter_->NuboConnected());
    EXPECT_EQ(view_.Text(MainCommand::kConnectNubo), "Disconnect Nubo");
    presenter_->OnCommand(MainCommand::kConnectNubo);
    EXPECT_FALSE(presenter_->NuboConnected());
    EXPECT_EQ(view_.Text(MainCommand::kConnectNubo), "Connect Nubo");
    EXPECT_EQ(dialogs_.nuboRuns, 2);

    // With no frame read, the height command for KX0001 shows the "Not Single Side Touchscreen"
    // notice instead of the height dialog.
    view_.SelectComboEntry(MainControl::kDeviceCombo, "KX0001");
    presenter_->OnCommand(MainControl::kHeightSetting);
    ASSERT_EQ(notifier_.Notices().size(), 1u);
    EXPECT_EQ(notifier_.Notices()[0].title, "Not Single Side Touchscreen");
    EXPECT_EQ(notifier_.Notices()[0].text,
              "The screen [KX0001] is not \"Single Side Touchscreen\".\nIts height is fixed, can NOT be adjusted "
              "here.");

    // Before any frame is read, About shows defaults: DeviceVersion 1.00 and firmware 0.00.0000.
    // The panel line is built from the title and the version text.
    view_.SetText(MainControl::kVersionText, "Version 4.1308 (build 19172)");
    presenter_->OnCommand(MainCommand::kAbout);
    ASSERT_EQ(window_.abouts.size(), 1u);
    const AboutContent& about = window_.abouts[0];
    EXPECT_EQ(about.serial, "KX0001");
    EXPECT_EQ(about.deviceVersion, "DeviceVersion  1.00");
    EXPECT_EQ(about.panelVersion, "Korvex Gestara Version 4.1308 (build 19172)");
    EXPECT_EQ(about.firmware, "0.00.0000");
    EXPECT_EQ(about.homepage, std::string("Homepage : ") + kHomepageAddress);
    EXPECT_EQ(about.email, std::string("Email : ") + kSupportAddress);

    // Diagnose hands the tool the devices listed in the box. Homepage opens kHomepageAddress
    // through the openAddress link. Open, Cancel and the tray click show, hide and show the
    // window.
    presenter_->OnCommand(MainCommand::kDiagnose);
    EXPECT_EQ(dialogs_.toolDevices, std::vector<std::string>{"KX0001"});
    presenter_->OnCommand(MainCommand::kHomepage);
    EXPECT_EQ(calls_, std::vector<std::string>{std::string("open ") + kHomepageAddress});
    presenter_->OnCommand(MainCommand::kOpen);
    EXPECT_TRUE(window_.shown);
    presenter_->OnCommand(MainCommand::kCancel);
    EXPECT_FALSE(window_.shown);
    presenter_->OnTrayClick();
    EXPECT_TRUE(window_.shown);
}

// An entry made before the panel starts checks the box. Apply and OK each send SetParam and keep
// the entry. Unchecking the box and pressing Apply removes the entry, and Reset Defaults ticks the
// box and writes the entry again.
TEST_F(MainPresenterTest, AnExistingAutostartEntrySurvivesOkAndApplyAndResetDefaultsSetsIt) {
    EXPECT_FALSE(view_.IsChecked(MainControl::kLaunchAtStartup));
    ASSERT_TRUE(autostart_.Set(true));
    MakePanel();
    EXPECT_TRUE(view_.IsChecked(MainControl::kLaunchAtStartup)) << "the box starts as the entry is";
    StartWithSettings();
    for (const int button : {static_cast<int>(MainControl::kApply), MainCommand::kOk}) {
        presenter_->OnCommand(button);
        Reply(MessageBuilder("SetParam").Int32(0));
        EXPECT_TRUE(autostart_.IsEnabled()) << button;
    }
    EXPECT_EQ(Count("SetParam"), 2u);

    view_.SetChecked(MainControl::kLaunchAtStartup, false);
    presenter_->OnCommand(MainControl::kApply);
    EXPECT_FALSE(autostart_.IsEnabled());
    presenter_->OnCommand(MainControl::kResetDefaults);
    EXPECT_TRUE(view_.IsChecked(MainControl::kLaunchAtStartup));
    EXPECT_TRUE(autostart_.IsEnabled());
}

// The entry may be made or removed while the panel runs (by another panel's
// settings, a file manager): the box shows it each time the window opens, and
// OK and Apply write the entry only when the user changed the box.
TEST_F(MainPresenterTest, TheAutostartBoxShowsTheEntryWhenTheWindowOpensAndOnlyItsChangeIsWritten) {
    // The entry is made behind the panel's back. OK does not remove it, because the box equals
    // what it showed when the window opened; only a change of the box is written. OnWindowOpened
    // reads the entry again.
    StartWithSettings();
    ASSERT_FALSE(view_.IsChecked(MainControl::kLaunchAtStartup));
    ASSERT_TRUE(autostart_.Set(true));
    presenter_->OnCommand(MainCommand::kOk);
    EXPECT_TRUE(autostart_.IsEnabled()) << "made while the window was open";
    presenter_->OnWindowOpened();
    EXPECT_TRUE(view_.IsChecked(MainControl::kLaunchAtStartup));
    presenter_->OnCommand(MainCommand::kOk);
    EXPECT_TRUE(autostart_.IsEnabled());

    // The same holds for removal: Apply with the unchanged box does not recreate the entry, and
    // reopening shows it unchecked.
    ASSERT_TRUE(autostart_.Set(false));
    presenter_->OnCommand(MainControl::kApply);
    EXPECT_FALSE(autostart_.IsEnabled()) << "removed while the window was open";
    presenter_->OnWindowOpened();
    EXPECT_FALSE(view_.IsChecked(MainControl::kLaunchAtStartup));

    // The user's own changes are written, each once.
    view_.SetChecked(MainControl::kLaunchAtStartup, true);
    presenter_->OnCommand(MainControl::kApply);
    EXPECT_TRUE(autostart_.IsEnabled());
    view_.SetChecked(MainControl::kLaunchAtStartup, false);
    presenter_->OnCommand(MainCommand::kOk);
    EXPECT_FALSE(autostart_.IsEnabled());
    EXPECT_TRUE(errors_.empty());
}

// A folder at the entry's name keeps it from being written: the line names
// the entry and why, and the box shows that there is no entry, whichever
// command asked for one.
TEST_F(MainPresenterTest, AnEntryThatCannotBeWrittenIsNamedWithWhyAndTheBoxShowsItIsNot) {
    // A directory sits at the entry's file name, so writing the entry fails.
    StartWithSettings();
    const std::string entry = autostart_.File();
    ASSERT_TRUE(std::filesystem::create_directories(entry));
    const struct {
        const char* name;
        std::function<void()> ask;
    } cases[] = {
        {"Apply with the box ticked",
         [this] {
             view_.SetChecked(MainControl::kLaunchAtStartup, true);
             presenter_->OnCommand(MainControl::kApply);
         }},
        {"OK with the box ticked",
         [this] {
             view_.SetChecked(MainControl::kLaunchAtStartup, true);
             presenter_->OnCommand(MainCommand::kOk);
         }},
        {"Reset Default Settings", [this] { presenter_->OnCommand(MainControl::kResetDefaults); }},
    };
    // Each command reopens the window first so the box starts unchecked. Each logs one line naming
    // the entry and the system's reason, leaves the box unchecked and leaves the directory in
    // place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        presenter_->OnWindowOpened();
        ASSERT_FALSE(view_.IsChecked(MainControl::kLaunchAtStartup));
        errors_.clear();
        c.ask();
        EXPECT_EQ(errors_, std::vector<std::string>{"the autostart entry " + entry +
                                                    " cannot be written: Is a directory\n"});
        EXPECT_FALSE(view_.IsChecked(MainControl::kLaunchAtStartup));
        EXPECT_TRUE(std::filesystem::is_directory(entry));
    }
    // Once the name is free the box writes the entry again.
    std::filesystem::remove(entry);
    view_.SetChecked(MainControl::kLaunchAtStartup, true);
    presenter_->OnCommand(MainControl::kApply);
    EXPECT_TRUE(autostart_.IsEnabled());
    EXPECT_TRUE(view_.IsChecked(MainControl::kLaunchAtStartup));
}

// The first About, taken before any frame is read, is compared with the one taken after the open
// and property replies.
TEST_F(MainPresenterTest, AboutShowsTheRevisionAndFirmwareReadFromTheFrame) {
    presenter_->OnCommand(MainCommand::kAbout);
    // Code unit 13 of the frame's serial string is its revision.
    frame_.device->SetIndexedString(3, u"KX0001ABCDEFG\x0203");
    core_->Start();
    Reply(MessageBuilder("OpenUSB").WideString(u"KX0001ABCDEFG\x0203").Int32(0).Int32(0).Int32(1));
    Reply(MessageBuilder("GetHardwareProperty")
              .Int32(32)
              .Int32(0)
              .Bytes(Bytes{'K', 'X', '0', '0', '0', '1', 0})
              .Zeros(17));
    presenter_->OnCommand(MainCommand::kAbout);
    ASSERT_EQ(window_.abouts.size(), 2u);
    EXPECT_EQ(window_.abouts[0].deviceVersion, "DeviceVersion  1.00") << "before any frame was read";
    // The revision is taken from code unit 13 of the serial string and gives "2.03". The version
    // 0x0140 gives firmware "1.40.0000". The About serial is the short "KX0001", not the longer
    // USB serial.
    EXPECT_EQ(window_.abouts[1].deviceVersion, "DeviceVersion  2.03");
    EXPECT_EQ(window_.abouts[1].firmware, "1.40.0000");
    EXPECT_EQ(window_.abouts[1].serial, "KX0001");
}

// onWait records the cursor while the link waits for the service to quit. It is on during that
// wait and off afterwards, and the loop has quit.
TEST_F(MainPresenterTest, TheServicesQuitWaitShowsTheWaitCursor) {
    core_->Start();
    std::vector<bool> during;
    service_.onWait = [&] { during.push_back(window_.waitCursorOn); };
    presenter_->OnCommand(MainCommand::kExit);
    EXPECT_EQ(during, std::vector<bool>{true});
    EXPECT_FALSE(window_.waitCursorOn);
    EXPECT_TRUE(loop_.HasQuit());
}

TEST_F(MainPresenterTest, AFrameRemovedWhileTheSessionIsLockedClosesAtTheUnlock) {
    // A PanelDevices with its own connector is attached so that the presenter can reach the frames
    // when the session unlocks.
    PanelDevices devices({loop_, *core_, *presenter_, frame_.system, clock_, notifier_, bus_,
                          [](const std::string&) {}, [](const std::string&) {}, [](const std::string&) {}},
                         (temp_.path() / "config.xml").string());
    presenter_->AttachFrames(devices.Connector());
    core_->Start();
    OpenFrame();
    presenter_->OnSessionEvent(SessionEvent::Locked);
    const std::size_t sent = service_.sent.size();
    // The frame disappears while the session is locked: the removal sends nothing yet.
    frame_.system.RemoveHidDevice(testing_device::FramePath());
    devices.Connector().PlugOut(ToUpperAscii(testing_device::FramePath()));
    EXPECT_EQ(service_.sent.size(), sent);
    // On unlock the close is sent for the removed frame, with flag 1. No frame is left to reopen,
    // so OpenUSB was sent only once.
    presenter_->OnSessionEvent(SessionEvent::Unlocked);
    EXPECT_EQ(service_.sent.back(), EncodeCloseUsb(u"KX0001", 1));
    EXPECT_EQ(Count("OpenUSB"), 1u) << "no frame is left to open";
}

// A 3000-character argument is formatted and cut to 1023 bytes; the start of the format survives.
TEST_F(MainPresenterTest, FormattedBoxesAreCutAtTheirBuffer) {
    const std::string longText(3000, 'x');
    ShowFormattedMessageBox(notifier_, platform::NoticeKind::Error, "Error", "[%s]", longText.c_str());
    ASSERT_EQ(notifier_.Notices().size(), 1u);
    EXPECT_EQ(notifier_.Notices()[0].text.size(), 1023u);
    EXPECT_EQ(notifier_.Notices()[0].text.substr(0, 2), "[x");
}

// Without a hook, Attach leaves Send Log disabled. Setting the hook and calling Attach again
// enables it.
TEST_F(MainPresenterTest, SendLogStopsLoggingRunsTheHookOnTheReplyAndLogsAgainAfterwards) {
    EXPECT_FALSE(view_.IsEnabled(MainControl::kSendLog)) << "no hook, no button";
    int runs = 0;
    presenter_->SetSendLog([this, &runs] {
        ++runs;
        core_->ResumeLogging();
    });
    presenter_->Attach(*core_);
    EXPECT_TRUE(view_.IsEnabled(MainControl::kSendLog));
    // Reads the settings of the last sent message from byte 9 on.
    const auto lastSetParam = [this] {
        ServiceSettings s;
        EXPECT_TRUE(UnpackSettings(std::span<const std::uint8_t>(service_.sent.back()).subspan(9), s));
        return s;
    };

    StartWithSettings();
    view_.SetChecked(MainControl::kLogTouchData, true);
    // Send Log first sends SetParam with both log and data off and disables Apply and Reset. It
    // runs the hook only when the service answers.
    presenter_->OnCommand(MainControl::kSendLog);
    EXPECT_EQ(lastSetParam().log, 0);
    EXPECT_EQ(lastSetParam().data, 0);
    EXPECT_FALSE(view_.IsEnabled(MainControl::kApply));
    EXPECT_FALSE(view_.IsEnabled(MainControl::kResetDefaults));
    EXPECT_EQ(runs, 0) << "the dialog waits for the service's answer";

    // On the reply the hook runs. It calls ResumeLogging, which sends SetParam with both on again,
    // and the option is traced as set by Send Log. The reply to that second message is traced as
    // Apply and does not run the hook again.
    Reply(MessageBuilder("SetParam").Int32(0));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(Traced("Options updated by button:Send Log\n"));
    EXPECT_EQ(lastSetParam().log, 1);
    EXPECT_EQ(lastSetParam().data, 1);
    Reply(MessageBuilder("SetParam").Int32(0));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(Traced("Options updated by button:Apply\n"));
    EXPECT_TRUE(view_.IsVisible(MainControl::kSendLog));
}

// "&Send Log" shows exactly while the service's touch-data logging is on:
// never before a service has sent its settings, whatever the window started
// with, and it follows the option as the service confirms it.
TEST_F(MainPresenterTest, SendLogShowsOnlyWhileTheServiceLogsTouchData) {
    // The hook is set before Attach so that visibility depends only on the service's settings.
    presenter_->SetSendLog([] {});
    presenter_->Attach(*core_);
    // The button stays hidden through three stages: no service, a launch with no answer, and an
    // answer without settings.
    EXPECT_FALSE(view_.IsVisible(MainControl::kSendLog)) << "no service yet";
    core_->Start();
    EXPECT_FALSE(view_.IsVisible(MainControl::kSendLog)) << "no service has answered";
    core_->OnServiceAnswered(service_.LaunchNumber());
    EXPECT_FALSE(view_.IsVisible(MainControl::kSendLog)) << "the service has not sent its settings";
    // Each step sets the option through GetParam or Apply with a SetParam reply. Visibility must
    // match both the expectation and the core's confirmed data flag.
    const struct {
        const char* how;
        std::function<void()> step;
        bool shown;
    } steps[] = {
        {"settings with the option off",
         [this] {
             ServiceSettings s;
             s.size = 96;
             s.enable_auto_scale = 1;
             s.fps = -1;
             Reply(MessageBuilder("GetParam").Bytes(PackSettings(s)).Zeros(40));
         },
         false},
        {"the option applied on",
         [this] {
             view_.SetChecked(MainControl::kLogTouchData, true);
             presenter_->OnCommand(MainControl::kApply);
             Reply(MessageBuilder("SetParam").Int32(0));
         },
         true},
        {"the option applied off",
         [this] {
             view_.SetChecked(MainControl::kLogTouchData, false);
             presenter_->OnCommand(MainControl::kApply);
             Reply(MessageBuilder("SetParam").Int32(0));
         },
         false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.how);
        step.step();
        EXPECT_EQ(view_.IsVisible(MainControl::kSendLog), step.shown);
        EXPECT_EQ(view_.IsVisible(MainControl::kSendLog), core_->Settings().data != 0);
    }
}

// A QueryDevHeight reply of 1 with height 0 asks the user, passing the serial and the current 0.
// The answer 1500 is sent as SetDevHeight. A Cancel, which is no value, sends nothing.
TEST_F(MainPresenterTest, AFrameWithoutAHeightAsksTheUserAndSendsTheAnswer) {
    core_->Start();
    dialogs_.heightAnswer = 1500;
    Reply(MessageBuilder("QueryDevHeight").WideString(u"KX0001").Int32(1).Int32(0));
    ASSERT_EQ(dialogs_.heightAsked.size(), 1u);
    EXPECT_EQ(dialogs_.heightAsked[0], (std::pair<std::u16string, std::int32_t>{u"KX0001", 0}));
    EXPECT_EQ(service_.sent.back(), EncodeSetDevHeight(u"KX0001", 1500));
    const std::size_t sent = service_.sent.size();
    dialogs_.heightAnswer.reset();
    Reply(MessageBuilder("QueryDevHeight").WideString(u"KX0001").Int32(1).Int32(0));
    EXPECT_EQ(service_.sent.size(), sent) << "Cancel sends nothing";
}

}  // namespace
}  // namespace KX_MT_Service

namespace KX_MT_Service {
namespace {

// A 1 x 3 composite of which two frames are plugged in: KXA1 in column 1 and
// KXA3 in column 3.
class CompositeDisplayTest : public MainPresenterTest {
protected:
    // Parses a 1 by 3 group with members KXA1, KXA2 and KXA3 in columns 0, 1 and 2. The registry
    // sends through the core. Only KXA1 and KXA3 get HID devices, so KXA2 stays unread.
    CompositeDisplayTest() {
        tinyxml2::XMLDocument document;
        EXPECT_EQ(document.Parse(R"(<root><composite_screen group_id="1" total_row="1" total_col="3">
            <physical_screen serial_number="KXA1" row_in_matrix="0" col_in_matrix="0" />
            <physical_screen serial_number="KXA2" row_in_matrix="0" col_in_matrix="1" />
            <physical_screen serial_number="KXA3" row_in_matrix="0" col_in_matrix="2" />
        </composite_screen></root>)"),
                  tinyxml2::XML_SUCCESS);
        CompositeScreenConfigSet groups;
        LoadCompositeScreenConfigs(document, groups);
        registry_ = std::make_unique<CompositeDeviceRegistry>(
            CompositeDeviceRegistry::Links{hid_, [this](std::span<const std::uint8_t> message) {
                                               core_->Send(message);
                                           },
                                           [](const std::string&) {},
                                           [this](const std::string& line) { errors_.push_back(line); }},
            std::move(groups));
        presenter_->SetComposites(*registry_);
        presenter_->AttachComposites(*registry_);
        // KXA1 has version 0x0132 and code 1, and KXA3 has 0x0164 and code 2. The tests expect
        // firmware "1.32.0001" and "1.64.0002" from these.
        paths_ = {AddMember(u"KXA1", 0x0132, u"\x0001"), AddMember(u"KXA3", 0x0164, u"\x0002")};
        StartWithSettings();
    }
    // The calibration is removed first, then the core. ClearComposites runs while registry_ still
    // exists, since this class's members are destroyed before the base fixture's presenter.
    ~CompositeDisplayTest() override {
        calibration_.reset();
        core_.reset();
        presenter_->ClearComposites();
    }

    // Builds a HID path whose instance is the serial, stores the serial and the code as indexed
    // strings 3 and 15, and registers the device under the hub node. The returned path is what
    // OpenMembers takes.
    std::u16string AddMember(const std::u16string& serial, std::uint16_t version, const std::u16string& code) {
        platform::DevicePathParts parts;
        parts.bus = u"hid";
        parts.vendorId = kFrameVendorId;
        parts.productId = kFrameProductId;
        parts.instance = serial;
        parts.interfaceClass = platform::kHidInterfaceClass;
        platform::HidDeviceInfo info = testing_device::FrameInfo(version, platform::BuildDevicePath(parts));
        auto device = std::make_shared<platform::FakeHidDevice>(info);
        device->SetIndexedString(3, serial);
        device->SetIndexedString(15, code);
        hid_.AddHidDevice(node_, device);
        return info.path;
    }
    // Replies to OpenComposite and CloseComposite for the serial. value is passed through, and the
    // calibration test closes with 2.
    void Opened(const std::u16string& serial, std::int32_t value = 0) {
        Reply(MessageBuilder("OpenComposite").WideString(serial).Int32(0).Int32(value));
    }
    void Closed(const std::u16string& serial, std::int32_t value = 0) {
        Reply(MessageBuilder("CloseComposite").WideString(serial).Int32(0).Int32(value));
    }
    // Both members open with the calibration attached, KXA1 picked in the device box.
    void OpenBothWithCalibration(
        std::function<std::unique_ptr<CalibrationView>(const platform::ScreenRect&, CalibrationController::KeyHandler)>
            makeView,
        std::function<std::unique_ptr<CalibrationTouchSource>()> makeTouchSource) {
        // The calibration gets a fixed point order and the registry, and it is attached before the
        // members open. Both replies arrive, and KXA1 is picked last.
        calibration_ = std::make_unique<CalibrationController>(
            CalibrationController::Links{bus_, loop_, clock_, *core_, view_, displays_, notifier_,
                                         [] { return CalibrationPointOrder{0, 1, 2, 3}; }, std::move(makeView),
                                         std::move(makeTouchSource), [](const std::string&) {},
                                         [](const std::string&) {}, registry_.get()},
            CalibrationSetup{});
        presenter_->AttachCalibration(*calibration_);
        ASSERT_TRUE(registry_->OpenMembers(paths_, 0));
        Opened(u"KXA1");
        Opened(u"KXA3");
        view_.SelectComboEntry(MainControl::kDeviceCombo, "KXA1");
    }

    platform::FakeHidSystem hid_;
    // node_ is initialised from hid_, so it must stay declared after it.
    platform::DeviceNodeId node_ = hid_.AddNode(0, {u"USB hub", u"usb\\root"});
    std::vector<std::u16string> paths_;
    std::unique_ptr<CompositeDeviceRegistry> registry_;
    platform::FakeDisplayInfo displays_;
    std::unique_ptr<CalibrationController> calibration_;
};

TEST_F(CompositeDisplayTest, OpenMembersShowTheirPlaceInTheGridAndTheSelectedOneAfterAClose) {
    // Opening the members sends one OpenComposite per path. The reply for "kxa1" still matches
    // KXA1, so serials compare without regard to case.
    ASSERT_TRUE(registry_->OpenMembers(paths_, 0));
    EXPECT_EQ(Count("OpenComposite"), 2u);
    Opened(u"kxa1");
    EXPECT_EQ(view_.Title(), "Korvex Gestara (Device Connected)");
    EXPECT_TRUE(view_.IsEnabled(MainControl::kCalibrate));
    EXPECT_TRUE(view_.IsEnabled(MainControl::kResetCalibration));
    EXPECT_FALSE(view_.IsEnabled(MainControl::kScanRateSlider));
    // While a member is open, the scan-rate slider is disabled with its caption, and the
    // calibration buttons are enabled.
    EXPECT_EQ(view_.Text(MainControl::kScanRateCaption), "(current device not supported)");
    EXPECT_EQ(view_.Text(MainControl::kDeviceCombo), "KXA1");
    EXPECT_EQ(view_.Text(MainControl::kFirmwareVersion), "1.32.0001");
    EXPECT_EQ(view_.Text(MainControl::kTouchPoints), "32 ");
    // Positions are 1-based: column index 0 shows as Col:1 of the 1 by 3 grid.
    EXPECT_EQ(view_.Text(MainControl::kCompositePosition), "(Row:1,Col:1) of [1,3]");
    EXPECT_TRUE(view_.IsVisible(MainControl::kCompositeLabel));
    EXPECT_TRUE(view_.IsVisible(MainControl::kCompositePosition));

    // A newly opened member becomes the one shown: firmware, touch points and position all follow
    // KXA3.
    Opened(u"KXA3");
    EXPECT_EQ(view_.ComboEntries(MainControl::kDeviceCombo), (std::set<std::string>{"KXA1", "KXA3"}));
    EXPECT_EQ(view_.Text(MainControl::kFirmwareVersion), "1.64.0002");
    EXPECT_EQ(view_.Text(MainControl::kTouchPoints), "64 ");
    EXPECT_EQ(view_.Text(MainControl::kCompositePosition), "(Row:1,Col:3) of [1,3]");

    // Picking a frame shows its own place; the reset is enabled for it.
    view_.SetEnabled(MainControl::kResetCalibration, false);
    view_.SelectComboEntry(MainControl::kDeviceCombo, "KXA1");
    presenter_->OnCommand(MainControl::kDeviceCombo);
    EXPECT_TRUE(view_.IsEnabled(MainControl::kResetCalibration));
    EXPECT_EQ(view_.Text(MainControl::kFirmwareVersion), "1.32.0001");
    EXPECT_EQ(view_.Text(MainControl::kCompositePosition), "(Row:1,Col:1) of [1,3]");

    // The status of a closed member goes with it; the remaining one is shown.
    presenter_->ReportDeviceStatus(Status(kStatusDeviceProperty, kStatusFailed, u"KXA1"));
    EXPECT_TRUE(window_.statusError);
    Closed(u"KXA1");
    EXPECT_FALSE(window_.statusError);
    EXPECT_EQ(view_.ComboEntries(MainControl::kDeviceCombo), (std::set<std::string>{"KXA3"}));
    EXPECT_EQ(view_.Text(MainControl::kDeviceCombo), "KXA3");
    EXPECT_EQ(view_.Text(MainControl::kCompositePosition), "(Row:1,Col:3) of [1,3]");
    EXPECT_EQ(view_.Title(), "Korvex Gestara (Device Connected)");

    // After the last close, the title reads disconnected. The box empties, the texts go back to
    // "Unknown", the grid labels hide, calibration is disabled and the slider returns.
    Closed(u"KXA3");
    EXPECT_EQ(view_.Title(), "Korvex Gestara (Device Disconnected)");
    EXPECT_TRUE(view_.ComboEntries(MainControl::kDeviceCombo).empty());
    EXPECT_EQ(view_.Text(MainControl::kFirmwareVersion), "Unknown");
    EXPECT_EQ(view_.Text(MainControl::kCompositePosition), "Unknown");
    EXPECT_FALSE(view_.IsVisible(MainControl::kCompositePosition));
    EXPECT_FALSE(view_.IsVisible(MainControl::kCompositeLabel));
    EXPECT_FALSE(view_.IsEnabled(MainControl::kCalibrate));
    EXPECT_TRUE(view_.IsEnabled(MainControl::kScanRateSlider));
    EXPECT_EQ(view_.Text(MainControl::kScanRateCaption), "Flexible  Scan Rate");
    EXPECT_TRUE(errors_.empty());

    // Selection does nothing without open members; the next open takes the grid again.
    presenter_->OnCommand(MainControl::kDeviceCombo);
    EXPECT_FALSE(view_.IsEnabled(MainControl::kResetCalibration));
    ASSERT_TRUE(registry_->OpenMembers({paths_[1]}, 1));
    Opened(u"KXA3", 1);
    EXPECT_EQ(view_.Text(MainControl::kCompositePosition), "(Row:1,Col:3) of [1,3]");
}

TEST_F(CompositeDisplayTest, AMemberWhoseCalibrationWasResetKeepsItsResetDisabledWhenPickedAgain) {
    OpenBothWithCalibration([](const platform::ScreenRect&, CalibrationController::KeyHandler) {
        return std::unique_ptr<CalibrationView>();
    }, [] { return std::unique_ptr<CalibrationTouchSource>(); });
    // With KXA1 picked, resetting its calibration sends one SetSingleScreenCfg.
    presenter_->OnCommand(MainControl::kDeviceCombo);
    calibration_->ResetCalibration();
    EXPECT_EQ(Count("SetSingleScreenCfg"), 1u);
    const struct {
        const char* serial;
        bool resetEnabled;
    } picks[] = {{"KXA3", true}, {"KXA1", false}, {"KXA3", true}};
    // Picking KXA3 enables the reset. Picking KXA1 again keeps it disabled because its calibration
    // was already reset. The selection flips back and forth to prove that the choice is kept for
    // each member.
    for (const auto& pick : picks) {
        view_.SelectComboEntry(MainControl::kDeviceCombo, pick.serial);
        presenter_->OnCommand(MainControl::kDeviceCombo);
        EXPECT_EQ(view_.IsEnabled(MainControl::kResetCalibration), pick.resetEnabled) << pick.serial;
    }
}

// The calibration of a member waits 2 s for the frame to reset after it is
// borrowed; neither the rescale hint of another member nor the close of the
// last open member may end that pause.
TEST_F(CompositeDisplayTest, TheCalibrationsResetPauseSurvivesARescaleQueryAndTheLastMembersClose) {
    RecordingCalibrationView screen;
    FakeCalibrationTouchSource* touches = nullptr;
    displays_.SetSingle(1920, 1080);
    // The view forwards to a recording screen, and the touch source is captured when the
    // calibration creates it.
    OpenBothWithCalibration(
        [&screen](const platform::ScreenRect&, CalibrationController::KeyHandler) {
            return std::make_unique<ForwardingCalibrationView>(screen);
        },
        [&touches] {
            auto source = std::make_unique<FakeCalibrationTouchSource>();
            touches = source.get();
            return source;
        });
    // The calibration closes KXA1 to borrow it. The close reply with value 2 opens the touch
    // source and starts the reset pause, with the wait cursor on.
    calibration_->RunCalibration();
    loop_.RunPending();
    ASSERT_EQ(FakeServiceLink::Name(service_.sent.back()), "CloseComposite");
    Closed(u"KXA1", 2);
    loop_.RunPending();
    ASSERT_NE(touches, nullptr);
    ASSERT_TRUE(touches->open);
    EXPECT_TRUE(loop_.IsTimerRunning(PanelTimer::kCalibrationResetPause));
    EXPECT_TRUE(screen.waitCursor);

    // A rescale query for KXA3 arms the hint without ending the pause. Closing KXA3 stops the
    // hint, because no frame is left to rescale, but the pause keeps running.
    view_.SetChecked(MainControl::kNightClubMode, true);
    Reply(MessageBuilder("QueryDevScaled").WideString(u"KXA3").Int32(1));
    EXPECT_TRUE(loop_.IsTimerRunning(PanelTimer::kRescaleHint));
    EXPECT_TRUE(loop_.IsTimerRunning(PanelTimer::kCalibrationResetPause));
    Closed(u"KXA3");
    EXPECT_EQ(view_.Title(), "Korvex Gestara (Device Disconnected)");
    EXPECT_FALSE(loop_.IsTimerRunning(PanelTimer::kRescaleHint)) << "no frame waits for a rescale";
    EXPECT_TRUE(loop_.IsTimerRunning(PanelTimer::kCalibrationResetPause));

    // Once the pause ends, the screen shows without a hint, the cursor goes off and Esc reaches
    // the presenter again.
    Advance(kCalibrationResetPauseMs);
    EXPECT_TRUE(screen.screenShown);
    EXPECT_FALSE(screen.hintShown);
    EXPECT_FALSE(screen.waitCursor);
    ASSERT_NE(calibration_->Presenter(), nullptr);
    calibration_->Presenter()->OnKey(kCalibrationKeyEsc);
    EXPECT_EQ(screen.closed, 0) << "Esc works again after the pause";
}

TEST_F(CompositeDisplayTest, AMemberNeverReadIsLoggedAndListedWithoutFirmware) {
    // KXA2 is in the group but was never added as a device. Its open lists it with empty firmware
    // and logs that its information was not found.
    Opened(u"KXA2");
    EXPECT_EQ(view_.Text(MainControl::kDeviceCombo), "KXA2");
    EXPECT_EQ(view_.Text(MainControl::kFirmwareVersion), "");
    EXPECT_NE(std::find(errors_.begin(), errors_.end(), " the phyDevInfo of sn:[KXA2] is not found.\n"),
              errors_.end());
}

}  // namespace
}  // namespace KX_MT_Service
