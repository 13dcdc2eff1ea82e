#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "commonlib/calibration/QuadMapping.h"

namespace KX_MT_Service::e2e {

// The touch area of a scenario frame in millimetres.
struct FrameSizeMm {
    double width = 0;
    double height = 0;
};

// A touch of a scenario: a straight path in the 0..32768 touch space.
struct ScenarioTouch {
    double fromX, fromY, toX, toY;

    // Where along the path (0 at its start, 1 at its end) a point of the
    // touch space lies nearest, and how far from it in millimetres along the
    // farther axis.
    double Along(FrameSizeMm size, double x, double y, double* distanceMm = nullptr) const {
        const double ax = fromX * size.width / 32768, ay = fromY * size.height / 32768;
        const double bx = toX * size.width / 32768, by = toY * size.height / 32768;
        const double px = x * size.width / 32768, py = y * size.height / 32768;
        const double dx = bx - ax, dy = by - ay;
        const double lengthSquared = dx * dx + dy * dy;
        double t = lengthSquared == 0 ? 0 : ((px - ax) * dx + (py - ay) * dy) / lengthSquared;
        t = std::clamp(t, 0.0, 1.0);
        if (distanceMm != nullptr) {
            *distanceMm = std::max(std::abs(px - (ax + t * dx)), std::abs(py - (ay + t * dy)));
        }
        return t;
    }
    double DistanceMm(FrameSizeMm size, double x, double y) const {
        double distance = 0;
        Along(size, x, y, &distance);
        return distance;
    }
    // The path as the calibration x' = x * scale + dx, y' = y * scale + dy
    // moves it.
    ScenarioTouch Moved(double scale, double dx, double dy) const {
        return {fromX * scale + dx, fromY * scale + dy, toX * scale + dx, toY * scale + dy};
    }
    // The path as a calibration matrix moves it; its divisor keeps one sign
    // over the path, so a straight path stays one.
    ScenarioTouch Through(const Matrix4& matrix) const {
        ScenarioTouch moved{};
        ApplyMatrix(matrix, fromX, fromY, moved.fromX, moved.fromY);
        ApplyMatrix(matrix, toX, toY, moved.toX, moved.toY);
        return moved;
    }
};

// The index of the touch the point lies on (within `toleranceMm`), or -1 when
// it lies on none; `distance` gets the distance to the nearest.
inline int TouchAt(const std::vector<ScenarioTouch>& touches, FrameSizeMm size, double toleranceMm, double x,
                   double y, double* distance = nullptr) {
    int best = -1;
    double bestDistance = 1e9;
    for (std::size_t i = 0; i < touches.size(); ++i) {
        const double d = touches[i].DistanceMm(size, x, y);
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    if (distance != nullptr) *distance = bestDistance;
    return bestDistance <= toleranceMm ? best : -1;
}

}  // namespace KX_MT_Service::e2e
