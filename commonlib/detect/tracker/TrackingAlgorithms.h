#pragma once

#include "commonlib/detect/tracker/CBlobTracker.h"

#include <cstdint>
#include <vector>

// Pairing of this frame's blobs with the previous frame's fingers.
namespace touchlib {

// Per current finger, the index of the previous finger it continues or -1.
struct MatchResult {
    std::vector<std::int32_t> match;
    std::int32_t count = 0;
};

void TrackGreedy(CBlobTracker& tracker);
void TrackRecursive(CBlobTracker& tracker);
void TrackRecursiveWithGreedy(CBlobTracker& tracker);
void TrackKm(CBlobTracker& tracker);

void PrepareFrame(TrackingFrame& frame);
void BuildCandidateLists(TrackingFrame& frame, const std::vector<CFinger>& previous);
void BuildDistanceLists(TrackingFrame& frame, const std::vector<CFinger>& previous);
MatchResult GreedyMatch(TrackingFrame& frame, const std::vector<CFinger>& previous);

// Work limit of the exhaustive searches, counted in pairs looked at: a frame
// full of blobs must not hold the frame thread for ever.
inline constexpr std::int64_t kSearchBudget = 2'000'000;

// Most pairs, then the lowest total cost. When the search runs out of its
// budget the Kuhn-Munkres assignment is used instead.
MatchResult RecursiveMatch(TrackingFrame& frame, const std::vector<CFinger>& previous,
                           std::int64_t budget = kSearchBudget);
// Improves `best` (the greedy's) when a cheaper full assignment exists among
// the first `closest` candidates of each blob.
void RecursiveImprove(TrackingFrame& frame, std::int32_t closest, const std::vector<CFinger>& previous,
                      MatchResult& best, double& bestCost, std::int64_t budget = kSearchBudget);

inline constexpr std::int64_t kForbiddenWeight = -2147483648LL;
struct WeightMatrix {
    std::size_t rows = 0;
    std::size_t columns = 0;
    bool rowsArePrevious = false;
    std::vector<std::int64_t> weights;  // row-major
    std::int64_t At(std::size_t r, std::size_t c) const { return weights[r * columns + c]; }
};
WeightMatrix BuildWeightMatrix(const TrackingFrame& frame, const std::vector<CFinger>& current,
                               const std::vector<CFinger>& previous);
// Per column, its matched row or -1.
std::vector<std::int32_t> KuhnMunkres(const WeightMatrix& matrix);
MatchResult MatchFromColumns(const WeightMatrix& matrix, const std::vector<std::int32_t>& columnRows);
MatchResult KmMatch(const TrackingFrame& frame, const std::vector<CFinger>& current,
                    const std::vector<CFinger>& previous);

void UpdateFingerMotion(CFinger& finger, const CFinger& previous, float frameInterval);
void ApplyMatches(TrackingFrame& frame, const std::vector<CFinger>& previous, const MatchResult& result);
// ApplyMatches on a finger list of its own.
void ApplyMatchesTo(std::vector<CFinger>& fingers, const std::vector<CFinger>& previous, const MatchResult& result,
                    std::int32_t maxTouchCount, float frameInterval);
void FinishFrame(TrackingFrame& frame, const MatchResult& result, const std::vector<CFinger>& previous);

}  // namespace touchlib
