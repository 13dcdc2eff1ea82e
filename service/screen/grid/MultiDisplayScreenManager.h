#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commonlib/calibration/CalibrationCheck.h"
#include "commonlib/calibration/QuadMapping.h"
#include "commonlib/point/TouchPointData.h"
#include "service/config/DigitizerOptions.h"
#include "commonlib/config/DisplayMode.h"
#include "commonlib/config/MultiDisplayConfig.h"
#include "commonlib/config/UiCalibration.h"
#include "service/screen/composite/CompositeScreenPoint.h"
#include "service/screen/composite/TouchFrameDirectory.h"
#include "service/screen/single/ScreenObjectServices.h"

namespace platform {
class Notifier;
}

namespace KX_MT_Service {

// Whole-screen coordinates in x .. height, the cell digitizer's in x2 .. height2.
using MultiDisplayScreenPoint = CompositeScreenPoint;

// Called on the frame's device thread for every mapped record.
using MultiDisplayPointCallback = void (*)(const MultiDisplayScreenPoint& point, void* user);

// One display of the grid: the matrix from frame coordinates to its
// digitizer's, the matrix to whole-screen coordinates, and its digitizer.
struct MultiDisplayCell {
    Matrix4 cellMatrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Matrix4 screenMatrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::shared_ptr<IDigitizerDevice> digitizer;
};

// A cell whose calibration was refused, and why.
struct RefusedSubDisplay {
    GridCell cell;
    CalibrationFault fault = CalibrationFault::None;
    bool operator==(const RefusedSubDisplay&) const = default;
};

// The values from `from` (inclusive) to `to` (exclusive) belong to row or
// column `index`.
struct CellRange {
    std::int32_t from = 0;
    std::int32_t to = 0;
    std::int32_t index = 0;
};

// One touch frame laid over a grid of displays: each cell has its own
// digitizer (respective mode) or all share digitizer 0 (blent mode), and every
// point is mapped into whole-screen and into its cell's coordinates.
class MultiDisplayScreenManager {
public:
    static constexpr std::int32_t kRespective = 1;
    static constexpr std::int32_t kBlent = 0;

    MultiDisplayScreenManager(ScreenObjectServices& services, TouchFrameDirectory& frames,
                              platform::Notifier* notifier = nullptr);
    ~MultiDisplayScreenManager();
    MultiDisplayScreenManager(const MultiDisplayScreenManager&) = delete;
    MultiDisplayScreenManager& operator=(const MultiDisplayScreenManager&) = delete;

    // Set up before opening; not while a frame is open.
    void SetPointCallback(MultiDisplayPointCallback callback, void* user);
    void SetConfigSet(const MultiDisplayScreenConfigSet& set);
    MultiDisplayScreenConfigSet ConfigSet() const;
    void SetDisplayModes(const std::map<std::u16string, ScreenDisplayMode>& modes);
    void SetDefaultExpectedPoints(const ReferencePoints& points);

    // Opens the first present frame that has a configuration, with that
    // per-application strategy.
    bool Open(std::int32_t appStrategy);
    bool IsConfiguredDevice(const DeviceListEntry& entry);
    // True also when a frame is open already, which then stays as it is.
    bool OpenDevice(const DeviceListEntry& entry, std::int32_t appStrategy);
    void Close();
    bool IsOpen() const;
    std::u16string Serial() const;
    // The open frame takes a scan rate from the host; false when none is open.
    bool QueryOpenCapability() const;

