#pragma once

#include <array>
#include <cstdint>

#include "commonlib/calibration/QuadMapping.h"

namespace KX_MT_Service {

// Why a calibration matrix would fold the screen instead of correcting it:
// touches of different places sent to one point or one line, part of the
// screen turned inside out, or the screen thrown off itself, so that every
// touch is clamped onto an edge or a corner.
enum class CalibrationFault {
    None,
    // An element is NaN or infinite.
    NotFinite,
    // The divisor w is 0 somewhere on the screen or changes sign over it.
    Divides,
    // A corner of the screen lands more than one and a half screens beyond an edge.
    FarOutside,
    // The middle of the screen lands off the screen.
    OffScreen,
    // The screen lands on a figure narrower than 1/256 of the screen: a point or a line.
    Degenerate,
};

// Checks a calibration of one frame over the whole 0..32768 touch space (the
// screen as the frame reports it), by where the matrix puts the four corners
// and the middle of that space.
CalibrationFault CheckCalibration(const Matrix4& matrix);

// Checks the calibration of cell (row, column) of one frame spread over a grid
// of `rows` x `columns` displays, given as the four frame points (x0, y0 ..
// x3, y3) measured at `expected`, the targets on the cell's display. The
// cell's part of the frame is taken as a frame of its own: the map of its
// points, stretched back to the whole touch space, is checked as
// CheckCalibration checks a frame's. Three points on a line are Degenerate.
CalibrationFault CheckCellCalibration(const std::array<std::int32_t, 8>& measured,
                                      const std::array<std::int32_t, 8>& expected, std::int32_t rows,
                                      std::int32_t columns, std::int32_t row, std::int32_t column);

// What the fault does, to follow "the matrix ": "has an element that is not a
// finite number", ...; empty for None.
const char* DescribeCalibrationFault(CalibrationFault fault);

}  // namespace KX_MT_Service
