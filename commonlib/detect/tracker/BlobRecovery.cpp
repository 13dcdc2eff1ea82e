/*
 * Recovers fingers that the detector saw as one blob or missed. The retrieve stage decides each
 * frame, from one axis's projected lengths, whether a lone blob is really two fingers, and if so
 * replaces it with two halves; a small state kept in the tracker carries this decision between
 * frames. FrogSearch collects extra blobs from the top-level contours of a difference image,
 * blends contours that lie close together, and caps how many are added against the previous
 * frame's count. RestageBlobsForIteration cleans, merges and orders blobs, then appends a chosen
 * number of them to the tracker's frame list.
 */
#include "commonlib/detect/tracker/BlobRecovery.h"

#include "commonlib/detect/tracker/BlobClasses.h"
#include "commonlib/detect/tracker/ConfirmStages.h"

#include <algorithm>
#include <limits>

namespace touchlib {

// Variant with the same signature as RetrieveStage that leaves blobs unchanged.
void RetrieveOff(CBlobTracker&, std::vector<CBlob>&, const AxisShots&, const AxisShots&) {}

void RetrieveStage(CBlobTracker& tracker, std::vector<CBlob>& blobs, const AxisShots& xShots,
                   const AxisShots& yShots) {
    std::vector<bool> flags;
    std::vector<CBlob> halves;
    FlagBlobsToSplit(tracker, blobs, xShots, yShots, flags, halves);
    if (halves.empty()) {
        return;
    }
    std::vector<CBlob> rebuilt;
    std::size_t next = 0;
    // Each flagged blob is replaced in place by the next two halves, taken in the order
    // FlagBlobsToSplit produced them. When the halves run out, the blob is kept whole.
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        if (flags[i] && next + 2 <= halves.size()) {
            rebuilt.push_back(halves[next]);
            rebuilt.push_back(halves[next + 1]);
            next += 2;
        } else {
            rebuilt.push_back(blobs[i]);
        }
    }
    blobs = std::move(rebuilt);
}

void FlagBlobsToSplit(CBlobTracker& tracker, const std::vector<CBlob>& blobs, const AxisShots& xShots,
                      const AxisShots& yShots, std::vector<bool>& flags, std::vector<CBlob>& halves) {
    flags.assign(blobs.size(), false);
    // Splitting is judged only when at most one axis has shots.
    if (!xShots.empty() && !yShots.empty()) {
        return;
    }
    RetrieveState& state = tracker.Retrieve();
    if (blobs.empty()) {
        state.state = kRetrieveUndecided;
        return;
    }
    // Two or more blobs set the two-finger state. A single blob in a frame where the tracker holds
    // no blob starts the timer for leaving the undecided state.
    if (blobs.size() >= 2) {
        state.state = kRetrieveTwoFingers;
    } else if (tracker.BlobCount() == 0) {
        state.startTime = tracker.NowMs();
    }
    // Local copies are passed to AxisHitTest, so the caller's shots stay as they were.
    AxisShots x = xShots;
    AxisShots y = yShots;
    AxisHitTest(tracker.HitTest(), x, blobs, y);
    const auto distance = static_cast<float>(state.settings.distanceOfNotRetrieve);
    const BlobClusters clusters = ClusterBlobsBy(
        blobs, [distance](const CBlob& rep, const CBlob& blob) { return BoxesWithinGap(rep, blob, distance); });
    // Only blobs in a class of their own are candidates. A blob with another blob within
    // distanceOfNotRetrieve of its class representative is never split.
    for (const std::vector<std::int32_t>& members : clusters.members) {
        if (members.size() != 1) {
            continue;
        }
        const std::int32_t b = members.front();
        if (ShouldSplitBlob(tracker, blobs[static_cast<std::size_t>(b)], b, x, y, halves)) {
            flags[static_cast<std::size_t>(b)] = true;
        }
    }
}

