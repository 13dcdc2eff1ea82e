/*
 * Connects one screen's frame path to a blob tracker. Each frame, MakeMask builds a touch mask
 * from the beam image, and FindBlobs searches it by main-axis cells, over the whole image, or with
 * the frog-capture difference search. The tracker's blob stages then run, followed by an optional
 * single-point retry on the axis intervals, and then tracking and dispatch. Configure copies the
 * screen's detection values and parser keys into the tracker and records the screen's property
 * count; TrackFrame reruns Configure whenever that count changes. `mask_` and `markedCells_` are
 * written by MakeMask and read by FindBlobs within the same frame.
 */
#include "commonlib/detect/tracker/ScreenTracking.h"

#include "commonlib/detect/beam/BeamDrawing.h"
#include "commonlib/detect/beam/ByteRows.h"
#include "commonlib/detect/cv/CvAdapter.h"
#include "commonlib/detect/tracker/BlobRecovery.h"
#include "commonlib/detect/tracker/SinglePointRetry.h"

#include <opencv2/core.hpp>

namespace touchlib {

using KX_MT_Service::DetectionSetup;

// Holds `screen` by reference, so the screen must outlive this object. Configure is not called
// here: `configuredProperty_` starts at -1, so the first TrackFrame configures unless the screen's
// count equals -1.
ScreenTracking::ScreenTracking(KX_MT_Service::CCvScreen& screen, ITouchListener* listener,
                               const KX_MT_Service::ParserScreenKeys& keys)
    : screen_(screen), keys_(keys) {
    tracker_.AddListener(listener);
}

namespace {

// Copies the four edges as they are; the result stays in left, top, right, bottom form, not a
// width and height.
IntRect ToIntRect(const KX_MT_Service::EdgeRect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

}  // namespace

void ScreenTracking::Configure() {
    const DetectionSetup& d = screen_.Detection();
    tracker_.SetTrackerSettings(d.tracker);
    tracker_.SetConfirmAlgorithm(d.confirmAlgorithm, screen_.AxisTableX(), screen_.AxisTableY());
    if (d.minBlobSideSet) {
        tracker_.minBlobSide = d.minBlobSide;
    }
    tracker_.SetMarginSettings(
        {ToIntRect(d.marginRect), d.blobClassRadius, d.blobCountPerClass > 0 ? d.blobCountPerClass : 128});
    tracker_.SetMoveLimit(d.useAcceleration, d.accelerationLimit, d.speedLimit);
    // Cleared before refilling so that repeated Configure calls replace the exclusion rects rather
    // than append to them.
    tracker_.filterRects.clear();
    for (const KX_MT_Service::EdgeRect& r : d.exclusionRects) {
        tracker_.filterRects.push_back(ToIntRect(r));
    }
    tracker_.acceptRectOn = d.acceptRectOn;
    tracker_.acceptRect = ToIntRect(d.acceptRect);
    TwoPointsSettings twoPoints;
    twoPoints.use = d.twoPointsOptimize;
    twoPoints.xGapLimit = static_cast<std::int32_t>(d.twoPointsGapX);
    twoPoints.yGapLimit = static_cast<std::int32_t>(d.twoPointsGapY);
    twoPoints.rescue = d.rescueTwoCloseBlobs;
    twoPoints.closeDistance = d.closeBlobDistance;
    twoPoints.largeBlobAreaRatio = d.minAreaRatioForOneLargeBlob;
    tracker_.SetTwoPointsSettings(twoPoints);
    RetrieveSettings retrieve;
    retrieve.use = d.retrieve.use;
    retrieve.maxFingerHeight = d.retrieve.max_finger_height;
    retrieve.minTwoFingersHeight = d.retrieve.min_two_fingers_height;
    retrieve.maxTwoFingersHeight = d.retrieve.max_two_fingers_height;
    retrieve.deltaTolerance = d.retrieve.delta_tolerance;
    retrieve.distanceOfNotRetrieve = d.retrieve.distance_of_not_retrieve;
    retrieve.timeToEnterSingleFinger = d.retrieve.time_to_enter_single_finger;
    tracker_.SetRetrieveSettings(retrieve);
    tracker_.maxTouchCount() = d.maxTouchCount;
    tracker_.palmRejector = {d.palm.use,          d.palm.palm_rest_area,  d.palm.palm_width,
                             d.palm.distance_near_palm, d.palm.time_wait_palm, d.palm.to_send_palm_itself};
    tracker_.SetMergeStage(d.mergeBrokenBlobs, d.mergeDistance);
    // Keys given at installation win over those the screen's settings gave.
    KX_MT_Service::ParserScreenKeys keys = screen_.TrackerKeys();
    // Each key is optional: only an installation key that is set replaces the screen's value, and
    // unset keys leave the tracker's current value alone below.
    if (keys_.upWaitFrameCount) keys.upWaitFrameCount = keys_.upWaitFrameCount;
    if (keys_.maxLengthWidthRatio) keys.maxLengthWidthRatio = keys_.maxLengthWidthRatio;
    if (keys_.blobBoxAlgorithm) keys.blobBoxAlgorithm = keys_.blobBoxAlgorithm;
    if (keys_.frogBlobLimit) keys.frogBlobLimit = keys_.frogBlobLimit;
    if (keys.upWaitFrameCount) {
        tracker_.upWaitFrameCount = *keys.upWaitFrameCount;
    }
    if (keys.maxLengthWidthRatio) {
        tracker_.SetMaxLengthWidthRatio(*keys.maxLengthWidthRatio);
    }
    if (keys.blobBoxAlgorithm) {
        // Every algorithm other than Barycenter is passed as "minrect".
        tracker_.SetBlobBoxAlgorithm(*keys.blobBoxAlgorithm == KX_MT_Service::BlobBoxAlgorithm::Barycenter
                                         ? "barycenter"
                                         : "minrect");
    }
    // A limit of zero or below leaves the tracker's frog blob limit as it was.
    if (keys.frogBlobLimit && *keys.frogBlobLimit > 0) {
        tracker_.frogMaxBlobCount = *keys.frogBlobLimit;
    }
    // Recorded last, so a property change that arrives after this point triggers another Configure
    // on the next frame.
    configuredProperty_ = screen_.PropertyCount();
}

bool ScreenTracking::TrackFrame(float frameInterval, bool releaseAll, bool track) {
    if (configuredProperty_ != screen_.PropertyCount()) {
        Configure();
    }
    KX_MT_Service::FramePath& path = screen_.Path();
    tracker_.releaseAll = releaseAll;
    // The frame is reset before any blob is found; FindBlobs relies on this order.
    tracker_.ResetFrame();
    MakeMask();
    std::vector<CBlob> blobs = FindBlobs(mask_, &markedCells_);
    // One less than the record's interval count; for example, 4 gives 3, and 0 gives -1.
    const std::int32_t shadowCount = static_cast<std::int32_t>(path.maxIntervalsInRecord) - 1;
    const KX_MT_Service::ParserSettings::SinglePointOptimize& single = screen_.SinglePoint();
    // With the optimisation off, or with a threshold of zero or less, only the blob stages run.
    if (!single.use || single.threshold_axis_count <= 0) {
        tracker_.RunBlobStages(std::move(blobs), shadowCount, path.axisDataX, path.axisDataY);
    } else {
        // These copies are narrowed to the intervals the found blobs leave unexplained: after
        // AxisHitTest, RemoveExplainedIntervals drops each item that lists a blob. This must
        // happen before `blobs` is moved into the stages, while the stages still get the full axis
        // data.
        AxisShots xLeft = path.axisDataX;
        AxisShots yLeft = path.axisDataY;
        AxisHitTest(tracker_.HitTest(), xLeft, blobs, yLeft);
        RemoveExplainedIntervals(xLeft, yLeft);
        tracker_.RunBlobStages(std::move(blobs), shadowCount, path.axisDataX, path.axisDataY);
        const SinglePointRetry retry{tracker_, path, screen_.Tables().beamImage, single,
                                     screen_.Detection().clusterRadiusPx};
        // If the stages kept blobs, the retry works only on the leftover intervals. Otherwise it
        // works on all intervals, but only when each axis drew enough intervals and their sum
        // reaches the threshold. For example, with minimums 1,1 and threshold 3, drawn counts 2,1
        // retry and 1,1 do not.
        if (!tracker_.Frame().blobs.empty()) {
            retry.RetrySinglePoint(xLeft, yLeft, single.max_iteration_count);
        } else if (path.drawnIntervalsX >= single.min_x_axis_count && path.drawnIntervalsY >= single.min_y_axis_count &&
                   path.drawnIntervalsX + path.drawnIntervalsY >= single.threshold_axis_count) {
            retry.RetrySinglePoint(path.axisDataX, path.axisDataY, single.max_iteration_count);
        }
    }
    // Without `track`, the frame's blobs are found and kept but are neither tracked nor
    // dispatched.
    if (track) {
        tracker_.Track(frameInterval);
        tracker_.Dispatch();
    }
    // Cleared so a release request lasts for this one frame only.
    tracker_.releaseAll = false;
    return !tracker_.Frame().blobs.empty();
}

void ScreenTracking::MakeMask() {
    const cv::Mat& beam = screen_.Tables().beamImage;
    const KX_MT_Service::FramePath& path = screen_.Path();
    markedCells_.clear();
    // Frog capture, and frames without main-axis parsing, compare the whole beam image, leaving
    // `markedCells_` empty.
    if (path.frogCapture || !path.mainAxisParse) {
        cv::compare(beam, KX_MT_Service::kTouchMaskValue, mask_, cv::CMP_EQ);
        return;
    }
    // `create` keeps the existing buffer when the size and type match, so pixels outside the cells
    // keep their older values.
    mask_.create(beam.size(), CV_8UC1);
    for (const KX_MT_Service::MainInterval& x : path.mainIntervalsX) {
        for (const KX_MT_Service::MainInterval& y : path.mainIntervalsY) {
            // Each cell is the crossing of one x interval with one y interval, clipped to the
            // image.
            const cv::Rect cell = cvadapter::ClipRegion(beam.size(), cv::Rect(x.start, y.start, x.length, y.length));
            std::uint8_t marked = 0;
            // Row by row: OpenCV's set-up costs more than the pixels of a small cell.
            for (int row = cell.y; row < cell.y + cell.height; ++row) {
                // `marked` gathers MarkEqual's result for every row of the cell by bitwise OR.
                marked |= KX_MT_Service::byterows::MarkEqual(beam.ptr<std::uint8_t>(row) + cell.x,
                                                             mask_.ptr<std::uint8_t>(row) + cell.x, cell.width,
                                                             KX_MT_Service::kTouchMaskValue);
            }
            // One entry per cell, in x-major order: 3 x intervals and 2 y intervals give 6
            // entries, and cell (xi, yi) sits at xi * 2 + yi.
            markedCells_.push_back(marked);
        }
    }
}

// Frog capture takes precedence over main-axis cells, and the whole-image contour search is the
// fallback.
std::vector<CBlob> ScreenTracking::FindBlobs(cv::Mat& mask, const std::vector<std::uint8_t>* markedCells) {
    const KX_MT_Service::FramePath& path = screen_.Path();
    std::vector<CBlob> blobs;
    if (path.frogCapture) {
        blobs = FindFrogBlobs(mask);
    } else if (path.mainAxisParse) {
        // Intervals are passed as (start, length) pairs, matching the cell rectangles MakeMask
        // used.
        std::vector<std::pair<int, int>> xs;
        std::vector<std::pair<int, int>> ys;
        for (const KX_MT_Service::MainInterval& m : path.mainIntervalsX) {
            xs.emplace_back(m.start, m.length);
        }
        for (const KX_MT_Service::MainInterval& m : path.mainIntervalsY) {
            ys.emplace_back(m.start, m.length);
        }
        blobs = tracker_.FindContourBlobsInCells(mask, xs, ys, markedCells);
    } else {
        blobs = tracker_.FindContourBlobs(mask);
    }
    return blobs;
}

std::vector<CBlob> ScreenTracking::FindFrogBlobs(cv::Mat& mask) {
    std::vector<CBlob> blobs = tracker_.FindContourBlobs(mask);
    KX_MT_Service::BeamTables& t = screen_.Tables();
    // Without a current frog image, or with the three images of differing sizes, only the mask's
    // blobs are returned and the previous image is not updated.
    if (t.frogCurrentImage.empty() || t.frogPreviousImage.size() != t.frogCurrentImage.size() ||
        t.coverageImage.size() != t.frogCurrentImage.size()) {
        return blobs;
    }
    // Read before any blob of this frame is added to the tracker.
    const std::int32_t previous = tracker_.BlobCount();
    // The search runs only when the mask found fewer blobs than this count and the count is within
    // the frog limit. For example, a count of 2 with 1 blob found searches; a count of 1 with 1
    // found does not.
    if (previous <= tracker_.frogMaxBlobCount && static_cast<std::int64_t>(blobs.size()) < previous) {
        const bool marked = KX_MT_Service::FrogDifference(t.frogDiffImage, t.frogCurrentImage, t.frogPreviousImage,
                                                          t.coverageImage, screen_.Path().minCoverAxisCount);
        // The factor passed to FrogSearch depends on whether FrogDifference reported a mark.
        FrogSearch(tracker_, t.frogDiffImage, marked ? 1.0f : 0.67f, previous,
                   static_cast<float>(screen_.Detection().blobClassRadiusPx), blobs);
    }
    // Done whether or not the search ran, so the next frame compares against this one.
    t.frogCurrentImage.copyTo(t.frogPreviousImage);
    return blobs;
}

std::shared_ptr<ScreenTracking> InstallScreenTracking(KX_MT_Service::CCvScreen& screen, ITouchListener* listener,
                                                      const KX_MT_Service::ParserScreenKeys& keys) {
    auto tracking = std::make_shared<ScreenTracking>(screen, listener, keys);
    // The closure holds the shared pointer by value, which keeps the tracker alive as long as the
    // screen's track stage exists.
    screen.trackStage = [tracking](float frameInterval, bool releaseAll, bool track) {
        return tracking->TrackFrame(frameInterval, releaseAll, track);
    };
    // Weak: the track stage alone decides when the tracker goes.
    screen.SetSkipDownWaitStage([weak = std::weak_ptr<ScreenTracking>(tracking)](bool skip) {
        // Once the track stage has released the tracker, lock fails and skip requests do nothing.
        if (auto t = weak.lock()) {
            t->SetSkipDownWait(skip);
        }
    });
    return tracking;
}

}  // namespace touchlib
