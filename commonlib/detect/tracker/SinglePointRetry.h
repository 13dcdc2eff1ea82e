#pragma once

#include "commonlib/detect/beam/FramePath.h"
#include "commonlib/detect/settings/ParserSettings.h"
#include "commonlib/detect/tracker/CBlobTracker.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

// A frame whose blob stages kept nothing, or left intervals no blob explains,
// is searched again on the intervals alone for the point they cross most.
namespace touchlib {

// Removes from every shot the items that list a blob.
void RemoveExplainedIntervals(AxisShots& xShots, AxisShots& yShots);
// Keeps the blobs listed by at least `minX` x items and `minY` y items.
void KeepBlobsCrossedByAxes(std::vector<CBlob>& blobs, const AxisShots& xShots, const AxisShots& yShots,
                            std::int32_t minX, std::int32_t minY);

struct SinglePointRetry {
    CBlobTracker& tracker;
    KX_MT_Service::FramePath& path;
    // Where the retry leaves the pixels of the peak coverage.
    cv::Mat& beamImage;
    const KX_MT_Service::ParserSettings::SinglePointOptimize& settings;
    double clusterRadius = 0;

    // The blobs of the pixels the shots cross most, when that reaches the
    // threshold axis count.
    std::vector<CBlob> SearchSinglePoint(const AxisShots& xShots, const AxisShots& yShots) const;
    // Adds to the tracker's blob list the points found in the shots, up to
    // `depth` rounds, each round on the intervals the points before left.
    void RetrySinglePoint(AxisShots& xShots, AxisShots& yShots, std::int32_t depth) const;
};

}  // namespace touchlib
