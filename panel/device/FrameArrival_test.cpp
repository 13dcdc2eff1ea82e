// Frames plugged in and out while the panel runs, end to end: the core and
// its frame watch on a loop thread, the built service program as its child,
// both on one simulated timeline.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "commonlib/device/OpenHidSystem.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"
#include "commonlib/loop/HeadlessEventLoop.h"
#include "commonlib/text/StringHelpers.h"
#include "panel/commands/ControlReplies.h"
#include "panel/core/FakePresenterHooks.h"
#include "panel/core/MainControls.h"
#include "panel/core/MemoryMainView.h"
#include "panel/core/PanelCore.h"
#include "panel/device/PanelDevices.h"
#include "panel/service/CConsole.h"
#include "panel/startup/AutostartEntry.h"
#include "panel/testing/RunOnLoop.h"
#include "panel/testing/ServiceSandbox.h"
#include "panel/ui/FakeMainWindow.h"
#include "panel/ui/MainPresenter.h"
#include "platform/clock/FakeClock.h"
#include "platform/hid/FakeHidSystem.h"
#include "platform/input/ChildProcessControl.h"
#include "platform/notifier/Questions.h"
#include "platform/notifier/RecordingNotifier.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

using testing_support::WaitUntil;

// The commands the core sends and the replies it gets, as "name reason"
// ("OpenUSB 1"), in order.
class Exchange {
public:
    // Commands go in with "> " and replies with "< ", so a sent and an answered OpenUSB count
    // apart.
    void Sent(std::span<const std::uint8_t> message) { Add("> ", message); }
    void Replied(std::span<const std::uint8_t> message) { Add("< ", message); }
    // Lines are added from the link's Send and from the console's reply callback, so reads copy
    // under the same lock.
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }
    // Counts exact matches only: "> OpenUSB" does not count "> OpenUSB 1".
    std::size_t Count(const std::string& line) const {
        const auto lines = Lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

private:
    void Add(const std::string& direction, std::span<const std::uint8_t> message) {
        const auto parts = SplitReply(message);
        // A message that does not split into name and payload leaves no line.
        if (!parts) return;
        std::string line = direction + parts->name;
        const std::span<const std::uint8_t> payload = parts->payload;
        // Both sent commands end in a 32-bit little-endian reason: payload bytes 01 00 00 00 at
        // the end make "> OpenUSB 1".
        if (direction == "> " && (parts->name == "OpenUSB" || parts->name == "CloseUSB") && payload.size() >= 4) {
            // The reason ends both commands.
            const std::uint8_t* end = payload.data() + payload.size() - 4;
            line += " " + std::to_string(end[0] | end[1] << 8 | end[2] << 16 | end[3] << 24);
        } else if (parts->name == "OpenUSB") {
            if (const auto open = DecodeOpenUsbReply(payload)) {
                line += " " + std::to_string(open->reason) + (open->status == 0 ? "" : " failed");
            }
        } else if (parts->name == "CloseUSB") {
            // A reply to CloseUSB shows its value with no failed mark.
            if (const auto close = DecodeSerialStatusValue(payload)) line += " " + std::to_string(close->value);
        } else if (direction == "< " && (parts->name == "OpenComposite" || parts->name == "CloseComposite")) {
            if (const auto reply = DecodeSerialStatusValue(payload)) {
                line += " " + std::to_string(reply->value) + (reply->status == 0 ? "" : " failed");
            }
        }
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(line);
    }

    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// The service link of the core, recording what crosses it.
class RecordingLink final : public ServiceLink {
public:
    // Every call goes straight to the inner link; only Send is recorded here, while replies are
    // recorded where the console delivers them.
    RecordingLink(ServiceLink& inner, Exchange& exchange) : inner_(inner), exchange_(exchange) {}
    int Launch(const std::string& path) override { return inner_.Launch(path); }
    LaunchId LaunchNumber() const override { return inner_.LaunchNumber(); }
    LaunchFailure LastLaunchFailure() const override { return inner_.LastLaunchFailure(); }
    void Send(std::span<const std::uint8_t> message) override {
        exchange_.Sent(message);
        inner_.Send(message);
    }
    bool Terminate() override { return inner_.Terminate(); }
    bool HasProcess() const override { return inner_.HasProcess(); }
    std::optional<platform::ChildStatus> ProcessStatus() override { return inner_.ProcessStatus(); }
    bool WaitForExit(std::uint32_t ms) override { return inner_.WaitForExit(ms); }

private:
    ServiceLink& inner_;
    Exchange& exchange_;
};

// The panel's core and frame watch around the built service, on the frames
// of a scenario; the window's steps go to the hooks a test gives.
class PanelRunTest : public ::testing::Test {
protected:
    // Stop returns at once when the loop thread is already joined, so it does no harm after the
    // derived destructors have called it first.
    ~PanelRunTest() override { Stop(); }

    // Writes the scenario, adds `configAddition` to the end of the service's
    // "config.xml", and starts the loop.
    void Build(PresenterHooks& hooks, const std::string& scenario, const std::string& configAddition = "") {
        std::ofstream(sandbox_.Folder() + "panel.scenario") << scenario;
        const std::string configPath = sandbox_.ProgramDir() + "config.xml";
        if (!configAddition.empty()) {
            std::ifstream in(configPath);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The addition goes in front of the last closing tag, so it lands inside the root
            // element.
            text.insert(text.rfind("</"), configAddition);
            std::ofstream(configPath, std::ios::trunc) << text;
        }
        hooks_ = &hooks;
        // Scenario time runs on the steady clock in both programs; the
        // panel's timers run on the test's clock.
        hid_ = OpenHidSystem(platform::SystemClock());
        // Set before the core exists, so a service it launches inherits the epoch from the
        // environment.
        setenv(kSimulationEpochVariable, std::to_string(*SimulationEpoch(*hid_)).c_str(), 1);
        // Ordinary log lines are dropped; error lines are kept so tests can search them.
        core_ = std::make_unique<PanelCore>(
            PanelCore::Links{loop_, clock_, view_, hooks, link_, *hid_, platform::SystemProcessControl(), notifier_,
                             autostart_, bus_, [](const std::string&) {},
                             [this](const std::string& line) { Error(line); }},
            KORVEX_CONSOLE_PATH, "Korvex Gestara");
        // The devices part reads the same config.xml the service gets, so both see the composite
        // groups added above.
        devices_ = std::make_unique<PanelDevices>(
            PanelDevices::Links{loop_, *core_, hooks, *hid_, clock_, notifier_, bus_,
                                [this](const std::string& line) { Trace(line); }, [](const std::string&) {},
                                [this](const std::string& line) { Error(line); }},
            configPath);
        // The hooks get the composite registry before the loop thread starts; from then on the
        // core and devices are touched only through work run on the loop.
        hooks.SetComposites(devices_->Composites());
        runner_ = std::thread([this] { loop_.Run(); });
    }
    // Ends the panel (and with it the service) before the hooks go.
    void Stop() {
        if (!runner_.joinable()) return;
        // The exit is posted to the loop thread, and the fake clock keeps moving so timers the
        // exit waits on can fire.
        if (!loop_.HasQuit()) loop_.Post([this] { core_->Exit(); });
        MoveClockUntil([this] { return loop_.HasQuit(); });
        runner_.join();
        // Teardown runs in order: the hooks drop the registry before the devices that own it go,
        // and the devices go before the core they link to.
        hooks_->ClearComposites();
        devices_.reset();
        core_.reset();
        // Unset so the next test sets its own epoch.
        unsetenv(kSimulationEpochVariable);
    }

    template <typename Work>
    auto OnLoop(Work work) {
        // Runs `work` on the loop thread and returns what it returns, so reads of the view and
        // core happen on that thread.
        return panel_testing::RunOnLoop(loop_, work);
    }
    // Moves the test's clock on by `stepMs` every 20 ms of real time, until `done`.
    template <typename Predicate>
    bool MoveClockUntil(Predicate done, std::uint64_t stepMs = 20) {
        // Each poll sleeps 20 ms of real time, moves the fake clock by `stepMs` and wakes the loop
        // so timers that fell due run before `done` is checked.
        return WaitUntil([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            clock_.AdvanceMs(stepMs);
            loop_.Wake();
            return done();
        });
    }
    void StartPanel() {
        // The foreign driver check comes before the core starts and the watch starts last, all in
        // one piece of work on the loop.
        OnLoop([this] {
            devices_->CheckForeignDriver();
            core_->Start();
            devices_->StartWatch();
        });
    }
    std::string Title() {
        return OnLoop([this] { return view_.Title(); });
    }
    void Error(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock_);
        errors_.push_back(line);
    }
    void Trace(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock_);
        trace_.push_back(line);
    }
    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> guard(lock_);
        return errors_;
    }
    std::vector<std::string> Traces() {
        std::lock_guard<std::mutex> guard(lock_);
        return trace_;
    }
    // A keyboard plugged in and out on the panel's side.
    void PlugKeyboard() {
        // The keyboard needs a simulated system; the reference cast throws when the system is of
        // another kind.
        auto& system = dynamic_cast<SimulatedHidSystem&>(*hid_);
        platform::HidDeviceInfo keyboard;
        keyboard.path = u"\\\\?\\hid#vid_046d&pid_c31c&mi_00#7&9&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
        keyboard.attributes = {0x046D, 0xC31C, 0x0110};
        // Usage page 0x01 with usage 0x06 is a HID keyboard, and its vendor and product differ
        // from the frames', so it is no touch frame.
        keyboard.caps = {0x01, 0x06, 9, 2, 0};
        system.AddHidDevice(system.AddNode(0, {u"USB Keyboard", u"USB\\VID_046D&PID_C31C\\1"}),
                            std::make_shared<platform::FakeHidDevice>(keyboard));
        // Removed right after it was added, so the watch sees an arrival and a removal.
        system.RemoveHidDevice(keyboard.path);
    }

    panel_testing::ServiceSandbox sandbox_;
    platform::FakeClock clock_;
    // The loop runs on the test's clock, so its timers move only when the test moves it.
    HeadlessEventLoop loop_{clock_};
    std::unique_ptr<platform::HidSystem> hid_;
    platform::PosixChildProcessControl children_{platform::SystemProcessControl()};
    MemoryMainView view_;
    PresenterHooks* hooks_ = nullptr;
    platform::RecordingNotifier notifier_;
    AutostartEntry autostart_{sandbox_.Folder(), "/opt/korvex/panel"};
    MessageDispatcher bus_;
    std::mutex lock_;
    std::vector<std::string> errors_;
    std::vector<std::string> trace_;
    Exchange exchange_;
    // Replies arrive through the console's callback; each is recorded, then handed to the core on
    // the loop thread with the launch it came from.
    CConsole console_{{children_, clock_,
                       [this](ServiceLink::LaunchId launch, std::vector<std::uint8_t> reply) {
                           exchange_.Replied(reply);
                           loop_.Post([this, launch, reply = std::move(reply)] { core_->HandleReply(launch, reply); });
                       },
                       [this](const std::string& line) { Error(line); }, [] { return false; },
                       [this](ServiceLink::LaunchId launch) {
                           // The notice that the service answered goes to the core on the loop
                           // thread as well.
                           loop_.Post([this, launch] { core_->OnServiceAnswered(launch); });
                       }}};
    // The core is given this link, so every command it sends passes through the exchange record.
    RecordingLink link_{console_, exchange_};
    std::unique_ptr<PanelCore> core_;
    std::unique_ptr<PanelDevices> devices_;
    std::thread runner_;
};

