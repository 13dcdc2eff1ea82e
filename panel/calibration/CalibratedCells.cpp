/*
 * Parses the integer arguments of a calibration-done message into touch sets keyed by row and
 * column, each put into the configured point order. The set with the lowest key becomes the
 * current touches that Transform uses.
 */
#include "panel/calibration/CalibratedCells.h"

namespace KX_MT_Service {

bool CalibratedCells::TakeCalibrationDone(const std::vector<BusArgument>& arguments) {
    std::vector<std::int32_t> values;
    for (const BusArgument& argument : arguments) {
        const auto* value = std::get_if<std::int32_t>(&argument);
        if (value == nullptr) return false;
        values.push_back(*value);
    }
    if (values.empty() || values[0] <= 0) return false;
    const std::size_t count = static_cast<std::size_t>(values[0]);
    // Each cell takes ten values, so n = 2 needs 21 in all. The new map is swapped in only after
    // every cell parses, so a failure leaves the old cells.
    if (values.size() != 1 + 10 * count) return false;
    std::map<CellKey, CalibrationPoints> cells;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t* cell = &values[1 + 10 * i];
        CalibrationPoints touches{};
        for (int k = 0; k < 8; ++k) touches[k] = cell[2 + k];
        cells.emplace(CellKey{cell[0], cell[1]}, ApplyPointOrder(touches, order_));
    }
    cells_ = std::move(cells);
    current_ = cells_.begin()->second;
    return true;
}

void CalibratedCells::Reset() {
    current_ = kDefaultCalibrationPoints;
    cells_.clear();
}

}  // namespace KX_MT_Service
