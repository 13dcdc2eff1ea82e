#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panel/calibration/CalibrationPoints.h"

namespace KX_MT_Service::panel_testing {

// The simulated frame's size, for distances in millimetres.
inline constexpr double kFrameWidthMm = 900;
inline constexpr double kFrameHeightMm = 600;
// Where a distorted frame reports the four default targets of the display.
inline constexpr CalibrationPoints kDistortedTargets{9000, 7600, 25400, 8400, 8300, 24800, 24100, 25900};
// The display point of the touch made after the calibration.
inline constexpr double kCheckX = 13000, kCheckY = 19000;

// A scenario touch held still at x, y from `startMs` to `endMs`.
inline std::string HoldAt(const std::string& serial, double x, double y, int startMs, int endMs) {
    const std::string at = std::to_string(int(x)) + "," + std::to_string(int(y));
    return "touch " + serial + " start=" + std::to_string(startMs) + " end=" + std::to_string(endMs) + " from=" + at +
           " to=" + at + " diameter_mm=10\n";
}

// The touches of a calibration: one a target, from `startMs` on, each held a
// second with half a second between them.
inline std::string CalibrationTouches(const std::string& serial, const std::vector<CalibrationPoints>& cells,
                                      int startMs) {
    std::string text;
    for (const CalibrationPoints& points : cells) {
        for (int k = 0; k < 4; ++k, startMs += 1500) {
            text += HoldAt(serial, points[2 * k], points[2 * k + 1], startMs, startMs + 1000);
        }
    }
    return text;
}

// Where the distorted frame reports the check point; nothing when the
// distortion has no transform.
inline std::optional<std::pair<double, double>> DistortedCheckPoint() {
    const auto distortion = ComputeCalibrationTransform(kDefaultCalibrationPoints, kDistortedTargets);
    double x = 0, y = 0;
    if (!distortion || !ApplyMatrix(*distortion, kCheckX, kCheckY, x, y)) return std::nullopt;
    return std::make_pair(x, y);
}

// The larger of the two axis distances, in millimetres of the frame.
inline double DistanceMm(double x, double y, double toX, double toY) {
    return std::max(std::abs(x - toX) * kFrameWidthMm / kTouchFullScale,
                    std::abs(y - toY) * kFrameHeightMm / kTouchFullScale);
}

// The distance to the nearest of the check point and the default targets: a
// calibrated frame reports its touches at one of them.
inline double DistanceToCalibratedPointsMm(double x, double y) {
    double best = DistanceMm(x, y, kCheckX, kCheckY);
    for (int k = 0; k < 4; ++k) {
        best = std::min(best, DistanceMm(x, y, kDefaultCalibrationPoints[2 * k], kDefaultCalibrationPoints[2 * k + 1]));
    }
    return best;
}

}  // namespace KX_MT_Service::panel_testing
