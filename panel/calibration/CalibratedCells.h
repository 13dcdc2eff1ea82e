#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "panel/bus/MessageDispatcher.h"
#include "panel/calibration/CalibrationPoints.h"

namespace KX_MT_Service {

// The main window's calibration points: the touches of the last calibration
// (in corner order), the expected points and the cells calibrated together.
class CalibratedCells {
public:
    using CellKey = std::pair<std::int32_t, std::int32_t>;  // row, column

    void SetPointOrder(const CalibrationPointOrder& order) { order_ = order; }
    void SetExpectedPoints(const CalibrationPoints& expected) { expected_ = expected; }

    // Takes the arguments of "MSG_CALIBRATION_DONE" (n, then row, column and
    // eight values per cell). The cells replace the old set as a whole and the
    // first one's touches become the current touches. A malformed message
    // changes nothing (false).
    bool TakeCalibrationDone(const std::vector<BusArgument>& arguments);
    // Back to the default points, as a reset calibration leaves them.
    void Reset();

    const CalibrationPoints& CurrentTouches() const { return current_; }
    const CalibrationPoints& ExpectedPoints() const { return expected_; }
    const std::map<CellKey, CalibrationPoints>& Cells() const { return cells_; }
    // The transform of the current touches onto the expected points; nothing
    // when the points are degenerate, and then none is sent.
    std::optional<Matrix4> Transform() const { return ComputeCalibrationTransform(current_, expected_); }

private:
    CalibrationPointOrder order_{0, 1, 2, 3};
    CalibrationPoints current_ = kDefaultCalibrationPoints;
    CalibrationPoints expected_ = kDefaultCalibrationPoints;
    std::map<CellKey, CalibrationPoints> cells_;
};

}  // namespace KX_MT_Service
