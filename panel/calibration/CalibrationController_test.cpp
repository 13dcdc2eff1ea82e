/*
 * Drives the controller through a fake service link, a headless loop and a fake clock. A frame is
 * opened by answering OpenUSB, a calibration borrows it through CloseUSB, touches are fed through
 * a fake touch source, and an OpenUSB reply with reason 2 returns the frame so that the transform
 * is sent. The fixture records every window, screen and trace line. The tests then check the
 * messages sent to the service and the boxes shown, for single frames, grids, display modes,
 * composite members, digitizer checks and resets.
 */
#include "panel/calibration/CalibrationController.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/config/CalibrationTestCases.h"
#include "commonlib/control/ControlMessage.h"
#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/loop/HeadlessEventLoop.h"
#include "panel/calibration/DigitizerCalibrationCheck.h"
#include "panel/calibration/RecordingCalibrationView.h"
#include "panel/commands/ControlCommands.h"
#include "panel/core/FakePresenterHooks.h"
#include "panel/core/MainControls.h"
#include "panel/core/MemoryMainView.h"
#include "panel/core/PanelCore.h"
#include "panel/device/CompositeDeviceRegistry.h"
#include "panel/startup/AutostartEntry.h"
#include "panel/testing/CalibrationScenario.h"
#include "panel/testing/FakeServiceLink.h"
#include "platform/clock/FakeClock.h"
#include "platform/digitizer/DigitizerMatrices.h"
#include "platform/digitizer/XInputDigitizerMatrices.h"
#include "platform/display/FakeDisplayInfo.h"
#include "platform/notifier/Questions.h"
#include "platform/notifier/RecordingNotifier.h"
#include "platform/process/FakeProcessControl.h"
#include "testing/TempDir.h"
#include "testing/XInputStandIn.h"

namespace KX_MT_Service {
namespace {

// Touches that hit the four default targets of a frame whose axes are
// shifted and stretched against the display.
using panel_testing::kDistortedTargets;

// The frame KX0001 spread over a grid of displays.
CalibrationSetup GridSetup(std::int32_t rows, std::int32_t columns) {
    // Maps the serial exactly to a grid named "wall" with the given rows and columns, so
    // FindBySerial finds it.
    CalibrationSetup setup;
    MultiDisplayScreenConfig grid;
    grid.totalRows = rows;
    grid.totalCols = columns;
    grid.name = u"wall";
    setup.multiDisplay.exact[u"KX0001"] = u"wall";
    setup.multiDisplay.configurations.insert(grid);
    return setup;
}

class CalibrationControllerTest : public ::testing::Test {
protected:
    CalibrationControllerTest()
        : frame_(0x0140, u"KX0001"),
          autostart_(temp_.path().string(), "/opt/korvex/panel") {
        // The runtime directory is set inside the temp directory before the core exists, and the
        // destructor unsets it.
        setenv("KORVEX_RUNTIME_DIR", (temp_.path() / "rt").c_str(), 1);
        displays_.SetSingle(1920, 1080);
        core_ = std::make_unique<PanelCore>(
            PanelCore::Links{loop_, clock_, view_, hooks_, service_, frame_.system, processes_, notifier_, autostart_,
                             bus_, [this](const std::string& line) { trace_.push_back(line); },
                             [](const std::string&) {}},
            "/opt/korvex/console", "Korvex Gestara");
        // These hooks reach the controller, which each test creates later, so they must not fire
        // before MakeController.
        hooks_.onReopened = [this](const std::u16string& serial) { controller_->OnReopenedAfterCalibration(serial); };
        hooks_.onBusMessage = [this](const BusMessage& message) { controller_->OnCalibrationDone(message); };
    }
    ~CalibrationControllerTest() override {
        // The controller goes before the core it refers to.
        controller_.reset();
        core_.reset();
        unsetenv("KORVEX_RUNTIME_DIR");
    }

