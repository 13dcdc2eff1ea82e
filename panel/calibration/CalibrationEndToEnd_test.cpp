// A calibration as the panel runs it, against the built service program: the
// panel borrows the simulated frame, reads its touches through its own
// detection screen (on the test's clock), hands it back and sends the
// transform; the service's digitizer then reports a later touch where the
// display shows it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <tinyxml2.h>

#include "commonlib/calibration/QuadMapping.h"
#include "commonlib/control/ControlMessage.h"
#include "commonlib/device/OpenHidSystem.h"
#include "commonlib/loop/HeadlessEventLoop.h"
#include "commonlib/text/StringHelpers.h"
#include "panel/calibration/CalibrationController.h"
#include "panel/calibration/FrameTouchSource.h"
#include "panel/calibration/RecordingCalibrationView.h"
#include "panel/commands/ControlCommands.h"
#include "panel/commands/ControlReplies.h"
#include "panel/core/FakePresenterHooks.h"
#include "panel/core/MainControls.h"
#include "panel/core/MemoryMainView.h"
#include "panel/core/PanelCore.h"
#include "panel/device/CompositeDeviceRegistry.h"
#include "panel/service/CConsole.h"
#include "panel/startup/AutostartEntry.h"
#include "panel/testing/CalibrationScenario.h"
#include "panel/testing/ServiceSandbox.h"
#include "platform/clock/FakeClock.h"
#include "platform/display/FakeDisplayInfo.h"
#include "platform/input/ChildProcessControl.h"
#include "platform/notifier/RecordingNotifier.h"
#include "service/core/testing/ConsoleTestSupport.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

using testing_support::WaitUntil;
using Bytes = std::vector<std::uint8_t>;
using panel_testing::DistanceMm;
using panel_testing::kCheckX;
using panel_testing::kCheckY;
using panel_testing::kDistortedTargets;

// Must match the serial in the scenario's frame line and in the serial_number attributes of the
// added configuration.
constexpr char kSerial[] = "KXPANEL0001";

// Passes everything on to the real link and keeps what was sent.
class RecordingLink final : public ServiceLink {
public:
    explicit RecordingLink(ServiceLink& link) : link_(link) {}
    int Launch(const std::string& path) override { return link_.Launch(path); }
    LaunchId LaunchNumber() const override { return link_.LaunchNumber(); }
    LaunchFailure LastLaunchFailure() const override { return link_.LastLaunchFailure(); }
    // Copied under the lock before forwarding, since Sent is read from the test thread while the
    // loop thread sends.
    void Send(std::span<const std::uint8_t> message) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            sent_.emplace_back(message.begin(), message.end());
        }
        link_.Send(message);
    }
    bool Terminate() override { return link_.Terminate(); }
    bool HasProcess() const override { return link_.HasProcess(); }
    std::optional<platform::ChildStatus> ProcessStatus() override { return link_.ProcessStatus(); }
    bool WaitForExit(std::uint32_t ms) override { return link_.WaitForExit(ms); }
    // Returns a copy, so callers can search it without holding the lock.
    std::vector<Bytes> Sent() const {
        std::lock_guard<std::mutex> guard(lock_);
        return sent_;
    }

private:
    ServiceLink& link_;
    mutable std::mutex lock_;
    std::vector<Bytes> sent_;
};

// Keeps every bus message; the lock is needed because Published reads them from the test thread.
struct BusRecorder : IMessageListener {
    void onMessage(const BusMessage& message) override {
        std::lock_guard<std::mutex> guard(lock);
        received.push_back(message);
    }
    std::mutex lock;
    std::vector<BusMessage> received;
};

// A message's name is its text up to the first NUL: "SetTrans" followed by a NUL and four zero
// bytes gives "SetTrans". Without any NUL the whole buffer is taken.
std::string Name(const Bytes& message) {
    return std::string(reinterpret_cast<const char*>(message.data()), strnlen(reinterpret_cast<const char*>(message.data()), message.size()));
}