class FrameArrivalTest : public PanelRunTest {
protected:
    FrameArrivalTest() {
        // The frame comes at 2 s and goes at 6 s.
        Build(hooks_, "frame KXPANEL0001 firmware=0x250 leds=120,80 size_mm=900,600 axes=3,3 offset=2,2 rate=100 "
                      "arrive=2000 leave=6000\n");
    }
    // Called here as well, because hooks_ is destroyed before the base destructor would run.
    ~FrameArrivalTest() override { Stop(); }

    // The fake hooks belong to this fixture and are handed to Build before the loop starts.
    FakePresenterHooks hooks_;
};

TEST_F(FrameArrivalTest, AFrameThatComesAndGoesIsOpenedAndClosedOnce) {
    StartPanel();
    // Before the frame: another HID device coming and going asks nothing of
    // the service; the watch handles events in order, so by the time the
    // frame has opened the keyboard's events are behind it.
    PlugKeyboard();
    // The wait ends at the first reply to OpenUSB with reason 1; on a timeout the whole exchange
    // is printed.
    ASSERT_TRUE(MoveClockUntil([&] { return exchange_.Count("< OpenUSB 1") == 1; })) << ::testing::PrintToString(exchange_.Lines());
    ASSERT_TRUE(WaitUntil([&] { return Title() == "Korvex Gestara (Device Connected)"; }));
    EXPECT_TRUE(OnLoop([this] { return core_->DeviceOpen(); }));
    const auto connected = exchange_.Lines();
    const auto firstOpen = std::find(connected.begin(), connected.end(), "> OpenUSB 1");
    ASSERT_NE(firstOpen, connected.end());
    // Everything before the first open may be only version and parameter traffic: the keyboard
    // asked nothing of the service.
    for (auto it = connected.begin(); it != firstOpen; ++it) {
        EXPECT_TRUE(*it == "> GetVersion" || *it == "> GetParam" || *it == "< GetVersion" || *it == "< GetParam")
            << *it << " before the frame arrived";
    }
    const auto traces = Traces();
    EXPECT_NE(std::find(traces.begin(), traces.end(), "[KXPANEL0001] plug in\n"), traces.end());

    // The frame leaves at 6 s, which brings the reply to CloseUSB with reason 1.
    ASSERT_TRUE(MoveClockUntil([&] { return exchange_.Count("< CloseUSB 1") == 1; })) << ::testing::PrintToString(exchange_.Lines());
    ASSERT_TRUE(WaitUntil([&] { return Title() == "Korvex Gestara (Device Disconnected)"; }));
    EXPECT_FALSE(OnLoop([this] { return core_->DeviceOpen(); }));
    // Exactly one close was sent for the one departure.
    EXPECT_EQ(exchange_.Count("> CloseUSB 1"), 1u);
    const auto closed = Traces();
    EXPECT_NE(std::find(closed.begin(), closed.end(), "[KXPANEL0001] plug out\n"), closed.end());

    // No retry loop: three retry periods later nothing more was asked, and
    // another device coming and going changes nothing either.
    const std::size_t commands = exchange_.Lines().size();
    PlugKeyboard();
    // The clock moves 200 ms for every 20 ms of real time, so three retry periods pass quickly.
    const std::uint64_t until = clock_.NowMs() + 3 * PanelCore::kOpenRetryMs;
    ASSERT_TRUE(MoveClockUntil([&] { return clock_.NowMs() >= until; }, 200));
    // Empty work run on the loop, so work already posted there has run before the lines are
    // counted.
    OnLoop([] { return 0; });
    EXPECT_EQ(exchange_.Lines().size(), commands) << ::testing::PrintToString(exchange_.Lines());
    // No error line may speak of a retry.
    for (const std::string& line : Errors()) {
        EXPECT_EQ(line.find("retry"), std::string::npos) << line;
    }
}