    void MakeController(CalibrationSetup setup = {}) {
        controller_ = std::make_unique<CalibrationController>(
            CalibrationController::Links{
                bus_, loop_, clock_, *core_, view_, displays_, notifier_, [this] { return order_; },
                [this](const platform::ScreenRect& window, CalibrationController::KeyHandler) {
                    // Each screen is a recording view kept in views_, and the controller gets a
                    // forwarding view onto it. The key handler is dropped, so tests press keys
                    // through the presenter.
                    windows_.push_back(window);
                    // The screens outlive their runs, so that a test can read them afterwards.
                    views_.push_back(std::make_unique<RecordingCalibrationView>());
                    screen_ = views_.back().get();
                    return std::make_unique<ForwardingCalibrationView>(*screen_);
                },
                [this] {
                    auto source = std::make_unique<FakeCalibrationTouchSource>();
                    // The latest touch source is kept so the tests can emit touches into it.
                    touches_ = source.get();
                    return source;
                },
                [this](const std::string& line) { trace_.push_back(line); }, [](const std::string&) {}, registry_,
                digitizerCheck_},
            std::move(setup));
    }
    // Feeds the core a reply tagged with the fake service's launch number.
    void Reply(const MessageBuilder& message) { core_->HandleReply(service_.LaunchNumber(), message.Data()); }
    void OpenFrame() {
        core_->Start();
        // Opens KX0001 through the OpenUSB reply, then selects it in the device combo, which the
        // reset and member code read.
        Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(0).Int32(1));
        view_.SelectComboEntry(MainControl::kDeviceCombo, "KX0001");
    }
    // From the Calibrate command to the calibration screen on the borrowed frame.
    void StartCalibration() {
        controller_->RunCalibration();
        loop_.RunPending();
        // The controller first asks the service to close the frame with reason 2, and the touch
        // source opens only after the close reply.
        ASSERT_EQ(service_.sent.back(), EncodeCloseUsb(u"KX0001", 2));
        Reply(MessageBuilder("CloseUSB").WideString(u"KX0001").Int32(0).Int32(2));
        loop_.RunPending();
        ASSERT_NE(touches_, nullptr);
        ASSERT_TRUE(touches_->open);
        // The screen is shown only once the reset pause has passed on the fake clock.
        clock_.AdvanceMs(kCalibrationResetPauseMs);
        loop_.RunPending();
        ASSERT_TRUE(screen_->screenShown);
    }
    // One touch held at (x, y) long enough, then released.
    void Hold(std::int32_t id, std::int32_t x, std::int32_t y) {
        // Begin and end markers wrap each touch, and the 1100 ms between down and up is the hold.
        touches_->Emit(MakeTouch(0, kFrameBegin));
        touches_->Emit(MakeTouch(id, kTouchDown, x, y, 300, 300));
        touches_->Emit(MakeTouch(0, kFrameEnd));
        clock_.AdvanceMs(1100);
        touches_->Emit(MakeTouch(0, kFrameBegin));
        touches_->Emit(MakeTouch(id, kTouchMove, x, y, 300, 300));
        touches_->Emit(MakeTouch(id, kTouchUp, x, y, 300, 300));
        touches_->Emit(MakeTouch(0, kFrameEnd));
        loop_.RunPending();
    }
    void TouchAll(const CalibrationPoints& points) {
        // Touch ids 1 to 4 go to the targets in order, with point k taken from slots 2k and 2k+1.
        for (int k = 0; k < 4; ++k) Hold(k + 1, points[2 * k], points[2 * k + 1]);
    }
    // One calibration of KX0001, ended with OK or with Esc, and the frame back in the service.
    void Calibrate(bool ok) {
        StartCalibration();
        if (ok) {
            TouchAll(kDistortedTargets);
        } else {
            // Esc cancels the run without any touches.
            controller_->Presenter()->OnKey(kCalibrationKeyEsc);
        }
        loop_.RunPending();
        ASSERT_FALSE(controller_->Running());
        // The reopen reply with reason 2 reaches OnReopenedAfterCalibration through the hooks.
        Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(2).Int32(1));
    }
    std::size_t Count(const std::string& name) const {
        const auto names = service_.Names();
        // Counts the sent messages that have the given name.
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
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
    platform::FakeDisplayInfo displays_;
    AutostartEntry autostart_;
    MessageDispatcher bus_;
    std::vector<std::string> trace_;
    CalibrationPointOrder order_{0, 1, 2, 3};
    std::vector<platform::ScreenRect> windows_;
    std::vector<std::unique_ptr<RecordingCalibrationView>> views_;
    RecordingCalibrationView* screen_ = nullptr;
    FakeCalibrationTouchSource* touches_ = nullptr;
    // Null unless a composite test sets it.
    CompositeDeviceRegistry* registry_ = nullptr;
    // Null unless a test installs a digitizer check before MakeController.
    DigitizerCalibrationCheck* digitizerCheck_ = nullptr;
    std::unique_ptr<PanelCore> core_;
    std::unique_ptr<CalibrationController> controller_;
};

TEST_F(CalibrationControllerTest, ACalibrationBorrowsTheFrameAndSendsTheTransformOfItsTouchesOnceBack) {
    MakeController();
    OpenFrame();
    StartCalibration();
    EXPECT_EQ(touches_->openedPath, testing_device::FramePath());
    // While the calibration runs, the hand-over records the frame as held by the tool.
    EXPECT_TRUE(core_->HandOver().IsHeldByTool(u"KX0001"));
    // The default layout is the primary display.
    EXPECT_EQ(windows_, std::vector<platform::ScreenRect>{(platform::ScreenRect{0, 0, 1920, 1080})});
    TouchAll(kDistortedTargets);
    loop_.RunPending();
    EXPECT_EQ(screen_->closed, 1);
    EXPECT_FALSE(controller_->Running()) << "the run ends with its screen";
    // Closing the screen asks the service to reopen the frame with reason 2.
    EXPECT_EQ(service_.sent.back(), EncodeOpenUsb(testing_device::FramePath(), u"KX0001", 2));
    EXPECT_EQ(controller_->Cells().CurrentTouches(), kDistortedTargets);
    EXPECT_EQ(Count("SetTrans"), 0u) << "nothing is sent while the frame is away";

    // Only the reopen reply sends the transform of the touches onto the default targets.
    Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(2).Int32(1));
    const auto matrix = ComputeCalibrationTransform(kDistortedTargets, kDefaultCalibrationPoints);
    ASSERT_TRUE(matrix);
    EXPECT_EQ(service_.sent.back(), EncodeSetTrans(*matrix));
    EXPECT_EQ(controller_->LastCalibrationAction(), 0);
    EXPECT_NE(std::find(trace_.begin(), trace_.end(), "Calibrate [KX0001] start\n"), trace_.end());
    EXPECT_NE(std::find(trace_.begin(), trace_.end(), "Calibrate [KX0001] done\n"), trace_.end());
}

