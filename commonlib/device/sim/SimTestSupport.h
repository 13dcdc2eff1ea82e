#pragma once

// Helpers shared by the frame simulator's tests.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace KX_MT_Service::sim_testing {

// A command of `length` bytes starting with `bytes`, the rest zero.
inline std::vector<std::uint8_t> Command(std::initializer_list<std::uint8_t> bytes, std::size_t length) {
    std::vector<std::uint8_t> command(length, 0);
    std::copy(bytes.begin(), bytes.end(), command.begin());
    return command;
}

// The beam test, written apart from the simulator: the beam from (ax, ay) to
// (bx, by) is blocked when a disc's centre (px, py) lies within its radius r
// of the beam.
inline bool Crosses(double ax, double ay, double bx, double by, double px, double py, double r) {
    const double dx = bx - ax, dy = by - ay;
    double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
    t = std::max(0.0, std::min(1.0, t));
    return std::hypot(ax + t * dx - px, ay + t * dy - py) <= r;
}

}  // namespace KX_MT_Service::sim_testing