    // Replaces the calibrations of the cells given; false when no frame is
    // open, or when an entry lies outside the grid (it changes nothing). When
    // the points of a cell would fold its display (CheckSubDisplay) no cell
    // changes: false, with those cells in `refused` when given.
    bool SetSubDisplayCalibrations(const SubDisplayMap& calibrations,
                                   std::vector<RefusedSubDisplay>* refused = nullptr);
    // The calibrations config.xml keeps for the cells: a cell without points
    // (IsUnsetSubDisplay), or whose points would fold its display, goes on
    // uncalibrated; the latter are put in `refused`. False when no frame is
    // open, or a cell is refused or lies outside the grid.
    bool UseStoredCalibrations(const SubDisplayMap& calibrations, std::vector<RefusedSubDisplay>& refused);
    // Whether the open grid's cell would fold its display with these points
    // (CheckCellCalibration, toward the expected points in use).
    CalibrationFault CheckSubDisplay(const GridCell& cell, const SubDisplayScreen& calibration) const;
    // The cell's two matrices from four frame points measured at the expected
    // points of its display; false, leaving both as they were, when degenerate.
    bool ComputeCellMatrices(std::int32_t row, std::int32_t column, const ReferencePoints& points,
                             Matrix4& cellMatrix, Matrix4& screenMatrix) const;
    // The open frame's screen object; nothing (false) when none is open. The
    // caller keeps the frame from being closed meanwhile.
    void ApplyScreenOptions(const ScreenOptions& options);
    bool SetDeviceInfoCallback(const DeviceInfoCallback& callback, void* user);
    // True when the light-level reset finished or the frame has none.
    bool ResetLightLevels();
    // Any thread; false when no frame is open.
    bool SetPhysicalSize(std::int32_t width, std::int32_t height);
    // Any thread; false when no frame is open.
    bool SetDigitizerOptions(const DigitizerOptions& options);
    void ForwardFrameMarker(const MultiDisplayScreenPoint& marker);

    // The screen object's point callback; `user` is the manager.
    static void OnScreenPoint(const TouchPointData& record, void* user);
    // A copy of the cell holding the point; identity matrices and no digitizer
    // when none does.
    MultiDisplayCell FindCell(std::int32_t x, std::int32_t y) const;
    MultiDisplayScreenPoint MapPoint(const TouchPointData& record) const;

private:
    // Where the digitizers last had a contact.
    struct HeldContact {
        std::shared_ptr<IDigitizerDevice> digitizer;
        std::int32_t x2 = 0;
        std::int32_t y2 = 0;
        std::int32_t width2 = 0;
        std::int32_t height2 = 0;
    };

    void ApplyConfig(const MultiDisplayScreenConfig& config, const std::u16string& serial);
    bool InGrid(const GridCell& cell) const;
    // The matrices of a cell without calibration: in respective mode its part
    // of the frame spread over its display, else the identity.
    void UncalibratedCellMatrices(std::int32_t row, std::int32_t column, Matrix4& cellMatrix,
                                  Matrix4& screenMatrix) const;
    // The matrices of a cell from a calibration config.xml keeps (none: not
    // calibrated); uncalibrated when it has no points or is refused (the fault).
    CalibrationFault StoredCellMatrices(std::int32_t row, std::int32_t column, const SubDisplayScreen* stored,
                                        Matrix4& cellMatrix, Matrix4& screenMatrix) const;
    // The records one frame record becomes; a contact that moves onto another
    // digitizer is lifted from the one that had it and put down on the new one.
    void RoutePoint(const TouchPointData& record, std::vector<MultiDisplayScreenPoint>& out);
    static const CellRange* FindRange(const std::vector<CellRange>& ranges, std::int32_t value);

    ScreenObjectServices& services_;
    TouchFrameDirectory& frames_;
    platform::Notifier* notifier_;

    std::unique_ptr<IScreenObject> screen_;
    MultiDisplayPointCallback callback_ = nullptr;
    void* user_ = nullptr;
    MultiDisplayScreenConfigSet configSet_;
    std::map<std::u16string, ScreenDisplayMode> displayModes_;
    ReferencePoints defaultExpected_ = DefaultReferencePoints();

    // Written only while opening or closing, when no point is being mapped.
    std::int32_t totalRows_ = 0;
    std::int32_t totalColumns_ = 0;
    std::int32_t respective_ = kBlent;
    std::u16string serial_;
    std::u16string path_;
    SubDisplayMap subDisplays_;
    ReferencePoints expected_ = DefaultReferencePoints();
    std::vector<CellRange> columnRanges_;
    std::vector<CellRange> rowRanges_;
    std::int32_t cellWidth_ = 0;
    std::int32_t cellHeight_ = 0;

    mutable std::mutex cellLock_;  // guards cells_
    std::vector<MultiDisplayCell> cells_;

    // Touched on the device thread only, and cleared once it has stopped.
    std::map<std::int32_t, HeldContact> held_;
};

}  // namespace KX_MT_Service