// Four cases run one after another in one fixture. A non-identity matrix left behind asks once and
// Yes resets it, No keeps it, identities ask nothing, and a cancel looks nothing up.
TEST_F(CalibrationControllerTest, AMatrixTheDesktopLeftOnTheDigitizersIsOfferedForResetAfterACalibration) {
    const platform::DeviceMatrix shifted{11, "Korvex Virtual Digitizer 0", "libinput Calibration Matrix",
                                         {1.05F, 0, -0.02F, 0, 0.97F, 0.01F, 0, 0, 1}};
    const platform::DeviceMatrix plain{11, "Korvex Virtual Digitizer 0", "Coordinate Transformation Matrix",
                                       platform::kIdentityMatrix};
    const struct {
        const char* name;
        std::vector<platform::DeviceMatrix> matrices;
        bool ok;
        bool answer;
        std::size_t asked;
        bool identityAfter;
    } cases[] = {
        {"a matrix left, Yes", {plain, shifted}, true, true, 1, true},
        {"a matrix left, No", {plain, shifted}, true, false, 1, false},
        {"identities only", {plain}, true, true, 0, true},
        {"a cancelled calibration", {shifted}, false, true, 0, false},
    };
    platform::FakeDigitizerMatrices matrices;
    platform::ScriptedQuestions questions;
    std::vector<std::string> errors;
    DigitizerCalibrationCheck check(matrices, questions, [&](const std::string& line) { errors.push_back(line); });
    digitizerCheck_ = &check;
    MakeController();
    OpenFrame();
    for (const auto& c : cases) {
        matrices.matrices = c.matrices;
        matrices.lookups = 0;
        questions.asked.clear();
        questions.answers = {c.answer};
        Calibrate(c.ok);
        // The check runs only after OK, once per calibration.
        EXPECT_EQ(matrices.lookups, c.ok ? 1 : 0) << c.name;
        ASSERT_EQ(questions.asked.size(), c.asked) << c.name;
        if (c.asked > 0) {
            EXPECT_EQ(questions.asked.front(), kResetDigitizerText) << c.name;
        }
        EXPECT_EQ(matrices.Conflicting().empty(), c.identityAfter) << c.name;
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(CalibrationControllerTest, YesLeavesTheIdentityOnAnXInputDeviceAndNothingIsAskedAgain) {
    testing_support::XInputStandIn stand;
    // Needs a private X server with XInput 2. The first Yes resets the matrix, so the second
    // calibration finds nothing to ask about.
    if (stand.DisplayName().empty()) GTEST_SKIP() << "no private X server with XInput 2 here";
    stand.SetMatrix("Coordinate Transformation Matrix", {0.9F, 0, 0.05F, 0, 0.9F, 0.05F, 0, 0, 1});
    platform::XInputDigitizerMatrices matrices(stand.DisplayName());
    platform::ScriptedQuestions questions;
    questions.answers = {true, true};
    DigitizerCalibrationCheck check(matrices, questions, [](const std::string&) {});
    digitizerCheck_ = &check;
    MakeController();
    OpenFrame();
    Calibrate(true);
    EXPECT_EQ(questions.asked, std::vector<std::string>{kResetDigitizerText});
    EXPECT_EQ(stand.Matrix("Coordinate Transformation Matrix"), platform::kIdentityMatrix);
    Calibrate(true);
    EXPECT_EQ(questions.asked.size(), 1u) << "without such a matrix nothing is asked";
}

TEST_F(CalibrationControllerTest, TheTouchesAreStoredInTheMainWindowsPointOrder) {
    MakeController();
    OpenFrame();
    // The order is changed after the frame opens but before the result, since OnCalibrationDone
    // fetches it for each message.
    order_ = {2, 0, 3, 1};
    StartCalibration();
    TouchAll(kDistortedTargets);
    EXPECT_EQ(controller_->Cells().CurrentTouches(), ApplyPointOrder(kDistortedTargets, order_));
}

TEST_F(CalibrationControllerTest, ACancelledCalibrationReopensTheFrameWithoutATransform) {
    MakeController();
    OpenFrame();
    StartCalibration();
    // Set to -1 so that a 0 afterwards shows Close was called with false.
    screen_->closed = -1;
    controller_->Presenter()->OnKey(kCalibrationKeyEsc);
    loop_.RunPending();
    EXPECT_EQ(screen_->closed, 0);
    EXPECT_EQ(service_.sent.back(), EncodeOpenUsb(testing_device::FramePath(), u"KX0001", 2));
    Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(2).Int32(1));
    EXPECT_EQ(Count("SetTrans"), 0u);
}

TEST_F(CalibrationControllerTest, NothingRunsWithoutAnOpenFrameAndOnlyOneRunAtATime) {
    MakeController();
    // With no frame open and no composites, nothing runs and the action stays -1.
    controller_->RunCalibration();
    EXPECT_FALSE(controller_->Running());
    EXPECT_EQ(controller_->LastCalibrationAction(), -1);
    OpenFrame();
    // The second command sees run_ set and returns, so there is one window and one CloseUSB.
    controller_->RunCalibration();
    controller_->RunCalibration();
    loop_.RunPending();
    EXPECT_EQ(windows_.size(), 1u);
    EXPECT_EQ(Count("CloseUSB"), 1u);
}

TEST_F(CalibrationControllerTest, AGridFrameCalibratesOnTheVirtualDesktopCellByCell) {
    displays_.monitors = {{0, 0, 1920, 1080, 0, true}, {1920, 0, 1920, 1080, 0, false}};
    MakeController(GridSetup(1, 2));
    OpenFrame();
    StartCalibration();
    // Two monitors side by side give a 3840-wide virtual desktop window.
    EXPECT_EQ(windows_, std::vector<platform::ScreenRect>{(platform::ScreenRect{0, 0, 3840, 1080})});
    EXPECT_EQ(screen_->caption, u"Press \"Esc\" to quit, or \"Enter\" to move to next screen.");
    EXPECT_EQ(controller_->Presenter()->AcceptRect(), (CellRect{1024, 2048, 31744, 30720}));
    const CalibrationPoints left{4100, 8200, 12300, 8200, 4100, 24600, 12300, 24600};
    const CalibrationPoints right{20500, 8200, 28700, 8200, 20500, 24600, 28700, 24600};
    TouchAll(left);
    // After the left cell's four touches, the screen moves to the right display's cell.
    EXPECT_EQ(screen_->cell, (CellRect{1920, 0, 3840, 1080}));
    TouchAll(right);
    Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(2).Int32(1));
    const std::vector<MultiDisplayCell> cells{{0, 0, left}, {0, 1, right}};
    // Both cells go out in key order in one message.
    EXPECT_EQ(service_.sent.back(), *EncodeSetMultiDisplayScreenTrans(cells));
}

