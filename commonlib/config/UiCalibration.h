#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <tinyxml2.h>

#include "commonlib/calibration/CalibrationCheck.h"
#include "commonlib/config/ConfigFileLocation.h"

namespace KX_MT_Service {

// A 4x4 calibration matrix, row by row, as the transform record carries it.
using CalibrationMatrix = std::array<double, 16>;
inline constexpr CalibrationMatrix kIdentityCalibration{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct ReferencePoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const ReferencePoint&) const = default;
};

// Top left, top right, bottom left, bottom right.
using ReferencePoints = std::array<ReferencePoint, 4>;

// A quarter and three quarters of the 0..32768 touch range on each axis.
ReferencePoints DefaultReferencePoints();
// The points as a list x0, y0 .. x3, y3, as the quad mapping takes them.
std::array<std::int32_t, 8> PointListOf(const ReferencePoints& points);

// Reads "param0".."param15" of the `calibration` child of `uiConfig` and the
// points of its `calibration_expected_points` sibling. The matrix is replaced
// only when all sixteen values are present, so a damaged element never yields a
// half-old, half-new matrix. A param written as "nan", "inf" or beyond the
// range of a double reads as that value, not as 0, so that the calibration's
// check refuses it.
bool ReadUiCalibration(const tinyxml2::XMLElement& uiConfig, CalibrationMatrix& matrix, ReferencePoints& points);
// A calibration param as written: "nan", "inf" and values beyond the range of
// a double read as such, anything else as the common reader reads a real.
double ReadCalibrationParam(const char* text);
// Sixteen zeros: no calibration kept yet (the shipped file's params are empty).
bool IsUnsetCalibration(const CalibrationMatrix& matrix);

// A calibration of config.xml, as a refusal of it names it.
struct CalibrationPlace {
    // In the file: "its ui_config calibration".
    std::string inFile;
    // Sent by a peer: "calibration".
    std::string sent;
    // What the fault is said of: "the matrix".
    std::string matrix;
    // Where touch goes on uncalibrated: "" for all of it, " on that frame".
    std::string where;
    // How the user empties it: "empty its param0 to param15".
    std::string emptying;
};
CalibrationPlace UiConfigCalibrationPlace();
// A composite member's, by its serial_number.
CalibrationPlace MemberCalibrationPlace(const std::string& serial);
// A cell of a multi-display grid: four points rather than a matrix.
CalibrationPlace CellCalibrationPlace(const std::string& configuration, std::int32_t row, std::int32_t column);
// The refusal of a calibration of `path`: what is wrong, that touch goes on
// uncalibrated, and what to do; one line, or a box's text.
std::string RefusedCalibrationNotice(const std::string& path, CalibrationFault fault, NoticeLayout layout,
                                     const CalibrationPlace& place = UiConfigCalibrationPlace());
// The refusal of a calibration a peer sent: one line, "calibration refused,
// nothing is saved: the matrix ...".
std::string RefusedCalibrationCommand(CalibrationFault fault,
                                      const CalibrationPlace& place = UiConfigCalibrationPlace());
// Writes the sixteen values into a `calibration` element with full precision.
void WriteUiCalibration(tinyxml2::XMLElement& calibration, const CalibrationMatrix& matrix);
// Replaces point i only when both "point_i_x" and "point_i_y" are present and
// within the 0..32768 touch square.
void ReadReferencePoints(const tinyxml2::XMLElement& element, ReferencePoints& points);

}  // namespace KX_MT_Service
