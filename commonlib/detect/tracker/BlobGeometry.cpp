/*
 * Provides the geometry the tracker combines: squared move costs and their limit, a check whether
 * two finger paths from the previous frame to the current one cross, merging of blobs whose boxes
 * lie near each other, and arithmetic that averages, blends and splits blobs. PathsCross rounds
 * centres and passes each pair of assigned paths to SegmentsCross. MergeBrokenBlobs turns blobs
 * into MergeBox records, groups them with GroupNearBoxes and averages each group with MeanBlob.
 * PathsNeverCross and KeepBlobs return fixed results and fit the CrossingCheck and MergeStage
 * signatures, so a stage can be switched off.
 */
#include "commonlib/detect/tracker/BlobGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace touchlib {

// Squared distance of the candidate from the position predicted for the previous finger; dt is
// unused. Predicted (100, 100) and candidate (103, 104) give 9 + 16 = 25.
float SpeedCost(const CFinger& previous, const CFinger& candidate, float dt) {
    (void)dt;
    const float dx = candidate.centerX - previous.predictedX;
    const float dy = candidate.centerY - previous.predictedY;
    return dx * dx + dy * dy;
}

// Estimates velocity from the displacement over dt and returns the squared change against the
// previous velocity, divided by dt. Any dt below 1e-5, including zero or negative values, is
// raised to 1e-5, so the cost becomes very large instead of dividing by zero.
float AccelerationCost(const CFinger& previous, const CFinger& candidate, float dt) {
    const float t = dt < 0.00001f ? 0.00001f : dt;
    const float vx = (candidate.centerX - previous.centerX) / t;
    const float vy = (candidate.centerY - previous.centerY) / t;
    const float ax = (vx - previous.velocityX) / t;
    const float ay = (vy - previous.velocityY) / t;
    return ax * ax + ay * ay;
}

std::int32_t CostLimitOf(std::int32_t v) {
    if (v <= 0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    // The square is taken in 64 bits so large limits clamp instead of wrapping: 100000 squared is
    // 1e10, which is above INT32_MAX.
    const std::int64_t square = static_cast<std::int64_t>(v) * v;
    return static_cast<std::int32_t>(std::min<std::int64_t>(square, std::numeric_limits<std::int32_t>::max()));
}

bool SegmentsCross(IntPoint pi, IntPoint qi, IntPoint pj, IntPoint qj) {
    // 64-bit products: three coordinates multiplied overflow 32 bits on wide images.
    const std::int64_t dx1 = qi.x - pi.x;
    const std::int64_t dy1 = qi.y - pi.y;
    const std::int64_t dx2 = qj.x - pj.x;
    const std::int64_t dy2 = qj.y - pj.y;
    // Cross product of the two directions. Zero means the segments are parallel or degenerate and
    // have no single meeting point.
    const double divisor = static_cast<double>(dx2 * dy1 - dy2 * dx1);
    if (divisor == 0) {
        return false;
    }
    // x and y are the meeting point of the two infinite lines, truncated towards zero. For
    // (2,2)-(0,0) against (2,0)-(0,2), the divisor is 8, x = 8 / 8 = 1 and y = 8 / 8 = 1.
    const std::int64_t l = dx1 * qi.y;
    const auto x = static_cast<std::int64_t>(
        static_cast<double>(dx1 * (dx2 * qj.y - qj.x * dy2) - dx2 * (l - qi.x * dy1)) / divisor);
    const auto y = static_cast<std::int64_t>(
        static_cast<double>(dx2 * qj.y * dy1 + (dy1 * (qi.x - qj.x) - l) * dy2) / divisor);
    // Each product is negative only when the point lies strictly between the two end coordinates.
    // A meeting at an end point fails, and so does any segment whose end coordinates are equal on
    // either axis.
    return (x - pi.x) * (x - qi.x) < 0 && (x - pj.x) * (x - qj.x) < 0 && (y - pi.y) * (y - qi.y) < 0 &&
           (y - pj.y) * (y - qj.y) < 0;
}

namespace {

// An assignment entry counts only when it names an existing previous finger; negative values mark
// unassigned fingers.
bool HasPrevious(std::int32_t entry, const std::vector<CFinger>& previous) {
    return entry >= 0 && static_cast<std::size_t>(entry) < previous.size();
}

IntPoint RoundedCentre(const CBlob& blob) {
    return {RoundHalfUp(blob.centerX), RoundHalfUp(blob.centerY)};
}

}  // namespace

// Path i runs from the rounded centre of current finger i to that of its assigned previous finger.
// Every pair of assigned paths is tested, and the first crossing ends the search. Fingers beyond
// the shorter of current and assignment are ignored.
bool PathsCross(const std::vector<CFinger>& current, const std::vector<CFinger>& previous,
                const std::vector<std::int32_t>& assignment) {
    const std::size_t n = std::min(current.size(), assignment.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!HasPrevious(assignment[i], previous)) {
            continue;
        }
        for (std::size_t j = i + 1; j < n; ++j) {
            if (!HasPrevious(assignment[j], previous)) {
                continue;
            }
            if (SegmentsCross(RoundedCentre(current[i]), RoundedCentre(previous[assignment[i]]),
                              RoundedCentre(current[j]), RoundedCentre(previous[assignment[j]]))) {
                return true;
            }
        }
    }
    return false;
}

