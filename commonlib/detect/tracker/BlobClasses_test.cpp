/*
 * Checks the clustering of blobs by centre distance. Each later blob must be compared with the
 * blended representative rather than with the first member, and a zero-area blob must still carry
 * weight. Edge classification must keep a bounded number of blobs per class, and empty and
 * one-blob lists must give no class and one class.
 */
#include "commonlib/detect/tracker/BlobClasses.h"

#include <gtest/gtest.h>

namespace touchlib {
namespace {

// Test blob centred on (x, y) with a 2 by 2 box; its area is set apart from the box, so weighting
// by area can be checked on its own.
CBlob BlobOfArea(float x, float y, float area) {
    CBlob blob;
    blob.centerX = x;
    blob.centerY = y;
    blob.area = area;
    blob.boxLeft = x - 1;
    blob.boxRight = x + 1;
    blob.boxTop = y - 1;
    blob.boxBottom = y + 1;
    return blob;
}

TEST(BlobClasses, ThirdBlobIsComparedWithTheBlendedRepresentative) {
    // Radius 15: blob 1 joins blob 0 and the representative moves to x = 5;
    // blob 2 is then exactly 15 away, not closer, and starts its own class.
    const std::vector<CBlob> blobs{BlobOfArea(0, 0, 10), BlobOfArea(10, 0, 10), BlobOfArea(20, 0, 10)};
    BlobClusters clusters = ClusterBlobs(blobs, 15);
    ASSERT_EQ(clusters.members.size(), 2u);
    EXPECT_EQ(clusters.members[0], (std::vector<std::int32_t>{0, 1}));
    EXPECT_FLOAT_EQ(clusters.representatives[0].centerX, 5.0f);

    // Radius 16: blob 2 (15 from the blend at 5, 20 from blob 0) joins.
    clusters = ClusterBlobs(blobs, 16);
    ASSERT_EQ(clusters.members.size(), 1u);
    EXPECT_EQ(clusters.members[0], (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_FLOAT_EQ(clusters.representatives[0].centerX, 10.0f);
}

TEST(BlobClasses, ZeroAreaBlobsWeighByTheirWidenedBox) {
    // Area 0 and a box collapsed to one point. The expected blend 2.5 = 0 * 3/4 + 10 * 1/4 means
    // the point weighs 1 against area 3.
    CBlob point = BlobOfArea(10, 0, 0);
    point.boxLeft = point.boxRight = 10;
    point.boxTop = point.boxBottom = 0;
    const std::vector<CBlob> blobs{BlobOfArea(0, 0, 3), point};
    const BlobClusters clusters = ClusterBlobs(blobs, 20);
    ASSERT_EQ(clusters.members.size(), 1u);
    EXPECT_FLOAT_EQ(clusters.representatives[0].centerX, 2.5f);  // weights 3/4 and 1/4
}

TEST(BlobClasses, EdgeClassesKeepTheLargestPerClass) {
    std::vector<CBlob> blobs;
    // Five blobs within 4 of each other, with areas 10 to 14, form one class at radius 30; the
    // blob at x = 500 forms a second class.
    for (int i = 0; i < 5; ++i) {
        blobs.push_back(BlobOfArea(static_cast<float>(i), 0, static_cast<float>(10 + i)));
    }
    blobs.push_back(BlobOfArea(500, 0, 1));
    const std::vector<CBlob> kept = ClassifyEdgeBlobs(blobs, 30, 2);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_FLOAT_EQ(kept[0].area, 14);
    EXPECT_FLOAT_EQ(kept[1].area, 13);
    EXPECT_FLOAT_EQ(kept[2].centerX, 500);
}

TEST(BlobClasses, EmptyAndSingleLists) {
    EXPECT_TRUE(ClusterBlobs({}, 10).members.empty());
    // A lone zero-area blob still yields one class, and its representative keeps the blob's
    // centre.
    const BlobClusters one = ClusterBlobs({BlobOfArea(3, 4, 0)}, 10);
    ASSERT_EQ(one.members.size(), 1u);
    EXPECT_FLOAT_EQ(one.representatives[0].centerY, 4);
}

}  // namespace
}  // namespace touchlib
