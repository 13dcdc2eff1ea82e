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

// Reads "param0".."param15" of the `calibration` child of `uiConfig` and the
// points of its `calibration_expected_points` sibling. The matrix is replaced
// only when all sixteen values are present, so a damaged element never yields a
// half-old, half-new matrix. A param written as "nan", "inf" or beyond the
// range of a double reads as that value, not as 0, so that the calibration's
// check refuses it.
bool ReadUiCalibration(const tinyxml2::XMLElement& uiConfig, CalibrationMatrix& matrix, ReferencePoints& points);
// Sixteen zeros: no calibration kept yet (the shipped file's params are empty).
bool IsUnsetCalibration(const CalibrationMatrix& matrix);
// The refusal of the calibration of `path`'s ui_config: what is wrong, that
// touch goes on uncalibrated, and what to do; one line, or a box's text.
std::string RefusedCalibrationNotice(const std::string& path, CalibrationFault fault, NoticeLayout layout);
// Writes the sixteen values into a `calibration` element with full precision.
void WriteUiCalibration(tinyxml2::XMLElement& calibration, const CalibrationMatrix& matrix);
// Replaces point i only when both "point_i_x" and "point_i_y" are present and
// within the 0..32768 touch square.
void ReadReferencePoints(const tinyxml2::XMLElement& element, ReferencePoints& points);

}  // namespace KX_MT_Service
