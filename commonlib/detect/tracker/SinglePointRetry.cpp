/*
 * Looks for further touch points from axis intervals alone. Each round of RetrySinglePoint counts
 * the remaining items and lets SearchSinglePoint draw the retry image and find blobs in it.
 * AxisHitTest then links items to those blobs, KeepBlobsCrossedByAxes drops blobs crossed too
 * rarely, and the rest are restaged into the tracker. RemoveExplainedIntervals then strips the
 * items the blobs account for. The shots are changed in place, so each round and the caller see
 * only the intervals still unexplained.
 */
#include "commonlib/detect/tracker/SinglePointRetry.h"

#include "commonlib/detect/beam/BeamDrawing.h"
#include "commonlib/detect/tracker/BlobRecovery.h"

#include <algorithm>
#include <utility>

namespace touchlib {
namespace {

// Sums item counts over every shot, as a 64-bit count.
std::int64_t ItemCount(const AxisShots& shots) {
    std::int64_t n = 0;
    for (const ImageAxisData& shot : shots) {
        n += static_cast<std::int64_t>(shot.items.size());
    }
    return n;
}

std::vector<std::pair<int, int>> Ranges(const KX_MT_Service::MainIntervalQueue& queue) {
    std::vector<std::pair<int, int>> ranges;
    for (const KX_MT_Service::MainInterval& m : queue) {
        ranges.emplace_back(m.start, m.length);
    }
    return ranges;
}

}  // namespace

void RemoveExplainedIntervals(AxisShots& xShots, AxisShots& yShots) {
    for (AxisShots* shots : {&xShots, &yShots}) {
        for (ImageAxisData& shot : *shots) {
            // The resize drops the last n items, where n is the count RemoveMatching returned for
            // items that list at least one blob.
            const std::size_t n =
                KX_MT_Service::RemoveMatching(shot.items, [](const ImageAxisItem& i) { return !i.blobIndices.empty(); });
            shot.items.resize(shot.items.size() - n);
        }
    }
}

void KeepBlobsCrossedByAxes(std::vector<CBlob>& blobs, const AxisShots& xShots, const AxisShots& yShots,
                            std::int32_t minX, std::int32_t minY) {
    // Counts the items, over all shots, whose blob list contains `index`; a blob's index is its
    // position in `blobs`.
    const auto count = [](const AxisShots& shots, std::int32_t index) {
        std::int32_t n = 0;
        for (const ImageAxisData& shot : shots) {
            for (const ImageAxisItem& item : shot.items) {
                const auto& listed = item.blobIndices;
                n += std::find(listed.begin(), listed.end(), index) != listed.end() ? 1 : 0;
            }
        }
        return n;
    };
    std::vector<CBlob> kept;
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        // Minimums of 0 keep every blob, even one that no item lists.
        if (count(xShots, index) >= minX && count(yShots, index) >= minY) {
            kept.push_back(blobs[i]);
        }
    }
    blobs = std::move(kept);
}

std::vector<CBlob> SinglePointRetry::SearchSinglePoint(const AxisShots& xShots, const AxisShots& yShots) const {
    const std::int32_t threshold = settings.threshold_axis_count;
    // No blob is searched unless DrawRetryImage's result reaches the threshold axis count.
    if (path.DrawRetryImage(xShots, yShots, threshold) < threshold) {
        return {};
    }
    // Mirrors FindBlobs: with main-axis parsing, only the interval cells of the retry image are
    // searched.
    if (path.mainAxisParse) {
        return tracker.FindContourBlobsInCells(beamImage, Ranges(path.mainIntervalsX), Ranges(path.mainIntervalsY));
    }
    return tracker.FindContourBlobs(beamImage);
}

void SinglePointRetry::RetrySinglePoint(AxisShots& xShots, AxisShots& yShots, std::int32_t depth) const {
    // A depth of 0 or less runs no round at all.
    for (; depth >= 1; --depth) {
        const std::int64_t nx = ItemCount(xShots);
        const std::int64_t ny = ItemCount(yShots);
        // Stops as soon as either axis, or their sum, falls short; for example, one x item and one
        // y item against a threshold of 3 end the loop.
        if (nx < settings.min_x_axis_count || ny < settings.min_y_axis_count ||
            nx + ny < settings.threshold_axis_count) {
            return;
        }
        std::vector<CBlob> blobs = SearchSinglePoint(xShots, yShots);
        if (blobs.empty()) {
            return;
        }
        AxisHitTest(tracker.HitTest(), xShots, blobs, yShots);
        KeepBlobsCrossedByAxes(blobs, xShots, yShots, settings.min_x_axis_count, settings.min_y_axis_count);
        // The kept blobs go into the tracker's frame here, so they add to whatever blobs the
        // stages already kept.
        RestageBlobsForIteration(std::move(blobs), tracker, settings.max_blobs_per_iteration, clusterRadius);
        RemoveExplainedIntervals(xShots, yShots);
    }
}

}  // namespace touchlib
