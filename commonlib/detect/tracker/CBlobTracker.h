#pragma once

#include "commonlib/detect/cv/CvAdapter.h"
#include "commonlib/detect/settings/TrackerSettings.h"
#include "commonlib/detect/tracker/AxisHitTest.h"
#include "commonlib/detect/tracker/Blob.h"
#include "commonlib/detect/tracker/BlobGeometry.h"
#include "commonlib/detect/tracker/PalmGroup.h"
#include "commonlib/detect/tracker/ShotTypes.h"
#include "commonlib/detect/tracker/TouchIds.h"
#include "platform/clock/Clock.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

namespace touchlib {

class CBlobTracker;

using ConfirmStage = void (*)(CBlobTracker& tracker, std::vector<CBlob>& blobs, std::int32_t count,
                              std::int32_t shadowCount, const AxisShots& xShots, const AxisShots& yShots);
using TwoPointsStageFunction = void (*)(CBlobTracker& tracker, std::vector<CBlob>& blobs, std::int32_t xGapLimit,
                                        std::int32_t yGapLimit);
using RetrieveStageFunction = void (*)(CBlobTracker& tracker, std::vector<CBlob>& blobs, const AxisShots& xShots,
                                       const AxisShots& yShots);
using ContourPreparation = void (*)(CBlobTracker& tracker, const cvadapter::Contour& contour, CBlob& blob,
                                    std::int32_t offsetX, std::int32_t offsetY);
using BlobBoxAlgorithm = cv::RotatedRect (*)(const cvadapter::Contour& contour);
using TrackingAlgorithm = void (*)(CBlobTracker& tracker);

enum ConfirmAlgorithm : std::int32_t {
    kConfirmAlgorithmNone = 0,
    kConfirmAlgorithmSimple = 1,
    kConfirmAlgorithmHitTest = 2,
    kConfirmAlgorithmHitTestEx = 3,
};

struct IntRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct PalmRejectorRecord {
    bool use = false;
    std::int32_t palmArea = 0;
    std::int32_t palmWidth = 0;
    std::int32_t nearDistance = 0;
    std::int32_t waitTime = 0;
    bool sendPalmItself = false;
};

struct MarginSettings {
    IntRect margin;
    double blobClassRadius = 0;
    std::int32_t blobCountPerClass = 128;
};

struct TwoPointsSettings {
    bool use = false;
    std::int32_t xGapLimit = std::numeric_limits<std::int32_t>::max();
    std::int32_t yGapLimit = std::numeric_limits<std::int32_t>::max();
    bool rescue = false;
    float closeDistance = 0;
    float largeBlobAreaRatio = 0.7f;
};

struct RetrieveSettings {
    bool use = false;
    double maxFingerHeight = 20.0;
    double minTwoFingersHeight = 30.0;
    double maxTwoFingersHeight = 60.0;
    double deltaTolerance = 5.0;
    double distanceOfNotRetrieve = 200.0;
    std::int32_t timeToEnterSingleFinger = 200;  // milliseconds
};

enum RetrieveDecision : std::int32_t {
    kRetrieveUndecided = 0,
    kRetrieveSingleFinger = 1,
    kRetrieveTwoFingers = 2,
};

struct RetrieveState {
    RetrieveSettings settings;
    std::int32_t state = kRetrieveUndecided;
    // When a single blob appeared after a frame without blobs.
    std::int64_t startTime = 0;
};

// The finger lists and rules that the tracking algorithms work on.
struct TrackingFrame {
    std::vector<CBlob> blobs;
    // One finger list per frame, at most kHistoryLimit; the last is the previous frame.
    std::deque<std::vector<CFinger>> history;
    std::vector<CFinger> current;
    float frameInterval = 0;
    CostRule cost = SpeedCost;
    std::int32_t costLimit = 62500;
    CrossingCheck crosses = PathsNeverCross;
    std::int32_t maxTouchCount = kMaxTouchIds;
    KX_MT_Service::TrackerSettings settings;
    // Kept for the rescue of two close blobs.
    std::vector<CBlob> lastBlobs;
    std::vector<CBlob> closePair;
    bool rescue = false;
    // One group list per frame for the palm algorithm, at most kHistoryLimit.
    std::deque<std::vector<PalmGroup>> palmHistory;

    static constexpr std::size_t kHistoryLimit = 10;

    const std::vector<CFinger>& Previous() const;
};

class IBlobTracker {
public:
    virtual ~IBlobTracker();
    IBlobTracker() = default;
    IBlobTracker(const IBlobTracker&) = delete;
    IBlobTracker& operator=(const IBlobTracker&) = delete;

    virtual void FindBlobs(cv::Mat& image, std::int32_t shadowCount, const AxisShots& xShots,
                           const AxisShots& yShots) = 0;
    virtual void Track(float frameInterval) = 0;
    virtual void Dispatch() = 0;

    // Listeners are not owned; they must outlive the tracker.
    void AddListener(ITouchListener* listener);

    std::int32_t upWaitFrameCount = 0;

protected:
    void NotifyTouchDown(const BlobTouchEvent& event);
    void NotifyTouchUpdate(const BlobTouchEvent& event);
    void NotifyTouchUp(const BlobTouchEvent& event);

private:
    std::vector<ITouchListener*> listeners_;
};

// Turns the beam image of one scan into touches with stable ids.
class CBlobTracker : public IBlobTracker {
public:
    CBlobTracker();
    ~CBlobTracker() override;

    void FindBlobs(cv::Mat& image, std::int32_t shadowCount, const AxisShots& xShots,
                   const AxisShots& yShots) override;
    void Track(float frameInterval) override;
    void Dispatch() override;