TEST_F(CalibrationControllerTest, ADisplayModeGivesTheWindowAndTheExpectedPoints) {
    displays_.monitors = {{0, 0, 1280, 1024, 0, false}, {1280, 0, 1920, 1080, 0, true}};
    CalibrationSetup setup;
    ScreenDisplayMode mode;
    mode.serialNumber = u"KX0001";
    mode.calibration = 1;
    mode.referencePoints = {{{4096, 4096}, {28672, 4096}, {4096, 28672}, {28672, 28672}}};
    setup.displayModes[u"KX0001"] = mode;
    MakeController(std::move(setup));
    OpenFrame();
    StartCalibration();
    // Mode 1 uses the primary display, here the second monitor at x 1280, and shows the mode's
    // reference points as targets.
    EXPECT_EQ(windows_, std::vector<platform::ScreenRect>{(platform::ScreenRect{1280, 0, 1920, 1080})});
    EXPECT_EQ(controller_->Presenter()->ShownTargets(),
              (CalibrationPoints{4096, 4096, 28672, 4096, 4096, 28672, 28672, 28672}));
    CalibrationLayout layout;
    layout.window = {7, 7, 7, 7};
    // Mode 2 is neither 0 nor 1, so the window keeps its values.
    SetupDisplayModeTargets(2, {1, 2, 3, 4, 5, 6, 7, 8}, displays_.monitors, layout);
    EXPECT_EQ(layout.window, (platform::ScreenRect{7, 7, 7, 7})) << "another mode keeps the window";
    EXPECT_EQ(layout.targets, (CalibrationPoints{1, 2, 3, 4, 5, 6, 7, 8}));
    SetupDisplayModeTargets(0, {1, 2, 3, 4, 5, 6, 7, 8}, displays_.monitors, layout);
    // Mode 0 spans both monitors, 1280 plus 1920, giving 3200 wide.
    EXPECT_EQ(layout.window, (platform::ScreenRect{0, 0, 3200, 1080}));
}

