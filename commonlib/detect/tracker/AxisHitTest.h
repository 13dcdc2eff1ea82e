#pragma once

#include "commonlib/detect/tracker/Blob.h"
#include "commonlib/detect/tracker/ShotTypes.h"

#include <cstdint>
#include <vector>

// Checks every blob against the blocked intervals of every shot and marks the
// blobs the intervals confirm.
namespace touchlib {

inline constexpr int kAxisX = 0;
inline constexpr int kAxisY = 1;

struct OutlinePoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
using Outline = std::vector<OutlinePoint>;

// A range of receiver positions; `valid` is false when the blob cannot be
// projected on the shot (no projection row for it), which counts as a miss.
struct HitRange {
    std::int16_t low = 0;
    std::int16_t high = 0;
    bool valid = true;
};

struct HitTestSetup;
using HitPointStage = HitRange (*)(const HitTestSetup& setup, int axis, const CBlob& blob, const ImageAxisData& shot);
using AfterHitStage = void (*)(AxisShots& xShots, AxisShots& yShots, std::vector<CBlob>& blobs);

HitRange HitRangeOfCentre(const HitTestSetup& setup, int axis, const CBlob& blob, const ImageAxisData& shot);
HitRange HitRangeOfOutline(const HitTestSetup& setup, int axis, const CBlob& blob, const ImageAxisData& shot);
void NoAfterHit(AxisShots& xShots, AxisShots& yShots, std::vector<CBlob>& blobs);
void MarkLargestSharedBlobs(AxisShots& xShots, AxisShots& yShots, std::vector<CBlob>& blobs);

// What the hit test reads from the tracker.
struct HitTestSetup {
    AxisTable xTable;
    AxisTable yTable;
    const std::vector<Outline>* outlines = nullptr;
    HitPointStage hitPoint = HitRangeOfCentre;
    AfterHitStage afterHit = NoAfterHit;
};

HitRange ProjectPoint(int axis, std::int32_t x, std::int32_t y, const ProjectionRow& row);
void RecordHit(const HitRange& range, std::int32_t blobIndex, ImageAxisData& shot);
void AxisHitTest(const HitTestSetup& setup, AxisShots& xShots, const std::vector<CBlob>& blobs, AxisShots& yShots);
void ConfirmByAxisHit(const HitTestSetup& setup, AxisShots& xShots, AxisShots& yShots, std::vector<CBlob>& blobs);

}  // namespace touchlib
