/*
 * Float square and square root; the root is computed in double and then narrowed to float.
 */
#include "service/gesture/geometry/FloatMath.h"

#include <cmath>

namespace KX_MT_Service {

float SquareFloat(float x) { return x * x; }

float SquareRootFloat(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }

}  // namespace KX_MT_Service
