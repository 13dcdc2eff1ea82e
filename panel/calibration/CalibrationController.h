#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commonlib/calibration/CalibrationCheck.h"
#include "commonlib/config/DisplayMode.h"
#include "commonlib/config/MultiDisplayConfig.h"
#include "commonlib/loop/EventLoop.h"
#include "panel/bus/MessageDispatcher.h"
#include "panel/calibration/CalibratedCells.h"
#include "panel/calibration/CalibrationPresenter.h"
#include "panel/commands/ControlCommands.h"
#include "panel/core/MainView.h"
#include "panel/device/PanelConfiguration.h"
#include "platform/clock/Clock.h"
#include "platform/display/DisplayInfo.h"
#include "platform/notifier/Notifier.h"

namespace KX_MT_Service {

class CompositeDeviceRegistry;
class DigitizerCalibrationCheck;
class PanelCore;

// What the calibration reads of "config.xml".
struct CalibrationSetup {
    // The targets of "ui_config"; the default points when it gives none.
    CalibrationPoints expected = kDefaultCalibrationPoints;
    // "display_mode" entries by serial.
    std::map<std::u16string, ScreenDisplayMode> displayModes;
    MultiDisplayScreenConfigSet multiDisplay;
};

// The area and targets a calibration of one frame shows.
struct CalibrationLayout {
    platform::ScreenRect window;
    CalibrationPoints targets{};
    CalibrationGrid grid;
    std::optional<std::u16string> caption;
};

// The main window's calibration: what is calibrated (one frame on a display
// or a grid of displays), the run of the calibration screen, the touches it
// publishes, the transform sent once the frame is back in the service, and
// the reset. Runs on the event loop.
class CalibrationController {
public:
    using KeyHandler = std::function<void(std::int32_t key)>;

    struct Links {
        MessageDispatcher& bus;
        EventLoop& loop;
        platform::Clock& clock;
        PanelCore& core;
        MainView& view;
        platform::DisplayInfo& displays;
        platform::Notifier& notifier;
        // The main window's point order for the display orientation.
        std::function<CalibrationPointOrder()> pointOrder;
        // The screen of one calibration over `window` (desktop pixels); its keys go to the handler.
        std::function<std::unique_ptr<CalibrationView>(const platform::ScreenRect& window, KeyHandler onKey)> makeView;
        std::function<std::unique_ptr<CalibrationTouchSource>()> makeTouchSource;
        std::function<void(const std::string&)> trace;
        std::function<void(const std::string&)> logError;
        // The composite members; none when no group is configured.
        CompositeDeviceRegistry* composites;
        // Runs after every calibration that ended with OK; none runs nothing.
        DigitizerCalibrationCheck* digitizerCheck = nullptr;
    };

    CalibrationController(Links links, CalibrationSetup setup);
    ~CalibrationController();
    CalibrationController(const CalibrationController&) = delete;
    CalibrationController& operator=(const CalibrationController&) = delete;

    // The Calibrate command: one calibration at a time; nothing without an open frame.
    void RunCalibration();
    void ResetCalibration();
    // "MSG_CALIBRATION_DONE"; false for any other message.
    bool OnCalibrationDone(const BusMessage& message);
    // The frame is back in the service after a calibration: the new transform.
    void OnReopenedAfterCalibration(const std::u16string& serial);
    // A composite member is back ("OpenComposite" reply with reason 2): its
    // new matrix in its calibration record.
    void OnCompositeReopened(const std::u16string& serial);
    // 1 after a reset, 0 after a calibration, -1 before either.
    std::int32_t LastCalibrationAction() const { return lastAction_; }

    bool Running() const { return run_ != nullptr; }
    CalibrationPresenter* Presenter();
    const CalibratedCells& Cells() const { return cells_; }
    // Serials whose "Re&set Calibration" stays disabled.
    const std::set<std::u16string>& ResetDisabled() const { return resetDisabled_; }

    // Where the calibration of `serial` shows its targets, from the display
    // mode and the multi-display grid of the serial; the expected points
    // follow the display mode.
    CalibrationLayout LayoutFor(const std::u16string& serial);

private:
    struct Run;

    std::optional<int> Orientation();
    void RunMemberCalibration();
    void Launch(const std::u16string& path, const std::u16string& serial, const CalibrationLayout& layout,
                const CellRect& fixedCell);
    void EndRun();
    // "SetTrans" with the transform of the current touches; a degenerate one
    // is refused with a box and not sent.
    void SendTransform();
    // A matrix that folds the screen is logged and said in a box, and true:
    // it is not sent, and the service keeps the previous one.
    bool RefuseFolding(const Matrix4& matrix);
    // The same for the cells of the grid of `serial`: true when the points of
    // one would fold its display, and then none is sent.
    bool RefuseFoldingCells(const std::u16string& serial, const std::vector<MultiDisplayCell>& cells);
    // "SetMultiDisplayScreenTrans" with the cells, unless one folds its display.
    void SendCells(const std::u16string& serial, const std::vector<MultiDisplayCell>& cells);

    Links links_;
    CalibrationSetup setup_;
    CalibratedCells cells_;
    std::int32_t lastAction_ = -1;
    std::set<std::u16string> resetDisabled_;
    std::unique_ptr<Run> run_;
    std::int32_t calibrationDoneId_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

// The box's text when the touches of a calibration give a matrix that folds
// the screen; `matrix` names it.
std::string FoldedCalibrationText(CalibrationFault fault, const std::string& matrix = "its matrix");
// How FoldedCalibrationText names the matrix of a grid cell's touches.
std::string CellMatrixName(std::int32_t row, std::int32_t column);

// The calibration's part of the panel's configuration: the "ui_config"
// targets, the "display_mode" entries and the multi-display grids.
CalibrationSetup CalibrationSetupOf(const PanelConfiguration& configuration);

// A display mode's screen: mode 0 calibrates on the virtual desktop, 1 on the
// primary display, another mode keeps the layout's window; `targets` replace its targets.
void SetupDisplayModeTargets(std::int32_t mode, const CalibrationPoints& targets,
                             const std::vector<platform::MonitorInfo>& monitors, CalibrationLayout& layout);

}  // namespace KX_MT_Service