TEST_F(CalibrationControllerTest, TheDisplayModeOfTheConfigurationReachesTheCalibration) {
    displays_.monitors = {{0, 0, 1280, 1024, 0, false}, {1280, 0, 1920, 1080, 0, true}};
    const std::string path = (temp_.path() / "config.xml").string();
    // The same path through config.xml, where calibration="primary_display" loads as the
    // primary-display mode.
    temp_.WriteFile("config.xml", R"(<multitouch><display_mode>
        <screen serial_number="KX0001" calibration="primary_display" kxsdk_resolution="primary_display"
                mouse_input="primary_display">
            <calibration_expected_points point_0_x="2048" point_0_y="2048" point_1_x="30720" point_1_y="2048"
                point_2_x="2048" point_2_y="30720" point_3_x="30720" point_3_y="30720" />
        </screen>
    </display_mode></multitouch>)");
    std::vector<std::string> errors;
    CalibrationSetup setup =
        CalibrationSetupOf(LoadPanelConfiguration(path, [&](const std::string& line) { errors.push_back(line); }));
    EXPECT_EQ(setup.displayModes.count(u"KX0001"), 1u);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), " read display mode fail\n"), 0);
    MakeController(std::move(setup));
    OpenFrame();
    StartCalibration();
    EXPECT_EQ(windows_, std::vector<platform::ScreenRect>{(platform::ScreenRect{1280, 0, 1920, 1080})});
    EXPECT_EQ(controller_->Presenter()->ShownTargets(),
              (CalibrationPoints{2048, 2048, 30720, 2048, 2048, 30720, 30720, 30720}));

    temp_.WriteFile("config.xml", "<multitouch><ui_config /></multitouch>");
    errors.clear();
    const auto record = [&](const std::string& line) { errors.push_back(line); };
    // A file without display_mode yields no modes and logs each of the two errors once.
    EXPECT_TRUE(CalibrationSetupOf(LoadPanelConfiguration(path, record)).displayModes.empty());
    EXPECT_EQ(std::count(errors.begin(), errors.end(), " get the display_mode ele fail\n"), 1);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), " read display mode fail\n"), 1);
}

TEST_F(CalibrationControllerTest, ResetSendsTheDefaultTransformAndKeepsItsButtonDisabled) {
    CalibrationSetup setup;
    setup.expected = {0, 0, 32768, 0, 0, 32768, 32768, 32768};
    MakeController(setup);
    OpenFrame();
    // The reset needs no calibration first. The default touches are mapped onto expected points at
    // the corners and full scale.
    controller_->ResetCalibration();
    const auto matrix = ComputeCalibrationTransform(kDefaultCalibrationPoints, setup.expected);
    ASSERT_TRUE(matrix);
    EXPECT_EQ(service_.sent.back(), EncodeSetTrans(*matrix));
    EXPECT_NEAR((*matrix)[0], 2.0, 1e-9) << "a scale by 2 about the centre";
    EXPECT_EQ(controller_->LastCalibrationAction(), 1);
    // The combo's serial joins the reset-disabled set.
    EXPECT_EQ(controller_->ResetDisabled().count(u"KX0001"), 1u);
    EXPECT_NE(std::find(trace_.begin(), trace_.end(), "Reset Calibration Data here\n"), trace_.end());
}

