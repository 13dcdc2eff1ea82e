#pragma once

#include "commonlib/detect/tracker/CBlobTracker.h"

#include <cstdint>
#include <functional>
#include <vector>

// The blob stages that decide which blobs of a frame are kept: confirmation,
// ghost voting, rescue of two close blobs and the palm rejector.
namespace touchlib {

// Moves the blobs for which `matches` holds to the back (in no particular
// order) and answers how many there are.
std::int32_t PartitionBlobs(std::vector<CBlob>& blobs, const std::function<bool(const CBlob&)>& matches);
bool BlobPassesSizeTest(const CBlobTracker& tracker, const CBlob& blob);

void ConfirmBlobsNone(CBlobTracker& tracker, std::vector<CBlob>& blobs, std::int32_t count, std::int32_t shadowCount,
                      const AxisShots& xShots, const AxisShots& yShots);
void ConfirmBlobsSimple(CBlobTracker& tracker, std::vector<CBlob>& blobs, std::int32_t count,
                        std::int32_t shadowCount, const AxisShots& xShots, const AxisShots& yShots);
void ConfirmBlobsHitTest(CBlobTracker& tracker, std::vector<CBlob>& blobs, std::int32_t count,
                         std::int32_t shadowCount, const AxisShots& xShots, const AxisShots& yShots);
void ConfirmBlobsHitTestEx(CBlobTracker& tracker, std::vector<CBlob>& blobs, std::int32_t count,
                           std::int32_t shadowCount, const AxisShots& xShots, const AxisShots& yShots);
// Takes the blobs the intervals confirm out of `blobs` and answers them.
std::vector<CBlob> SplitByAxisHit(CBlobTracker& tracker, std::vector<CBlob>& blobs, const AxisShots& xShots,
                                  const AxisShots& yShots);

struct AxisGroup {
    std::int16_t first = 0;
    std::int16_t last = 0;
    std::vector<std::int32_t> members;
};
std::vector<AxisGroup> GroupBlobRanges(const std::vector<CBlob>& blobs, int axis);
void JudgeBlock(const std::vector<CBlob>& blobs, std::vector<std::int32_t>& votes, std::int32_t a, std::int32_t b,
                std::int32_t c, std::int32_t d);
void OrderByVotes(std::vector<CBlob>& blobs, std::vector<std::int32_t>& votes);
void VoteGhostBlobs(CBlobTracker& tracker, std::vector<CBlob>& blobs, std::int32_t xGapLimit,
                    std::int32_t yGapLimit);
void TwoPointsStage(CBlobTracker& tracker, std::vector<CBlob>& blobs, std::int32_t xGapLimit,
                    std::int32_t yGapLimit);
void TwoPointsOff(CBlobTracker& tracker, std::vector<CBlob>& blobs, std::int32_t xGapLimit, std::int32_t yGapLimit);

std::vector<CBlob> RejectPalmNeighbours(const PalmRejectorRecord& record, const std::vector<CBlob>& blobs);

}  // namespace touchlib
