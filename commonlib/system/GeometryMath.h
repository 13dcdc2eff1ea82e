#pragma once

#include <cstdint>

namespace KX_MT_Service {

struct Point32 {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Direction codes of DominantDirection.
constexpr int kDirectionRight = 1;
constexpr int kDirectionUp = 3;
constexpr int kDirectionLeft = 5;
constexpr int kDirectionDown = 7;

// The axis along which `target` lies farther from `start` (ties go vertical).
int DominantDirection(Point32 target, Point32 start);
// Euclidean distance in single precision.
float PointDistance(Point32 a, Point32 b);
// 1 left-top, 2 right-top, 3 left-bottom, 4 right-bottom, 0 none: the corner
// square of side `size` of the touch square holding the point.
int CornerOfPoint(std::int32_t size, std::int32_t x, std::int32_t y);

}  // namespace KX_MT_Service