TEST_F(CalibrationControllerTest, ResetOfAGridSendsTheDefaultPointsOfEveryCell) {
    MakeController(GridSetup(2, 2));
    OpenFrame();
    controller_->ResetCalibration();
    // In 2 by 2, each default coordinate halves and shifts by half the full scale per row or
    // column: row 1's y 24576 gives 12288 + 16384 = 28672.
    const std::vector<MultiDisplayCell> cells{{0, 0, {4096, 4096, 12288, 4096, 4096, 12288, 12288, 12288}},
                                              {0, 1, {20480, 4096, 28672, 4096, 20480, 12288, 28672, 12288}},
                                              {1, 0, {4096, 20480, 12288, 20480, 4096, 28672, 12288, 28672}},
                                              {1, 1, {20480, 20480, 28672, 20480, 20480, 28672, 28672, 28672}}};
    EXPECT_EQ(service_.sent.back(), *EncodeSetMultiDisplayScreenTrans(cells));
}

TEST_F(CalibrationControllerTest, ADegenerateResultIsNeverSent) {
    MakeController();
    OpenFrame();
    StartCalibration();
    // All four touches are on one point, so the reopen sends only the hardware-property request
    // and the plain failure box appears.
    TouchAll({8200, 8200, 8200, 8200, 8200, 8200, 8200, 8200});
    const std::size_t before = service_.sent.size();
    Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(2).Int32(1));
    EXPECT_EQ(Count("SetTrans"), 0u);
    EXPECT_EQ(service_.sent.size(), before + 1) << "only \"GetHardwareProperty\"";
    ASSERT_FALSE(notifier_.Notices().empty());
    EXPECT_EQ(notifier_.Notices().back().text, "Set calibration value fail!");
}

// KX0001, member of a composite group alone on the second monitor, open in
// the service and chosen in the main window.
class CompositeCalibrationTest : public CalibrationControllerTest {
protected:
    void SetUp() override {
        tinyxml2::XMLDocument document;
        // Group 3 puts KX0001 at column 1 of a 1 by 2 group. Group 4's KX0003 has a region outside
        // its monitor, which the reset test uses.
        ASSERT_EQ(document.Parse(R"(<root><composite_screen group_id="3" total_row="1" total_col="2">
            <physical_screen serial_number="KX0001" row_in_matrix="0" col_in_matrix="1" monitor_number="2"
                virtual_digitizer_id="2" />
            <physical_screen serial_number="KX0002" row_in_matrix="0" col_in_matrix="0" monitor_number="1" />
            </composite_screen><composite_screen group_id="4" total_row="1" total_col="1">
            <physical_screen serial_number="KX0003" left_in_monitor="2" right_in_monitor="3" bottom_in_monitor="1" />
            </composite_screen></root>)"),
                  tinyxml2::XML_SUCCESS);
        CompositeScreenConfigSet groups;
        LoadCompositeScreenConfigs(document, groups);
        owned_ = std::make_unique<CompositeDeviceRegistry>(
            CompositeDeviceRegistry::Links{frame_.system,
                                           [this](std::span<const std::uint8_t> message) { core_->Send(message); },
                                           [](const std::string&) {}, [](const std::string&) {}},
            groups);
        registry_ = owned_.get();
        hooks_.SetComposites(*registry_);
        // KX0001's cell ends up on the second monitor, 1280 by 1024 at x 1920.
        displays_.monitors = {{0, 0, 1920, 1080, 0, true}, {1920, 0, 1280, 1024, 0, false}};
        MakeController();
        core_->Start();
        // With composites configured, the first message the core sends is OpenComposite.
        ASSERT_EQ(service_.Names().front(), "OpenComposite");
        // Marks the member open, so Calibrate takes the member path with no frame open.
        registry_->OnMemberOpened(u"KX0001");
        view_.SelectComboEntry(MainControl::kDeviceCombo, "KX0001");
    }
    void TearDown() override {
        // The hooks let go of the registry before the controller is destroyed, and owned_ outlives
        // both.
        hooks_.ClearComposites();
        controller_.reset();
    }
    // From the Calibrate command to the member's calibration screen.
    void StartMemberCalibration() {
        controller_->RunCalibration();
        loop_.RunPending();
        // Members are closed through CloseComposite with reason 2.
        ASSERT_EQ(service_.sent.back(), EncodeCloseComposite(u"KX0001", 2));
        // The close reply as the main window handles it.
        registry_->OnMemberClosed(u"KX0001");
        EXPECT_FALSE(core_->HandOver().OnServiceClosed(u"KX0001", 2));
        loop_.RunPending();
        ASSERT_TRUE(touches_ != nullptr && touches_->open);
        clock_.AdvanceMs(kCalibrationResetPauseMs);
        loop_.RunPending();
    }
    // The four touches, and the member back in the service.
    void FinishMemberCalibration(const CalibrationPoints& touches) {
        TouchAll(touches);
        loop_.RunPending();
        ASSERT_EQ(service_.sent.back(), EncodeOpenComposite(testing_device::FramePath(), u"KX0001", 2));
        registry_->OnMemberOpened(u"KX0001");
        // Called directly, as the main window would call it on the reopen reply.
        controller_->OnCompositeReopened(u"KX0001");
    }

