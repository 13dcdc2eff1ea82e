#pragma once

#include <span>
#include <string>

namespace KX_MT_Service {

// The two texts in which a calibration matrix is reported to the outside
// application; they differ only in the white space between rows.
enum class CalibrationTextLayout {
    ControlCommand,  // a matrix set by the control command
    DeviceOpen,      // the stored matrix applied to a device being opened
};

// The 16 entries of a 4x4 calibration matrix, row order, each printed with "%f".
std::string FormatCalibrationText(std::span<const double, 16> matrix, CalibrationTextLayout layout);

}  // namespace KX_MT_Service
