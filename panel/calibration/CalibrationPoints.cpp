/*
 * Places calibration targets on a rotated display, puts the touches made under them back into
 * unrotated corner order, and computes the projective transform from measured to expected points.
 * RotateTargetsForDisplay turns each target and reorders the list by kShownOrder. After the user
 * touches the shown targets, ApplyPointOrder with the matching kPointOrder entry returns each
 * touch to its unrotated slot. ComputeCalibrationTransform then maps those slots onto the expected
 * points through QuadMapping.
 */
#include "panel/calibration/CalibrationPoints.h"

#include <cmath>

namespace KX_MT_Service {

namespace {

// Which unrotated target each shown position takes, per orientation.
constexpr std::array<CalibrationPointOrder, 4> kShownOrder{{{0, 1, 2, 3}, {1, 3, 0, 2}, {3, 2, 1, 0}, {2, 0, 3, 1}}};
// The inverse permutations of kShownOrder.
constexpr std::array<CalibrationPointOrder, 4> kPointOrder{{{0, 1, 2, 3}, {2, 0, 3, 1}, {3, 2, 1, 0}, {1, 3, 0, 2}}};

// Turns one point within the square touch space: case 1 maps (x, y) to (32768 - y, x), so (24576,
// 8192) becomes (24576, 24576). Case 2 maps (x, y) to (32768 - x, 32768 - y), and case 3 to (y,
// 32768 - x). Any other value leaves the point as it is.
void RotatePoint(std::int32_t x, std::int32_t y, int orientation, std::int32_t& outX, std::int32_t& outY) {
    switch (orientation) {
    case 1:
        outX = kTouchFullScale - y;
        outY = x;
        break;
    case 2:
        outX = kTouchFullScale - x;
        outY = kTouchFullScale - y;
        break;
    case 3:
        outX = y;
        outY = kTouchFullScale - x;
        break;
    default:
        outX = x;
        outY = y;
        break;
    }
}

}  // namespace

// Shown position k is filled from target kShownOrder[orientation][k]. At orientation 1, shown 0
// comes from target 1, so the default targets give a first shown point of (24576, 24576). An
// orientation outside 0..3 returns the targets unchanged.
CalibrationPoints RotateTargetsForDisplay(const CalibrationPoints& targets, int orientation) {
    if (orientation < 0 || orientation > 3) return targets;
    CalibrationPoints shown{};
    for (int k = 0; k < 4; ++k) {
        const int from = kShownOrder[orientation][k];
        RotatePoint(targets[2 * from], targets[2 * from + 1], orientation, shown[2 * k], shown[2 * k + 1]);
    }
    return shown;
}

CalibrationPointOrder PointOrderForOrientation(int orientation) {
    // Out-of-range orientations fall back to the identity order {0, 1, 2, 3}.
    if (orientation < 0 || orientation > 3) return kPointOrder[0];
    return kPointOrder[orientation];
}

// Each order entry must be 0..3; they index touches directly. At orientation 1 the order is {2, 0,
// 3, 1}, so slot 0 takes touch 2, the touch made at the position where target 0 was shown.
CalibrationPoints ApplyPointOrder(const CalibrationPoints& touches, const CalibrationPointOrder& order) {
    CalibrationPoints slots{};
    for (int j = 0; j < 4; ++j) {
        slots[2 * j] = touches[2 * order[j]];
        slots[2 * j + 1] = touches[2 * order[j] + 1];
    }
    return slots;
}

std::optional<Matrix4> ComputeCalibrationTransform(const CalibrationPoints& measured,
                                                   const CalibrationPoints& expected) {
    QuadMapping mapping;
    // Measured points come first in this call and expected points last; a false return means the
    // quad could not be solved.
    if (!SetQuadPoints(measured, mapping, expected)) return std::nullopt;
    // Even when solving succeeds, any NaN or infinite cell rejects the whole matrix.
    for (double value : mapping.Result()) {
        if (!std::isfinite(value)) return std::nullopt;
    }
    return mapping.Result();
}

}  // namespace KX_MT_Service
