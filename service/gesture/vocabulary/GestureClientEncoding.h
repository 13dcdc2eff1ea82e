#pragma once

#include <cstdint>
#include <string>

#include "commonlib/system/ScreenGeometry.h"
#include "service/gesture/vocabulary/ForwardedPoint.h"
#include "service/gesture/vocabulary/GestureRecord.h"

namespace KX_MT_Service {

// One touch event as it is forwarded to a client application.
struct GestureTouchRecord {
    std::int16_t id = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
    // Point record type: 0 down, 1 move, 2 up, 3, 4 frame begin, 5 frame end.
    std::int32_t kind = 0;
};

// The record a client receives: its client code and the parameters in screen
// pixels of the output area; code -1 without parameters when the client gets none.
GestureRecord ToClientGestureRecord(const GestureRecord& record, const ScreenGeometry& geometry);
GestureRecord ToClientGestureRecord(const GestureRecord& record);
// Client code, parameter count (at most 6) and parameters as invoke numbers.
std::string FormatGestureForClient(const GestureRecord& record, const ScreenGeometry& geometry);
std::string FormatGestureForClient(const GestureRecord& record);
// Position and size of the point to pixels, in place.
void MapForwardedPointToPixels(ForwardedPoint& point, const ScreenGeometry& geometry);
void MapForwardedPointToPixels(ForwardedPoint& point);
// id, client kind, x, y, w, h as invoke numbers.
std::string FormatTouchForClient(const GestureTouchRecord& touch);
// Whether the two positions lie within `radius` pixels of each other.
bool ForwardedPointsWithinPixels(const ForwardedPoint& a, const ForwardedPoint& b, std::int32_t radius,
                                 const ScreenGeometry& geometry);
bool ForwardedPointsWithinPixels(const ForwardedPoint& a, const ForwardedPoint& b, std::int32_t radius);

}  // namespace KX_MT_Service
