/*
 * Simulates which light beams of a touch frame are blocked by round touches. Each axis has LEDs
 * along one edge, and each beam runs to the LED a fixed offset away on the opposite edge. A beam
 * is blocked when a disc, converted from touch coordinates to millimetres, comes within its radius
 * of the beam segment. BlockedRuns groups the blocked LEDs of each axis into runs of consecutive
 * LEDs. RunToInterval turns a run into an interval, either in LED units or scaled to a resolution.
 */
#include "commonlib/device/sim/BeamGeometry.h"

#include <algorithm>
#include <cmath>

#include "commonlib/device/FrameRecords.h"

namespace KX_MT_Service {

namespace {

// Touch coordinates span 0 to 32768 on each side and are scaled to the frame's width and height in
// millimetres.
constexpr double kTouchSpace = 32768.0;

double SegmentDistance(double ax, double ay, double bx, double by, double px, double py) {
    const double dx = bx - ax;
    const double dy = by - ay;
    const double lengthSquared = dx * dx + dy * dy;
    // t is the point's projection onto the line, clamped to the segment; a zero-length segment
    // measures from its start point.
    double t = lengthSquared > 0 ? ((px - ax) * dx + (py - ay) * dy) / lengthSquared : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(ax + t * dx - px, ay + t * dy - py);
}

}  // namespace

BeamGeometry::BeamGeometry(const SimFrameConfig& frame) : frame_(frame) {}

// Offsets are symmetric about the middle axis: with 3 X axes and offsetX 2, axes 0, 1 and 2 get
// -2, 0 and 2 LEDs. Y axes are numbered after all X axes.
int BeamGeometry::AxisOffset(int axis) const {
    if (IsXAxis(axis)) return (axis - (frame_.axesX - 1) / 2) * frame_.offsetX;
    const int y = axis - frame_.axesX;
    return (y - (frame_.axesY - 1) / 2) * frame_.offsetY;
}

bool BeamGeometry::Blocked(int axis, int led, const SimDisc& disc) const {
    const double width = frame_.widthMm;
    const double height = frame_.heightMm;
    const double cx = disc.x * width / kTouchSpace;
    const double cy = disc.y * height / kTouchSpace;
    const double radius = disc.diameterMm / 2.0;
    const int leds = LedCount(axis);
    const int offset = AxisOffset(axis);
    if (IsXAxis(axis)) {
        const double pitch = width / leds;
        // X beams run from LED centres at y = 0 to the offset LED's centre at y = height. A disc
        // exactly touching the beam counts as blocking it.
        return SegmentDistance((led + 0.5) * pitch, 0.0, (led + offset + 0.5) * pitch, height, cx, cy) <= radius;
    }
    const double pitch = height / leds;
    return SegmentDistance(0.0, (led + 0.5) * pitch, width, (led + offset + 0.5) * pitch, cx, cy) <= radius;
}

std::vector<std::vector<BeamRun>> BeamGeometry::BlockedRuns(const std::vector<SimDisc>& discs) const {
    std::vector<std::vector<BeamRun>> runs(AxisCount());
    for (int axis = 0; axis < AxisCount(); ++axis) {
        const int leds = LedCount(axis);
        const int offset = AxisOffset(axis);
        // Beams exist from the LEDs whose partner lies on the far edge.
        const int firstLed = std::max(0, -offset);
        // With 20 LEDs and offset 2, only LEDs 0 to 17 have a partner; with offset -2, only LEDs 2
        // to 19.
        const int endLed = std::min(leds, leds - offset);
        bool inRun = false;
        for (int led = firstLed; led < endLed; ++led) {
            const bool blocked =
                std::any_of(discs.begin(), discs.end(), [&](const SimDisc& d) { return Blocked(axis, led, d); });
            // A blocked LED after an unblocked one opens a new run, and each further blocked LED
            // moves that run's last end.
            if (blocked && !inRun) runs[axis].push_back({led, led});
            if (blocked) runs[axis].back().last = led;
            inRun = blocked;
        }
    }
    return runs;
}

std::uint32_t BeamGeometry::RunToInterval(const BeamRun& run, int leds, int resolution, bool ledUnits) {
    if (ledUnits) {
        // In LED units, the interval holds the first LED and the count of LEDs.
        return MakeInterval(static_cast<std::uint16_t>(run.first), static_cast<std::int16_t>(run.last - run.first + 1));
    }
    // LED p covers the units [p * res / leds, (p + 1) * res / leds - 1]; the
    // width counts the units after the first one.
    const int first = run.first * resolution / leds;
    // For example, 4 LEDs at resolution 100 with a run of LEDs 1 to 2 give first 25, last 74 and
    // width 49.
    const int last = (run.last + 1) * resolution / leds - 1;
    return MakeInterval(static_cast<std::uint16_t>(first), static_cast<std::int16_t>(last - first));
}

}  // namespace KX_MT_Service
