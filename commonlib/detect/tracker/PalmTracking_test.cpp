/*
 * Tests palm tracking in two ways: direct calls to the grouping, geometry and hand-shape helpers,
 * and frame-by-frame runs through a CBlobTracker set to the palm algorithm. SquareBlob and Fingers
 * build the inputs. The PalmFrames fixture feeds one frame of blobs per Frame call and reads the
 * palm groups and finger ids the tracker leaves behind.
 */
#include "commonlib/detect/tracker/PalmTracking.h"

#include <gtest/gtest.h>

#include <cmath>

namespace touchlib {
namespace {

using KX_MT_Service::TrackerSettings;

// Builds a square blob centred on (x, y) with side 2*half, so its area is 4*half*half; the default
// half of 5 gives a 10 by 10 box of area 100, which is the mean area several tests pass in.
CBlob SquareBlob(float x, float y, float half = 5) {
    CBlob blob;
    blob.centerX = x;
    blob.centerY = y;
    blob.boxLeft = x - half;
    blob.boxRight = x + half;
    blob.boxTop = y - half;
    blob.boxBottom = y + half;
    blob.area = 4 * half * half;
    return blob;
}

// Turns each blob into a CFinger by constructing the finger from it, keeping the order.
std::vector<CFinger> Fingers(const std::vector<CBlob>& blobs) {
    return std::vector<CFinger>(blobs.begin(), blobs.end());
}

class PalmFrames : public ::testing::Test {
protected:
    void SetUp() override {
        TrackerSettings settings;
        settings.algorithm = KX_MT_Service::kTrackPalm;
        tracker_.SetTrackerSettings(settings);
        tracker_.acceptRect = {0, 0, 1000, 1000};
    }
    const std::vector<PalmGroup>& Frame(const std::vector<CBlob>& blobs) {
        tracker_.Frame().blobs = blobs;
        tracker_.Track(1);
        // Returns a reference to the newest palm-history entry; the tests read it before the next
        // Frame call runs Track again.
        return tracker_.Frame().palmHistory.back();
    }
    // Finger ids in the order the tracker keeps its current fingers, so comparing two calls checks
    // both the ids and their order.
    std::vector<std::int32_t> Ids() const {
        std::vector<std::int32_t> ids;
        for (const CFinger& f : tracker_.Frame().current) {
            ids.push_back(f.id);
        }
        return ids;
    }

