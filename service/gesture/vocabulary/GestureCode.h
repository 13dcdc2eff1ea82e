/*
 * Names gesture codes as 16-bit constants. Only some of 0 to 90 have a constant here, and the
 * vocabulary code in this document tests whole ranges by number, such as 17 to 24.
 * kGestureCodeCount and IsNamedGestureCode mark the bounds of the named range.
 */
#pragma once

#include <cstdint>

namespace KX_MT_Service {

// A code of the gesture vocabulary: 0 to 90 are named, 255 is no gesture, and
// every other value is looked up like 255.
using GestureCode = std::int16_t;

inline constexpr GestureCode kGestureTouchStart = 0;
inline constexpr GestureCode kGestureDown = 1;
inline constexpr GestureCode kGestureDownAtLeftTop = 2;
inline constexpr GestureCode kGestureDownAtRightTop = 3;
inline constexpr GestureCode kGestureDownAtLeftBottom = 4;
inline constexpr GestureCode kGestureDownAtRightBottom = 5;
inline constexpr GestureCode kGestureMove = 6;
inline constexpr GestureCode kGestureUp = 7;
inline constexpr GestureCode kGestureClick = 8;
inline constexpr GestureCode kGestureDbClick = 9;
inline constexpr GestureCode kGestureBigDown = 10;
inline constexpr GestureCode kGestureBigMove = 11;
inline constexpr GestureCode kGestureBigUp = 12;
inline constexpr GestureCode kGestureMoveRight = 17;
inline constexpr GestureCode kGestureMoveUp = 18;
inline constexpr GestureCode kGestureMoveLeft = 19;
inline constexpr GestureCode kGestureMoveDown = 20;
inline constexpr GestureCode kGestureSecondDown = 25;
inline constexpr GestureCode kGestureSecondUp = 26;
inline constexpr GestureCode kGestureSecondClick = 27;
inline constexpr GestureCode kGestureSecondSingleStart = 29;
inline constexpr GestureCode kGestureSecondSingleMove = 30;
inline constexpr GestureCode kGestureSecondSingleEnd = 31;
inline constexpr GestureCode kGestureSplitApart = 33;
inline constexpr GestureCode kGestureSplitClose = 34;
inline constexpr GestureCode kGestureRotateAnticlockwise = 37;
inline constexpr GestureCode kGestureRotateClockwise = 38;
inline constexpr GestureCode kGestureNearParallelDown = 40;
inline constexpr GestureCode kGestureNearParallelUp = 46;
inline constexpr GestureCode kGestureNearParallelClick = 47;
inline constexpr GestureCode kGestureNearSlopeDown = 53;
inline constexpr GestureCode kGestureNsdDown = 55;
inline constexpr GestureCode kGestureNsdClick = 58;
inline constexpr GestureCode kGestureTwoPointsEnd = 64;
inline constexpr GestureCode kGestureMultiDown = 65;
inline constexpr GestureCode kGestureMultiUp = 71;
inline constexpr GestureCode kGestureMultiClick = 72;
inline constexpr GestureCode kGestureMultiAreaRestore = 83;
inline constexpr GestureCode kGestureClickTerminate = 85;
inline constexpr GestureCode kGesturePrimaryDown = 86;
inline constexpr GestureCode kGesturePrimaryMove = 87;
inline constexpr GestureCode kGesturePrimaryChanged = 88;
inline constexpr GestureCode kGesturePrimaryUp = 89;
inline constexpr GestureCode kGestureTouchEnd = 90;
// 255 lies outside 0 to 90, so IsNamedGestureCode rejects it.
inline constexpr GestureCode kGestureNone = 255;

// Number of named codes (0 to 90).
inline constexpr int kGestureCodeCount = 91;

// Takes an int, so wider or negative values are rejected without being narrowed first.
constexpr bool IsNamedGestureCode(int code) { return code >= 0 && code < kGestureCodeCount; }

}  // namespace KX_MT_Service
