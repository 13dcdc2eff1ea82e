/*
 * Checks the blob-recovery functions by their visible results. The retrieve stage runs through a
 * tracker's RunBlobStages on one blob with x shots centred on x = 50. MeasureBlobHeights gets
 * hand-made shots, and FrogSearch gets a difference image with filled squares. The restage and
 * box-scaling helpers are called directly.
 */
#include "commonlib/detect/tracker/BlobRecovery.h"

#include "commonlib/detect/testing/BlobFixtures.h"
#include "platform/clock/FakeClock.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace touchlib {
namespace {

using blob_testing::BlobBox;

// x shots whose single intervals, of the given lengths, are centred on x = 50.
AxisShots ShadowsAt50(std::initializer_list<int> lengths) {
    AxisShots shots;
    for (int length : lengths) {
        ImageAxisData shot;
        // For a length of 28 the interval runs from 36 to 64. For an odd length such as 25 it runs
        // from 38 to 63, since length / 2 rounds down and the end stays length past the start.
        // Blob indices are left empty.
        shot.items.push_back({static_cast<std::int16_t>(50 - length / 2),
                              static_cast<std::int16_t>(50 - length / 2 + length), {}});
        shots.push_back(shot);
    }
    return shots;
}

class Retrieve : public ::testing::Test {
protected:
    // The confirm stage is set to none with a one-row table, and the retrieve stage is switched on
    // with its default heights and 200 ms time-out. The fake clock lets the time-out test move
    // time by hand.
    void SetUp() override {
        AxisTable straight;
        straight.entries.push_back(ProjectionRow(200, ProjectionPair{0, 0}));
        tracker_.SetConfirmAlgorithm(kConfirmAlgorithmNone, straight, straight);
        RetrieveSettings settings;
        settings.use = true;
        tracker_.SetRetrieveSettings(settings);
        tracker_.SetClock(clock_);
    }

    // ResetFrame comes before the stages, as in FindBlobs. It makes each call one frame, because
    // RunBlobStages appends to the frame's blob list rather than replacing it.
    std::vector<CBlob> Frame(const std::vector<CBlob>& blobs, const AxisShots& x, const AxisShots& y = {}) {
        tracker_.ResetFrame();
        tracker_.RunBlobStages(blobs, 0, x, y);
        return tracker_.Frame().blobs;
    }

