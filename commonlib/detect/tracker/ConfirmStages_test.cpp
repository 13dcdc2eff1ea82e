/*
 * Tests the blob stages of ConfirmStages.h: partitioning, the size test, the simple margin rules,
 * hit-test confirmation, ghost voting, the rescue of two close blobs and the palm rejector. Xs and
 * SortedXs turn blob lists into centre-x lists, keeping or dropping their order. SlantedFrame
 * builds one straight x row, one slanted x row and one straight y row. Its Touch method rebuilds
 * blobs_ and the shots for each scene, so each run must follow a call to Touch. Most tests build a
 * fresh CBlobTracker and set only the settings the stage under test reads.
 */
#include "commonlib/detect/tracker/ConfirmStages.h"

#include "commonlib/detect/testing/BlobFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace touchlib {
namespace {

using blob_testing::BlobBox;

// Keeps blob order, for checks where the order a stage leaves is part of its result.
std::vector<float> Xs(const std::vector<CBlob>& blobs) {
    std::vector<float> xs;
    for (const CBlob& b : blobs) {
        xs.push_back(b.centerX);
    }
    return xs;
}

// Order-free view of the centres, for stages whose checks cover which blobs stay but not where
// they end up.
std::vector<float> SortedXs(const std::vector<CBlob>& blobs) {
    std::vector<float> xs = Xs(blobs);
    std::sort(xs.begin(), xs.end());
    return xs;
}

// BlobBox's last two arguments act as half sizes: 1, 1 gives area 4 and 0, 0 gives area 0. Only
// areas are checked because the order inside each part is not fixed.
TEST(ConfirmStages, PartitionMovesMatchesToTheBack) {
    std::vector<CBlob> blobs{BlobBox(1, 0, 1, 1), BlobBox(2, 0, 0, 0), BlobBox(3, 0, 1, 1), BlobBox(4, 0, 0, 0)};
    EXPECT_EQ(PartitionBlobs(blobs, [](const CBlob& b) { return b.area == 0; }), 2);
    EXPECT_GT(blobs[0].area, 0);
    EXPECT_GT(blobs[1].area, 0);
    EXPECT_EQ(blobs[2].area, 0);
    EXPECT_EQ(blobs[3].area, 0);
}

TEST(ConfirmStages, SimpleRulesApplyTheSizeTestOnlyToCrowdedFrames) {
    struct Case {
        std::size_t blobs;
        std::int32_t shadow;
        bool tested;
    };
    // The size test runs when count >= 3 and (shadow >= 5 or count > shadow).
    const Case cases[] = {{2, 9, false}, {3, 2, true}, {3, 4, false}, {3, 5, true}, {4, 3, true}};
    // Trace of {3, 4}: count 3 is not above shadow 4 and the shadow is under 5, so the 1 x 1 blob
    // stays and all three remain. {3, 5} is tested through the shadow >= 5 branch instead.
    for (const Case& c : cases) {
        // A fresh tracker per case, so no state of one case reaches the next.
        CBlobTracker tracker;
        tracker.minBlobSide = 2;
        tracker.SetMarginSettings({{0, 0, 1000, 1000}, 10, 128});
        std::vector<CBlob> blobs{BlobBox(100, 100, 0.5f, 0.5f)};  // 1 x 1: fails the size test
        for (std::size_t k = 1; k < c.blobs; ++k) {
            // The other blobs are 10 x 10 and 200 apart, so they pass the size test and only the
            // first blob can be removed.
            blobs.push_back(BlobBox(200.0f * static_cast<float>(k), 300, 5, 5));
        }
        ConfirmBlobsSimple(tracker, blobs, static_cast<std::int32_t>(blobs.size()), c.shadow, {}, {});
        EXPECT_EQ(blobs.size(), c.tested ? c.blobs - 1 : c.blobs) << c.blobs << " blobs, shadow " << c.shadow;
    }
}

TEST(ConfirmStages, SizeTestChecksSidesAndRatio) {
    CBlobTracker tracker;
    tracker.minBlobSide = 2;
    tracker.SetMaxLengthWidthRatio(4);
    // 6 x 4: both sides are above 2 and the ratio of 1.5 is under 4.
    EXPECT_TRUE(BlobPassesSizeTest(tracker, BlobBox(0, 0, 3, 2)));
    EXPECT_FALSE(BlobPassesSizeTest(tracker, BlobBox(0, 0, 1, 3)));   // 2 wide: not above the minimum
    EXPECT_FALSE(BlobPassesSizeTest(tracker, BlobBox(0, 0, 8, 2)));   // ratio exactly 4
}

TEST(ConfirmStages, MarginRightEdgeIsEdgeAndLeftEdgeIsInner) {
    CBlobTracker tracker;
    tracker.SetMarginSettings({{10, 10, 90, 90}, 20, 1});
    // Two edge blobs of one class: only the larger survives; inner blobs all stay.
    std::vector<CBlob> blobs{BlobBox(90, 50, 2, 2), BlobBox(90, 55, 3, 3), BlobBox(10, 50, 2, 2),
                             BlobBox(10, 55, 1, 1)};
    // The right-edge blobs have areas 16 and 36 and the left-edge ones 16 and 4. Only the right 16
    // goes, which shows the left edge is treated as inner.
    ConfirmBlobsSimple(tracker, blobs, 4, 0, {}, {});
    ASSERT_EQ(blobs.size(), 3u);
    EXPECT_FLOAT_EQ(blobs[0].area, 36);  // sorted in blob order
    EXPECT_FLOAT_EQ(blobs[0].centerX, 90);
    EXPECT_FLOAT_EQ(blobs[1].centerX, 10);
    EXPECT_FLOAT_EQ(blobs[2].centerX, 10);
}

// An image 100 x 100 with straight x and y shots and one slanted x shot whose
// receiver r sees the pixels with x - y / 2 = r.
class SlantedFrame : public ::testing::Test {
protected:
    // Row 0 of each table has zero offsets at all 100 positions, so a straight shot's receiver
    // equals the pixel coordinate.
    void SetUp() override {
        AxisTable x;
        x.entries.push_back(ProjectionRow(100, ProjectionPair{0, 0}));
        ProjectionRow slanted;
        for (int k = 0; k < 100; ++k) {
            // Integer halving: row 41 gets offset 20, so pixel x 50 in that row falls on receiver
            // 30.
            slanted.push_back({static_cast<std::int16_t>(k / 2), static_cast<std::int16_t>(k / 2)});
        }
        x.entries.push_back(slanted);
        AxisTable y;
        y.entries.push_back(ProjectionRow(100, ProjectionPair{0, 0}));
        xTable_ = x;
        yTable_ = y;
    }