    // Frame pieces.
    void ResetFrame();
    std::vector<CBlob> FindContourBlobs(cv::Mat& image);
    // Ranges are (start, length) pairs of image columns and rows. `marked`,
    // when given with one entry per cell (x range index * y range count + y
    // range index), says which cells may hold a non-zero byte: those marked 0
    // are known empty and not read.
    std::vector<CBlob> FindContourBlobsInCells(cv::Mat& image, const std::vector<std::pair<int, int>>& xRanges,
                                               const std::vector<std::pair<int, int>>& yRanges,
                                               const std::vector<std::uint8_t>* marked = nullptr);
    void RunBlobStages(std::vector<CBlob> blobs, std::int32_t shadowCount, const AxisShots& xShots,
                       const AxisShots& yShots);
    CBlob MakeBlobFromContour(const cvadapter::Contour& contour, std::int32_t offsetX, std::int32_t offsetY) const;
    // The top-level contours of `image`, with the tracker's search memory.
    std::span<const cvadapter::Contour> TopLevelContours(cv::Mat& image) { return contours_.TopLevel(image); }
    bool IsBlobFiltered(const CBlob& blob) const;

    // Set-up.
    void SetConfirmAlgorithm(std::int32_t code, const AxisTable& xTable, const AxisTable& yTable);
    void SetTrackerSettings(const KX_MT_Service::TrackerSettings& settings);
    void SetMoveLimit(bool useAcceleration, std::int32_t accelerationLimit, std::int32_t speedLimit);
    void SetMarginSettings(const MarginSettings& margin);
    void SetTwoPointsSettings(const TwoPointsSettings& settings);
    void SetMaxLengthWidthRatio(double ratio);
    void SetBlobBoxAlgorithm(const char* name);
    void SetMergeStage(bool use, float distance);
    void SetRetrieveSettings(const RetrieveSettings& settings);
    // The clock of the retrieve stage's time-out; the process clock by default.
    void SetClock(const platform::Clock& clock) { clock_ = &clock; }
    void SetTrackingAlgorithm(TrackingAlgorithm algorithm) { algorithm_ = algorithm; }

    // Tunables the screen writes directly.
    double minBlobSide = 0;
    std::int32_t& maxTouchCount() { return frame_.maxTouchCount; }
    std::vector<IntRect> filterRects;
    bool acceptRectOn = false;
    IntRect acceptRect;
    PalmRejectorRecord palmRejector;
    std::int32_t frogMaxBlobCount = 3;
    bool releaseAll = false;
    // Also written by the screen's idle thread.
    std::atomic<bool> skipDownWait{false};

    // What the stages and algorithms read.
    const MarginSettings& Margin() const { return margin_; }
    const TwoPointsSettings& TwoPoints() const { return twoPoints_; }
    double MaxLengthWidthRatio() const { return maxLengthWidthRatio_; }
    const HitTestSetup& HitTest() const { return hitTest_; }
    TrackingFrame& Frame() { return frame_; }
    const TrackingFrame& Frame() const { return frame_; }
    const std::vector<Outline>& Outlines() const { return outlines_; }
    void AddOutline(Outline outline) { outlines_.push_back(std::move(outline)); }
    std::int32_t BlobCount() const { return blobCount_; }
    RetrieveState& Retrieve() { return retrieve_; }
    // Copies of a frame's shots for a hit test to note its blobs on. They keep
    // their memory from frame to frame: fresh copies cost a frame about a
    // hundred allocations, most of them the first blob noted on an interval.
    std::pair<AxisShots&, AxisShots&> ShotsToHit(const AxisShots& xShots, const AxisShots& yShots) {
        hitX_ = xShots;
        hitY_ = yShots;
        return {hitX_, hitY_};
    }
    std::int64_t NowMs() const { return static_cast<std::int64_t>(clock_->NowMs()); }

private:
    void SearchContours(cv::Mat& view, cv::Point origin, std::vector<CBlob>& found);
    void DispatchCurrent(std::int32_t downWait, std::vector<bool>& seen);
    void DispatchLost(const std::vector<bool>& seen);

    TrackingFrame frame_;
    std::vector<Outline> outlines_;
    std::int32_t blobCount_ = 0;
    TouchIdBitmap ids_;
    double maxLengthWidthRatio_ = 4.0;
    MarginSettings margin_;
    TwoPointsSettings twoPoints_;
    HitTestSetup hitTest_;
    float mergeDistance_ = 0;

    TrackingAlgorithm algorithm_;
    ConfirmStage confirm_;
    TwoPointsStageFunction twoPointsStage_;
    MergeStage merge_ = KeepBlobs;
    RetrieveStageFunction retrieveStage_;
    RetrieveState retrieve_;
    const platform::Clock* clock_;
    ContourPreparation prepare_;
    BlobBoxAlgorithm blobBox_;
    cvadapter::ContourSearch contours_;
    AxisShots hitX_;
    AxisShots hitY_;
};

// Half extents of a blob box, x first, from a rectangle whose width side lies
// at `angle` degrees from the x axis: the side nearer the x axis gives x.
std::pair<float, float> HalfExtentsOf(float angle, float width, float height);

cv::RotatedRect BlobBoxMinRect(const cvadapter::Contour& contour);
cv::RotatedRect BlobBoxBarycenter(const cvadapter::Contour& contour);
void StoreContourMean(CBlobTracker& tracker, const cvadapter::Contour& contour, CBlob& blob, std::int32_t offsetX,
                      std::int32_t offsetY);
void StoreContourOutline(CBlobTracker& tracker, const cvadapter::Contour& contour, CBlob& blob,
                         std::int32_t offsetX, std::int32_t offsetY);

}  // namespace touchlib