    platform::FakeClock clock_;
    CBlobTracker tracker_;
};

TEST_F(Retrieve, WideSingleAxisShadowIsSplitAcrossItsLongerSide) {
    // The split is across x: the two halves are centred 7.5 either side of x = 50, and the
    // decision moves to two fingers.
    const std::vector<CBlob> kept = Frame({BlobBox(50, 50, 15, 5)}, ShadowsAt50({28, 40}));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_FLOAT_EQ(kept[0].centerX, 42.5f);
    EXPECT_FLOAT_EQ(kept[1].centerX, 57.5f);
    EXPECT_EQ(tracker_.Retrieve().state, kRetrieveTwoFingers);
}

TEST_F(Retrieve, ShadowTooWideForTwoFingersDecidesSingle) {
    EXPECT_EQ(Frame({BlobBox(50, 50, 15, 5)}, ShadowsAt50({40})).size(), 1u);
    EXPECT_EQ(tracker_.Retrieve().state, kRetrieveSingleFinger);
    // Single stays single: the shadows that split before split nothing now.
    EXPECT_EQ(Frame({BlobBox(50, 50, 15, 5)}, ShadowsAt50({28, 40})).size(), 1u);
}

TEST_F(Retrieve, TwoFingerStateSplitsWithinTheTolerances) {
    struct Case {
        std::initializer_list<int> lengths;
        bool split;
    };
    // The state is forced to two fingers before each case, so no case is judged by the decision
    // the previous one left. Only the interval lengths differ between cases.
    for (const Case& c : {Case{{26, 34}, true}, Case{{26, 61}, false}, Case{{36, 40}, false}}) {
        tracker_.Retrieve().state = kRetrieveTwoFingers;
        EXPECT_EQ(Frame({BlobBox(50, 50, 15, 5)}, ShadowsAt50(c.lengths)).size(), c.split ? 2u : 1u);
    }
}

TEST_F(Retrieve, BothAxesSeeingShadowsChangesNothing) {
    // The same intervals seen on both axes leave the blob whole and the decision undecided, unlike
    // the x-only frame of the first test.
    const std::vector<CBlob> kept = Frame({BlobBox(50, 50, 15, 5)}, ShadowsAt50({28, 40}), ShadowsAt50({28, 40}));
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_EQ(tracker_.Retrieve().state, kRetrieveUndecided);
}

TEST_F(Retrieve, UndecidedBlobTurnsSingleAfterTheTimeOut) {
    const CBlob blob = BlobBox(50, 50, 10, 5);
    Frame({blob}, ShadowsAt50({20, 25}));
    EXPECT_EQ(tracker_.Retrieve().state, kRetrieveUndecided);
    // With the default time-out of 200 ms, the decision is still undecided after 150 ms and turns
    // single after 250 ms. A frame with no blobs then sets it back to undecided.
    clock_.AdvanceMs(150);
    Frame({blob}, ShadowsAt50({20, 25}));
    EXPECT_EQ(tracker_.Retrieve().state, kRetrieveUndecided);
    clock_.AdvanceMs(100);
    Frame({blob}, ShadowsAt50({20, 25}));
    EXPECT_EQ(tracker_.Retrieve().state, kRetrieveSingleFinger);
    Frame({}, ShadowsAt50({}));
    EXPECT_EQ(tracker_.Retrieve().state, kRetrieveUndecided);
}

TEST(RetrieveHeights, OnlyIntervalsOfTheBlobAloneCount) {
    AxisShots x = ShadowsAt50({20, 30, 40});
    x[0].items[0].blobIndices = {1};
    x[1].items[0].blobIndices = {1, 2};
    x[2].items[0].blobIndices = {1};
    // Blob 1 is alone on the 20 and 40 intervals and shares the 30 interval with blob 2, so its
    // range is 20 to 40. Blob 2 is never alone, so its shortest is the int32 maximum.
    EXPECT_EQ(MeasureBlobHeights(1, x, {}), (std::pair<std::int32_t, std::int32_t>{20, 40}));
    EXPECT_EQ(MeasureBlobHeights(2, x, {}).first, std::numeric_limits<std::int32_t>::max());
}

class Frog : public ::testing::Test {
protected:
    void SetUp() override {
        difference_ = cv::Mat(120, 160, CV_8UC1, cv::Scalar(0));
        // ResetFrame copies the blob list's size into the count before clearing the list, which is
        // why the blobs are stored first.
        tracker_.Frame().blobs = {BlobBox(20, 20, 3, 3), BlobBox(20, 80, 3, 3)};
        tracker_.ResetFrame();  // the previous frame had two blobs
    }
    // Draws a filled 7 by 7 square centred on (x, y). Its box is 6 wide, since the edge pixels are
    // 6 apart.
    void Spot(int x, int y) {
        cv::rectangle(difference_, cv::Rect(x - 3, y - 3, 7, 7), cv::Scalar(255), cv::FILLED);
    }

