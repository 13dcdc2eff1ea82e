/*
 * Tests the projection, interval recording and marking on hand-built tables, blobs and shots. A
 * straight table maps each pixel to its own position, and a slanted one shifts it by half the
 * across coordinate.
 */
#include "commonlib/detect/tracker/AxisHitTest.h"

#include <gtest/gtest.h>

namespace touchlib {
namespace {

// Straight beams: every pixel projects onto the receiver at its own position.
AxisTable StraightTable(std::size_t across) {
    AxisTable table;
    // This is one row of {0, 0} pairs, so both ends of a point's range equal its along coordinate.
    table.entries.push_back(ProjectionRow(across, ProjectionPair{0, 0}));
    return table;
}

// Slanted beams: a receiver position r sees pixel (c, k) when r = c - k / 2.
AxisTable SlantedTable(std::size_t across) {
    AxisTable table;
    ProjectionRow row;
    for (std::size_t k = 0; k < across; ++k) {
        // The halving is integer, so rows 4 and 5 both shift by 2.
        const auto shift = static_cast<std::int16_t>(k / 2);
        row.push_back({shift, shift});
    }
    table.entries.push_back(row);
    return table;
}

CBlob BlobAt(float x, float y, float area) {
    CBlob blob;
    blob.centerX = x;
    blob.centerY = y;
    blob.hitX = x;
    blob.hitY = y;
    blob.area = area;
    return blob;
}

ImageAxisData Shot(std::vector<std::pair<int, int>> intervals) {
    ImageAxisData shot;
    for (auto [first, last] : intervals) {
        ImageAxisItem interval;
        interval.start = static_cast<std::int16_t>(first);
        interval.end = static_cast<std::int16_t>(last);
        shot.items.push_back(interval);
    }
    return shot;
}

TEST(AxisHitTest, ProjectionOfCentreAndOfOutline) {
    HitTestSetup setup;
    setup.xTable = SlantedTable(100);
    setup.yTable = StraightTable(100);
    const ImageAxisData shot;

    const HitRange centre = HitRangeOfCentre(setup, kAxisX, BlobAt(40.7f, 20.9f, 4), shot);
    EXPECT_EQ(centre.low, 30);  // 40 - 20 / 2
    EXPECT_EQ(centre.high, 30);

    const HitRange alongY = HitRangeOfCentre(setup, kAxisY, BlobAt(40.7f, 20.9f, 4), shot);
    EXPECT_EQ(alongY.low, 20);

    // On x the four corners project to 8, 12, 10 and 6, and the range is their lowest low and
    // highest high.
    std::vector<Outline> outlines{{{10, 4}, {14, 4}, {14, 8}, {10, 8}}};
    setup.outlines = &outlines;
    CBlob outlined = BlobAt(12, 6, 16);
    outlined.outlineIndex = 0;
    const HitRange outline = HitRangeOfOutline(setup, kAxisX, outlined, shot);
    EXPECT_EQ(outline.low, 6);    // 10 - 8 / 2
    EXPECT_EQ(outline.high, 12);  // 14 - 4 / 2

    // With no outline index, the centre (12, 6) is projected as 12 - 6 / 2 = 9.
    outlined.outlineIndex = -1;
    EXPECT_EQ(HitRangeOfOutline(setup, kAxisX, outlined, shot).low, 9);  // falls back to the centre
}

TEST(AxisHitTest, EmptyTableOrPositionOutsideTheRowIsAMiss) {
    HitTestSetup setup;
    ImageAxisData shot = Shot({{0, 100}});
    // The tables of a default setup are empty, so there is no row.
    EXPECT_FALSE(HitRangeOfCentre(setup, kAxisX, BlobAt(3, 3, 1), shot).valid);
    setup.xTable = StraightTable(10);
    EXPECT_TRUE(HitRangeOfCentre(setup, kAxisX, BlobAt(3, 3, 1), shot).valid);
    // y = 30 lies past the 10 entries of the row.
    EXPECT_FALSE(HitRangeOfCentre(setup, kAxisX, BlobAt(3, 30, 1), shot).valid);
    // An invalid range adds nothing, even to an interval that covers 0.
    RecordHit(HitRange{0, 0, false}, 0, shot);
    EXPECT_TRUE(shot.items[0].blobIndices.empty());
}

TEST(AxisHitTest, RecordHitIncludesBothEndsInEitherSortOrder) {
    for (bool descending : {false, true}) {
        // The descending order checks that RecordHit does not rely on sorted intervals.
        ImageAxisData shot = descending ? Shot({{30, 40}, {10, 20}}) : Shot({{10, 20}, {30, 40}});
        RecordHit({20, 20}, 7, shot);  // touches the end of [10, 20]
        RecordHit({25, 29}, 8, shot);  // between the two
        RecordHit({18, 30}, 9, shot);  // spans both
        const ImageAxisItem& low = shot.items[descending ? 1 : 0];
        const ImageAxisItem& high = shot.items[descending ? 0 : 1];
        EXPECT_EQ(low.blobIndices, (std::vector<std::int32_t>{7, 9}));
        EXPECT_EQ(high.blobIndices, (std::vector<std::int32_t>{9}));
    }
}

TEST(AxisHitTest, ConfirmMarksLoneBlobsAndTheLargestOfSharedIntervals) {
    HitTestSetup setup;
    setup.xTable = StraightTable(100);
    setup.yTable = StraightTable(100);
    setup.afterHit = MarkLargestSharedBlobs;
    // Blobs 0 and 1 share the x interval and the y interval; blob 2 shares an x
    // interval with blob 3 but is alone in its y interval.
    std::vector<CBlob> blobs{BlobAt(10, 10, 20), BlobAt(12, 11, 30), BlobAt(50, 60, 10), BlobAt(51, 80, 10)};
    // With straight tables, [8, 14] and [9, 12] each hold blobs 0 and 1, and [48, 53] holds blobs
    // 2 and 3. The y positions 60 and 80 are each alone in their intervals.
    AxisShots x{Shot({{8, 14}, {48, 53}})};
    AxisShots y{Shot({{9, 12}, {59, 61}, {79, 81}})};

    ConfirmByAxisHit(setup, x, y, blobs);

    // Blob 0 loses to blob 1's area of 30 where they share intervals. The x interval of blobs 2
    // and 3 is skipped because it holds an alone blob.
    EXPECT_EQ(blobs[0].kind, kBlobKindPlain);
    EXPECT_EQ(blobs[1].kind, kBlobKindLargestShared);
    EXPECT_EQ(blobs[2].kind, kBlobKindAlone);
    EXPECT_EQ(blobs[3].kind, kBlobKindAlone);
}

TEST(AxisHitTest, LargestSharedTieGoesToTheFirstAndAreaZeroNeverWins) {
    std::vector<CBlob> blobs{BlobAt(0, 0, 5), BlobAt(0, 0, 5), BlobAt(0, 0, 0)};
    AxisShots x{Shot({{0, 1}})};
    // The indices are set by hand so that MarkLargestSharedBlobs runs without a hit test.
    x[0].items[0].blobIndices = {0, 1};
    AxisShots y{Shot({{0, 1}})};
    y[0].items[0].blobIndices = {2};
    MarkLargestSharedBlobs(x, y, blobs);
    EXPECT_EQ(blobs[0].kind, kBlobKindLargestShared);
    EXPECT_EQ(blobs[1].kind, kBlobKindPlain);
    // Blob 2 was never marked alone here, and its area of 0 never exceeds the starting 0.
    EXPECT_EQ(blobs[2].kind, kBlobKindPlain);
}

TEST(AxisHitTest, BlobWithoutHitPointIsTestedAtItsCentre) {
    HitTestSetup setup;
    setup.xTable = StraightTable(100);
    CBlob blended;
    blended.centerX = 40;
    blended.centerY = 40;
    // hitX and hitY are both 0, so the centre x of 40 is projected.
    EXPECT_EQ(HitRangeOfCentre(setup, kAxisX, blended, ImageAxisData{}).low, 40);
}

}  // namespace
}  // namespace touchlib
