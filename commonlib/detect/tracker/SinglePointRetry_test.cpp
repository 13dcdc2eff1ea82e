/*
 * Unit tests for the retry helpers. They check that explained items are removed while the order of
 * the remaining items is kept, run a table of axis minimums through KeepBlobsCrossedByAxes, and
 * run a full retry on a small beam geometry. That retry must find the crossing point of one x and
 * one y interval and then remove both intervals.
 */
#include "commonlib/detect/tracker/SinglePointRetry.h"

#include <gtest/gtest.h>

#include <utility>

#include "commonlib/detect/beam/BeamTables.h"

namespace touchlib {
namespace {

// Builds an item from start, end and the indices of the blobs it lists.
ImageAxisItem Item(int start, int end, std::vector<std::int32_t> blobs = {}) {
    return {static_cast<std::int16_t>(start), static_cast<std::int16_t>(end), std::move(blobs)};
}

CBlob At(float x, float y) {
    CBlob b;
    b.centerX = x;
    b.centerY = y;
    return b;
}

TEST(SinglePointRetry, ExplainedIntervalsGo) {
    AxisShots xs(2);
    xs[0].items = {Item(0, 4, {0}), Item(10, 14), Item(20, 24, {1, 2})};
    xs[1].items = {Item(5, 9)};
    AxisShots ys(1);
    ys[0].items = {Item(30, 34, {0})};
    RemoveExplainedIntervals(xs, ys);
    ASSERT_EQ(xs[0].items.size(), 1u);
    EXPECT_EQ(xs[0].items[0].start, 10);
    EXPECT_EQ(xs[1].items.size(), 1u);
    EXPECT_TRUE(ys[0].items.empty());
}

TEST(SinglePointRetry, BlobsNeedTheirAxisCounts) {
    AxisShots xs(2);
    xs[0].items = {Item(0, 4, {0, 1}), Item(10, 14, {0})};
    xs[1].items = {Item(0, 4, {0, 2})};
    AxisShots ys(1);
    ys[0].items = {Item(0, 4, {0, 1, 2}), Item(8, 12, {0})};
    struct Case {
        std::int32_t minX;
        std::int32_t minY;
        std::vector<float> kept;  // by centre x
    };
    // Blob 0 is listed by three x items and two y items, while blobs 1 and 2 are listed by one of
    // each. So {1,2} keeps only blob 0, and {4,0} keeps nothing.
    const Case cases[] = {
        {1, 1, {0, 1, 2}},
        {2, 1, {0}},  // blob 0 is on three x items, 1 and 2 on one
        {1, 2, {0}},
        {4, 0, {}},
        {0, 0, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<CBlob> blobs{At(0, 0), At(1, 0), At(2, 0)};
        KeepBlobsCrossedByAxes(blobs, xs, ys, c.minX, c.minY);
        std::vector<float> kept;
        for (const CBlob& b : blobs) {
            kept.push_back(b.centerX);
        }
        EXPECT_EQ(kept, c.kept) << c.minX << "," << c.minY;
    }
}

TEST(SinglePointRetry, FindsThePointTheIntervalsCrossAndExplainsThem) {
    using namespace KX_MT_Service;
    // 95 LEDs at 6 pixels give 570, and 15 + 570 + 15 = 600; likewise 15 + 70 * 6 + 15 = 450.
    BeamImageGeometry g;
    g.ledCountX = 95;
    g.ledCountY = 70;
    g.axisCountX = g.axisCountY = 1;
    g.pixelsPerLed = 6;
    g.ledAreaLeft = g.ledAreaTop = 15;
    g.ledAreaWidth = 570;
    g.ledAreaHeight = 420;
    g.imageWidth = 600;
    g.imageHeight = 450;
    AxisFilter filter;
    BeamTables tables;
    FramePath path{g, filter, tables};
    tables.beamToLineX = [&](int d, int f, int e, int r) { return BeamLineXByLed(g, d, f, e, r); };
    tables.beamToLineY = [&](int d, int f, int e, int r) { return BeamLineYByLed(g, d, f, e, r); };
    path.SelectFrameStrategies(false, false);
    path.SelectIntervalConversions(true);
    tables.SetupAxisAcceptRanges(g, filter);
    ASSERT_TRUE(tables.CreateImages(g, true));
    AxisTable xTable;
    AxisTable yTable;
    ASSERT_TRUE(tables.BuildLineTables(g, filter, false, xTable, yTable));
    CBlobTracker tracker;
    tracker.SetConfirmAlgorithm(kConfirmAlgorithmNone, xTable, yTable);
    ParserSettings::SinglePointOptimize settings;
    settings.use = true;
    settings.threshold_axis_count = 2;
    // `settings` is held by reference, so the threshold changes below take effect on this retry.
    const SinglePointRetry retry{tracker, path, tables.beamImage, settings, 6.0};

    AxisShots xs(1);
    xs[0].kind = kMainXAxis;
    xs[0].items = {Item(100, 106)};
    AxisShots ys(1);
    ys[0].kind = kMainYAxis;
    ys[0].items = {Item(200, 206)};
    // No depth, no search.
    retry.RetrySinglePoint(xs, ys, 0);
    EXPECT_TRUE(tracker.Frame().blobs.empty());
    // Too few intervals for the threshold.
    settings.threshold_axis_count = 3;
    // One x item plus one y item makes 2, which is below 3, so the loop stops before searching.
    retry.RetrySinglePoint(xs, ys, 2);
    EXPECT_TRUE(tracker.Frame().blobs.empty());
    settings.threshold_axis_count = 2;
    retry.RetrySinglePoint(xs, ys, 2);
    ASSERT_EQ(tracker.Frame().blobs.size(), 1u);
    // The found point lies where the x interval 100 to 106 crosses the y interval 200 to 206.
    EXPECT_NEAR(tracker.Frame().blobs[0].centerX, 102.5, 1);
    EXPECT_NEAR(tracker.Frame().blobs[0].centerY, 202.5, 1);
    // Both items list the found blob, so they were removed as explained.
    EXPECT_TRUE(xs[0].items.empty());
    EXPECT_TRUE(ys[0].items.empty());
}

}  // namespace
}  // namespace touchlib