    cv::Mat difference_;
    CBlobTracker tracker_;
};

TEST_F(Frog, SurplusCandidatesNearestToTheFoundBlobGoFirst) {
    Spot(60, 20);
    Spot(120, 20);
    Spot(25, 60);
    std::vector<CBlob> blobs{BlobBox(20, 20, 3, 3)};
    // One slot is left: previous count 2, one blob found. The spot at (60, 20) lies 40 from the
    // found blob and the one at (25, 60) about 40.3, so both are dropped. The spot at (120, 20),
    // 100 away, is the one added.
    FrogSearch(tracker_, difference_, 1.0f, 2, 100, blobs);
    ASSERT_EQ(blobs.size(), 2u);
    EXPECT_FLOAT_EQ(blobs[1].centerX, 120);
    EXPECT_FLOAT_EQ(blobs[1].centerY, 20);
    EXPECT_FLOAT_EQ(blobs[1].BoxWidth(), 6);
}

TEST_F(Frog, CandidatesNearFoundBlobsAddNothing) {
    Spot(60, 20);
    std::vector<CBlob> blobs{BlobBox(58, 22, 3, 3)};
    // The spot's centre (60, 20) is at squared distance 4 + 4 = 8 from the blob, well inside the
    // squared cluster distance of 100.
    FrogSearch(tracker_, difference_, 1.0f, 2, 100, blobs);
    EXPECT_EQ(blobs.size(), 1u);
}

TEST_F(Frog, ScaledCandidateAndNoPreviousBlobs) {
    Spot(60, 20);
    std::vector<CBlob> blobs;
    FrogSearch(tracker_, difference_, 0.5f, 2, 100, blobs);
    ASSERT_EQ(blobs.size(), 1u);  // moved into the empty list unscaled
    EXPECT_FLOAT_EQ(blobs[0].BoxWidth(), 6);

    Spot(120, 20);
    std::vector<CBlob> two{BlobBox(20, 20, 3, 3)};
    // A previous count of 3 with one blob found leaves room for both spots. The added blob checked
    // here is scaled by 0.5, so its width is 3.
    FrogSearch(tracker_, difference_, 0.5f, 3, 100, two);
    ASSERT_EQ(two.size(), 3u);
    EXPECT_FLOAT_EQ(two[2].BoxWidth(), 3);

    std::vector<CBlob> untouched;
    // A previous count of 0 adds nothing, even with spots in the image.
    FrogSearch(tracker_, difference_, 1.0f, 0, 100, untouched);
    EXPECT_TRUE(untouched.empty());
}

TEST(Restage, KeepsTheSmallestBlobsSmallestFirst) {
    CBlobTracker tracker;
    // The kept areas show that the n smallest blobs are kept in rising order of area: n = 1 keeps
    // 5, n = 2 keeps 5 then 20, and n = -1 keeps none.
    RestageBlobsForIteration({BlobBox(10, 10, 5, 2.5f), BlobBox(100, 10, 2.5f, 2), BlobBox(200, 10, 1.25f, 1)},
                             tracker, 1, 5);
    ASSERT_EQ(tracker.Frame().blobs.size(), 1u);
    EXPECT_FLOAT_EQ(tracker.Frame().blobs[0].area, 5);

    CBlobTracker two;
    RestageBlobsForIteration({BlobBox(10, 10, 5, 2.5f), BlobBox(100, 10, 2.5f, 2), BlobBox(200, 10, 1.25f, 1)}, two,
                             2, 5);
    ASSERT_EQ(two.Frame().blobs.size(), 2u);
    EXPECT_FLOAT_EQ(two.Frame().blobs[0].area, 5);
    EXPECT_FLOAT_EQ(two.Frame().blobs[1].area, 20);

    CBlobTracker none;
    RestageBlobsForIteration({BlobBox(10, 10, 5, 2.5f), BlobBox(100, 10, 2.5f, 2)}, none, -1, 5);
    EXPECT_TRUE(none.Frame().blobs.empty());
}

TEST(Restage, ZeroAreaBlobIsWidened) {
    CBlobTracker tracker;
    RestageBlobsForIteration({BlobBox(10, 10, 0, 0)}, tracker, 1, 5);
    ASSERT_EQ(tracker.Frame().blobs.size(), 1u);
    EXPECT_FLOAT_EQ(tracker.Frame().blobs[0].area, 1);
}

TEST(ScaleBox, ShrinksBoxAndBounds) {
    CBlob blob = BlobBox(50, 50, 10, 6);
    blob.boundLeft = 40;
    blob.boundRight = 60;
    blob.boundTop = 44;
    blob.boundBottom = 56;
    // Box and bounds both shrink towards the centre. Bound left 40, which is 10 from the centre,
    // becomes 50 - 5 = 45, and bound top 44 becomes 47. The box area ends at 60.
    ScaleBlobBox(blob, 0.5f);
    EXPECT_FLOAT_EQ(blob.boxLeft, 45);
    EXPECT_FLOAT_EQ(blob.boxBottom, 53);
    EXPECT_FLOAT_EQ(blob.area, 60);
    EXPECT_EQ(blob.boundLeft, 45);
    EXPECT_EQ(blob.boundTop, 47);
}

}  // namespace
}  // namespace touchlib