class CalibrationEndToEndTest : public ::testing::Test {
protected:
    CalibrationEndToEndTest() : autostart_(sandbox_.Folder(), "/opt/korvex/panel") {}
    // The loop may be sleeping on the fake clock, so after asking the core to exit the clock keeps
    // moving until the loop has quit. The controller goes before the core it refers to. The hooks
    // drop the composites before registry_ is destroyed.
    ~CalibrationEndToEndTest() override {
        if (runner_.joinable()) {
            if (!loop_.HasQuit()) loop_.Post([this] { core_->Exit(); });
            MoveClockUntil([this] { return loop_.HasQuit(); });
            runner_.join();
        }
        controller_.reset();
        hooks_.ClearComposites();
        core_.reset();
        registry_.reset();
        bus_.RemoveListener(&recorder_);
        unsetenv("KORVEX_DISPLAYS");
    }

    // Writes the scenario and the configuration, then starts the core's loop.
    void StartPanel(const std::string& touches, const std::string& extraConfig = "") {
        // The frame line describes the simulated frame for the sandbox; the scripted touches
        // follow it.
        std::ofstream(sandbox_.Folder() + "panel.scenario")
            << "frame " << kSerial << " firmware=0x250 leds=120,80 size_mm=900,600 axes=3,3 offset=2,2 rate=100\n"
            << touches;
        // The extra elements go in before the last "</" of the configuration, the closing tag of
        // its outermost element.
        if (!extraConfig.empty()) {
            const std::string path = sandbox_.ProgramDir() + "config.xml";
            std::string text = core_testing::ReadTextFile(path);
            const auto end = text.rfind("</");
            text.insert(end, extraConfig);
            std::ofstream(path, std::ios::trunc) << text;
        }
        hid_ = OpenHidSystem(clock_);
        displays_.SetSingle(1920, 1080);
        // Every service reply is kept for the test and then posted, so the core handles it on the
        // loop thread.
        console_ = std::make_unique<CConsole>(CConsole::Links{
            children_, clock_,
            [this](ServiceLink::LaunchId launch, std::vector<std::uint8_t> reply) {
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    replies_.push_back(reply);
                }
                loop_.Post([this, launch, reply = std::move(reply)] { core_->HandleReply(launch, reply); });
            },
            [](const std::string&) {}, [] { return false; },
            [this](ServiceLink::LaunchId launch) {
                loop_.Post([this, launch] { core_->OnServiceAnswered(launch); });
            }});
        // The core talks to the console only through this wrapper, so every message it sends is
        // recorded.
        link_ = std::make_unique<RecordingLink>(*console_);
        core_ = std::make_unique<PanelCore>(
            PanelCore::Links{loop_, clock_, view_, hooks_, *link_, *hid_, platform::SystemProcessControl(), notifier_,
                             autostart_, bus_, [](const std::string&) {}, [](const std::string&) {}},
            KORVEX_CONSOLE_PATH, "Korvex Gestara");
        const std::string configPath = sandbox_.ProgramDir() + "config.xml";
        tinyxml2::XMLDocument document;
        CompositeScreenConfigSet groups;
        // registry_ is built only when the configuration loads and lists composite screens;
        // otherwise it stays null and no composite callback is set.
        if (document.LoadFile(configPath.c_str()) == tinyxml2::XML_SUCCESS && LoadCompositeScreenConfigs(document, groups)) {
            registry_ = std::make_unique<CompositeDeviceRegistry>(
                CompositeDeviceRegistry::Links{*hid_, [this](std::span<const std::uint8_t> message) { core_->Send(message); },
                                               [](const std::string&) {}, [](const std::string&) {}},
                groups);
            hooks_.SetComposites(*registry_);
            // The composite reply as the main window passes it on.
            hooks_.onCompositeOpened = [this](const std::u16string& serial, std::int32_t value) {
                // Only reopenings for a calibration reach the controller.
                if (value == kReasonCalibration) controller_->OnCompositeReopened(serial);
            };
        }
        // The point order is the identity, so shown targets keep their unrotated slots.
        controller_ = std::make_unique<CalibrationController>(
            CalibrationController::Links{
                bus_, loop_, clock_, *core_, view_, displays_, notifier_,
                [] { return CalibrationPointOrder{0, 1, 2, 3}; },
                [this](const platform::ScreenRect&, CalibrationController::KeyHandler) {
                    // The screens outlive their runs, so that a test can read them afterwards.
                    views_.push_back(std::make_unique<RecordingCalibrationView>());
                    // screen_ always points at the most recent run's screen.
                    screen_ = views_.back().get();
                    return std::make_unique<ForwardingCalibrationView>(*screen_);
                },
                [this] { return std::make_unique<FrameTouchSource>(*hid_, clock_); }, [](const std::string&) {},
                [](const std::string&) {}, registry_.get()},
            CalibrationSetupOf(LoadPanelConfiguration(configPath, [](const std::string&) {})));
        hooks_.onReopened = [this](const std::u16string& serial) { controller_->OnReopenedAfterCalibration(serial); };
        hooks_.onBusMessage = [this](const BusMessage& message) { controller_->OnCalibrationDone(message); };
        // The recorder is added before the loop starts, so no early message is missed.
        bus_.AddListener(&recorder_);
        runner_ = std::thread([this] { loop_.Run(); });
        loop_.Post([this] { core_->Start(); });
    }

    template <typename Work>
    auto OnLoop(Work work) {
        using Result = decltype(work());
        // Held in a shared_ptr, so the posted lambda stays copyable while the future waits on the
        // same task.
        auto task = std::make_shared<std::packaged_task<Result()>>(work);
        auto answer = task->get_future();
        loop_.Post([task] { (*task)(); });
        // The loop may be sleeping on the test's clock (a command's spacing), so
        // the clock goes on while the answer is awaited.
        while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) Tick();
        // get also rethrows anything the work threw on the loop.
        return answer.get();
    }
    // One frame's time on the test's clock; the loop looks at its timers again.
    void Tick() {
        // Ten milliseconds of fake time per tick; Wake makes the loop check its timers against the
        // new time.
        clock_.AdvanceMs(10);
        loop_.Wake();
    }
    // Moves the test's clock at the pace of real time, in steps of one frame.
    template <typename Predicate>
    bool MoveClockUntil(Predicate done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        // Each check sleeps 10 ms of real time and moves the fake clock 10 ms, so fake time
        // roughly keeps pace with real time. It gives up after 60 real seconds by default.
        return WaitUntil(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                Tick();
                return done();
            },
            limit);
    }
    bool Connected() {
        // Asked on the loop thread, where the core's state lives.
        return OnLoop([this] { return core_->DeviceOpen(); });
    }
    // The index of the first reply named `name`; -1 when none came.
    int ReplyIndex(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock_);
        for (std::size_t i = 0; i < replies_.size(); ++i) {
            if (Name(replies_[i]) == name) return static_cast<int>(i);
        }
        return -1;
    }
    std::vector<Bytes> Replies() {
        std::lock_guard<std::mutex> guard(lock_);
        return replies_;
    }
    // The cells of the published calibration.
    std::vector<std::int32_t> Published() {
        // Returns the arguments of the first calibration-done message, all read as int32, or an
        // empty list when none has come.
        const std::int32_t id = core_->MessageId(kMsgCalibrationDone);
        std::lock_guard<std::mutex> guard(recorder_.lock);
        for (const BusMessage& message : recorder_.received) {
            if (message.id != id) continue;
            std::vector<std::int32_t> values;
            for (const BusArgument& argument : message.arguments) values.push_back(std::get<std::int32_t>(argument));
            return values;
        }
        return {};
    }
    // What went between the panel and the service, and what the screen said.
    std::string Trail() {
        std::string text = "sent:";
        for (const Bytes& message : link_->Sent()) text += " " + Name(message);
        text += "; replies:";
        for (const Bytes& reply : Replies()) text += " " + Name(reply);
        // The screen's state is read on the loop thread; the 0 result only gives OnLoop a value
        // type.
        OnLoop([&] {
            if (screen_ == nullptr) return 0;
            for (const auto& [caption, message] : screen_->messages) text += "; box " + caption + ": " + message;
            text += screen_->hintShown ? "; hint up" : "; hint down";
            return 0;
        });
        return text;
    }
    static std::string HoldAt(double x, double y, int startMs, int endMs) {
        return panel_testing::HoldAt(kSerial, x, y, startMs, endMs);
    }
    // The touches of a calibration, from 9 s on: the clock moves at the pace of
    // real time while the panel starts its service, so the first target is
    // touched late enough for a busy machine.
    static constexpr int kFirstTouchMs = 9000;
    static std::string CalibrationTouches(const std::vector<CalibrationPoints>& cells) {
        return panel_testing::CalibrationTouches(kSerial, cells, kFirstTouchMs);
    }
    // Contacts the service's digitizer reported since report `from`.
    std::vector<platform::ReportedContact> ContactsSince(std::size_t from) const {
        // Only Contacts reports from index `from` on are looked at, and of those only Touching
        // contacts are kept.
        std::vector<platform::ReportedContact> contacts;
        const auto reports = core_testing::DecodeReportLines(core_testing::ReadTextFile(sandbox_.Folder() + "digitizer.log"));
        for (std::size_t i = from; i < reports.size(); ++i) {
            if (reports[i].kind != platform::DigitizerReportKind::Contacts) continue;
            for (const auto& contact : reports[i].contacts) {
                if (contact.status == platform::ContactStatus::Touching) contacts.push_back(contact);
            }
        }
        return contacts;
    }
    std::size_t ReportCount() const {
        return core_testing::DecodeReportLines(core_testing::ReadTextFile(sandbox_.Folder() + "digitizer.log")).size();
    }
    // The cells the published calibration carries, in its order.
    std::vector<MultiDisplayCell> PublishedCells() {
        // values[0] is the cell count. Each cell follows as row, column and eight points, as Ok
        // lays them out, so 21 values give cells at 1 and 11. A partial tail is dropped.
        const std::vector<std::int32_t> values = Published();
        std::vector<MultiDisplayCell> cells;
        for (std::size_t i = 1; i + 10 <= values.size(); i += 10) {
            MultiDisplayCell cell{values[i], values[i + 1], {}};
            for (int k = 0; k < 8; ++k) cell.points[k] = values[i + 2 + k];
            cells.push_back(cell);
        }
        return cells;
    }
    // Declared before autostart_, whose initializer uses its folder.
    panel_testing::ServiceSandbox sandbox_;
    platform::FakeClock clock_;
    // Constructed after clock_, which it runs on.
    HeadlessEventLoop loop_{clock_};
    std::unique_ptr<platform::HidSystem> hid_;
    platform::PosixChildProcessControl children_{platform::SystemProcessControl()};
    MemoryMainView view_;
    FakePresenterHooks hooks_;
    platform::RecordingNotifier notifier_;
    platform::FakeDisplayInfo displays_;
    AutostartEntry autostart_;
    MessageDispatcher bus_;
    BusRecorder recorder_;
    std::mutex lock_;
    std::vector<Bytes> replies_;
    std::unique_ptr<CConsole> console_;
    std::unique_ptr<RecordingLink> link_;
    std::unique_ptr<PanelCore> core_;
    std::unique_ptr<CompositeDeviceRegistry> registry_;
    std::unique_ptr<CalibrationController> controller_;
    std::vector<std::unique_ptr<RecordingCalibrationView>> views_;
    // Not owning: it points into views_, which keeps every screen alive.
    RecordingCalibrationView* screen_ = nullptr;
    std::thread runner_;
};

