#pragma once

#include <cstdint>
#include <vector>

#include "commonlib/scenario/Scenario.h"

namespace KX_MT_Service {

// A run of neighbouring blocked beams of one axis, by the LED each beam leaves
// on the near edge (top edge for X axes, left edge for Y axes).
struct BeamRun {
    int first = 0;
    int last = 0;
};

// The beams of a simulated frame: every axis of a side sends one beam from each
// LED p to LED p + offset of the opposite edge; a touch is a disc of its
// diameter, and a beam is blocked when it passes through a disc.
class BeamGeometry {
public:
    explicit BeamGeometry(const SimFrameConfig& frame);

    int AxisCount() const { return frame_.axesX + frame_.axesY; }
    bool IsXAxis(int axis) const { return axis < frame_.axesX; }
    // Slant of an axis in LED positions; the centre axis of a side is 0.
    int AxisOffset(int axis) const;
    int LedCount(int axis) const { return IsXAxis(axis) ? frame_.ledsX : frame_.ledsY; }

    // The blocked runs of every axis, X axes first, each in ascending order.
    std::vector<std::vector<BeamRun>> BlockedRuns(const std::vector<SimDisc>& discs) const;

    // A run in the frame's beam units: LED units for LED-geometry frames,
    // otherwise units of `resolution` across the LED row.
    static std::uint32_t RunToInterval(const BeamRun& run, int leds, int resolution, bool ledUnits);

private:
    bool Blocked(int axis, int led, const SimDisc& disc) const;

    SimFrameConfig frame_;
};

}  // namespace KX_MT_Service