    std::unique_ptr<CompositeDeviceRegistry> owned_;
};

TEST_F(CompositeCalibrationTest, ACompositeMemberIsCalibratedInItsMonitorAndGetsItsRecord) {
    StartMemberCalibration();
    // The member's window is the whole virtual desktop.
    EXPECT_EQ(windows_.back(), (platform::ScreenRect{0, 0, 3200, 1080}));
    EXPECT_EQ(screen_->cell, (CellRect{1920, 0, 3200, 1024})) << "the member's monitor ";
    // The second monitor holds KX0001 alone: its targets are the default quarters.
    EXPECT_EQ(controller_->Presenter()->ShownTargets(), kDefaultCalibrationPoints);
    FinishMemberCalibration(kDistortedTargets);
    const auto matrix = ComputeCalibrationTransform(kDistortedTargets, kDefaultCalibrationPoints);
    ASSERT_TRUE(matrix);
    ScreenCalibrationRecord record;
    record.row = 0;
    record.column = 1;
    record.matrix = *matrix;
    // The record carries the member's row and column together with the matrix.
    EXPECT_EQ(service_.sent.back(), EncodeSetSingleScreenCfg(u"KX0001", record, 2));
    EXPECT_TRUE(view_.IsEnabled(MainControl::kResetDefaults));
    EXPECT_NE(std::find(trace_.begin(), trace_.end(), "Calibrate composite screen [KX0001] done\n"), trace_.end());

    controller_->ResetCalibration();
    EXPECT_EQ(FakeServiceLink::Name(service_.sent.back()), "SetSingleScreenCfg");
    EXPECT_NE(service_.sent.back(), EncodeSetSingleScreenCfg(u"KX0001", record, 2)) << "the default matrix";
    // The member's reset disables the Reset Calibration button.
    EXPECT_FALSE(view_.IsEnabled(MainControl::kResetCalibration));
}

TEST_F(CompositeCalibrationTest, AMemberCalibrationThatFoldsTheScreenIsNeverSent) {
    StartMemberCalibration();
    // Disabled first, so the check below shows that a refused matrix leaves it disabled.
    view_.SetEnabled(MainControl::kResetDefaults, false);
    // The top right and the bottom right target touched the other way round.
    FinishMemberCalibration({8200, 8200, 24500, 24600, 8200, 24600, 24500, 8200});
    EXPECT_EQ(Count("SetSingleScreenCfg"), 0u);
    ASSERT_FALSE(notifier_.Notices().empty());
    EXPECT_EQ(notifier_.Notices().back().text, FoldedCalibrationText(CalibrationFault::Divides));
    EXPECT_FALSE(view_.IsEnabled(MainControl::kResetDefaults));
}

TEST_F(CompositeCalibrationTest, AResetOntoAMemberRegionThatFoldsTheScreenIsNeverSent) {
    // KX0003's region lies two monitors to the right of its own.
    view_.SelectComboEntry(MainControl::kDeviceCombo, "KX0003");
    controller_->ResetCalibration();
    // FarOutside is refused with a box, and nothing is sent.
    EXPECT_EQ(Count("SetSingleScreenCfg"), 0u);
    ASSERT_FALSE(notifier_.Notices().empty());
    EXPECT_EQ(notifier_.Notices().back().text, FoldedCalibrationText(CalibrationFault::FarOutside));
    // A member within its monitor gets its default matrix.
    view_.SelectComboEntry(MainControl::kDeviceCombo, "KX0001");
    controller_->ResetCalibration();
    // Only KX0001's reset reaches the service.
    EXPECT_EQ(Count("SetSingleScreenCfg"), 1u);
}

