/*
 * Drives a calibration from the Calibrate command to the transform sent to the service. It picks
 * the window and targets from a display mode, a multi-display grid or a composite member, then
 * runs one screen with its presenter and touch source. The published touches go into the cell set,
 * and once the frame is reopened the matrix, or each grid cell, is checked for folding before it
 * is sent. Reset sends the transform of the default points the same way. A run ends in a posted
 * task after its screen closes, and a weak pointer keeps that task from touching a destroyed
 * controller.
 */
#include "panel/calibration/CalibrationController.h"

#include <cstdio>

#include "commonlib/text/StringHelpers.h"
#include "panel/calibration/DigitizerCalibrationCheck.h"
#include "panel/commands/ControlCommands.h"
#include "panel/core/CompositeMembers.h"
#include "panel/core/MainControls.h"
#include "panel/core/PanelCore.h"
#include "panel/device/CompositeDeviceRegistry.h"

namespace KX_MT_Service {
namespace {

constexpr char kGridCaption[] = "Press \"Esc\" to quit, or \"Enter\" to move to next screen.";

// Formats a line with one %s into a 256-byte buffer. snprintf truncates longer results, so a very
// long serial is cut rather than written past the buffer.
std::string Format(const char* format, const std::string& text) {
    char line[256];
    std::snprintf(line, sizeof line, format, text.c_str());
    return line;
}

// Point i fills slots 2i and 2i+1, so the second point lands in slots 2 and 3.
CalibrationPoints PointsOf(const ReferencePoints& points) {
    CalibrationPoints out{};
    for (std::size_t i = 0; i < points.size(); ++i) {
        out[2 * i] = points[i].x;
        out[2 * i + 1] = points[i].y;
    }
    return out;
}

// Returns an empty rect when no monitor is primary, and LayoutFor then logs the zero size.
platform::ScreenRect PrimaryRect(const std::vector<platform::MonitorInfo>& monitors) {
    const platform::MonitorInfo* primary = platform::PrimaryMonitor(monitors);
    if (primary == nullptr) return {};
    return {primary->x, primary->y, primary->width, primary->height};
}

}  // namespace

// The fault's description follows the matrix name as a predicate, for example "... at row 1,
// column 2 folds the screen onto a point or a line."
std::string FoldedCalibrationText(CalibrationFault fault, const std::string& matrix) {
    return "This calibration is not used: " + matrix + " " + DescribeCalibrationFault(fault) +
           ".\n\nThe previous calibration stays. Calibrate again, touching each target where it is shown.";
}

// Row and column are zero-based in the cells but shown from one, so cell (0, 1) reads "row 1,
// column 2".
std::string CellMatrixName(std::int32_t row, std::int32_t column) {
    return "the matrix of the touches on the display at row " + std::to_string(row + 1) + ", column " +
           std::to_string(column + 1);
}

// The expected points come from the configured reference points, flattened into coordinate pairs.
CalibrationSetup CalibrationSetupOf(const PanelConfiguration& configuration) {
    CalibrationSetup setup;
    setup.expected = PointsOf(configuration.expectedPoints);
    setup.displayModes = configuration.displayModes;
    setup.multiDisplay = configuration.multiDisplays;
    return setup;
}

void SetupDisplayModeTargets(std::int32_t mode, const CalibrationPoints& targets,
                             const std::vector<platform::MonitorInfo>& monitors, CalibrationLayout& layout) {
    if (mode == 0) layout.window = platform::VirtualScreenBounds(monitors);
    if (mode == 1) layout.window = PrimaryRect(monitors);
    layout.targets = targets;
}

// One calibration screen and what it runs on. The presenter's view is this
// run itself, which passes everything on and ends the run when it closes.
struct CalibrationController::Run final : ForwardingCalibrationView {
    // The base forwards to the shown screen, so the presenter talks to the run and the run hands
    // each call on. The run owns the view, the touch source and the presenter.
    Run(CalibrationController& owner, std::unique_ptr<CalibrationView> shown,
        std::unique_ptr<CalibrationTouchSource> source)
        : ForwardingCalibrationView(*shown), owner(owner), view(std::move(shown)), touches(std::move(source)) {}