bool PathsNeverCross(const std::vector<CFinger>&, const std::vector<CFinger>&, const std::vector<std::int32_t>&) {
    return false;
}

// Widens each box by half of distance on every side and tests for overlap, so boxes whose gap is
// at most distance count as near, touching included. With distance 10, a box ending at 10 and one
// starting at 19 (gap 9) are near.
bool BoxesNear(const MergeBox& a, const MergeBox& b, float distance) {
    const float h = distance / 2;
    return !(a.right + h < b.left - h || a.left - h > b.right + h || a.bottom + h < b.top - h ||
             a.top - h > b.bottom + h);
}

// Groups are connected components of the near relation: boxes linked through a chain of near
// neighbours share a group even when the two ends are far apart. Building the neighbour lists
// takes O(n^2) comparisons; each group is then filled by a depth-first walk with an explicit
// stack.
std::vector<std::vector<std::int32_t>> GroupNearBoxes(const std::vector<MergeBox>& boxes, float distance) {
    const std::size_t n = boxes.size();
    std::vector<std::vector<std::size_t>> neighbours(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            if (BoxesNear(boxes[j], boxes[i], distance)) {
                neighbours[i].push_back(j);
                neighbours[j].push_back(i);
            }
        }
    }
    std::vector<bool> visited(n, false);
    std::vector<std::vector<std::int32_t>> groups;
    for (std::size_t i = 0; i < n; ++i) {
        if (visited[i]) {
            continue;
        }
        // Groups hold the boxes' index fields, not their positions in boxes. Each group starts
        // with the lowest unvisited position, and later members follow the stack's pop order.
        std::vector<std::int32_t> group{boxes[i].index};
        visited[i] = true;
        std::vector<std::size_t> stack(neighbours[i].begin(), neighbours[i].end());
        while (!stack.empty()) {
            const std::size_t k = stack.back();
            stack.pop_back();
            if (visited[k]) {
                continue;
            }
            group.push_back(boxes[k].index);
            visited[k] = true;
            stack.insert(stack.end(), neighbours[k].begin(), neighbours[k].end());
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

// Each blob's position becomes its MergeBox index, so group entries index blobs directly. Each
// group, whether of one blob or several, becomes one MeanBlob, in group order.
std::vector<CBlob> MergeBrokenBlobs(const std::vector<CBlob>& blobs, float distance) {
    std::vector<MergeBox> boxes;
    boxes.reserve(blobs.size());
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        const CBlob& b = blobs[i];
        boxes.push_back({static_cast<std::int32_t>(i), b.boxLeft, b.boxRight, b.boxTop, b.boxBottom});
    }
    std::vector<CBlob> merged;
    for (const std::vector<std::int32_t>& group : GroupNearBoxes(boxes, distance)) {
        std::vector<CBlob> members;
        members.reserve(group.size());
        for (std::int32_t index : group) {
            members.push_back(blobs[static_cast<std::size_t>(index)]);
        }
        merged.push_back(MeanBlob(members));
    }
    return merged;
}

std::vector<CBlob> KeepBlobs(const std::vector<CBlob>& blobs, float) {
    return blobs;
}

// Empty input gives a default blob, and a single blob is returned whole. Two or more blobs are
// averaged with equal weights over centre, box, angle and area only. Every other field stays at
// the CBlob default, except kind, which becomes kBlobKindAlone when any member has it.
CBlob MeanBlob(const std::vector<CBlob>& blobs) {
    if (blobs.empty()) {
        return CBlob{};
    }
    if (blobs.size() == 1) {
        return blobs.front();
    }
    const float w = 1.0f / static_cast<float>(blobs.size());
    CBlob mean;
    for (const CBlob& b : blobs) {
        mean.centerX += w * b.centerX;
        mean.centerY += w * b.centerY;
        mean.boxLeft += w * b.boxLeft;
        mean.boxTop += w * b.boxTop;
        mean.boxRight += w * b.boxRight;
        mean.boxBottom += w * b.boxBottom;
        mean.angle += w * b.angle;
        mean.area += w * b.area;
        if (b.kind == kBlobKindAlone) {
            mean.kind = kBlobKindAlone;
        }
    }
    return mean;
}

// Weights are applied as given, not normalised, and only centre, box, angle and area are set.
// FrogSearch passes w and 1 - w, which gives a weighted mean.
CBlob BlendBlobs(const CBlob& a, const CBlob& b, float wa, float wb) {
    CBlob blend;
    blend.centerX = wa * a.centerX + wb * b.centerX;
    blend.centerY = wa * a.centerY + wb * b.centerY;
    blend.boxLeft = wa * a.boxLeft + wb * b.boxLeft;
    blend.boxTop = wa * a.boxTop + wb * b.boxTop;
    blend.boxRight = wa * a.boxRight + wb * b.boxRight;
    blend.boxBottom = wa * a.boxBottom + wb * b.boxBottom;
    blend.angle = wa * a.angle + wb * b.angle;
    blend.area = wa * a.area + wb * b.area;
    return blend;
}

namespace {

// Copies source with a new box, then rederives the centre, hit point, area and integer bounds
// (truncated towards zero) from that box so they stay consistent with it.
CBlob WithBox(const CBlob& source, float left, float top, float right, float bottom) {
    CBlob blob = source;
    blob.boxLeft = left;
    blob.boxTop = top;
    blob.boxRight = right;
    blob.boxBottom = bottom;
    blob.centerX = (left + right) / 2;
    blob.centerY = (top + bottom) / 2;
    blob.hitX = blob.centerX;
    blob.hitY = blob.centerY;
    blob.area = (right - left) * (bottom - top);
    blob.boundLeft = static_cast<std::int32_t>(left);
    blob.boundTop = static_cast<std::int32_t>(top);
    blob.boundRight = static_cast<std::int32_t>(right);
    blob.boundBottom = static_cast<std::int32_t>(bottom);
    return blob;
}

// Position of [low, high] inside [spanLow, spanHigh] as fractions; the whole
// span when it has no extent.
std::pair<float, float> Relative(float low, float high, float spanLow, float spanHigh) {
    const float extent = spanHigh - spanLow;
    if (extent <= 0) {
        return {0.0f, 1.0f};
    }
    return {(low - spanLow) / extent, (high - spanLow) / extent};
}

// Maps last's fractional position within the union span onto merged's box: fraction 0 falls on
// merged's left or top edge, and 1 on its right or bottom edge.
CBlob ShapedAfter(const CBlob& last, const CBlob& merged, float uLeft, float uTop, float uRight, float uBottom) {
    const auto [rl, rr] = Relative(last.boxLeft, last.boxRight, uLeft, uRight);
    const auto [rt, rb] = Relative(last.boxTop, last.boxBottom, uTop, uBottom);
    const float w = merged.BoxWidth();
    const float h = merged.BoxHeight();
    return WithBox(merged, merged.boxLeft + w * rl, merged.boxTop + h * rt, merged.boxLeft + w * rr,
                   merged.boxTop + h * rb);
}

}  // namespace

// Both last boxes are measured within their common bounding box. With last0 at 0..10 and last1 at
// 10..20 in x, the union is 0..20, so a merged box 100..140 is cut at 120 into halves centred on
// 110 and 130. last1 comes first among the arguments, but the first result follows last0.
std::pair<CBlob, CBlob> SplitMergedBlob(const CBlob& last1, const CBlob& last0, const CBlob& merged) {
    const float uLeft = std::min(last0.boxLeft, last1.boxLeft);
    const float uTop = std::min(last0.boxTop, last1.boxTop);
    const float uRight = std::max(last0.boxRight, last1.boxRight);
    const float uBottom = std::max(last0.boxBottom, last1.boxBottom);
    return {ShapedAfter(last0, merged, uLeft, uTop, uRight, uBottom),
            ShapedAfter(last1, merged, uLeft, uTop, uRight, uBottom)};
}

std::pair<CBlob, CBlob> SplitBlobInHalf(const CBlob& blob) {
    // Only a strictly wider box is cut into left and right halves; a square box is cut into top
    // and bottom halves.
    if (blob.BoxHeight() < blob.BoxWidth()) {
        const float middle = (blob.boxLeft + blob.boxRight) / 2;
        return {WithBox(blob, blob.boxLeft, blob.boxTop, middle, blob.boxBottom),
                WithBox(blob, middle, blob.boxTop, blob.boxRight, blob.boxBottom)};
    }
    const float middle = (blob.boxTop + blob.boxBottom) / 2;
    return {WithBox(blob, blob.boxLeft, blob.boxTop, blob.boxRight, middle),
            WithBox(blob, blob.boxLeft, middle, blob.boxRight, blob.boxBottom)};
}

// The gap on each axis is zero where the boxes overlap, and the larger of the two gaps must be
// strictly below distance. A gap of 4 passes with distance 5; a gap of 5 does not.
bool BoxesWithinGap(const CBlob& a, const CBlob& b, float distance) {
    float gapX = 0;
    if (a.boxRight < b.boxLeft) {
        gapX = b.boxLeft - a.boxRight;
    } else if (b.boxRight < a.boxLeft) {
        gapX = a.boxLeft - b.boxRight;
    }
    float gapY = 0;
    if (a.boxBottom < b.boxTop) {
        gapY = b.boxTop - a.boxBottom;
    } else if (b.boxBottom < a.boxTop) {
        gapY = a.boxTop - b.boxBottom;
    }
    return std::max(gapX, gapY) < distance;
}

// Compares squared distances, so no square root is taken; a point exactly at radius counts as
// outside.
bool PointsWithin(float px, float py, float qx, float qy, float radius) {
    const float dx = px - qx;
    const float dy = py - qy;
    return dx * dx + dy * dy < radius * radius;
}

}  // namespace touchlib