// The cases as the touches of the right display of a grid of two, the left
// one calibrated well: one that folds its display is named in a box and no
// cell is sent; the service keeps the grid's calibrations.
TEST_F(CalibrationControllerTest, AGridCellWhoseTouchesFoldItsDisplayIsNeverSent) {
    displays_.monitors = {{0, 0, 1920, 1080, 0, true}, {1920, 0, 1920, 1080, 0, false}};
    MakeController(GridSetup(1, 2));
    OpenFrame();
    const CalibrationPoints left{4100, 8200, 12300, 8200, 4100, 24600, 12300, 24600};
    std::size_t sent = 0;
    for (const auto& c : calibration_cases::CellCalibrations()) {
        SCOPED_TRACE(c.what);
        // Each case's local points are placed in cell (0, 1) of a 1 by 2 grid.
        const CalibrationPoints right = PointListOf(calibration_cases::PlacedIn(c.local, 1, 2, 0, 1));
        const std::size_t notices = notifier_.Notices().size();
        StartCalibration();
        TouchAll(left);
        TouchAll(right);
        loop_.RunPending();
        ASSERT_FALSE(controller_->Running());
        Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(2).Int32(1));
        if (c.fault == CalibrationFault::None) {
            ++sent;
            const std::vector<MultiDisplayCell> cells{{0, 0, left}, {0, 1, right}};
            EXPECT_EQ(service_.sent.back(), *EncodeSetMultiDisplayScreenTrans(cells));
            EXPECT_EQ(notifier_.Notices().size(), notices);
        } else {
            ASSERT_EQ(notifier_.Notices().size(), notices + 1);
            EXPECT_EQ(notifier_.Notices().back().text, FoldedCalibrationText(c.fault, CellMatrixName(0, 1)));
        }
        // Refused cases add nothing, so the count tracks only the accepted ones.
        EXPECT_EQ(Count("SetMultiDisplayScreenTrans"), sent);
    }
    // Checks the full text for one fault, with the row and column shown from one.
    EXPECT_EQ(FoldedCalibrationText(CalibrationFault::Degenerate, CellMatrixName(0, 1)),
              "This calibration is not used: the matrix of the touches on the display at row 1, column 2 folds the "
              "screen onto a point or a line.\n\nThe previous calibration stays. Calibrate again, touching each "
              "target where it is shown.");
}

TEST_F(CalibrationControllerTest, AGridResetOntoExpectedPointsThatFoldTheDisplaysIsNeverSent) {
    CalibrationSetup setup = GridSetup(1, 2);
    // The configured bottom corners the other way round.
    setup.expected = {8192, 8192, 24576, 8192, 24576, 24576, 8192, 24576};
    MakeController(setup);
    OpenFrame();
    controller_->ResetCalibration();
    EXPECT_EQ(Count("SetMultiDisplayScreenTrans"), 0u);
    ASSERT_FALSE(notifier_.Notices().empty());
    // Both cells get the same folding expected points, so the first cell, (0, 0), names the box.
    EXPECT_EQ(notifier_.Notices().back().text, FoldedCalibrationText(CalibrationFault::Divides, CellMatrixName(0, 0)));
}

TEST_F(CalibrationControllerTest, TouchesThatFoldTheScreenAreNeverSentAndTheUserIsTold) {
    const struct {
        const char* what;
        CalibrationPoints touches;
        CalibrationFault fault;
    } cases[] = {
        {"the top right and the bottom right target touched the other way round",
         {8200, 8200, 24500, 24600, 8200, 24600, 24500, 8200}, CalibrationFault::Divides},
        {"every target reported far toward the middle", {14500, 14500, 18268, 14500, 14500, 18268, 18268, 18268},
         CalibrationFault::FarOutside},
    };
    MakeController();
    OpenFrame();
    // Each case runs a full calibration, and SetTrans stays at zero throughout.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartCalibration();
        TouchAll(c.touches);
        loop_.RunPending();
        Reply(MessageBuilder("OpenUSB").WideString(u"KX0001").Int32(0).Int32(2).Int32(1));
        EXPECT_EQ(Count("SetTrans"), 0u);
        ASSERT_FALSE(notifier_.Notices().empty());
        EXPECT_EQ(notifier_.Notices().back().text, FoldedCalibrationText(c.fault));
    }
    // The next calibration that corrects the screen is sent.
    Calibrate(true);
    // Only the final good calibration is sent.
    EXPECT_EQ(Count("SetTrans"), 1u);
}

TEST_F(CalibrationControllerTest, AResetOntoExpectedPointsThatFoldTheScreenIsNeverSent) {
    CalibrationSetup setup;
    // The configured bottom corners the other way round.
    setup.expected = {8192, 8192, 24576, 8192, 24576, 24576, 8192, 24576};
    MakeController(setup);
    OpenFrame();
    // The reset maps the default touches onto the swapped expected points, and that divides the
    // screen.
    controller_->ResetCalibration();
    EXPECT_EQ(Count("SetTrans"), 0u);
    ASSERT_FALSE(notifier_.Notices().empty());
    EXPECT_EQ(notifier_.Notices().back().text, FoldedCalibrationText(CalibrationFault::Divides));
}

}  // namespace
}  // namespace KX_MT_Service