TEST_F(CalibrationEndToEndTest, ASingleFrameIsCalibratedThroughTheServiceAndReportsWhereTheDisplayShows) {
    // The frame position that should map onto the display's check point after calibration.
    const auto frame = panel_testing::DistortedCheckPoint();
    ASSERT_TRUE(frame);
    // After the calibration touches, the frame is held at that position from 19 s to 27 s.
    StartPanel(CalibrationTouches({kDistortedTargets}) + HoldAt(frame->first, frame->second, 19000, 27000));
    ASSERT_TRUE(MoveClockUntil([&] { return Connected(); }));

    OnLoop([this] { controller_->RunCalibration(); });
    // The screen must be shown before any touch matters, and Trail explains a timeout.
    ASSERT_TRUE(MoveClockUntil([&] { return OnLoop([this] { return screen_ != nullptr && screen_->screenShown; }); }))
        << Trail();
    // At least 500 ms of margin before the first scripted touch at 9000 ms.
    EXPECT_LT(clock_.NowMs(), static_cast<std::uint64_t>(kFirstTouchMs - 500))
        << "the screen is up before the first touch";
    ASSERT_TRUE(MoveClockUntil([&] { return ReplyIndex("SetTrans") >= 0; }));

    const std::u16string serial = StringToWideString(kSerial);
    const std::u16string path = OnLoop([this] { return core_->CurrentPath(); });
    const std::vector<Bytes> sent = link_->Sent();
    // Index of an exact message; sent.size() when it was never sent.
    const auto at = [&](const Bytes& message) {
        return std::find(sent.begin(), sent.end(), message) - sent.begin();
    };
    const auto published = Published();
    // 11 integers: one cell count, row, column and eight points.
    ASSERT_EQ(published.size(), 11u);
    EXPECT_EQ(published[0], 1);
    CalibrationPoints measured{};
    for (int k = 0; k < 8; ++k) {
        // The points start after the count, row and column.
        measured[k] = published[3 + k];
        // Within 120 touch units of where the scenario touched.
        EXPECT_NEAR(measured[k], kDistortedTargets[k], 120) << "value " << k << " read by the panel's own screen";
    }
    const CalibrationPoints expected = OnLoop([this] { return controller_->Cells().ExpectedPoints(); });
    // Rebuilding the matrix the panel should have sent lets the test find the SetTrans message
    // byte for byte.
    const auto matrix = ComputeCalibrationTransform(measured, expected);
    ASSERT_TRUE(matrix);
    const auto closeAt = at(EncodeCloseUsb(serial, 2));
    const auto reopenAt = at(EncodeOpenUsb(path, serial, 2));
    const auto transformAt = at(EncodeSetTrans(*matrix));
    ASSERT_LT(transformAt, static_cast<std::ptrdiff_t>(sent.size())) << "\"SetTrans\" carries exactly that record";
    // The frame must be closed, then reopened, before the transform is sent.
    EXPECT_LT(closeAt, reopenAt);
    EXPECT_LT(reopenAt, transformAt);

    const std::vector<Bytes> replies = Replies();
    const auto replyAt = [&](const Bytes& reply) { return std::find(replies.begin(), replies.end(), reply) - replies.begin(); };
    // The service's own reply to the close, with 0 and reason 2.
    EXPECT_LT(replyAt(MessageBuilder("CloseUSB").WideString(serial).Int32(0).Int32(2).Data()),
              static_cast<std::ptrdiff_t>(replies.size()))
        << "the service closed the frame for the calibration";
    const Bytes& transformReply = replies[ReplyIndex("SetTrans")];
    // The name, its terminator and four zero bytes.
    EXPECT_EQ(transformReply, (Bytes{'S', 'e', 't', 'T', 'r', 'a', 'n', 's', 0, 0, 0, 0, 0}));
    {
        std::lock_guard<std::mutex> guard(recorder_.lock);
        // The core itself must announce the close with the serial and reason 2.
        const auto closedByCore = std::find_if(recorder_.received.begin(), recorder_.received.end(), [&](const BusMessage& m) {
            return m.id == core_->MessageId(kMsgDeviceClosed) && m.sender == core_.get() &&
                   m.arguments == std::vector<BusArgument>{serial, std::int32_t{2}};
        });
        EXPECT_NE(closedByCore, recorder_.received.end()) << "the main window's MSG_DEVICE_CLOSED 2";
    }
    EXPECT_TRUE(OnLoop([this] { return core_->DeviceOpen(); }));
    // The calibration screen was closed exactly once.
    EXPECT_EQ(OnLoop([this] { return screen_->closed; }), 1);

    // The service reports the later touch at the display point within 2 mm.
    const std::size_t from = ReportCount();
    std::size_t near = 0;
    // At least 30 contacts within 2 mm of the display's check point, within 40 seconds.
    ASSERT_TRUE(WaitUntil(
        [&] {
            near = 0;
            for (const auto& contact : ContactsSince(from)) near += DistanceMm(contact.x, contact.y, kCheckX, kCheckY) <= 2.0;
            return near >= 30;
        },
        std::chrono::seconds(40)))
        << near << " contacts at the display point";
    // Every later contact, not just most, must lie within 2 mm of a calibrated point.
    for (const auto& contact : ContactsSince(from)) {
        EXPECT_LE(panel_testing::DistanceToCalibratedPointsMm(contact.x, contact.y), 2.0)
            << "contact at " << contact.x << "," << contact.y;
    }
}

