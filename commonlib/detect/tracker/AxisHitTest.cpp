/*
 * Projects each blob onto every shot's receiver positions through the x or y projection table,
 * then appends the blob's index to each blocked interval that the range overlaps. ConfirmByAxisHit
 * runs that test, marks the only blob of a single-blob interval as alone, and then calls the
 * setup's afterHit stage. The setup's hitPoint stage chooses whether a blob is projected by its
 * centre or by its outline. Interval lists are appended to and never cleared, so indices are
 * range-checked before use.
 */
#include "commonlib/detect/tracker/AxisHitTest.h"

#include <algorithm>

namespace touchlib {

namespace {

// The shot's offset selects the row of its direction.
const ProjectionRow* RowFor(const HitTestSetup& setup, int axis, const ImageAxisData& shot) {
    const AxisTable& table = axis == kAxisX ? setup.xTable : setup.yTable;
    // An empty table gives no row, and callers turn that into an invalid range.
    return table.entries.empty() ? nullptr : &table.At(shot.offset);
}

template <typename Visit>
void ForEachInterval(AxisShots& xShots, AxisShots& yShots, Visit visit) {
    for (AxisShots* shots : {&xShots, &yShots}) {
        for (ImageAxisData& shot : *shots) {
            for (ImageAxisItem& interval : shot.items) {
                visit(interval);
            }
        }
    }
}

// Shots may come with blob lists of an earlier test; their indices are checked.
bool InRange(std::int32_t j, const std::vector<CBlob>& blobs) {
    return j >= 0 && static_cast<std::size_t>(j) < blobs.size();
}

}  // namespace

HitRange ProjectPoint(int axis, std::int32_t x, std::int32_t y, const ProjectionRow& row) {
    // along is the coordinate on the axis's receivers and across picks the row's entry; on x, if
    // the entry at y = 20 is {10, 10}, the point (40, 20) gives [30, 30].
    const std::int32_t along = axis == kAxisX ? x : y;
    const std::int32_t across = axis == kAxisX ? y : x;
    // An across position outside the row has no projection and counts as a miss.
    if (across < 0 || static_cast<std::size_t>(across) >= row.size()) {
        return {0, 0, false};
    }
    const ProjectionPair& offsets = row[static_cast<std::size_t>(across)];
    return {static_cast<std::int16_t>(along - offsets.first), static_cast<std::int16_t>(along - offsets.second), true};
}

HitRange HitRangeOfCentre(const HitTestSetup& setup, int axis, const CBlob& blob, const ImageAxisData& shot) {
    const ProjectionRow* row = RowFor(setup, axis, shot);
    if (row == nullptr) {
        return {0, 0, false};
    }
    // Blobs built without a contour (blends, splits) have no hit point.
    const bool hasHitPoint = blob.hitX != 0 || blob.hitY != 0;
    const float x = hasHitPoint ? blob.hitX : blob.centerX;
    const float y = hasHitPoint ? blob.hitY : blob.centerY;
    // The float coordinates are truncated toward zero, so (40.7, 20.9) is projected as (40, 20).
    return ProjectPoint(axis, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), *row);
}

HitRange HitRangeOfOutline(const HitTestSetup& setup, int axis, const CBlob& blob, const ImageAxisData& shot) {
    // A negative or too-large outline index, or a null outline list, falls back to the centre.
    if (blob.outlineIndex < 0 || setup.outlines == nullptr ||
        static_cast<std::size_t>(blob.outlineIndex) >= setup.outlines->size()) {
        return HitRangeOfCentre(setup, axis, blob, shot);
    }
    const ProjectionRow* row = RowFor(setup, axis, shot);
    if (row == nullptr) {
        return {0, 0, false};
    }
    // low starts at the int16 maximum so the first valid point sets it; the range stays invalid if
    // no point projects.
    HitRange range{32767, 0, false};
    for (const OutlinePoint& point : (*setup.outlines)[static_cast<std::size_t>(blob.outlineIndex)]) {
        const HitRange r = ProjectPoint(axis, point.x, point.y, *row);
        if (!r.valid) {
            continue;
        }
        range.low = std::min(range.low, r.low);
        range.high = std::max(range.high, r.high);
        range.valid = true;
    }
    return range;
}

void RecordHit(const HitRange& range, std::int32_t blobIndex, ImageAxisData& shot) {
    if (!range.valid) {
        return;
    }
    // A linear pass finds the same intervals as a search of the sorted list and
    // stays right when a device sends them out of order.
    for (ImageAxisItem& interval : shot.items) {
        // Both ends are inclusive: the range [20, 20] hits the interval [10, 20].
        if (interval.start <= range.high && interval.end >= range.low) {
            interval.blobIndices.push_back(blobIndex);
        }
    }
}

// Each blob's index is appended once to every interval it overlaps; a second call on the same
// shots appends the indices again.
void AxisHitTest(const HitTestSetup& setup, AxisShots& xShots, const std::vector<CBlob>& blobs, AxisShots& yShots) {
    const int axes[] = {kAxisX, kAxisY};
    AxisShots* lists[] = {&xShots, &yShots};
    for (int a = 0; a < 2; ++a) {
        for (ImageAxisData& shot : *lists[a]) {
            for (std::size_t j = 0; j < blobs.size(); ++j) {
                RecordHit(setup.hitPoint(setup, axes[a], blobs[j], shot), static_cast<std::int32_t>(j), shot);
            }
        }
    }
}

void ConfirmByAxisHit(const HitTestSetup& setup, AxisShots& xShots, AxisShots& yShots, std::vector<CBlob>& blobs) {
    AxisHitTest(setup, xShots, blobs, yShots);
    ForEachInterval(xShots, yShots, [&](ImageAxisItem& interval) {
        // An interval with exactly one blob confirms that blob alone; intervals holding several
        // blobs are left to afterHit.
        if (interval.blobIndices.size() == 1 && InRange(interval.blobIndices.front(), blobs)) {
            blobs[static_cast<std::size_t>(interval.blobIndices.front())].kind = kBlobKindAlone;
        }
    });
    setup.afterHit(xShots, yShots, blobs);
}

void NoAfterHit(AxisShots&, AxisShots&, std::vector<CBlob>&) {}

// For every interval without an alone blob, the blob with the largest area becomes largest-shared.
// The strict comparison from zero gives a tie to the first listed index and never picks an area of
// zero. An alone blob is never overwritten, because any interval that holds one is skipped.
void MarkLargestSharedBlobs(AxisShots& xShots, AxisShots& yShots, std::vector<CBlob>& blobs) {
    ForEachInterval(xShots, yShots, [&](ImageAxisItem& interval) {
        const bool anyAlone = std::any_of(interval.blobIndices.begin(), interval.blobIndices.end(), [&](std::int32_t j) {
            return InRange(j, blobs) && blobs[static_cast<std::size_t>(j)].kind == kBlobKindAlone;
        });
        if (anyAlone) {
            return;
        }
        CBlob* largest = nullptr;
        float largestArea = 0;
        for (std::int32_t j : interval.blobIndices) {
            if (!InRange(j, blobs)) {
                continue;
            }
            CBlob& blob = blobs[static_cast<std::size_t>(j)];
            if (blob.area > largestArea) {
                largest = &blob;
                largestArea = blob.area;
            }
        }
        if (largest != nullptr) {
            largest->kind = kBlobKindLargestShared;
        }
    });
}

}  // namespace touchlib