// Returns the shortest and longest length among the items that cover this blob alone, using the x
// shots, or the y shots when x is empty. With no such item the pair stays (INT32_MAX, INT32_MIN).
std::pair<std::int32_t, std::int32_t> MeasureBlobHeights(std::int32_t index, const AxisShots& xShots,
                                                         const AxisShots& yShots) {
    std::int32_t shortest = std::numeric_limits<std::int32_t>::max();
    std::int32_t longest = std::numeric_limits<std::int32_t>::min();
    const AxisShots& shots = xShots.empty() ? yShots : xShots;
    for (const ImageAxisData& shot : shots) {
        for (const ImageAxisItem& item : shot.items) {
            if (item.blobIndices.size() == 1 && item.blobIndices.front() == index) {
                const std::int32_t length = static_cast<std::int32_t>(item.end) - item.start;
                shortest = std::min(shortest, length);
                longest = std::max(longest, length);
            }
        }
    }
    return {shortest, longest};
}

bool ShouldSplitBlob(CBlobTracker& tracker, const CBlob& blob, std::int32_t index, const AxisShots& xShots,
                     const AxisShots& yShots, std::vector<CBlob>& halves) {
    if (xShots.empty() && yShots.empty()) {
        return false;
    }
    RetrieveState& state = tracker.Retrieve();
    const auto [s, l] = MeasureBlobHeights(index, xShots, yShots);
    const double m = state.settings.minTwoFingersHeight;
    const double big = state.settings.maxTwoFingersHeight;
    const double t = state.settings.deltaTolerance;
    bool split = false;
    // Take minimum m = 20, tolerance t = 2 and maximum 40. An undecided blob with lengths from 15
    // to 25 straddles m and is split. Lengths from 23 to 30 exceed m + t and set the single-finger
    // state, as does waiting longer than timeToEnterSingleFinger. In the two-finger state, lengths
    // from 18 to 22 still split. Any other state never splits.
    switch (state.state) {
        case kRetrieveUndecided:
            if (l >= m && s <= m) {
                split = true;
            } else if (s > m + t || l > big) {
                state.state = kRetrieveSingleFinger;
            } else if (static_cast<std::int64_t>(tracker.NowMs()) - state.startTime >
                       state.settings.timeToEnterSingleFinger) {
                state.state = kRetrieveSingleFinger;
            }
            break;
        case kRetrieveTwoFingers:
            split = l <= big && l >= m - t && s <= m + t;
            break;
        default:
            break;
    }
    if (!split) {
        return false;
    }
    // Every split sets the two-finger state, so later frames are judged by the two-finger test.
    const auto [first, second] = SplitBlobInHalf(blob);
    halves.push_back(first);
    halves.push_back(second);
    state.state = kRetrieveTwoFingers;
    return true;
}

namespace {

float SquaredDistance(const CBlob& a, const CBlob& b) {
    const float dx = a.centerX - b.centerX;
    const float dy = a.centerY - b.centerY;
    return dx * dx + dy * dy;
}

// A clustered contour blob and the number of contours blended into it.
struct Candidate {
    CBlob blob;
    std::int32_t members = 1;
};

// Swap-and-pop removal in constant time; it changes the order of the remaining candidates.
void DropCandidate(std::vector<Candidate>& candidates, std::size_t i) {
    candidates[i] = candidates.back();
    candidates.pop_back();
}

}  // namespace