    // Blobs at every crossing of the straight shadows, and the shots of the touches.
    void Touch(const std::vector<std::pair<int, int>>& touches) {
        blobs_.clear();
        ImageAxisData straightX;
        ImageAxisData slantedX;
        // Offset 1 matches the index of the slanted row pushed into the x table.
        slantedX.offset = 1;
        ImageAxisData straightY;
        for (auto [x, y] : touches) {
            // Each touch shadows seven positions on the straight axes (c - 3 to c + 3) and five
            // around r on the slanted one.
            straightX.items.push_back({static_cast<std::int16_t>(x - 3), static_cast<std::int16_t>(x + 3), {}});
            straightY.items.push_back({static_cast<std::int16_t>(y - 3), static_cast<std::int16_t>(y + 3), {}});
            // For example, (50, 40) gives r = 30. y / 2 is integer division, like the table rows.
            const int r = x - y / 2;
            slantedX.items.push_back({static_cast<std::int16_t>(r - 2), static_cast<std::int16_t>(r + 2), {}});
            // Pairs every touch's x with every touch's y, so n touches give n * n equal 6 x 6
            // blobs: n real ones and n * n - n ghosts.
            for (auto [gx, gy] : touches) {
                (void)gy;
                blobs_.push_back(BlobBox(static_cast<float>(gx), static_cast<float>(y), 3, 3));
            }
        }
        xShots_ = {straightX, slantedX};
        yShots_ = {straightY};
    }

