#pragma once

#include <cstdint>

#include "service/gesture/vocabulary/GestureRecord.h"

namespace KX_MT_Service {

// How far a wheel action turns for one gesture: millimetres for the direction,
// split and move codes, radians for the rotations, 0 for every other code.
double GetGestureMagnitude(const GestureRecord& record);
// The point a mouse action uses, chosen by the action's selector (1 to 4); false
// when the record has too few parameters for its code.
bool GetGestureActionPoint(const GestureRecord& record, int selector, std::int32_t& x, std::int32_t& y);
// The distance between two of the record's points; false for codes without two.
bool GetGesturePointDistance(const GestureRecord& record, double& distance);

}  // namespace KX_MT_Service
