/*
 * Integer geometry for touch points: the main direction of a movement, the distance between two
 * points, and which corner square a point lies in. Differences are taken in 64 bits, so even
 * opposite 32-bit extremes fit.
 */
#include "commonlib/system/GeometryMath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace KX_MT_Service {

int DominantDirection(Point32 target, Point32 start) {
    const std::int64_t dx = static_cast<std::int64_t>(target.x) - start.x;
    const std::int64_t dy = static_cast<std::int64_t>(target.y) - start.y;
    if (std::llabs(dx) > std::llabs(dy)) {
        return dx < 0 ? kDirectionLeft : kDirectionRight;
    }
    return dy < 0 ? kDirectionUp : kDirectionDown;
}

float PointDistance(Point32 a, Point32 b) {
    const float dy = static_cast<float>(b.y - static_cast<std::int64_t>(a.y));
    const float dx = static_cast<float>(b.x - static_cast<std::int64_t>(a.x));
    return std::sqrt(dy * dy + dx * dx);
}

int CornerOfPoint(std::int32_t size, std::int32_t x, std::int32_t y) {
    // The far limit never drops below 21845; with size 1000 it is 31768, so x 31769 counts as
    // right.
    const std::int64_t far = std::max<std::int64_t>(32768LL - size, 21845);
    if (x < size) {
        if (y < size) {
            return 1;
        }
        return y > far ? 3 : 0;
    }
    if (x > far) {
        if (y < size) {
            return 2;
        }
        return y > far ? 4 : 0;
    }
    return 0;
}

}  // namespace KX_MT_Service
