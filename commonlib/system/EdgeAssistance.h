#pragma once

#include <cstdint>

#include "commonlib/system/GeometryMath.h"

namespace KX_MT_Service {

// Edge codes of SnapToEdge.
constexpr int kSnapEdgeLeft = 0;
constexpr int kSnapEdgeRight = 1;
constexpr int kSnapEdgeTop = 2;
constexpr int kSnapEdgeBottom = 3;

// Point types of DetectCharmBarSwipe.
constexpr int kPointDown = 0;
constexpr int kPointMove = 1;
constexpr int kPointUp = 2;

// Moves a touch point lying within `tolerancePx` of the taskbar's screen side
// onto that side; false (outputs untouched) when there is no taskbar or the
// point is farther away.
bool AdjustPointForTaskbar(std::int32_t x, std::int32_t y, std::int32_t tolerancePx, std::int32_t& outX,
                           std::int32_t& outY);

// True while `point` stays within `distanceMm` of `reference` on both axes.
bool WithinMovementTolerance(Point32 reference, std::int32_t distanceMm, Point32 point);

// True when the window under the touch point can be maximised.
bool WindowHasMaximizeBox(std::int32_t x, std::int32_t y);

// For a contact that came down near a screen side: the point placed `offsetPx`
// inside that side plus the contact's movement since `reference` (its touch-down
// point), and the side's code. Corners (`cornerFraction` of the square, at
// least 180 pixels high) are left alone. False with `outEdge` unchanged when the
// point is not within `bandMm` of a side.
bool SnapToEdge(std::int32_t x, std::int32_t y, Point32 reference, double cornerFraction, std::int32_t bandMm,
                std::int32_t offsetPx, std::int32_t& outX, std::int32_t& outY, int& outEdge);

// Follows one contact swiping in from the right side; true for the point that
// completes such a swipe, which opens the charm bar unless it is shown already.
bool DetectCharmBarSwipe(std::int32_t x, std::int32_t y, int contactId, int pointType, std::int32_t bandMm);

}  // namespace KX_MT_Service