// The main window's own presenter over the two frames of a 1 x 2 composite;
// the right one goes at 6 s.
class CompositeFramesTest : public PanelRunTest {
protected:
    // Both frames are present from the start; the appended group puts them side by side in a 1 x 2
    // grid.
    CompositeFramesTest() {
        Build(presenter_,
              "frame KXLEFT01 firmware=0x250 leds=120,80 size_mm=900,600 axes=3,3 offset=2,2 rate=100\n"
              "frame KXRIGHT01 firmware=0x250 leds=120,80 size_mm=900,600 axes=3,3 offset=2,2 rate=100 "
              "leave=6000\n",
              R"(<composite_screen group_id="3" total_row="1" total_col="2">
                   <physical_screen serial_number="KXLEFT01" row_in_matrix="0" col_in_matrix="0" />
                   <physical_screen serial_number="KXRIGHT01" row_in_matrix="0" col_in_matrix="1" />
                 </composite_screen>)");
        // The presenter attaches on the loop thread, where it also runs later.
        OnLoop([this] {
            presenter_.Attach(*core_);
            presenter_.AttachComposites(devices_->Composites());
            return 0;
        });
    }
    ~CompositeFramesTest() override { Stop(); }

    std::string Text(int control) {
        return OnLoop([this, control] { return view_.Text(control); });
    }