    CBlobTracker tracker_;
};

TEST(PalmGrouping, NearBlobsShareAGroup) {
    // The boxes here are 40 apart, well inside the 200 radius; in the next call the facing box
    // edges are 105 and 405, a 300 gap, so a second group starts with the far blob as its
    // representative.
    EXPECT_EQ(GroupBlobs({SquareBlob(100, 100), SquareBlob(150, 100)}, 200).size(), 1u);
    const std::vector<PalmGroup> two = GroupBlobs({SquareBlob(100, 100), SquareBlob(410, 100)}, 200);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_FLOAT_EQ(two[1].representative.centerX, 410);
    // A chain: the third blob joins through the grown group box.
    const std::vector<PalmGroup> chain = GroupBlobs({SquareBlob(0, 0), SquareBlob(400, 0), SquareBlob(200, 0)}, 200);
    ASSERT_EQ(chain.size(), 1u);
    // Blob 2 (box left 195) is 190 from the first box and joins, which grows the box's right edge
    // to 205; blob 1 (box left 395) is then also 190 away, so the members come out as 0, 2, 1 and
    // the box ends at 405.
    EXPECT_EQ(chain[0].members, (std::vector<std::int32_t>{0, 2, 1}));
    EXPECT_FLOAT_EQ(chain[0].box.right, 405);
    EXPECT_TRUE(GroupBlobs({}, 200).empty());
}

TEST(PalmGeometry, AnglesAndRotation) {
    // Angles are in degrees with y growing downward, so (0, -1), which points up the screen, is 90
    // and (0, 1) is 270.
    EXPECT_FLOAT_EQ(VectorAngle({1, 0}), 0);
    EXPECT_FLOAT_EQ(VectorAngle({-1, 0}), 180);
    EXPECT_FLOAT_EQ(VectorAngle({0, -1}), 90);
    EXPECT_FLOAT_EQ(VectorAngle({0, 1}), 270);
    EXPECT_NEAR(VectorAngle({1, 1}), 315, 0.001);
    EXPECT_NEAR(VectorAngle({-1, -1}), 135, 0.001);
    // A 90 degree turn carries the point one unit to the right of the centre to one unit below it.
    const Vec2 turned = RotateAbout({11, 5}, {10, 5}, 90);
    EXPECT_NEAR(turned.x, 10, 1e-4);
    EXPECT_NEAR(turned.y, 6, 1e-4);
    // The two points are nearly equal, and the result is a zero vector rather than a division by a
    // tiny length.
    const Vec2 zero = UnitVector({1, 1}, {1, 1.00001f});
    EXPECT_EQ(zero.x, 0);
    // The points are 5 apart, so the unit vector's y part is 4 / 5.
    EXPECT_FLOAT_EQ(UnitVector({3, 4}, {0, 0}).y, 0.8f);
}

TEST(PalmShape, WalkAroundThreeFingertips) {
    std::vector<CFinger> fingers = Fingers({SquareBlob(40, 10), SquareBlob(0, 10), SquareBlob(20, 0)});
    std::vector<float> turns;
    ASSERT_TRUE(WalkFingers(fingers, turns));
    ASSERT_EQ(fingers.size(), 3u);
    // The walk starts at the blob at x = 0, then goes to 40, then to 20. Both base fingers get the
    // same turn because the triangle is symmetric about x = 20.
    EXPECT_FLOAT_EQ(fingers[0].centerX, 0);
    EXPECT_FLOAT_EQ(fingers[1].centerX, 40);
    EXPECT_FLOAT_EQ(fingers[2].centerX, 20);
    ASSERT_EQ(turns.size(), 3u);
    EXPECT_NEAR(turns[0], -0.894, 0.001);
    EXPECT_NEAR(turns[1], 0.6, 0.001);
    EXPECT_NEAR(turns[2], -0.894, 0.001);
}

TEST(PalmShape, ThreeCloseFingertipsLookLikeAHandAndFarOnesDoNot) {
    CBlobTracker tracker;
    PalmGroup group;
    std::vector<CFinger> close = Fingers({SquareBlob(0, 10), SquareBlob(20, 0), SquareBlob(40, 10)});
    EXPECT_TRUE(LooksLikeHand(tracker, group, close));
    // Three fingers count in counters[2] and two in counters[1], so the index is the finger count
    // minus one.
    EXPECT_EQ(group.counters[2], 1);

    PalmGroup farGroup;
    std::vector<CFinger> far = Fingers({SquareBlob(0, 100), SquareBlob(200, 0), SquareBlob(400, 100)});
    EXPECT_FALSE(LooksLikeHand(tracker, farGroup, far));

    PalmGroup pair;
    std::vector<CFinger> two = Fingers({SquareBlob(0, 0), SquareBlob(60, 0)});
    EXPECT_TRUE(LooksLikeHand(tracker, pair, two));
    EXPECT_EQ(pair.counters[1], 1);
}

TEST(PalmShape, NearRectangleAndRowTrim) {
    // Fingers in row order; the test closes the path through the far corner.
    EXPECT_TRUE(IsNearRectangle(CFinger(SquareBlob(0, 0)), CFinger(SquareBlob(1, 10)), CFinger(SquareBlob(10, 0)),
                                CFinger(SquareBlob(11, 10))));
    EXPECT_FALSE(IsNearRectangle(CFinger(SquareBlob(0, 0)), CFinger(SquareBlob(10, 0)), CFinger(SquareBlob(20, 3)),
                                 CFinger(SquareBlob(30, 0))));
    // A square of four at the front of the row loses one of each pair.
    std::vector<CFinger> fingers = Fingers({SquareBlob(0, 0), SquareBlob(1, 10), SquareBlob(10, 0), SquareBlob(11, 10)});
    // The four blobs form a near rectangle at the front of the row, and trimming keeps two of
    // them.
    TrimHandRow(fingers, PalmGroup{});
    EXPECT_EQ(fingers.size(), 2u);
}

TEST(PalmShape, WideBlobIsSplitRightHalfFirst) {
    std::vector<CFinger> fingers{CFinger(SquareBlob(50, 50, 5))};
    fingers[0].boxLeft = 30;
    fingers[0].boxRight = 70;
    fingers[0].area = 400;
    // The blob is 40 wide and has four times the mean area. It is cut at x = 50, and the right
    // half (centre 60, box left 50) comes first. Each half gets area 200.
    SplitWideBlobs(fingers, 100, 2);
    ASSERT_EQ(fingers.size(), 2u);
    EXPECT_FLOAT_EQ(fingers[0].centerX, 60);
    EXPECT_FLOAT_EQ(fingers[0].boxLeft, 50);
    EXPECT_FLOAT_EQ(fingers[1].centerX, 40);
    EXPECT_FLOAT_EQ(fingers[1].area, 200);
}

TEST(PalmShape, SmallSpecksNearFingersAreDropped) {
    std::vector<CFinger> fingers = Fingers({SquareBlob(0, 0), SquareBlob(30, 0), SquareBlob(60, 0), SquareBlob(90, 0),
                                            SquareBlob(120, 0), SquareBlob(125, 5, 1), SquareBlob(400, 400, 1)});
    // Both specks, of area 4, go: the one beside the finger at x = 120 and the one far away at
    // (400, 400). The five area-100 fingers stay.
    DropSmallBlobs(fingers, 100, 30);
    ASSERT_EQ(fingers.size(), 5u);
    for (const CFinger& f : fingers) {
        EXPECT_FLOAT_EQ(f.area, 100);
    }
}

TEST_F(PalmFrames, MiddleOfTheScreenIsNeverAPalm) {
    for (int frame = 0; frame < 6; ++frame) {
        const std::vector<PalmGroup>& groups = Frame({SquareBlob(480, 500), SquareBlob(520, 500)});
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_FALSE(groups[0].palm);
    }
}

// The two blobs sit near the left edge and drift 2 per frame. The group is first a palm on the
// third frame, and it stays one.
TEST_F(PalmFrames, EdgeHandBecomesAPalmWhenTheCounterReachesItsNumber) {
    std::vector<bool> palm;
    for (int frame = 0; frame < 4; ++frame) {
        const float x = 40 + 2 * static_cast<float>(frame);
        const std::vector<PalmGroup>& groups = Frame({SquareBlob(x, 500), SquareBlob(x + 40, 500)});
        ASSERT_EQ(groups.size(), 1u);
        palm.push_back(groups[0].palm);
    }
    EXPECT_EQ(palm, (std::vector<bool>{false, false, true, true}));
    // The palm's fingers are carried with the hand and keep their ids.
    const std::vector<std::int32_t> before = Ids();
    Frame({SquareBlob(48, 500), SquareBlob(88, 500)});
    EXPECT_EQ(Ids(), before);
    EXPECT_TRUE(tracker_.Frame().palmHistory.back()[0].palm);
}

TEST_F(PalmFrames, MergedGroupIsNotConfirmed) {
    Frame({SquareBlob(40, 100), SquareBlob(40, 560)});
    // The blobs start 460 apart and then come together, and the single group they form carries the
    // merged flag. The next five frames never confirm it as a palm.
    const std::vector<PalmGroup>& merged = Frame({SquareBlob(40, 300), SquareBlob(40, 360)});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_TRUE(merged[0].merged);
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_FALSE(Frame({SquareBlob(40, 300), SquareBlob(40, 360)})[0].palm);
    }
}

TEST_F(PalmFrames, ContinuingFingersAreKeptBeforeNewOnes) {
    // With room for two touches, the two blobs already tracked from the first frame are kept (age
    // above zero). The new blob at x = 100 is not kept, even though it comes first in the list.
    tracker_.maxTouchCount() = 2;
    Frame({SquareBlob(500, 100), SquareBlob(500, 700)});
    Frame({SquareBlob(100, 400), SquareBlob(500, 100), SquareBlob(500, 700)});
    ASSERT_EQ(tracker_.Frame().current.size(), 2u);
    for (const CFinger& f : tracker_.Frame().current) {
        EXPECT_GT(f.age, 0);
        EXPECT_FLOAT_EQ(f.centerX, 500);
    }
}

TEST_F(PalmFrames, HistoryAndGroupsStayBounded) {
    std::vector<CBlob> many;
    for (int i = 0; i < 150; ++i) {
        // 150 blobs on a 15 by 10 grid with 500 spacing, more than the 128-group limit. The test
        // checks that the current fingers never exceed 128 and that the history stops at its
        // limit.
        many.push_back(SquareBlob(static_cast<float>(i % 15) * 500, static_cast<float>(i / 15) * 500));
    }
    for (int frame = 0; frame < 12; ++frame) {
        Frame(many);
        EXPECT_LE(tracker_.Frame().current.size(), 128u);
    }
    EXPECT_EQ(tracker_.Frame().palmHistory.size(), TrackingFrame::kHistoryLimit);
}

}  // namespace
}  // namespace touchlib