void FrogSearch(CBlobTracker& tracker, cv::Mat& difference, float boxScale, std::int32_t previousCount,
                float squaredClusterDistance, std::vector<CBlob>& blobs) {
    if (previousCount <= 0) {
        return;
    }
    std::vector<Candidate> candidates;
    for (const cvadapter::Contour& contour : tracker.TopLevelContours(difference)) {
        const CBlob blob = tracker.MakeBlobFromContour(contour, 0, 0);
        if (blob.area <= 0 || tracker.IsBlobFiltered(blob)) {
            continue;
        }
        // The contour joins the first candidate whose centre lies within the squared distance;
        // otherwise it starts a new candidate.
        auto near = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) {
            return SquaredDistance(c.blob, blob) < squaredClusterDistance;
        });
        if (near == candidates.end()) {
            candidates.push_back({blob, 1});
            continue;
        }
        // The old weight is members times the blended area. One member of area 10 and a new
        // contour of area 30 give w = 10 / 40 = 0.25, so the blend lies three quarters of the way
        // towards the new contour.
        const float weighted = static_cast<float>(near->members) * near->blob.area;
        const float w = weighted / (weighted + blob.area);
        near->blob = BlendBlobs(near->blob, blob, w, 1 - w);
        ++near->members;
    }
    // Filtering and capping run only while the tracker holds blobs; otherwise every candidate is
    // added.
    if (tracker.BlobCount() != 0) {
        for (std::size_t i = 0; i < candidates.size();) {
            const bool nearFound = std::any_of(blobs.begin(), blobs.end(), [&](const CBlob& b) {
                return SquaredDistance(candidates[i].blob, b) < squaredClusterDistance;
            });
            if (nearFound) {
                DropCandidate(candidates, i);
            } else {
                ++i;
            }
        }
        auto total = static_cast<std::int64_t>(candidates.size() + blobs.size());
        // When the passed list is empty, one candidate moves into it so the nearest-candidate
        // search below has something to measure against. total is unchanged because nothing is
        // dropped.
        if (blobs.empty() && !candidates.empty()) {
            blobs.push_back(candidates.back().blob);
            candidates.pop_back();
        }
        // Stops when no candidate is left, whatever the caller's counts.
        while ((total > previousCount || total > tracker.frogMaxBlobCount) && !candidates.empty()) {
            // Each round drops the candidate closest to any blob in the list, until total is
            // within both previousCount and frogMaxBlobCount.
            std::size_t nearest = 0;
            float best = std::numeric_limits<float>::max();
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                for (const CBlob& b : blobs) {
                    const float d = SquaredDistance(candidates[i].blob, b);
                    if (d < best) {
                        best = d;
                        nearest = i;
                    }
                }
            }
            DropCandidate(candidates, nearest);
            --total;
        }
    }
    for (Candidate& c : candidates) {
        if (boxScale != 1.0f) {
            ScaleBlobBox(c.blob, boxScale);
        }
        blobs.push_back(c.blob);
    }
}

// Rescales the box about its centre and recomputes the area from the new box: a 10 by 4 box with
// scale 1.5 becomes 15 by 6, with area 90.
void ScaleBlobBox(CBlob& blob, float scale) {
    const float hx = blob.BoxWidth() / 2 * scale;
    const float hy = blob.BoxHeight() / 2 * scale;
    blob.boxLeft = blob.centerX - hx;
    blob.boxRight = blob.centerX + hx;
    blob.boxTop = blob.centerY - hy;
    blob.boxBottom = blob.centerY + hy;
    blob.boundLeft += static_cast<std::int32_t>(hx);
    blob.boundRight -= static_cast<std::int32_t>(hx);
    blob.boundTop += static_cast<std::int32_t>(hy);
    blob.boundBottom -= static_cast<std::int32_t>(hy);
    blob.area = blob.BoxWidth() * blob.BoxHeight();
}

// blobs is taken by value, so palm rejection and widening never touch the caller's list.
void RestageBlobsForIteration(std::vector<CBlob> blobs, CBlobTracker& tracker, std::int32_t n, double distance) {
    blobs = RejectPalmNeighbours(tracker.palmRejector, blobs);
    for (CBlob& blob : blobs) {
        // A near-zero area is repaired by widening each collapsed side to one unit (±0.5) and
        // recomputing the area, so a point blob gets area 1.
        if (blob.area >= 0.00001f) {
            continue;
        }
        if (blob.boxRight == blob.boxLeft) {
            blob.boxLeft -= 0.5f;
            blob.boxRight += 0.5f;
        }
        if (blob.boxBottom == blob.boxTop) {
            blob.boxTop -= 0.5f;
            blob.boxBottom += 0.5f;
        }
        blob.area = blob.BoxWidth() * blob.BoxHeight();
    }
    std::vector<CBlob>& list = tracker.Frame().blobs;
    // Zero or one blob is appended as is, without merging and without the n limit.
    if (blobs.size() <= 1) {
        list.insert(list.end(), blobs.begin(), blobs.end());
        return;
    }
    std::vector<CBlob> merged = MergeBrokenBlobs(blobs, static_cast<float>(distance));
    std::stable_sort(merged.begin(), merged.end(), BlobOrder);
    // A negative n takes nothing. After the stable sort, the blobs are taken from the back, so the
    // last n are appended in reverse BlobOrder.
    const std::size_t take = std::min(merged.size(), static_cast<std::size_t>(std::max(n, 0)));
    for (std::size_t k = 0; k < take; ++k) {
        list.push_back(merged[merged.size() - 1 - k]);
    }
}

}  // namespace touchlib
