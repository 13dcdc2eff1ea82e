/*
 * Exercises the geometry helpers with hand-worked numbers: the two move costs and the cost limit,
 * the segment and path crossing checks (including coordinates whose products exceed 32 bits),
 * grouping and merging of near boxes, the mean of blobs, both ways of splitting a blob, and the
 * gap and radius tests. Box builds blobs whose centre and area follow from the box, so split and
 * merge results can be checked against simple arithmetic.
 */
#include "commonlib/detect/tracker/BlobGeometry.h"

#include <gtest/gtest.h>

#include <limits>

namespace touchlib {
namespace {

CBlob Box(float left, float top, float right, float bottom) {
    CBlob blob;
    blob.boxLeft = left;
    blob.boxTop = top;
    blob.boxRight = right;
    blob.boxBottom = bottom;
    blob.centerX = (left + right) / 2;
    blob.centerY = (top + bottom) / 2;
    blob.area = (right - left) * (bottom - top);
    return blob;
}

TEST(MoveCost, SpeedCostMeasuresFromThePredictedPosition) {
    CFinger previous;
    previous.centerX = 0;
    previous.predictedX = 100;
    previous.predictedY = 100;
    CFinger candidate;
    candidate.centerX = 103;
    candidate.centerY = 104;
    EXPECT_FLOAT_EQ(SpeedCost(previous, candidate, 1), 25);
}

TEST(MoveCost, AccelerationCostUsesVelocityAndFloorsTheInterval) {
    CFinger previous;
    previous.centerX = 10;
    previous.centerY = 10;
    previous.velocityX = 2;
    CFinger candidate;
    candidate.centerX = 14;
    candidate.centerY = 10;
    // v = 4 / 2 = 2 per unit, a = 0 against the previous velocity 2.
    EXPECT_FLOAT_EQ(AccelerationCost(previous, candidate, 2), 0);
    // v = 4, a = (4 - 2) / 1 = 2.
    EXPECT_FLOAT_EQ(AccelerationCost(previous, candidate, 1), 4);
    // dt 0 is raised to 1e-5, so v = 4e5 and the squared acceleration comes to about 1.6e21.
    EXPECT_GT(AccelerationCost(previous, candidate, 0), 1e10f);
}

TEST(MoveCost, LimitIsTheSquareOrUnlimited) {
    EXPECT_EQ(CostLimitOf(250), 62500);
    EXPECT_EQ(CostLimitOf(0), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(CostLimitOf(-3), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(CostLimitOf(100000), std::numeric_limits<std::int32_t>::max());
}

TEST(PathCrossing, SegmentCases) {
    struct Case {
        IntPoint pi, qi, pj, qj;
        bool crosses;
    };
    // In the first case the diagonals of the square 0..2 meet at (1, 1), which lies strictly
    // inside both ranges.
    const Case cases[] = {
        {{2, 2}, {0, 0}, {2, 0}, {0, 2}, true},
        {{2, 0}, {0, 0}, {1, 1}, {1, -1}, false},   // one path parallel to an axis
        {{2, 2}, {0, 0}, {4, 0}, {2, 2}, false},    // touch at an end point
        {{0, 0}, {2, 2}, {1, 0}, {3, 2}, false},    // parallel
        {{4000, 4000}, {0, 0}, {4000, 0}, {0, 4000}, true},  // products beyond 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SegmentsCross(c.pi, c.qi, c.pj, c.qj), c.crosses) << c.pi.x << "," << c.pi.y;
    }
}

TEST(PathCrossing, AssignmentsThatSwapFingersCross) {
    // Previous fingers sit at (0, 0) and (10, 0), current ones at (10, 10) and (0, 10). Assignment
    // {0, 1} joins (10,10) to (0,0) and (0,10) to (10,0), and these paths cross at (5, 5). {1, 0}
    // gives two vertical paths, which never count, and {0, -1} leaves only one path.
    std::vector<CFinger> previous(2);
    previous[1].centerX = 10;
    std::vector<CFinger> current(2);
    current[0].centerX = 9.6f;  // rounds to 10
    current[0].centerY = 10;
    current[1].centerY = 10;
    EXPECT_TRUE(PathsCross(current, previous, {0, 1}));
    EXPECT_FALSE(PathsCross(current, previous, {1, 0}));
    EXPECT_FALSE(PathsCross(current, previous, {0, -1}));
    EXPECT_FALSE(PathsNeverCross(current, previous, {0, 1}));
}

TEST(BlobMerge, NearBoxesMergeIntoTheirMean) {
    const std::vector<CBlob> blobs{Box(0, 0, 10, 10), Box(19, 2, 30, 8), Box(41, 0, 50, 10)};
    // At distance 10 each box widens by 5: the first two boxes (gap 9) join, while the third (gap
    // 11 from the second) stays alone.
    const std::vector<CBlob> merged = MergeBrokenBlobs(blobs, 10);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_FLOAT_EQ(merged[0].centerX, (5.0f + 24.5f) / 2);
    EXPECT_FLOAT_EQ(merged[0].area, (100.0f + 66.0f) / 2);
    EXPECT_FLOAT_EQ(merged[1].centerX, 45.5f);
    EXPECT_EQ(KeepBlobs(blobs, 10).size(), 3u);
}

TEST(BlobMerge, ChainOfNeighboursFormsOneGroup) {
    // At distance 8, box 2 (15..35) is near both box 0 and box 1 (gap 5 each), although those two
    // are 30 apart. The walk from box 0 reaches box 2 and then box 1.
    const std::vector<MergeBox> boxes{{0, 0, 10, 0, 10}, {1, 40, 50, 0, 10}, {2, 15, 35, 0, 10}};
    const auto groups = GroupNearBoxes(boxes, 8);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], (std::vector<std::int32_t>{0, 2, 1}));
}

TEST(BlobMerge, MeanKeepsKindOneAndResetsTheRest) {
    CBlob a = Box(0, 0, 2, 2);
    a.kind = kBlobKindAlone;
    a.tag = 4;
    a.hitX = 1;
    CBlob b = Box(2, 2, 4, 4);
    // Only a is kind alone, yet the mean takes that kind. Tag and hit point fall back to their
    // defaults, and the centres 1 and 3 average to 2.
    const CBlob mean = MeanBlob({a, b});
    EXPECT_EQ(mean.kind, kBlobKindAlone);
    EXPECT_EQ(mean.tag, 0);
    EXPECT_EQ(mean.hitX, 0);
    EXPECT_EQ(mean.outlineIndex, -1);
    EXPECT_FLOAT_EQ(mean.centerX, 2);
    EXPECT_EQ(MeanBlob({}).area, 0);
}

TEST(BlobSplit, HalvesOfAWideAndOfATallBox) {
    // A 40 by 20 box is wider than tall, so it is cut at x = 20 into two 20 by 20 halves.
    const auto [left, right] = SplitBlobInHalf(Box(0, 0, 40, 20));
    EXPECT_FLOAT_EQ(left.BoxWidth(), 20);
    EXPECT_FLOAT_EQ(left.BoxHeight(), 20);
    EXPECT_FLOAT_EQ(left.centerX, 10);
    EXPECT_FLOAT_EQ(right.centerX, 30);
    EXPECT_FLOAT_EQ(right.area, 400);
    EXPECT_EQ(right.boundLeft, 20);

    const auto [top, bottom] = SplitBlobInHalf(Box(0, 0, 20, 20));
    EXPECT_FLOAT_EQ(top.centerY, 5);
    EXPECT_FLOAT_EQ(bottom.centerY, 15);
}

TEST(BlobSplit, MergedBlobIsCutInTheLastFramesLayout) {
    const CBlob last0 = Box(0, 0, 10, 10);
    const CBlob last1 = Box(10, 0, 20, 10);
    // The last blobs fill the left and right halves of their 0..20 union, so the 40-wide merged
    // box is cut at x = 120.
    const auto [a, b] = SplitMergedBlob(last1, last0, Box(100, 50, 140, 60));
    EXPECT_FLOAT_EQ(a.centerX, 110);
    EXPECT_FLOAT_EQ(b.centerX, 130);
    EXPECT_FLOAT_EQ(a.centerY, 55);
    EXPECT_FLOAT_EQ(a.hitX, 110);
    EXPECT_FLOAT_EQ(b.area, 200);
}

TEST(BlobGaps, BoxesWithinGapAndPointsWithin) {
    EXPECT_TRUE(BoxesWithinGap(Box(0, 0, 10, 10), Box(14, 0, 20, 10), 5));
    EXPECT_FALSE(BoxesWithinGap(Box(0, 0, 10, 10), Box(15, 0, 20, 10), 5));
    // A vertical gap of 10 is not strictly below distance 10.
    EXPECT_FALSE(BoxesWithinGap(Box(0, 20, 10, 30), Box(0, 0, 10, 10), 10));
    EXPECT_TRUE(PointsWithin(0, 0, 3, 3.9f, 5));
    // 3² + 4² = 25 equals 5², which is not strictly less.
    EXPECT_FALSE(PointsWithin(0, 0, 3, 4, 5));
}

}  // namespace
}  // namespace touchlib