    FakeMainWindow window_;
    FakeMainDialogs dialogs_;
    platform::ScriptedQuestions questions_;
    MainPresenter presenter_{MainPresenter::Links{loop_, view_, window_, dialogs_, notifier_, questions_, autostart_,
                                                  [] { return std::optional<int>(0); }, [](bool) {}, [] {}, [] {},
                                                  [](const std::string&) {},
                                                  [this](const std::string& line) { Trace(line); },
                                                  [this](const std::string& line) { Error(line); }},
                             "Korvex Gestara"};
};

TEST_F(CompositeFramesTest, TheWindowShowsTheOpenMembersAndTheirPlacesInTheGrid) {
    StartPanel();
    // Both members answer OpenComposite with 0; composite members open only through OpenComposite,
    // so no OpenUSB is sent.
    ASSERT_TRUE(MoveClockUntil([&] { return exchange_.Count("< OpenComposite 0") == 2; }))
        << ::testing::PrintToString(exchange_.Lines());
    EXPECT_EQ(exchange_.Count("> OpenUSB"), 0u);
    EXPECT_EQ(Title(), "Korvex Gestara (Device Connected)");
    const auto entries = OnLoop([this] { return view_.ComboEntries(MainControl::kDeviceCombo); });
    EXPECT_EQ(entries, (std::set<std::string>{"KXLEFT01", "KXRIGHT01"}));
    EXPECT_TRUE(OnLoop([this] { return view_.IsVisible(MainControl::kCompositePosition); }));
    EXPECT_NE(Text(MainControl::kFirmwareVersion), "Unknown");

    // The user picks each frame in turn.
    for (const auto& [serial, position] : {std::pair<std::string, std::string>{"KXLEFT01", "(Row:1,Col:1) of [1,2]"},
                                           {"KXRIGHT01", "(Row:1,Col:2) of [1,2]"}}) {
        // The pick is made the way the window does it: the entry is selected, then the presenter
        // is told the combo changed.
        OnLoop([this, serial] {
            view_.SelectComboEntry(MainControl::kDeviceCombo, serial);
            presenter_.OnCommand(MainControl::kDeviceCombo);
            return 0;
        });
        EXPECT_EQ(Text(MainControl::kCompositePosition), position) << serial;
    }

    // The right frame goes: the left one is shown, and the window stays connected.
    ASSERT_TRUE(MoveClockUntil([&] { return exchange_.Count("< CloseComposite 1") == 1; }))
        << ::testing::PrintToString(exchange_.Lines());
    // The combo falls back to the member still open, and its position follows.
    ASSERT_TRUE(WaitUntil([&] { return Text(MainControl::kDeviceCombo) == "KXLEFT01"; }));
    EXPECT_EQ(OnLoop([this] { return view_.ComboEntries(MainControl::kDeviceCombo); }),
              (std::set<std::string>{"KXLEFT01"}));
    EXPECT_EQ(Text(MainControl::kCompositePosition), "(Row:1,Col:1) of [1,2]");
    EXPECT_EQ(Title(), "Korvex Gestara (Device Connected)");
    // No error line may contain "phyDevInfo".
    for (const std::string& line : Errors()) {
        EXPECT_EQ(line.find("phyDevInfo"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace KX_MT_Service