    // The run cannot be destroyed here, because Close is called by the presenter that this run
    // owns. Ending the run is posted to the loop instead, and the copy of lifetime_ turns the task
    // into a no-op if the controller is gone first.
    void Close(bool ok) override {
        ForwardingCalibrationView::Close(ok);
        std::weak_ptr<int> alive = owner.lifetime_;
        CalibrationController* controller = &owner;
        owner.links_.loop.Post([alive, controller, ok] {
            if (alive.expired()) return;
            controller->EndRun();
            // Asked once the screen is gone, which would cover the question.
            if (ok && controller->links_.digitizerCheck != nullptr) controller->links_.digitizerCheck->Run();
        });
    }

    CalibrationController& owner;
    std::unique_ptr<CalibrationView> view;
    std::unique_ptr<CalibrationTouchSource> touches;
    // Set in Launch after construction, because the presenter needs the run as its view. EndRun
    // destroys it before the other members.
    std::unique_ptr<CalibrationPresenter> presenter;
};

// The message id is taken once here and released in the destructor.
CalibrationController::CalibrationController(Links links, CalibrationSetup setup)
    : links_(std::move(links)),
      setup_(std::move(setup)),
      calibrationDoneId_(links_.bus.GetMessageId(kMsgCalibrationDone)) {
    // The configured targets are the expected points until a display mode or a member replaces
    // them.
    cells_.SetExpectedPoints(setup_.expected);
}

// Ends any run first, so the presenter leaves the bus before the message id is released.
CalibrationController::~CalibrationController() {
    EndRun();
    links_.bus.ReleaseMessageId(kMsgCalibrationDone);
}

CalibrationPresenter* CalibrationController::Presenter() {
    return run_ ? run_->presenter.get() : nullptr;
}

void CalibrationController::EndRun() {
    if (!run_) return;
    // The presenter leaves the bus and closes its screen before what it uses goes.
    run_->presenter.reset();
    run_.reset();
}

// Turns the rotation in degrees into quarter turns: 270 gives 3 and 450 gives 1. No primary
// monitor gives no orientation.
std::optional<int> CalibrationController::Orientation() {
    const std::vector<platform::MonitorInfo> monitors = links_.displays.Monitors();
    const platform::MonitorInfo* primary = platform::PrimaryMonitor(monitors);
    if (primary == nullptr) return std::nullopt;
    return primary->rotation / 90 % 4;
}

// Starts from the primary display and the current expected points. A display mode replaces the
// expected points in cells_, and they stay there for later transforms; the mode may also move the
// window.
CalibrationLayout CalibrationController::LayoutFor(const std::u16string& serial) {
    const std::vector<platform::MonitorInfo> monitors = links_.displays.Monitors();
    CalibrationLayout layout;
    layout.window = PrimaryRect(monitors);
    layout.targets = cells_.ExpectedPoints();
    const auto mode = setup_.displayModes.find(serial);
    const bool hasMode = mode != setup_.displayModes.end();
    if (hasMode) {
        cells_.SetExpectedPoints(PointsOf(mode->second.referencePoints));
        SetupDisplayModeTargets(mode->second.calibration, cells_.ExpectedPoints(), monitors, layout);
    }
    MultiDisplayScreenConfig grid;
    if (MultiDisplayScreenConfigSet::FindBySerial(grid, setup_.multiDisplay, serial) && grid.totalRows > 0 &&
        grid.totalCols > 0) {
        // A grid without a display mode spans the whole virtual desktop.
        if (!hasMode) layout.window = platform::VirtualScreenBounds(monitors);
        // Gives the row and column counts, then the span of cells to calibrate, which here is
        // every cell.
        layout.grid = {grid.totalRows, grid.totalCols, 0, 0, grid.totalRows, grid.totalCols};
        layout.caption = StringToWideString(kGridCaption);
    }
    // A zero size is only logged, and the layout is still returned.
    if (layout.window.width == 0 || layout.window.height == 0) {
        links_.logError("get system metrics of screen resolution fail:0\n");
    }
    return layout;
}

void CalibrationController::RunCalibration() {
    // A second command while a run exists does nothing.
    if (run_) return;
    PanelCore& core = links_.core;
    if (!core.DeviceOpen()) {
        // With no frame open, a composite member chosen in the combo is calibrated instead, but
        // only if some member is open.
        if (links_.composites != nullptr && links_.composites->HasOpenMembers()) RunMemberCalibration();
        return;
    }
    lastAction_ = 0;
    const std::u16string serial = core.CurrentSerial();
    const std::u16string path = core.CurrentPath();
    // The check comes before the trace, so nothing is logged when there is no serial or path to
    // hand on.
    if (serial.empty() || path.empty()) return;
    links_.trace(Format("Calibrate [%s] start\n", WideStringToString(serial)));
    Launch(path, serial, LayoutFor(serial), {});
}

void CalibrationController::RunMemberCalibration() {
    CompositeDeviceRegistry& registry = *links_.composites;
    lastAction_ = 0;
    const std::u16string serial = StringToWideString(links_.view.Text(MainControl::kDeviceCombo));
    // Removing the serial re-enables the member's reset, even when one of the lookups below then
    // fails and nothing runs.
    resetDisabled_.erase(serial);
    const auto path = serial.empty() ? std::nullopt : registry.FindPathBySerial(serial);
    const auto position = registry.GetMemberPosition(serial);
    const auto member = registry.FindMemberCell(serial);
    if (!path || !position || !member) return;
    const MemberBlock block = registry.GetMemberBlock(serial);
    const std::vector<platform::MonitorInfo> monitors = links_.displays.Monitors();
    CalibrationLayout layout;
    layout.window = platform::VirtualScreenBounds(monitors);
    // The member's targets come from its calibration setting and block, and they also become the
    // expected points of its transform.
    layout.targets = MemberTargets(member->screen.calibration, block);
    cells_.SetExpectedPoints(layout.targets);
    // Without an open composite size, the grid is a single cell.
    const auto size = registry.GetOpenCompositeSize().value_or(std::make_pair(1, 1));
    // Only the member's own cell is calibrated: position (0, 1) in a 1 by 2 group spans cells (0,
    // 1) to (1, 2).
    layout.grid = {size.first, size.second, position->first, position->second, position->first + 1,
                   position->second + 1};
    // The member's monitor, in the window's own pixels; none leaves the grid cell.
    CellRect monitorCell;
    if (block.monitor >= 0 && static_cast<std::size_t>(block.monitor) < monitors.size()) {
        // Offsets are taken relative to the window. With the window at x 0 and a 1280-wide monitor
        // at x 1920, the cell runs from 1920 to 3200.
        const platform::MonitorInfo& m = monitors[static_cast<std::size_t>(block.monitor)];
        monitorCell = {m.x - layout.window.x, m.y - layout.window.y, m.x - layout.window.x + m.width,
                       m.y - layout.window.y + m.height};
    }
    links_.trace(Format("Calibrate composite screen [%s] start\n", WideStringToString(serial)));
    Launch(*path, serial, layout, monitorCell);
}

void CalibrationController::Launch(const std::u16string& path, const std::u16string& serial,
                                   const CalibrationLayout& layout, const CellRect& fixedCell) {
    // Builds the run, then its presenter with the run as the view, and configures the presenter.
    // The run is stored before Start, so key presses and Close find run_ set.
    auto run = std::make_unique<Run>(*this, links_.makeView(layout.window,
                                                            [this](std::int32_t key) {
                                                                // Keys that arrive before the presenter exists, or
                                                                // after the run has ended, are dropped.
                                                                if (run_ && run_->presenter) run_->presenter->OnKey(key);
                                                            }),
                                     links_.makeTouchSource());
    run->presenter = std::make_unique<CalibrationPresenter>(
        CalibrationLinks{links_.bus, links_.loop, links_.clock, *run, *run->touches}, path, serial, layout.targets,
        Orientation());
    CalibrationPresenter& presenter = *run->presenter;
    presenter.SetWindowSize(layout.window.width, layout.window.height);
    presenter.SetGrid(layout.grid);
    presenter.SetFixedCell(fixedCell);
    // Only grid layouts carry a caption, and their margins use the grid's row and column counts.
    if (layout.caption) {
        presenter.SetCaption(*layout.caption);
        presenter.SetGridMargins(layout.grid.rows, layout.grid.columns);
    }
    run_ = std::move(run);
    presenter.Start();
}

bool CalibrationController::OnCalibrationDone(const BusMessage& message) {
    if (message.id != calibrationDoneId_) return false;
    // The point order is fetched for each message, not once per run. A malformed result is logged
    // but still counts as handled.
    cells_.SetPointOrder(links_.pointOrder());
    if (!cells_.TakeCalibrationDone(message.arguments)) links_.logError("malformed calibration result dropped\n");
    return true;
}

// No fault returns false so that the caller sends. Any fault is logged with the matrix named and
// shown in a box using the default name.
bool CalibrationController::RefuseFolding(const Matrix4& matrix) {
    const CalibrationFault fault = CheckCalibration(matrix);
    if (fault == CalibrationFault::None) return false;
    const std::string why = std::string("the matrix ") + DescribeCalibrationFault(fault);
    links_.logError(" calibration refused: " + why + "\n");
    links_.notifier.Notify(platform::NoticeKind::Error, "Error", FoldedCalibrationText(fault));
    return true;
}

bool CalibrationController::RefuseFoldingCells(const std::u16string& serial,
                                               const std::vector<MultiDisplayCell>& cells) {
    MultiDisplayScreenConfig grid;
    // The grid counts come from the serial's configuration, and every cell is checked against the
    // same current expected points.
    MultiDisplayScreenConfigSet::FindBySerial(grid, setup_.multiDisplay, serial);
    std::optional<std::string> shown;
    for (const MultiDisplayCell& cell : cells) {
        const CalibrationFault fault = CheckCellCalibration(cell.points, cells_.ExpectedPoints(), grid.totalRows,
                                                            grid.totalCols, cell.row, cell.column);
        if (fault == CalibrationFault::None) continue;
        const std::string matrix = CellMatrixName(cell.row, cell.column);
        links_.logError(" calibration refused: " + matrix + " " + DescribeCalibrationFault(fault) + "\n");
        // Every folding cell is logged, but only the first one's text is kept, so a single box
        // appears however many cells fail.
        if (!shown) shown = FoldedCalibrationText(fault, matrix);
    }
    if (!shown) return false;
    links_.notifier.Notify(platform::NoticeKind::Error, "Error", *shown);
    return true;
}

void CalibrationController::SendCells(const std::u16string& serial, const std::vector<MultiDisplayCell>& cells) {
    if (RefuseFoldingCells(serial, cells)) return;
    // The encoder may return nothing, and then nothing is sent.
    if (const auto message = EncodeSetMultiDisplayScreenTrans(cells)) links_.core.Send(*message);
}

void CalibrationController::SendTransform() {
    const auto matrix = cells_.Transform();
    // No transform gets a plain failure box, before any folding check.
    if (!matrix) {
        links_.notifier.Notify(platform::NoticeKind::Error, "Error", "Set calibration value fail!");
        return;
    }
    if (RefuseFolding(*matrix)) return;
    links_.core.Send(EncodeSetTrans(*matrix));
}

void CalibrationController::OnReopenedAfterCalibration(const std::u16string& serial) {
    // The set is empty until a result is taken, so a frame reopened before any result sends
    // nothing.
    if (cells_.Cells().empty()) return;
    links_.trace(Format("Calibrate [%s] done\n", WideStringToString(serial)));
    // A grid serial sends every stored cell with its touches; any other serial sends one transform
    // of the current touches.
    if (setup_.multiDisplay.ContainsSerial(serial)) {
        std::vector<MultiDisplayCell> cells;
        for (const auto& [key, touches] : cells_.Cells()) cells.push_back({key.first, key.second, touches});
        SendCells(serial, cells);
        return;
    }
    SendTransform();
}

void CalibrationController::OnCompositeReopened(const std::u16string& serial) {
    if (cells_.Cells().empty() || links_.composites == nullptr) return;
    links_.trace(Format("Calibrate composite screen [%s] done\n", WideStringToString(serial)));
    // A folding matrix stops after its box. Success enables Reset Defaults, and a missing matrix
    // or a failed send is only logged.
    const auto matrix = cells_.Transform();
    if (matrix && RefuseFolding(*matrix)) return;
    if (matrix && links_.composites->SendSingleScreenConfig(serial, *matrix)) {
        links_.view.SetEnabled(MainControl::kResetDefaults, true);
    } else {
        links_.logError(" composite device set physical device trans param fail\n");
    }
}

void CalibrationController::ResetCalibration() {
    links_.trace("Reset Calibration Data here\n");
    // The combo's serial stays in resetDisabled_ until RunMemberCalibration erases it. Clearing
    // cells_ restores the default current touches.
    resetDisabled_.insert(StringToWideString(links_.view.Text(MainControl::kDeviceCombo)));
    lastAction_ = 1;
    cells_.Reset();
    PanelCore& core = links_.core;
    const std::u16string serial = core.CurrentSerial();
    if (const auto mode = setup_.displayModes.find(serial); mode != setup_.displayModes.end()) {
        // A display mode's reference points become the expected points onto which the default
        // touches are mapped.
        cells_.SetExpectedPoints(PointsOf(mode->second.referencePoints));
    }
    // With no frame open, the chosen member gets its own default matrix. An absent matrix is
    // passed to the registry as it is, and a folding one is refused.
    if (!core.DeviceOpen()) {
        if (links_.composites != nullptr && links_.composites->HasOpenMembers()) {
            // The member gets the matrix of its own default targets.
            const std::u16string member = StringToWideString(links_.view.Text(MainControl::kDeviceCombo));
            const std::optional<Matrix4> matrix = links_.composites->DefaultMemberMatrix(member);
            if (!matrix || !RefuseFolding(*matrix)) links_.composites->SendSingleScreenConfig(member, matrix);
            links_.view.SetEnabled(MainControl::kResetCalibration, false);
        }
        return;
    }
    MultiDisplayScreenConfig grid;
    if (MultiDisplayScreenConfigSet::FindBySerial(grid, setup_.multiDisplay, serial) && grid.totalRows > 0 &&
        grid.totalCols > 0) {
        std::vector<MultiDisplayCell> cells;
        for (std::int32_t row = 0; row < grid.totalRows; ++row) {
            for (std::int32_t column = 0; column < grid.totalCols; ++column) {
                MultiDisplayCell cell{row, column, {}};
                for (std::size_t i = 0; i < 8; i += 2) {
                    // Each default coordinate is shrunk into the cell's share and shifted by its
                    // column or row. In 2 columns, x 8192 becomes 4096, and column 1 adds half the
                    // full scale, 16384, giving 20480. The multiplication comes before the
                    // division.
                    cell.points[i] = kDefaultCalibrationPoints[i] / grid.totalCols + column * kTouchFullScale / grid.totalCols;
                    cell.points[i + 1] =
                        kDefaultCalibrationPoints[i + 1] / grid.totalRows + row * kTouchFullScale / grid.totalRows;
                }
                cells.push_back(cell);
            }
        }
        SendCells(serial, cells);
        return;
    }
    // A single frame gets the transform of the reset default touches onto the expected points.
    SendTransform();
}

}  // namespace KX_MT_Service
