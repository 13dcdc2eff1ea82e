#pragma once

namespace KX_MT_Service {

// Single-precision square, as every distance formula of the gesture layer uses.
float SquareFloat(float x);
// Square root computed in double precision, rounded to single precision.
float SquareRootFloat(float x);

}  // namespace KX_MT_Service