    AxisTable xTable_;
    AxisTable yTable_;
    std::vector<CBlob> blobs_;
    AxisShots xShots_;
    AxisShots yShots_;
};

TEST_F(SlantedFrame, GhostsOfTwoAndThreeFingersFailTheHitTest) {
    const std::vector<std::vector<std::pair<int, int>>> scenes{
        {{20, 20}, {60, 60}},
        {{20, 20}, {50, 40}, {80, 70}},
    };
    for (const auto& touches : scenes) {
        Touch(touches);
        ASSERT_EQ(blobs_.size(), touches.size() * touches.size());
        CBlobTracker tracker;
        tracker.SetConfirmAlgorithm(kConfirmAlgorithmHitTestEx, xTable_, yTable_);
        // The shadow count is touches minus one. Ghost (60, 20) of the first scene lies on r = 50,
        // but the slanted intervals are 8..12 and 28..32 (r 10 and 30). So the ghost fails, while
        // (20, 20) and (60, 60) pass.
        tracker.RunBlobStages(blobs_, static_cast<std::int32_t>(touches.size()) - 1, xShots_, yShots_);
        const std::vector<CBlob>& kept = tracker.Frame().blobs;
        ASSERT_EQ(kept.size(), touches.size());
        std::vector<std::pair<int, int>> found;
        for (const CBlob& b : kept) {
            EXPECT_EQ(b.kind, kBlobKindAlone);
            found.emplace_back(static_cast<int>(b.centerX), static_cast<int>(b.centerY));
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, touches);
    }
}

TEST_F(SlantedFrame, ATrackerKeptFromFrameToFrameConfirmsAsAFreshOne) {
    // A device's tracker serves all its frames; what one frame's hit test noted
    // must not reach the next, whether that has more intervals or fewer.
    const std::vector<std::vector<std::pair<int, int>>> scenes{
        {{20, 20}, {50, 40}, {80, 70}},
        {{30, 60}, {70, 20}},
        {{10, 10}, {45, 50}, {90, 30}},
    };
    CBlobTracker kept;
    kept.SetConfirmAlgorithm(kConfirmAlgorithmHitTestEx, xTable_, yTable_);
    for (const auto& touches : scenes) {
        Touch(touches);
        const auto shadows = static_cast<std::int32_t>(touches.size()) - 1;
        CBlobTracker fresh;
        fresh.SetConfirmAlgorithm(kConfirmAlgorithmHitTestEx, xTable_, yTable_);
        fresh.RunBlobStages(blobs_, shadows, xShots_, yShots_);
        // A tracker that is kept must be reset before each frame's run; the fresh tracker is the
        // reference it has to equal.
        kept.ResetFrame();
        kept.RunBlobStages(blobs_, shadows, xShots_, yShots_);
        ASSERT_EQ(kept.Frame().blobs.size(), touches.size());
        ASSERT_EQ(kept.Frame().blobs.size(), fresh.Frame().blobs.size());
        for (std::size_t i = 0; i < touches.size(); ++i) {
            // Compared element by element, so the kept tracker must also give the same order, not
            // just the same set.
            EXPECT_EQ(kept.Frame().blobs[i].centerX, fresh.Frame().blobs[i].centerX);
            EXPECT_EQ(kept.Frame().blobs[i].centerY, fresh.Frame().blobs[i].centerY);
            EXPECT_EQ(kept.Frame().blobs[i].kind, kBlobKindAlone);
        }
    }
}

TEST_F(SlantedFrame, TwoTouchFrameVotesTheSmallerGhostsOut) {
    // The shipped road: "hittest" keeps the ghosts after the confirmed blobs,
    // and the vote of a two-touch device drops them.
    Touch({{20, 20}, {60, 60}});
    // Ghosts shrink to 4 x 4 (area 16) against the real 6 x 6 (area 36), so the real diagonal wins
    // the vote.
    for (CBlob& b : blobs_) {
        const bool real = (b.centerX == 20 && b.centerY == 20) || (b.centerX == 60 && b.centerY == 60);
        if (!real) {
            b = BlobBox(b.centerX, b.centerY, 2, 2);
        }
    }
    CBlobTracker tracker;
    // maxTouchCount() returns a reference to the setting.
    tracker.maxTouchCount() = 2;
    tracker.SetMarginSettings({{0, 0, 100, 100}, 5, 128});
    tracker.SetConfirmAlgorithm(kConfirmAlgorithmHitTest, xTable_, yTable_);
    TwoPointsSettings twoPoints;
    twoPoints.use = true;
    // The x groups 17..23 and 57..63 lie 34 apart, within the limit of 40, so the four blobs are
    // voted as one block.
    twoPoints.xGapLimit = twoPoints.yGapLimit = 40;
    tracker.SetTwoPointsSettings(twoPoints);
    tracker.RunBlobStages(blobs_, 1, xShots_, yShots_);
    const std::vector<CBlob>& kept = tracker.Frame().blobs;
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(SortedXs(kept), (std::vector<float>{20, 60}));
    for (const CBlob& b : kept) {
        EXPECT_EQ(b.centerX, b.centerY);
    }
}

TEST_F(SlantedFrame, HitTestKeepsUnconfirmedBlobsAfterTheConfirmedOnes) {
    Touch({{20, 20}, {60, 60}});
    CBlobTracker tracker;
    tracker.SetMarginSettings({{0, 0, 100, 100}, 5, 128});
    tracker.SetConfirmAlgorithm(kConfirmAlgorithmHitTest, xTable_, yTable_);
    std::vector<CBlob> blobs = blobs_;
    ConfirmBlobsHitTest(tracker, blobs, 4, 1, xShots_, yShots_);
    ASSERT_EQ(blobs.size(), 4u);
    // The real blobs are confirmed and marked alone. The two ghosts stay behind them as plain
    // blobs and are not dropped.
    EXPECT_EQ(blobs[0].kind, kBlobKindAlone);
    EXPECT_EQ(blobs[1].kind, kBlobKindAlone);
    EXPECT_EQ(blobs[2].kind, kBlobKindPlain);
    EXPECT_EQ(blobs[3].kind, kBlobKindPlain);

    // No shots at all: hittestex keeps nothing, hittest keeps what the simple rules pass.
    std::vector<CBlob> none = blobs_;
    ConfirmBlobsHitTestEx(tracker, none, 4, 1, {}, {});
    EXPECT_TRUE(none.empty());
    std::vector<CBlob> simple = blobs_;
    ConfirmBlobsHitTest(tracker, simple, 4, 1, {}, {});
    EXPECT_EQ(simple.size(), 4u);
}

TEST(GhostVoting, LargerDiagonalWinsAndTwoTouchFramesCutTheRest) {
    // a (20,20) and d (60,60) are larger than b (60,20) and c (20,60).
    const std::vector<CBlob> block{BlobBox(60, 20, 3, 3), BlobBox(20, 20, 4, 4), BlobBox(20, 60, 3, 3),
                                   BlobBox(60, 60, 4, 4)};
    for (std::int32_t maxTouch : {2, 10}) {
        CBlobTracker tracker;
        tracker.maxTouchCount() = maxTouch;
        std::vector<CBlob> blobs = block;
        // Gap limits of 100 let the x groups and y groups, 34 apart, vote as one block.
        VoteGhostBlobs(tracker, blobs, 100, 100);
        if (maxTouch == 2) {
            // With two touches allowed, only the winning diagonal stays, and both of its blobs are
            // 8 x 8.
            EXPECT_EQ(SortedXs(blobs), (std::vector<float>{20, 60}));
            for (const CBlob& b : blobs) {
                EXPECT_FLOAT_EQ(b.area, 64);
            }
        } else {
            // With ten touches allowed, nothing is dropped, but the two winners move to the front.
            ASSERT_EQ(blobs.size(), 4u);
            EXPECT_FLOAT_EQ(blobs[0].area, 64);
            EXPECT_FLOAT_EQ(blobs[1].area, 64);
        }
    }
}

TEST(GhostVoting, EqualDiagonalsOrFarGroupsChangeNothing) {
    const std::vector<CBlob> block{BlobBox(60, 20, 3, 3), BlobBox(20, 20, 3, 3), BlobBox(20, 60, 3, 3),
                                   BlobBox(60, 60, 3, 3)};
    CBlobTracker tracker;
    tracker.maxTouchCount() = 2;
    std::vector<CBlob> equal = block;
    VoteGhostBlobs(tracker, equal, 100, 100);
    // Equal areas decide no vote, so the order is unchanged.
    EXPECT_EQ(Xs(equal), Xs(block));

    std::vector<CBlob> unequal = block;
    unequal[1] = BlobBox(20, 20, 5, 5);
    VoteGhostBlobs(tracker, unequal, 5, 5);  // gaps of about 34 exceed both limits
    EXPECT_EQ(unequal.size(), 4u);
}

TEST(GhostVoting, GroupsGatherOverlappingRanges) {
    const std::vector<CBlob> blobs{BlobBox(20, 0, 3, 1), BlobBox(60, 0, 3, 1), BlobBox(22, 0, 3, 1)};
    // A range is the centre plus or minus the half size. 17..23 and 19..25 overlap into one group
    // 17..25, while 57..63 stands alone. Members keep blob index order.
    const std::vector<AxisGroup> groups = GroupBlobRanges(blobs, kAxisX);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].first, 17);
    EXPECT_EQ(groups[0].last, 25);
    EXPECT_EQ(groups[0].members, (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(groups[1].members, (std::vector<std::int32_t>{1}));
}

TEST(GhostVoting, OrderByVotesMovesPositiveVotesToTheFront) {
    std::vector<CBlob> blobs{BlobBox(1, 0, 1, 1), BlobBox(2, 0, 1, 1), BlobBox(3, 0, 1, 1), BlobBox(4, 0, 1, 1)};
    std::vector<std::int32_t> votes{-1, 0, 1, 2};
    // Sorted by votes in descending order, with each blob moving with its vote.
    OrderByVotes(blobs, votes);
    EXPECT_EQ(Xs(blobs), (std::vector<float>{4, 3, 2, 1}));
    EXPECT_EQ(votes, (std::vector<std::int32_t>{2, 1, 0, -1}));
}

TEST(TwoCloseBlobs, MergedBlobIsSplitLikeTheLastFrame) {
    CBlobTracker tracker;
    tracker.maxTouchCount() = 2;
    TwoPointsSettings settings;
    settings.use = true;
    settings.rescue = true;
    settings.closeDistance = 5;
    tracker.SetTwoPointsSettings(settings);
    // The previous frame's two 8 x 8 blobs, 10 apart, total 128 in area.
    tracker.Frame().lastBlobs = {BlobBox(20, 20, 4, 4), BlobBox(30, 20, 4, 4)};

    std::vector<CBlob> merged{BlobBox(26, 22, 9, 4)};  // area 144 > 0.7 * 128
    TwoPointsStage(tracker, merged, 100, 100);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_LT(merged[0].centerX, merged[1].centerX);
    // The merged box spans 17..35 in x, 18 wide; the left part's centre is expected at 21.
    EXPECT_FLOAT_EQ(merged[0].centerX, 17 + 18 * 4.0f / 18);
    EXPECT_EQ(tracker.Frame().closePair.size(), 2u);

    std::vector<CBlob> small{BlobBox(26, 22, 3, 3)};  // area 36: one finger lifted
    // Same tracker and last blobs, but area 36 is under 0.7 * 128, so the blob is left whole.
    TwoPointsStage(tracker, small, 100, 100);
    EXPECT_EQ(small.size(), 1u);
}

TEST(PalmRejector, PalmRemovesItsNeighboursAndIsSentWhenAsked) {
    const std::vector<CBlob> blobs{BlobBox(10, 10, 2, 2), BlobBox(50, 50, 15, 15), BlobBox(75, 50, 2, 2),
                                   BlobBox(200, 200, 2, 2)};
    PalmRejectorRecord record;
    record.use = true;
    record.palmArea = 500;
    record.palmWidth = 20;
    record.nearDistance = 10;
    // The 30 x 30 blob at (50, 50) has area 900 and width 30, beyond palmArea 500 and palmWidth
    // 20. The blob at (75, 50) goes with it, while the ones at (10, 10) and (200, 200) stay.
    EXPECT_EQ(Xs(RejectPalmNeighbours(record, blobs)), (std::vector<float>{10, 200}));
    record.sendPalmItself = true;
    // With sendPalmItself set, the palm is returned ahead of the kept blobs.
    EXPECT_EQ(Xs(RejectPalmNeighbours(record, blobs)), (std::vector<float>{50, 10, 200}));
    record.use = false;
    // With use off, all four input blobs come back.
    EXPECT_EQ(RejectPalmNeighbours(record, blobs).size(), 4u);
}

}  // namespace
}  // namespace touchlib
