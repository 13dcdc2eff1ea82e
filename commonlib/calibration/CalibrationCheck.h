#pragma once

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

// What the fault does, to follow "the matrix ": "has an element that is not a
// finite number", ...; empty for None.
const char* DescribeCalibrationFault(CalibrationFault fault);

}  // namespace KX_MT_Service
