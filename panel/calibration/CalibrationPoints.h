#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "commonlib/calibration/QuadMapping.h"

namespace KX_MT_Service {

// Four points x0, y0 ... x3, y3 in the 0..32768 touch space, in target order:
// top left, top right, bottom left, bottom right.
using CalibrationPoints = std::array<std::int32_t, 8>;
// For each slot of the stored touches, which touch of a cell fills it.
using CalibrationPointOrder = std::array<int, 4>;

inline constexpr std::int32_t kTouchFullScale = 32768;
inline constexpr CalibrationPoints kDefaultCalibrationPoints{8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576};

// The targets as the rotated display shows them (0..3 = 0, 90, 180, 270
// degrees): each point turned and the list reordered so that shown target k
// still lies over the frame corner it stood for.
CalibrationPoints RotateTargetsForDisplay(const CalibrationPoints& targets, int orientation);

// The point order the main dialog keeps for a display orientation.
CalibrationPointOrder PointOrderForOrientation(int orientation);

// Slot j takes touch order[j], which puts the touches made under the rotated
// targets back in the corner order of the unrotated ones.
CalibrationPoints ApplyPointOrder(const CalibrationPoints& touches, const CalibrationPointOrder& order);

// The projective transform that takes the measured points onto the expected
// ones. Nothing when the points are degenerate or the result is not finite,
// since such a matrix would throw every later touch away.
std::optional<Matrix4> ComputeCalibrationTransform(const CalibrationPoints& measured,
                                                   const CalibrationPoints& expected);

}  // namespace KX_MT_Service
