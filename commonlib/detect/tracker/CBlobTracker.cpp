/*
 * Runs one scan frame from image to touch events. FindBlobs clears the frame, finds the top-level
 * contours, turns each unfiltered one into a blob and passes the list through the confirm,
 * two-point, palm, merge and retrieve stages into the frame's blob list. Track then runs the
 * chosen tracking algorithm on the shared TrackingFrame. Dispatch turns the resulting finger lists
 * into down, update and up events for the listeners, giving out and freeing touch ids. Each setter
 * swaps the function pointer of one stage or rule, so a choice takes effect from the next frame
 * on.
 */
#include "commonlib/detect/tracker/CBlobTracker.h"

#include "commonlib/detect/tracker/BlobRecovery.h"
#include "commonlib/detect/tracker/ConfirmStages.h"
#include "commonlib/detect/tracker/PalmTracking.h"
#include "commonlib/detect/tracker/TrackingAlgorithms.h"

#include <cmath>
#include <cstring>

namespace touchlib {

IBlobTracker::~IBlobTracker() {
    listeners_.clear();
}

// Listeners are not checked for duplicates: one added twice receives every event twice. Events go
// out in order of addition.
void IBlobTracker::AddListener(ITouchListener* listener) {
    listeners_.push_back(listener);
}

void IBlobTracker::NotifyTouchDown(const BlobTouchEvent& event) {
    for (ITouchListener* listener : listeners_) {
        listener->OnTouchDown(event);
    }
}

void IBlobTracker::NotifyTouchUpdate(const BlobTouchEvent& event) {
    for (ITouchListener* listener : listeners_) {
        listener->OnTouchUpdate(event);
    }
}

void IBlobTracker::NotifyTouchUp(const BlobTouchEvent& event) {
    for (ITouchListener* listener : listeners_) {
        listener->OnTouchUp(event);
    }
}

// Until a setter is called, the tracker uses simple confirmation, leaves the two-point and
// retrieve stages off, and reads the process clock. Contour means serve as hit points and
// minimum-area rectangles as boxes.
CBlobTracker::CBlobTracker()
    : algorithm_(TrackRecursiveWithGreedy),
      confirm_(ConfirmBlobsSimple),
      twoPointsStage_(TwoPointsOff),
      retrieveStage_(RetrieveOff),
      clock_(&platform::SystemClock()),
      prepare_(StoreContourMean),
      blobBox_(BlobBoxMinRect) {
    // The hit test reads this tracker's own outline list, which StoreContourOutline fills. The
    // pointer is to a member, so a copied tracker would point at the wrong list, which is why the
    // base class deletes copying.
    hitTest_.outlines = &outlines_;
}

CBlobTracker::~CBlobTracker() {
    if (!frame_.current.empty()) {
        // Every finger reported down gets its up while the listeners still exist.
        releaseAll = true;
        // Moving the live fingers into the history makes them the previous frame. With releaseAll
        // set and the current list empty, Dispatch then sends an up for each finger reported down
        // and frees its id.
        frame_.history.push_back(std::move(frame_.current));
        frame_.current.clear();
        Dispatch();
    }
}

void CBlobTracker::FindBlobs(cv::Mat& image, std::int32_t shadowCount, const AxisShots& xShots,
                             const AxisShots& yShots) {
    // ResetFrame must come first. It saves the previous frame's blob count, readable through
    // BlobCount, before clearing the list the stages append to.
    ResetFrame();
    RunBlobStages(FindContourBlobs(image), shadowCount, xShots, yShots);
}

void CBlobTracker::ResetFrame() {
    blobCount_ = static_cast<std::int32_t>(frame_.blobs.size());
    frame_.blobs.clear();
    // Outlines belong to one frame, so clearing them also makes last frame's outlineIndex values
    // meaningless.
    outlines_.clear();
}

void CBlobTracker::SearchContours(cv::Mat& view, cv::Point origin, std::vector<CBlob>& found) {
    for (const cvadapter::Contour& contour : TopLevelContours(view)) {
        CBlob blob = MakeBlobFromContour(contour, origin.x, origin.y);
        // The filter runs before prepare_, so a filtered contour adds no outline, and each
        // outlineIndex names an outline that was really added.
        if (!IsBlobFiltered(blob)) {
            prepare_(*this, contour, blob, origin.x, origin.y);
            found.push_back(blob);
        }
    }
}

std::vector<CBlob> CBlobTracker::FindContourBlobs(cv::Mat& image) {
    std::vector<CBlob> found;
    SearchContours(image, cv::Point(0, 0), found);
    return found;
}

std::vector<CBlob> CBlobTracker::FindContourBlobsInCells(cv::Mat& image,
                                                         const std::vector<std::pair<int, int>>& xRanges,
                                                         const std::vector<std::pair<int, int>>& yRanges,
                                                         const std::vector<std::uint8_t>* marked) {
    std::vector<CBlob> found;
    // A mark list of the wrong size is ignored, and every cell is searched.
    if (marked != nullptr && marked->size() != xRanges.size() * yRanges.size()) {
        marked = nullptr;
    }
    std::size_t cell = 0;
    for (const auto& [xStart, xLength] : xRanges) {
        for (const auto& [yStart, yLength] : yRanges) {
            const bool mayHold = marked == nullptr || (*marked)[cell] != 0;
            // Cells are numbered with y inner: with 2 y ranges, x range 1 and y range 0 is cell 2.
            // The counter advances before any skip so that it stays in step with the loops.
            ++cell;
            if (!mayHold) {
                continue;
            }
            const cv::Rect region = cvadapter::ClipRegion(image.size(), cv::Rect(xStart, yStart, xLength, yLength));
            if (region.empty()) {
                continue;
            }
            // The view shares the image's pixels. A shape that crosses a cell edge is searched
            // separately, as a piece, in each cell it touches.
            cv::Mat view = image(region);
            // Most cells of several touches are empty; the search would find nothing there.
            if (!cvadapter::AnyNonZero(view)) {
                continue;
            }
            SearchContours(view, region.tl(), found);
        }
    }
    return found;
}

void CBlobTracker::RunBlobStages(std::vector<CBlob> blobs, std::int32_t shadowCount, const AxisShots& xShots,
                                 const AxisShots& yShots) {
    // Each stage gets the output of the one before. The result is appended, not assigned, so the
    // frame's list holds the output of every call since the last ResetFrame.
    confirm_(*this, blobs, static_cast<std::int32_t>(blobs.size()), shadowCount, xShots, yShots);
    twoPointsStage_(*this, blobs, twoPoints_.xGapLimit, twoPoints_.yGapLimit);
    blobs = RejectPalmNeighbours(palmRejector, blobs);
    blobs = merge_(blobs, mergeDistance_);
    retrieveStage_(*this, blobs, xShots, yShots);
    frame_.blobs.insert(frame_.blobs.end(), blobs.begin(), blobs.end());
}

std::pair<float, float> HalfExtentsOf(float angle, float width, float height) {
    // Example: a rectangle angle of -10 arrives here as 80, which is above 45, so width gives x.
    // An angle of -80 arrives as 10, so height gives x. Sides under 0.00001 become half extents of
    // 0.5, so a zero-size box ends up 1 by 1.
    float hx = angle > 45 ? width / 2 : height / 2;
    float hy = angle > 45 ? height / 2 : width / 2;
    if (hx < 0.00001f) {
        hx = 0.5f;
    }
    if (hy < 0.00001f) {
        hy = 0.5f;
    }
    return {hx, hy};
}

cv::RotatedRect BlobBoxMinRect(const cvadapter::Contour& contour) {
    return cvadapter::MinAreaRectLegacy(contour);
}

cv::RotatedRect BlobBoxBarycenter(const cvadapter::Contour& contour) {
    cv::RotatedRect box = cvadapter::MinAreaRectLegacy(contour);
    const cvadapter::ContourMoments m = cvadapter::MomentsOf(contour);
    // With zero mass the minimum-area rectangle is kept whole. Otherwise the centre becomes the
    // moment centroid and the sides become the square roots of mu20 and mu02, while the angle
    // stays that of the rectangle.
    if (m.m00 != 0) {
        box.center = cv::Point2f(static_cast<float>(m.m10 / m.m00), static_cast<float>(m.m01 / m.m00));
        box.size = cv::Size2f(static_cast<float>(std::sqrt(m.mu20)), static_cast<float>(std::sqrt(m.mu02)));
    }
    return box;
}

CBlob CBlobTracker::MakeBlobFromContour(const cvadapter::Contour& contour, std::int32_t offsetX,
                                        std::int32_t offsetY) const {
    CBlob blob;
    const cv::RotatedRect box = blobBox_(contour);
    const cv::Rect rect = cvadapter::BoundingRectOf(contour);
    blob.centerX = box.center.x + static_cast<float>(offsetX);
    blob.centerY = box.center.y + static_cast<float>(offsetY);
    blob.boundLeft = rect.x + offsetX;
    blob.boundTop = rect.y + offsetY;
    // Bounds are exclusive on the right and bottom: a rect at x 3 with width 4 gives left 3 and
    // right 7.
    blob.boundRight = blob.boundLeft + rect.width;
    blob.boundBottom = blob.boundTop + rect.height;
    blob.angle = box.angle;
    // The rectangle comes in the [-90, 0) convention, where the width side
    // lies at angle + 90 degrees from the x axis; the rule reads that angle.
    const auto [hx, hy] = HalfExtentsOf(box.angle + 90, box.size.width, box.size.height);
    blob.boxLeft = blob.centerX - hx;
    blob.boxRight = blob.centerX + hx;
    blob.boxTop = blob.centerY - hy;
    blob.boxBottom = blob.centerY + hy;
    // This is the area of the axis-aligned box built from the half extents, not of the rotated
    // rectangle.
    blob.area = (blob.boxBottom - blob.boxTop) * (blob.boxRight - blob.boxLeft);
    return blob;
}

namespace {

bool CentreInside(const CBlob& blob, const IntRect& r) {
    // Points on an edge count as inside.
    return static_cast<float>(r.left) <= blob.centerX && blob.centerX <= static_cast<float>(r.right) &&
           static_cast<float>(r.top) <= blob.centerY && blob.centerY <= static_cast<float>(r.bottom);
}

void SetHitPoint(const cvadapter::Contour& contour, CBlob& blob, std::int32_t offsetX, std::int32_t offsetY) {
    // An empty contour leaves the hit point unchanged.
    if (contour.empty()) {
        return;
    }
    float sumX = 0;
    // The hit point is the mean of the outline points, not the area centroid, so it lies nearer
    // the parts of the outline that have more points.
    float sumY = 0;
    for (const cv::Point& p : contour) {
        sumX += static_cast<float>(p.x);
        sumY += static_cast<float>(p.y);
    }
    const auto n = static_cast<float>(contour.size());
    blob.hitX = sumX / n + static_cast<float>(offsetX);
    blob.hitY = sumY / n + static_cast<float>(offsetY);
}

}  // namespace

bool CBlobTracker::IsBlobFiltered(const CBlob& blob) const {
    // When the accept rectangle is on, it must hold the centre. Any filter rectangle that holds
    // the centre drops the blob.
    if (acceptRectOn && !CentreInside(blob, acceptRect)) {
        return true;
    }
    for (const IntRect& r : filterRects) {
        if (CentreInside(blob, r)) {
            return true;
        }
    }
    return false;
}

void StoreContourMean(CBlobTracker&, const cvadapter::Contour& contour, CBlob& blob, std::int32_t offsetX,
                      std::int32_t offsetY) {
    SetHitPoint(contour, blob, offsetX, offsetY);
}

void StoreContourOutline(CBlobTracker& tracker, const cvadapter::Contour& contour, CBlob& blob,
                         std::int32_t offsetX, std::int32_t offsetY) {
    SetHitPoint(contour, blob, offsetX, offsetY);
    // The index is taken before the add, so it names the outline this call adds.
    blob.outlineIndex = static_cast<std::int32_t>(tracker.Outlines().size());
    Outline outline;
    outline.reserve(contour.size());
    for (const cv::Point& p : contour) {
        outline.push_back({p.x + offsetX, p.y + offsetY});
    }
    tracker.AddOutline(std::move(outline));
}

void CBlobTracker::SetConfirmAlgorithm(std::int32_t code, const AxisTable& xTable, const AxisTable& yTable) {
    // The tables are stored whatever the code. An unknown code keeps the previous confirm stage.
    // None and Simple leave the hit-test hooks and the contour preparation as an earlier call set
    // them.
    hitTest_.xTable = xTable;
    hitTest_.yTable = yTable;
    switch (code) {
        case kConfirmAlgorithmNone:
            confirm_ = ConfirmBlobsNone;
            break;
        case kConfirmAlgorithmSimple:
            confirm_ = ConfirmBlobsSimple;
            break;
        case kConfirmAlgorithmHitTest:
            confirm_ = ConfirmBlobsHitTest;
            hitTest_.afterHit = MarkLargestSharedBlobs;
            hitTest_.hitPoint = HitRangeOfCentre;
            prepare_ = StoreContourMean;
            break;
        case kConfirmAlgorithmHitTestEx:
            confirm_ = ConfirmBlobsHitTestEx;
            hitTest_.afterHit = MarkLargestSharedBlobs;
            hitTest_.hitPoint = HitRangeOfOutline;
            prepare_ = StoreContourOutline;
            break;
        default:
            break;
    }
}

void CBlobTracker::SetTrackerSettings(const KX_MT_Service::TrackerSettings& settings) {
    // The settings are kept even when the algorithm code is unknown; in that case the previous
    // algorithm stays.
    frame_.settings = settings;
    switch (settings.algorithm) {
        case KX_MT_Service::kTrackGreedy:
            algorithm_ = TrackGreedy;
            break;
        case KX_MT_Service::kTrackRecursive:
            algorithm_ = TrackRecursive;
            break;
        case KX_MT_Service::kTrackRecursiveWithGreedy:
            algorithm_ = TrackRecursiveWithGreedy;
            break;
        case KX_MT_Service::kTrackKm:
            algorithm_ = TrackKm;
            break;
        case KX_MT_Service::kTrackPalm:
            algorithm_ = TrackPalm;
            break;
        default:
            break;
    }
    frame_.crosses = settings.intersect_check ? PathsCross : PathsNeverCross;
}

void CBlobTracker::SetMoveLimit(bool useAcceleration, std::int32_t accelerationLimit, std::int32_t speedLimit) {
    frame_.cost = useAcceleration ? AccelerationCost : SpeedCost;
    // Only the limit of the chosen rule is used.
    frame_.costLimit = CostLimitOf(useAcceleration ? accelerationLimit : speedLimit);
}

void CBlobTracker::SetMarginSettings(const MarginSettings& margin) {
    margin_ = margin;
}

void CBlobTracker::SetTwoPointsSettings(const TwoPointsSettings& settings) {
    twoPoints_ = settings;
    twoPointsStage_ = settings.use ? TwoPointsStage : TwoPointsOff;
    frame_.rescue = settings.rescue;
}

void CBlobTracker::SetMaxLengthWidthRatio(double ratio) {
    // A ratio of zero keeps the current one, which is 4 by default.
    if (ratio != 0) {
        maxLengthWidthRatio_ = ratio;
    }
}

void CBlobTracker::SetBlobBoxAlgorithm(const char* name) {
    // Any name other than these two leaves the box rule unchanged.
    if (std::strcmp(name, "minrect") == 0) {
        blobBox_ = BlobBoxMinRect;
    } else if (std::strcmp(name, "barycenter") == 0) {
        blobBox_ = BlobBoxBarycenter;
    }
}

void CBlobTracker::SetMergeStage(bool use, float distance) {
    merge_ = use ? MergeBrokenBlobs : KeepBlobs;
    mergeDistance_ = distance;
}

void CBlobTracker::SetRetrieveSettings(const RetrieveSettings& settings) {
    retrieve_.settings = settings;
    // Any change of settings starts the decision over.
    retrieve_.state = kRetrieveUndecided;
    retrieveStage_ = settings.use ? RetrieveStage : RetrieveOff;
}

void CBlobTracker::Track(float frameInterval) {
    frame_.frameInterval = frameInterval;
    algorithm_(*this);
}

void CBlobTracker::DispatchCurrent(std::int32_t downWait, std::vector<bool>& seen) {
    for (CFinger& finger : frame_.current) {
        if (finger.id == kNewFingerId) {
            finger.id = AllocateTouchId(ids_);
            // An id at kMaxTouchIds or above means none was free. It is given back and the finger
            // gets -1, which every later branch here and in DispatchLost skips.
            if (finger.id >= kMaxTouchIds) {
                FreeTouchId(finger.id, ids_);
                finger.id = -1;
            } else if (finger.downWait < downWait) {
                finger.state = kFingerPending;
                ++finger.downWait;
            } else {
                NotifyTouchDown(MakeBlobTouchEvent(finger));
                finger.state = kFingerDown;
            }
        } else if (finger.id >= 0 && finger.id < kMaxTouchIds) {
            // Movement gathered since the last dispatch becomes the reported move, and the sum
            // restarts at zero.
            finger.moveX = finger.accumulatedX;
            finger.moveY = finger.accumulatedY;
            if (finger.state == kFingerPending) {
                if (finger.downWait >= downWait) {
                    NotifyTouchDown(MakeBlobTouchEvent(finger));
                    finger.state = kFingerDown;
                }
                ++finger.downWait;
            } else if (finger.state == kFingerDown || finger.state == kFingerMoving) {
                NotifyTouchUpdate(MakeBlobTouchEvent(finger));
                finger.state = kFingerMoving;
            }
            finger.accumulatedX = finger.accumulatedY = 0;
            // Ids marked here are the ones DispatchLost will not treat as gone.
            seen[static_cast<std::size_t>(finger.id)] = true;
        }
    }
}

void CBlobTracker::DispatchLost(const std::vector<bool>& seen) {
    if (frame_.history.empty()) {
        return;
    }
    std::vector<CFinger>& previous = frame_.history.back();
    // releaseAll marks every finger lost with no wait left, so each unseen finger is released in
    // this call whatever upWaitFrameCount is. The flag is not cleared here.
    if (releaseAll) {
        for (CFinger& finger : previous) {
            finger.lost = true;
            finger.upWait = 0;
        }
    }
    const std::int32_t upWait = upWaitFrameCount;
    for (CFinger& finger : previous) {
        if (finger.id < 0 || finger.id >= kMaxTouchIds || seen[static_cast<std::size_t>(finger.id)]) {
            continue;
        }
        bool release = false;
        // A finger unseen for the first time is marked lost with upWaitFrameCount frames to wait
        // and kept. A finger already lost counts down and is released at 0 or below. With no wait
        // configured, a finger is released at once.
        if (upWait <= 0) {
            release = true;
        } else if (finger.lost) {
            --finger.upWait;
            release = finger.upWait <= 0;
        } else {
            finger.lost = true;
            finger.upWait = upWait;
        }
        if (release) {
            // A finger still pending was never reported down, so it gets no up.
            if (finger.state != kFingerPending) {
                NotifyTouchUp(MakeBlobTouchEvent(finger));
            }
            FreeTouchId(finger.id, ids_);
        } else {
            finger.moveX = finger.accumulatedX;
            finger.moveY = finger.accumulatedY;
            if (finger.state != kFingerPending) {
                NotifyTouchUpdate(MakeBlobTouchEvent(finger));
            }
            finger.accumulatedX = finger.accumulatedY = 0;
            // The kept finger is copied into the current list with its lost flag and count, so a
            // later frame's previous list carries the countdown on.
            frame_.current.push_back(finger);
        }
        // The previous entry is marked handed over whether released or kept; the copy pushed above
        // keeps its own state.
        finger.state = kFingerHandedOver;
    }
}

void CBlobTracker::Dispatch() {
    std::vector<bool> seen(kMaxTouchIds, false);
    const std::int32_t downWait =
        skipDownWait && !frame_.current.empty() ? 0 : frame_.settings.partial_down_wait_count;
    DispatchCurrent(downWait, seen);
    DispatchLost(seen);
    // BlobCount now reports this frame's blobs until the next ResetFrame.
    blobCount_ = static_cast<std::int32_t>(frame_.blobs.size());
}

}  // namespace touchlib
