/*
 * Named gesture codes, typed as GestureCode. Being inline constexpr, each has one definition
 * shared by every translation unit that includes it. Of these, the multi-point handler emits the
 * group move, the multi double click, the pinch and the area extend.
 */
#pragma once

#include "service/gesture/vocabulary/GestureCode.h"

namespace KX_MT_Service {

// Codes that only the two-finger and multi-finger states produce.
inline constexpr GestureCode kCodeSecondDbClick = 28;
inline constexpr GestureCode kCodeSplitStart = 32;
inline constexpr GestureCode kCodeSplitEnd = 35;
inline constexpr GestureCode kCodeRotateStart = 36;
inline constexpr GestureCode kCodeRotateEnd = 39;
inline constexpr GestureCode kCodeNearParallelMove = 45;
inline constexpr GestureCode kCodeNearParallelDbClick = 48;
inline constexpr GestureCode kCodeMultiMove = 70;
inline constexpr GestureCode kCodeMultiDbClick = 77;
inline constexpr GestureCode kCodeMultiPinch = 82;
inline constexpr GestureCode kCodeMultiAreaExtend = 84;

}  // namespace KX_MT_Service