TEST_F(CalibrationEndToEndTest, AFrameOverTwoDisplaysIsCalibratedCellByCell) {
    setenv("KORVEX_DISPLAYS", "1920x1080,1920x1080", 1);
    // Two side-by-side 1920x1080 monitors, the left one primary.
    displays_.monitors = {{0, 0, 1920, 1080, 0, true}, {1920, 0, 1920, 1080, 0, false}};
    // Touches measured in each cell, in whole-frame touch coordinates.
    const CalibrationPoints left{4300, 8000, 12100, 8400, 4000, 24900, 12500, 24500};
    const CalibrationPoints right{20700, 8100, 28500, 8300, 20300, 24800, 28900, 24400};
    // A 1 by 2 wall configuration assigned to the frame's serial.
    StartPanel(CalibrationTouches({left, right}),
               "<multi_display_screen_manager><mds_configure name=\"wall\" total_row=\"1\" total_col=\"2\">"
               "<sub_display_screen row_in_matrix=\"0\" col_in_matrix=\"0\" />"
               "<sub_display_screen row_in_matrix=\"0\" col_in_matrix=\"1\" /></mds_configure>"
               "<multi_display_screen serial_number=\"KXPANEL0001\" configure_name=\"wall\" />"
               "</multi_display_screen_manager>");
    ASSERT_TRUE(MoveClockUntil([&] { return Connected(); }));
    OnLoop([this] { controller_->RunCalibration(); });
    ASSERT_TRUE(MoveClockUntil([&] { return ReplyIndex("SetMultiDisplayScreenTrans") >= 0; })) << Trail();

    const std::vector<MultiDisplayCell> cells = PublishedCells();
    ASSERT_EQ(cells.size(), 2u);
    // The cells are published in column order, left first.
    EXPECT_EQ(cells[0].column, 0);
    EXPECT_EQ(cells[1].column, 1);
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(cells[0].points[k], left[k], 120) << "left cell, value " << k;
        EXPECT_NEAR(cells[1].points[k], right[k], 120) << "right cell, value " << k;
    }
    const std::vector<Bytes> sent = link_->Sent();
    // The message must carry exactly the two published cells.
    EXPECT_NE(std::find(sent.begin(), sent.end(), *EncodeSetMultiDisplayScreenTrans(cells)), sent.end())
        << "\"SetMultiDisplayScreenTrans\" carries both cells exactly";
    const Bytes reply = Replies()[ReplyIndex("SetMultiDisplayScreenTrans")];
    // The name and its terminator take 27 bytes, and the four after them must be zero.
    ASSERT_EQ(reply.size(), 31u);
    EXPECT_EQ(reply[27] | reply[28] | reply[29] | reply[30], 0) << "the service took both cells";

    // The service keeps both cells' points in the user's copy of its configuration.
    tinyxml2::XMLDocument saved;
    ASSERT_EQ(saved.LoadFile(sandbox_.UserConfig().c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* configure =
        saved.RootElement()->FirstChildElement("multi_display_screen_manager")->FirstChildElement("mds_configure");
    ASSERT_NE(configure, nullptr);
    int stored = 0;
    // Each sub screen's stored calibration must match the published cell for its column, checked
    // at its first and last values.
    for (const auto* screen = configure->FirstChildElement("sub_display_screen"); screen != nullptr;
         screen = screen->NextSiblingElement("sub_display_screen")) {
        const auto* calibration = screen->FirstChildElement("calibration");
        ASSERT_NE(calibration, nullptr);
        const int column = screen->IntAttribute("col_in_matrix");
        EXPECT_EQ(calibration->IntAttribute("point_0_x"), cells[column].points[0]);
        EXPECT_EQ(calibration->IntAttribute("point_3_y"), cells[column].points[7]);
        ++stored;
    }
    EXPECT_EQ(stored, 2);
}

TEST_F(CalibrationEndToEndTest, ACompositeMemberGetsItsCalibrationRecord) {
    StartPanel(CalibrationTouches({kDistortedTargets}),
               "<composite_screen group_id=\"5\" total_row=\"1\" total_col=\"1\">"
               "<physical_screen serial_number=\"KXPANEL0001\" row_in_matrix=\"0\" col_in_matrix=\"0\" "
               "monitor_number=\"1\" /></composite_screen>");
    // The composite group must have produced a registry.
    ASSERT_NE(registry_, nullptr);
    // Composite frames are opened by the registry, so the test waits for open members instead of
    // DeviceOpen.
    ASSERT_TRUE(MoveClockUntil([&] { return OnLoop([this] { return registry_->HasOpenMembers(); }); })) << Trail();
    OnLoop([this] {
        // The device is chosen in the main window's combo before the run starts.
        view_.SelectComboEntry(MainControl::kDeviceCombo, kSerial);
        controller_->RunCalibration();
        return 0;
    });
    const std::u16string serial = StringToWideString(kSerial);
    const auto configSent = [&] {
        for (const Bytes& message : link_->Sent()) {
            if (Name(message) == "SetSingleScreenCfg") return true;
        }
        return false;
    };
    ASSERT_TRUE(MoveClockUntil(configSent)) << Trail();

    const auto published = Published();
    ASSERT_EQ(published.size(), 11u);
    CalibrationPoints measured{};
    for (int k = 0; k < 8; ++k) {
        measured[k] = published[3 + k];
        EXPECT_NEAR(measured[k], kDistortedTargets[k], 120) << "value " << k;
    }
    const CalibrationPoints expected = OnLoop([this] { return controller_->Cells().ExpectedPoints(); });
    // Alone on its monitor, the member expects the plain default targets.
    EXPECT_EQ(expected, kDefaultCalibrationPoints) << "the member's monitor holds it alone";
    const auto matrix = ComputeCalibrationTransform(measured, expected);
    ASSERT_TRUE(matrix);
    // Only the matrix is set in the record; the rest stays default.
    ScreenCalibrationRecord record;
    record.matrix = *matrix;
    const std::vector<Bytes> sent = link_->Sent();
    const auto at = [&](const Bytes& message) { return std::find(sent.begin(), sent.end(), message) - sent.begin(); };
    const auto closeAt = at(EncodeCloseComposite(serial, 2));
    // The path comes from the registry, or is empty when it has none.
    const auto reopenAt = at(EncodeOpenComposite(OnLoop([this] { return registry_->FindPathBySerial(StringToWideString(kSerial)).value_or(u""); }), serial, 2));
    // The record is sent with -1 as its last argument.
    const auto configAt = at(EncodeSetSingleScreenCfg(serial, record, -1));
    ASSERT_LT(configAt, static_cast<std::ptrdiff_t>(sent.size())) << "\"SetSingleScreenCfg\" carries exactly that record";
    // The member is closed, then reopened, before its configuration is sent.
    EXPECT_LT(closeAt, reopenAt);
    EXPECT_LT(reopenAt, configAt);
}

}  // namespace
}  // namespace KX_MT_Service
