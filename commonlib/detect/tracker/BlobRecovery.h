#pragma once

#include "commonlib/detect/tracker/CBlobTracker.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <utility>
#include <vector>

// Getting a second touch back from a blob that hides two: the retrieve stage,
// the frame-difference search and the restage of the single-point retry.
namespace touchlib {

void RetrieveStage(CBlobTracker& tracker, std::vector<CBlob>& blobs, const AxisShots& xShots,
                   const AxisShots& yShots);
void RetrieveOff(CBlobTracker& tracker, std::vector<CBlob>& blobs, const AxisShots& xShots, const AxisShots& yShots);
// One flag per blob; the halves of the flagged blobs, two per flag, in order.
void FlagBlobsToSplit(CBlobTracker& tracker, const std::vector<CBlob>& blobs, const AxisShots& xShots,
                      const AxisShots& yShots, std::vector<bool>& flags, std::vector<CBlob>& halves);
// Shortest and longest interval explained by blob `index` alone, in the x
// shots when there are any, else in the y shots.
std::pair<std::int32_t, std::int32_t> MeasureBlobHeights(std::int32_t index, const AxisShots& xShots,
                                                         const AxisShots& yShots);
bool ShouldSplitBlob(CBlobTracker& tracker, const CBlob& blob, std::int32_t index, const AxisShots& xShots,
                     const AxisShots& yShots, std::vector<CBlob>& halves);

void FrogSearch(CBlobTracker& tracker, cv::Mat& difference, float boxScale, std::int32_t previousCount,
                float squaredClusterDistance, std::vector<CBlob>& blobs);
void ScaleBlobBox(CBlob& blob, float scale);
void RestageBlobsForIteration(std::vector<CBlob> blobs, CBlobTracker& tracker, std::int32_t n, double distance);

}  // namespace touchlib
