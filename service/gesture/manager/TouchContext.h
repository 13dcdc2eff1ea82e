#pragma once

#include <cstdint>
#include <map>

#include "commonlib/point/TouchPointData.h"
#include "service/gesture/vocabulary/ForwardedPoint.h"

namespace KX_MT_Service {

// Point record kinds the touch manager sees beside down, move and up.
inline constexpr int kTouchIgnored = 3;
inline constexpr int kTouchFrameBegin = kFrameBegin;
inline constexpr int kTouchFrameEnd = kFrameEnd;

// What every state handler operation receives: the point of the current call
// and the fingers that are down.
struct TouchContext {
    std::int16_t id = -1;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::int32_t frame = 0;
    std::int32_t frameTime = 0;
    // Last accepted position of each finger that is down, by id.
    std::map<std::int16_t, ForwardedPoint> points;
    // Clock time of each finger's down.
    std::map<std::int16_t, std::uint64_t> downTimes;
    // True while a finger is still held at its down position.
    std::map<std::int16_t, bool> pinned;

    ForwardedPoint Current() const { return {id, x, y, w, h}; }
    void SetCurrent(const ForwardedPoint& point) {
        id = point.id;
        x = point.x;
        y = point.y;
        w = point.w;
        h = point.h;
    }
};

}  // namespace KX_MT_Service
