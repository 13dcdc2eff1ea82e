#pragma once

#include "commonlib/detect/tracker/Blob.h"

#include <cstdint>
#include <utility>
#include <vector>

// Geometry shared by the tracker's stages and tracking algorithms: move costs,
// the path-crossing check, merging of broken blobs and blob arithmetic.
namespace touchlib {

// Cost of continuing `previous` with the blob of `candidate` over `dt`, on a
// squared scale.
using CostRule = float (*)(const CFinger& previous, const CFinger& candidate, float dt);
// Whether two assigned pairs of `assignment` (per current finger, the index of
// its previous finger or a negative value) have crossing paths.
using CrossingCheck = bool (*)(const std::vector<CFinger>& current, const std::vector<CFinger>& previous,
                               const std::vector<std::int32_t>& assignment);
using MergeStage = std::vector<CBlob> (*)(const std::vector<CBlob>& blobs, float distance);

float SpeedCost(const CFinger& previous, const CFinger& candidate, float dt);
float AccelerationCost(const CFinger& previous, const CFinger& candidate, float dt);

// The cost limit for a move limit v: v * v, or no limit (INT32_MAX) when v is
// not positive. Squares that do not fit in 32 bits are clamped to INT32_MAX.
std::int32_t CostLimitOf(std::int32_t v);

struct IntPoint {
    std::int64_t x = 0;
    std::int64_t y = 0;
};
// True when segments Pi-Qi and Pj-Qj meet strictly inside the x and y range of
// both; parallel segments and segments parallel to an axis never count.
bool SegmentsCross(IntPoint pi, IntPoint qi, IntPoint pj, IntPoint qj);
bool PathsCross(const std::vector<CFinger>& current, const std::vector<CFinger>& previous,
                const std::vector<std::int32_t>& assignment);
bool PathsNeverCross(const std::vector<CFinger>& current, const std::vector<CFinger>& previous,
                     const std::vector<std::int32_t>& assignment);

struct MergeBox {
    std::int32_t index = 0;
    float left = 0;
    float right = 0;
    float top = 0;
    float bottom = 0;
};
bool BoxesNear(const MergeBox& a, const MergeBox& b, float distance);
std::vector<std::vector<std::int32_t>> GroupNearBoxes(const std::vector<MergeBox>& boxes, float distance);
std::vector<CBlob> MergeBrokenBlobs(const std::vector<CBlob>& blobs, float distance);
std::vector<CBlob> KeepBlobs(const std::vector<CBlob>& blobs, float distance);

CBlob MeanBlob(const std::vector<CBlob>& blobs);
CBlob BlendBlobs(const CBlob& a, const CBlob& b, float wa, float wb);
// Two blobs cut from `merged` in the layout of the last frame's blobs: the first
// shaped after `last0`, the second after `last1`.
std::pair<CBlob, CBlob> SplitMergedBlob(const CBlob& last1, const CBlob& last0, const CBlob& merged);
// Left and right halves of a wide box, else top and bottom halves.
std::pair<CBlob, CBlob> SplitBlobInHalf(const CBlob& blob);
bool BoxesWithinGap(const CBlob& a, const CBlob& b, float distance);
bool PointsWithin(float px, float py, float qx, float qy, float radius);

// Truncation towards zero of value + 0.5, the rounding of this subsystem.
inline std::int64_t RoundHalfUp(double value) {
    return static_cast<std::int64_t>(value + 0.5);
}

}  // namespace touchlib
