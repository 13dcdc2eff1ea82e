/*
 * Tests FramePath on synthetic frames. The scene tests draw random discs, let the synthetic module
 * make the axis records, and compare the mask FramePath leaves in `tables.beamImage` with a
 * brute-force reference. Other tests cover per-frame clearing, the model-0x07 edge-beam pass and
 * its cache, the two interval conversions, the main-interval helpers, the retry image and
 * malformed device input. Every test builds a `Frame`. Its constructor installs the path's
 * strategies and conversions, then sets up the accept ranges, images and line tables in that
 * order. `Run` then feeds one frame through `BeginFrame` and `ProcessFrame`.
 */
#include "commonlib/detect/beam/FramePath.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>

#include "commonlib/detect/beam/SyntheticScene.h"
#include "commonlib/detect/cv/CvAdapter.h"
#include "commonlib/detect/settings/ScopedLogCapture.h"

namespace KX_MT_Service {
namespace {

using synthetic::Disc;

// An LED-geometry frame of 95 x 70 LEDs, 6 pixels each, on a 600 x 450 image.
struct Frame {
    BeamImageGeometry g;
    AxisFilter filter;
    BeamTables tables;
    // Declared after g, filter and tables, which the path keeps by reference; members are built in
    // declaration order, so they exist when the path is constructed.
    FramePath path{g, filter, tables};
    touchlib::AxisTable xTable;
    touchlib::AxisTable yTable;

    // The LED area is 95 × 6 = 570 by 70 × 6 = 420 pixels, and a 15-pixel margin on each side
    // gives 15 + 570 + 15 = 600 by 15 + 420 + 15 = 450. `axes` and `step` set both directions
    // alike; `ledGeometry` picks LED or resolution conversion throughout.
    Frame(int axes, int step, bool mainAxis, bool ledGeometry = true, bool model07 = false) {
        g.ledCountX = 95;
        g.ledCountY = 70;
        g.axisCountX = g.axisCountY = static_cast<std::uint16_t>(axes);
        g.axisOffsetStepX = g.axisOffsetStepY = step;
        g.pixelsPerLed = 6;
        g.ledAreaLeft = g.ledAreaTop = 15;
        g.ledAreaWidth = 570;
        g.ledAreaHeight = 420;
        g.imageWidth = 600;
        g.imageHeight = 450;
        g.resolutionX = g.resolutionY = 4096;
        if (ledGeometry) {
            // The lambdas capture `this` and read g when called, so a later change to g (as in the
            // LED conversion test) is seen by the tables.
            tables.beamToLineX = [this](int d, int f, int e, int r) { return BeamLineXByLed(g, d, f, e, r); };
            tables.beamToLineY = [this](int d, int f, int e, int r) { return BeamLineYByLed(g, d, f, e, r); };
        } else {
            tables.beamToLineX = [this](int d, int f, int e, int r) { return BeamLineXByResolution(g, d, f, e, r); };
            tables.beamToLineY = [this](int d, int f, int e, int r) { return BeamLineYByResolution(g, d, f, e, r); };
        }
        // mainAxisParse is set before SelectFrameStrategies, so the strategies are chosen with the
        // flag the path will read while drawing.
        path.mainAxisParse = mainAxis;
        path.model07 = model07;
        path.SelectFrameStrategies(mainAxis, false);
        path.SelectIntervalConversions(ledGeometry);
        tables.SetupAxisAcceptRanges(g, filter, model07);
        tables.CreateImages(g, false);
        // Checked so that a failed line-table build shows as a failure in every test that builds a
        // Frame.
        EXPECT_TRUE(tables.BuildLineTables(g, filter, mainAxis, xTable, yTable));
    }

    void Run(const std::vector<AxisRecord>& records) {
        // BeginFrame moves the last frame's drawn counts to the previous ones, and the next
        // frame's clearing depends on them. Skipping it would break the empty-after-empty
        // behaviour tested below.
        path.BeginFrame();
        path.ProcessFrame(records.data(), static_cast<int>(records.size()));
    }
};

// Every pixel where all bands crossing it are blocked, counted beam by beam
// from the directions' first lines.
cv::Mat ReferenceMask(const Frame& f, const std::vector<AxisRecord>& records) {
    // Independent of FramePath's drawing. For each accepted record, every LED's band is laid out
    // pixel by pixel along the direction's first line, so each image pixel ends with a count of
    // crossing bands and a count of blocked ones.
    const BeamImageGeometry& g = f.g;
    cv::Mat crossings(g.imageHeight, g.imageWidth, CV_32SC1, cv::Scalar(0));
    cv::Mat blocked(g.imageHeight, g.imageWidth, CV_32SC1, cv::Scalar(0));
    for (const AxisRecord& r : records) {
        const bool xSide = r.kind == kMainXAxis || r.kind == kOtherXAxis;
        const BeamSideTables& t = xSide ? f.tables.x : f.tables.y;
        if (!(xSide ? f.filter.AcceptsX(r.offset) : f.filter.AcceptsY(r.offset))) {
            continue;
        }
        const AxisPositionEntry& e = t.PositionEntry(r.offset);
        const int leds = xSide ? g.ledCountX : g.ledCountY;
        // With a positive offset the last LEDs have no partner; with a negative one the first do.
        // With 95 LEDs, offset 3 gives LEDs 0 to 91, and offset −3 gives 3 to 94.
        const int first = r.offset >= 0 ? 0 : -r.offset;
        const int end = r.offset >= 0 ? leds - r.offset : leds;
        std::vector<bool> beamBlocked(static_cast<std::size_t>(leds), false);
        for (int i = 0; i < r.count; ++i) {
            // Each interval marks `IntervalWidth` LEDs from `IntervalPosition` as blocked for this
            // beam direction.
            for (int p = IntervalPosition(r.intervals[i]); p < IntervalPosition(r.intervals[i]) +
                                                                   IntervalWidth(r.intervals[i]); ++p) {
                beamBlocked[static_cast<std::size_t>(p)] = true;
            }
        }
        for (const cv::Point& base : touchlib::cvadapter::LinePixels(crossings.size(), {e.firstX, e.firstY},
                                                                      {e.lastX, e.lastY})) {
            for (int p = first; p < end; ++p) {
                for (int k = 0; k < g.pixelsPerLed; ++k) {
                    // The band of LED p lies (p − first) × 6 pixels along from the first line, so
                    // the first usable LED sits on the line itself. k walks the 6 pixels of its
                    // width.
                    const int shift = (p - first) * g.pixelsPerLed + k;
                    const cv::Point q = xSide ? cv::Point(base.x + shift, base.y) : cv::Point(base.x, base.y + shift);
                    ++crossings.at<int>(q);
                    blocked.at<int>(q) += beamBlocked[static_cast<std::size_t>(p)] ? 1 : 0;
                }
            }
        }
    }
    cv::Mat mask(g.imageHeight, g.imageWidth, CV_8UC1, cv::Scalar(0));
    const cv::Rect area(g.ledAreaLeft, g.ledAreaTop, g.ledAreaWidth, g.ledAreaHeight);
    for (int y = 0; y < g.imageHeight; ++y) {
        for (int x = 0; x < g.imageWidth; ++x) {
            const int c = crossings.at<int>(y, x);
            // `c >= 1` keeps out pixels that no band crosses, where 0 blocked would equal 0
            // crossings. Only the LED area can be marked.
            if (area.contains({x, y}) && c >= 1 && blocked.at<int>(y, x) == c) {
                mask.at<std::uint8_t>(y, x) = kTouchMaskValue;
            }
        }
    }
    return mask;
}

std::vector<Disc> RandomScene(std::mt19937& random, int count, const BeamImageGeometry& g) {
    // Radii of 6 to 24 pixels. Centres are drawn so each whole disc lies inside the LED area.
    std::uniform_real_distribution<double> radius(6, 24);
    std::vector<Disc> discs;
    for (int i = 0; i < count; ++i) {
        const double r = radius(random);
        std::uniform_real_distribution<double> x(g.ledAreaLeft + r, g.ledAreaLeft + g.ledAreaWidth - r);
        std::uniform_real_distribution<double> y(g.ledAreaTop + r, g.ledAreaTop + g.ledAreaHeight - r);
        discs.push_back({x(random), y(random), r});
    }
    return discs;
}

struct SceneCase {
    const char* name;
    int axes;
    int step;
    bool mainAxis;
};

class SyntheticScenes : public ::testing::TestWithParam<SceneCase> {};

// For 1 to 10 touches, each with a fresh Frame, every disc centre must be in the mask. The seed is
// fixed so the scenes repeat from run to run.
TEST_P(SyntheticScenes, MaskEqualsTheBruteForceReference) {
    const SceneCase c = GetParam();
    std::mt19937 random(1234);
    for (int touches = 1; touches <= 10; ++touches) {
        Frame f(c.axes, c.step, c.mainAxis);
        const std::vector<Disc> discs = RandomScene(random, touches, f.g);
        const std::vector<AxisRecord> records = synthetic::RecordsFor(f.g, f.tables, discs);
        f.Run(records);
        const cv::Mat reference = ReferenceMask(f, records);
        const cv::Mat& mask = f.tables.beamImage;
        for (const Disc& d : discs) {
            ASSERT_EQ(mask.at<std::uint8_t>(static_cast<int>(d.y), static_cast<int>(d.x)), kTouchMaskValue)
                << touches << " touches";
        }
        // Without main-axis parsing the whole image must match the reference.
        if (!c.mainAxis) {
            cv::Mat difference;
            cv::compare(mask, reference, difference, cv::CMP_NE);
            ASSERT_EQ(cv::countNonZero(difference), 0) << touches << " touches";
            continue;
        }
        // With main-axis parsing only the cells are thresholded.
        int cellPixels = 0;
        for (const MainInterval& xs : f.path.mainIntervalsX) {
            for (const MainInterval& ys : f.path.mainIntervalsY) {
                // A cell is one x main interval by one y main interval, clipped to the image
                // before comparing.
                const cv::Rect cell = touchlib::cvadapter::ClipRegion(mask.size(),
                                                                       cv::Rect(xs.start, ys.start, xs.length, ys.length));
                cv::Mat difference;
                cv::compare(mask(cell), reference(cell), difference, cv::CMP_NE);
                ASSERT_EQ(cv::countNonZero(difference), 0) << touches << " touches";
                cellPixels += cell.area();
            }
        }
        // Guards against a pass made empty by an empty queue, where no cell would be compared.
        EXPECT_GT(cellPixels, 0);
    }
}

// The beam image is cleared only where the previous frame wrote: after any
// run of frames, a retry image's threshold among them, it is the image a
// fresh path leaves for the last frame alone.
TEST_P(SyntheticScenes, FrameAfterFramesLeavesTheImageOfAFreshPath) {
    // The touch sequence includes empty frames after drawn ones and two empty frames in a row, so
    // both the clearing and the skipped-clearing paths are run.
    const SceneCase c = GetParam();
    std::mt19937 random(99);
    Frame running(c.axes, c.step, c.mainAxis);
    running.tables.retryImage = cv::Mat::zeros(running.tables.beamImage.size(), CV_8UC1);
    int frame = 0;
    for (const int touches : {3, 10, 0, 1, 0, 0, 6, 2, 10}) {
        const std::vector<Disc> discs = RandomScene(random, touches, running.g);
        const std::vector<AxisRecord> records = synthetic::RecordsFor(running.g, running.tables, discs);
        running.Run(records);
        // A new Frame for each frame, with nothing left over, gives the expected image.
        Frame fresh(c.axes, c.step, c.mainAxis);
        fresh.Run(records);
        cv::Mat difference;
        cv::compare(running.tables.beamImage, fresh.tables.beamImage, difference, cv::CMP_NE);
        ASSERT_EQ(cv::countNonZero(difference), 0) << "frame " << frame << ", " << touches << " touches";
        // After the second frame the retry image is drawn into the beam image at threshold 1. The
        // next frame has no touches and must still clear those pixels.
        if (++frame == 2) {
            ASSERT_GE(running.path.DrawRetryImage(running.path.axisDataX, running.path.axisDataY, 1), 1);
        }
    }
}

// Cases as name, axes per direction and offset step. The names become the test suffixes.
INSTANTIATE_TEST_SUITE_P(Frames, SyntheticScenes,
                         ::testing::Values(SceneCase{"StraightOnly", 1, 0, false},
                                           SceneCase{"Slanted", 7, 3, false},
                                           SceneCase{"SlantedMainAxis", 7, 3, true},
                                           SceneCase{"SteepMainAxis", 3, 20, true},
                                           SceneCase{"StraightMainAxis", 1, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A model-0x07 frame of one disc, its straight records carrying `x` and `y`
// as lit edge beams of their first lists.
std::vector<AxisRecord> WithEdgeBeams(const Frame& f, const std::vector<std::array<std::int16_t, 4>>& x,
                                      const std::vector<std::array<std::int16_t, 4>>& y) {
    // One disc at (300, 200) of radius 15. Every record not of kind kMainXAxis gets the y list,
    // and each item's four values are copied into the record's first edge list.
    std::vector<AxisRecord> records = synthetic::RecordsFor(f.g, f.tables, {{300, 200, 15}});
    for (AxisRecord& r : records) {
        const auto& items = r.kind == kMainXAxis ? x : y;
        r.firstEdgeCount = static_cast<std::int16_t>(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::copy(items[i].begin(), items[i].end(), r.firstEdges[i]);
        }
    }
    return records;
}

// The pixels the edge-beam pass changed: only mask pixels inside `band`, and all of them.
void ExpectClearedExactly(const cv::Mat& before, const cv::Mat& after, const cv::Rect& band, const char* what) {
    int cleared = 0;
    for (int y = 0; y < before.rows; ++y) {
        for (int x = 0; x < before.cols; ++x) {
            const std::uint8_t was = before.at<std::uint8_t>(y, x);
            const std::uint8_t now = after.at<std::uint8_t>(y, x);
            if (band.contains({x, y}) && was == kTouchMaskValue) {
                ASSERT_EQ(now, 0) << what << " at " << x << "," << y;
                ++cleared;
            } else if (band.contains({x, y}) && was != 0) {
                // Outside the cells the image keeps counts, which the band may clear.
                ASSERT_TRUE(now == was || now == 0) << what << " at " << x << "," << y;
            } else {
                ASSERT_EQ(now, was) << what << " at " << x << "," << y;
            }
        }
    }
    EXPECT_GT(cleared, 0) << what;
}

TEST(FramePath, LitEdgeBeamsClearTheirBandsFromTheMask) {
    for (const bool mainAxis : {false, true}) {
        // The reference comes from a frame with no edge beams. Each edge-beam case runs on its own
        // fresh Frame, so the only difference from `before` is its band.
        Frame f(1, 0, mainAxis, true, true);
        f.Run(WithEdgeBeams(f, {}, {}));
        const cv::Mat before = f.tables.beamImage.clone();
        ASSERT_EQ(before.at<std::uint8_t>(200, 300), kTouchMaskValue);
        // An upright band through LED cell 48 from the top edge to the bottom
        // edge: columns 15 + 48 * 6 to the next cell's first column.
        Frame x(1, 0, mainAxis, true, true);
        x.Run(WithEdgeBeams(x, {{48, -1, 48, 70}}, {}));
        // LED 48 starts at column 15 + 48 × 6 = 303, and the next cell at 309. The rectangle is 7
        // wide, so it covers 303 to 309 inclusive.
        ExpectClearedExactly(before, x.tables.beamImage, cv::Rect(303, 0, 7, 450), mainAxis ? "x cells" : "x");
        // A level band through Y cell 33 from the left edge to the right edge
        // (a y record of offset 0 fills from its second line).
        Frame y(1, 0, mainAxis, true, true);
        y.Run(WithEdgeBeams(y, {}, {{-1, 33, 95, 33}}));
        // Y cell 33 starts at row 15 + 33 × 6 = 213. The 7 rows cover 213 to 219.
        ExpectClearedExactly(before, y.tables.beamImage, cv::Rect(0, 213, 600, 7), mainAxis ? "y cells" : "y");
    }
}

TEST(FramePath, EdgeBeamBandsAreCachedUntilTheirValuesChange) {
    Frame f(1, 0, false, true, true);
    f.Run(WithEdgeBeams(f, {{48, -1, 48, 70}}, {}));
    const EdgeBandEntry& band = f.tables.x.edgeGeometry[0][48];
    EXPECT_FALSE(band.pending);
    // The band's lines run from rows 0 to 449, first at column 303 and second 6 further at 309.
    // The first line's table has one entry per row: 450.
    EXPECT_EQ(band.f0, cv::Point(303, 0));
    EXPECT_EQ(band.f1, cv::Point(303, 449));
    EXPECT_EQ(band.g0, cv::Point(309, 0));
    EXPECT_EQ(band.g1, cv::Point(309, 449));
    EXPECT_EQ(f.tables.x.edgeLineTables[0][48].first.size(), 450u);
    // The same LED with other values: a band from the top to the left edge.
    f.Run(WithEdgeBeams(f, {{48, -1, -1, 60}}, {}));
    EXPECT_EQ(band.f1, cv::Point(0, 375));
    EXPECT_EQ(band.g1, cv::Point(0, 381));
    EXPECT_EQ(f.tables.x.edgeLineTables[0][48].first.size(), 376u);
    // Frames of other models keep no caches.
    Frame plain(1, 0, false);
    EXPECT_TRUE(plain.tables.x.edgeGeometry.empty());
    EXPECT_TRUE(plain.tables.x.positionFunctions.empty());
}

TEST(FramePath, EdgeBeamsNamingNoPositionAreLeftOut) {
    Frame f(1, 0, false, true, true);
    f.Run(WithEdgeBeams(f, {}, {}));
    const cv::Mat before = f.tables.beamImage.clone();
    std::vector<AxisRecord> records =
        WithEdgeBeams(f, {{95, -1, 48, 70}, {-1, -1, 48, 70}, {48, -2, 48, 70}, {48, -1, 48, 71}, {48, -1, 96, 70}},
                      {{-1, 70, 95, 33}, {-1, 33, 95, -3}});
    // Second lists claim more items than they hold and carry values of −7, so reading them must
    // also leave the image as it was.
    for (AxisRecord& r : records) r.secondEdgeCount = 0x7FFF;  // more than a list holds
    for (AxisRecord& r : records) std::fill(&r.secondEdges[0][0], &r.secondEdges[0][0] + 4 * kMaxEdgeItems, -7);
    f.Run(records);
    cv::Mat difference;
    cv::compare(before, f.tables.beamImage, difference, cv::CMP_NE);
    EXPECT_EQ(cv::countNonZero(difference), 0);
}

TEST(FramePath, EmptyFrameAfterAnEmptyFrameLeavesTheImage) {
    Frame f(7, 3, false);
    f.Run(synthetic::RecordsFor(f.g, f.tables, {{300, 200, 15}}));
    // The first frame drew, so the next frame's previous drawn counts are nonzero.
    EXPECT_GT(f.path.drawnIntervalsX, 0);
    const std::vector<AxisRecord> empty = synthetic::RecordsFor(f.g, f.tables, {});
    f.Run(empty);  // clears: the previous frame drew
    EXPECT_EQ(cv::countNonZero(f.tables.beamImage), 0);
    // Neither the previous nor this frame draws, so the image is not cleared and the marker pixel
    // must survive.
    f.tables.beamImage.at<std::uint8_t>(5, 5) = 77;
    f.Run(empty);
    EXPECT_EQ(f.tables.beamImage.at<std::uint8_t>(5, 5), 77);
}

TEST(FramePath, FullyBlockedMainAxesDrawNothing) {
    Frame f(1, 0, true);
    AxisRecord x;
    x.kind = kMainXAxis;
    x.count = 1;
    // MakeInterval takes position and width, so these cover all 95 and all 70 LEDs of the straight
    // axes.
    x.intervals[0] = MakeInterval(0, 95);
    AxisRecord y;
    y.kind = kMainYAxis;
    y.count = 1;
    y.intervals[0] = MakeInterval(0, 70);
    f.Run({x, y});
    EXPECT_EQ(cv::countNonZero(f.tables.beamImage), 0);
    EXPECT_TRUE(f.path.mainIntervalsX.empty());
    EXPECT_EQ(f.path.drawnIntervalsX, 0);
}

TEST(FramePath, LedConversionRejectsIntervalsBeyondTheLeds) {
    test_support::ScopedLogCapture log;
    Frame f(7, 1, false);
    f.g.ledCountX = 14;
    BeamBand band;
    // With 14 LEDs and offset 2, only LEDs 0 to 11 have partners, and 10 + 3 = 13 runs past them.
    // Offset 1 allows LEDs up to 12. The band then starts at 15 + 10 × 6 = 75 and is 3 × 6 = 18
    // wide.
    EXPECT_FALSE(f.path.IntervalToPixelsByLedX(2, {}, MakeInterval(10, 3), band));
    EXPECT_TRUE(f.path.IntervalToPixelsByLedX(1, {}, MakeInterval(10, 3), band));
    EXPECT_EQ(band.start, cv::Point(75, 0));
    EXPECT_EQ(band.width, 18);
    // A negative offset of −2 leaves the first two LEDs without partners, and the interval starts
    // at LED 1.
    EXPECT_FALSE(f.path.IntervalToPixelsByLedX(-2, {}, MakeInterval(1, 3), band));
    EXPECT_NE(log.Text().find("invalid point:[10,3] with in the x axis(2)"), std::string::npos);
}

// A run of units [first, first + width] covers the continuous span
// area × [first, first + width + 1) / resolution of the LED area; the band
// drawn for it starts and ends at the pixel edges nearest to that span's ends,
// so it lies no more than half a pixel off at either end.
TEST(FramePath, ResolutionBandsEndAtTheNearestPixelEdges) {
    Frame f(1, 0, false, false);
    const AxisPositionEntry& x = f.tables.x.PositionEntry(0);
    const AxisPositionEntry& y = f.tables.y.PositionEntry(0);
    for (const std::uint16_t width : {1, 12, 37, 80}) {
        // Starts step by 7 across most of the 4096-unit resolution, for four widths, checking both
        // directions at once.
        for (std::uint16_t first = 100; first < 3900; first += 7) {
            const std::uint32_t interval = MakeInterval(first, static_cast<std::int16_t>(width));
            BeamBand bx;
            BeamBand by;
            ASSERT_TRUE(f.path.IntervalToPixelsByResolutionX(0, x, interval, bx));
            ASSERT_TRUE(f.path.IntervalToPixelsByResolutionY(0, y, interval, by));
            const double lowX = f.g.ledAreaLeft + 570.0 * first / 4096;
            // `first + width + 1` because the run includes both its first and its last unit.
            const double highX = f.g.ledAreaLeft + 570.0 * (first + width + 1) / 4096;
            EXPECT_LE(std::abs(bx.start.x - lowX), 0.5) << first << " " << width;
            EXPECT_LE(std::abs(bx.start.x + bx.width - highX), 0.5) << first << " " << width;
            const double lowY = f.g.ledAreaTop + 420.0 * first / 4096;
            const double highY = f.g.ledAreaTop + 420.0 * (first + width + 1) / 4096;
            EXPECT_LE(std::abs(by.start.y - lowY), 0.5) << first << " " << width;
            EXPECT_LE(std::abs(by.start.y + by.width - highY), 0.5) << first << " " << width;
        }
    }
    // Units 3 to 15: the span 0.42 to 2.23 pixels becomes pixels 0 and 1 of
    // the area, where rounding start and length down gave pixel 0 alone.
    BeamBand band;
    ASSERT_TRUE(f.path.IntervalToPixelsByResolutionX(0, x, MakeInterval(3, 12), band));
    EXPECT_EQ(band.start.x, f.g.ledAreaLeft);
    EXPECT_EQ(band.width, 2);
}

TEST(FramePath, MainIntervalsOfAShot) {
    Frame f(1, 0, true);
    touchlib::ImageAxisData shot;
    // Items are start and end pixels. The expectations add a pixel at each end, kept within 0 and
    // 599: 5..9 gives start 4, length 6; 0..6 gives 0, 7; and 590..600 gives 589, 10.
    shot.items.push_back({0, 6, {}});
    shot.items.push_back({5, 9, {}});
    EXPECT_EQ(f.path.MainIntervalsOfShotX(shot), (MainIntervalQueue{{0, 7}, {4, 6}}));
    touchlib::ImageAxisData edge;
    edge.items.push_back({590, 600, {}});
    EXPECT_EQ(f.path.MainIntervalsOfShotX(edge), (MainIntervalQueue{{589, 10}}));
}

TEST(FramePath, MergeMainIntervals) {
    // {10, 5} ends at 15 and {18, 4} starts at 18, a gap of 3. Distance 4 merges them into 10..22,
    // length 12, and distance 2 keeps them apart.
    MainIntervalQueue near{{10, 5}, {18, 4}};
    FramePath::MergeMainIntervals(near, 4);
    EXPECT_EQ(near, (MainIntervalQueue{{10, 12}}));
    MainIntervalQueue apart{{10, 5}, {18, 4}};
    FramePath::MergeMainIntervals(apart, 2);
    EXPECT_EQ(apart, (MainIntervalQueue{{10, 5}, {18, 4}}));
    // Out-of-order input comes back sorted by start. {40, 5} stays apart, 18 pixels past the
    // merged 22.
    MainIntervalQueue downwards{{40, 5}, {18, 4}, {10, 5}};
    FramePath::MergeMainIntervals(downwards, 4);
    EXPECT_EQ(downwards, (MainIntervalQueue{{10, 12}, {40, 5}}));
}

// Builds a shot of one kind and offset. Each pair is an item's start and end.
touchlib::ImageAxisData Shot(std::int32_t kind, std::initializer_list<std::pair<int, int>> items,
                             std::int32_t offset = 0) {
    touchlib::ImageAxisData shot;
    shot.kind = kind;
    shot.offset = offset;
    for (const auto& [start, end] : items) {
        shot.items.push_back({static_cast<std::int16_t>(start), static_cast<std::int16_t>(end), {}});
    }
    return shot;
}

TEST(FramePath, RetryImageLeavesThePixelsTheShotsCrossMost) {
    for (const bool mainAxis : {false, true}) {
        SCOPED_TRACE(mainAxis);
        Frame f(1, 0, mainAxis);
        f.tables.retryImage = cv::Mat::zeros(f.tables.beamImage.size(), CV_8UC1);
        const FramePath::ShotList xs{Shot(kMainXAxis, {{100, 106}})};
        const FramePath::ShotList ys{Shot(kMainYAxis, {{200, 206}})};
        // Filled with 7 so that any write by DrawRetryImage shows.
        f.tables.beamImage.setTo(7);
        // Two crossing bands reach 2, short of a threshold of 3: the beam image stays.
        EXPECT_EQ(f.path.DrawRetryImage(xs, ys, 3), 2);
        EXPECT_EQ(cv::countNonZero(f.tables.beamImage != 7), 0);
        EXPECT_EQ(f.path.DrawRetryImage(xs, ys, 2), 2);
        // At threshold 2 exactly those 36 crossing pixels are left nonzero (255), and every 7 is
        // gone.
        EXPECT_EQ(cv::countNonZero(f.tables.beamImage), 36);
        EXPECT_EQ(f.tables.beamImage.at<std::uint8_t>(203, 103), 255);
        EXPECT_EQ(f.path.drawnIntervalsX, 1);
        EXPECT_EQ(f.path.drawnIntervalsY, 1);
        if (mainAxis) {
            // Without main queues the shots themselves gave them.
            EXPECT_EQ(f.path.mainIntervalsX, (MainIntervalQueue{{99, 8}}));
            EXPECT_EQ(f.path.mainIntervalsY, (MainIntervalQueue{{199, 8}}));
        }
    }
    Frame none(1, 0, false);
    // Without a retry image, as a default Frame has, the call returns −1.
    EXPECT_EQ(none.path.DrawRetryImage({}, {}, 2), -1);  // no retry image
}

TEST(FramePath, MainSubstitutesAndQueuesFromAllShots) {
    Frame f(3, 2, true);
    // Two shots have offset −2 and one +2, so all are equally slanted; the third has two items.
    // The y main shot has no items, which leaves the offset-2 y shot.
    const FramePath::ShotList xs{Shot(kOtherXAxis, {{300, 306}}, -2), Shot(kOtherXAxis, {{100, 106}}, 2),
                                 Shot(kOtherXAxis, {{10, 16}, {40, 46}}, -2)};
    const FramePath::ShotList ys{Shot(kMainYAxis, {}, 0), Shot(kOtherYAxis, {{50, 56}}, 2)};
    f.path.ChooseMainSubstitutes(xs, ys);
    // Equal slant: the shot with more items.
    EXPECT_EQ(f.path.mainIntervalsX.size(), 2u);
    EXPECT_EQ(f.path.mainIntervalsY.size(), 1u);
    f.path.MainIntervalsFromAllShots(xs, ys);
    // 1 + 1 + 2 = 4 x items, far enough apart that none merge, in ascending start order.
    ASSERT_EQ(f.path.mainIntervalsX.size(), 4u);
    for (std::size_t i = 1; i < f.path.mainIntervalsX.size(); ++i) {
        EXPECT_LT(f.path.mainIntervalsX[i - 1].start, f.path.mainIntervalsX[i].start);
    }
    EXPECT_EQ(f.path.mainIntervalsY.size(), 1u);
}

// A band is drawn only across the other side's intervals, and not at all
// where it meets no interval of its own side: only the cells are read.
TEST(FramePath, MainAxisDrawingKeepsToTheCells) {
    for (const bool xSide : {true, false}) {
        Frame f(1, 0, true);
        const BeamSideTables& t = xSide ? f.tables.x : f.tables.y;
        // The straight direction, offset 0 with direction 0, whose line tables the draw calls
        // read.
        const int index = t.DirectionIndex(0, 0);
        ASSERT_GE(index, 0);
        const auto i = static_cast<std::size_t>(index);
        (xSide ? f.path.mainIntervalsX : f.path.mainIntervalsY) = {{60, 30}};
        (xSide ? f.path.mainIntervalsY : f.path.mainIntervalsX) = {{100, 20}};
        cv::Mat image(f.g.imageHeight, f.g.imageWidth, CV_8UC1, cv::Scalar(0));
        const auto draw = [&](int at) {
            image.setTo(0);
            if (xSide) {
                f.path.DrawRunXMainAxis(image, {at, 0}, 6, t.lineSteps[i], t.lineStarts[i]);
            } else {
                f.path.DrawRunYMainAxis(image, {0, at}, 6, t.lineSteps[i], t.lineStarts[i]);
            }
        };
        // The 6-wide run at 75 meets its own interval, so 20 × 6 pixels are drawn, all within the
        // other side's interval.
        draw(75);
        EXPECT_EQ(cv::countNonZero(image), 20 * 6) << xSide;
        EXPECT_EQ(cv::countNonZero(xSide ? image.rowRange(100, 120) : image.colRange(100, 120)), 20 * 6) << xSide;
        // The run 88..93 only starts inside 60..89 and is still drawn.
        draw(88);  // its first column (row) meets the interval
        EXPECT_EQ(cv::countNonZero(image), 20 * 6) << xSide;
        // The run 90..95 misses 60..89 entirely, so nothing is drawn.
        draw(90);
        EXPECT_EQ(cv::countNonZero(image), 0) << xSide;
        (xSide ? f.filter.yAll : f.filter.xAll) = true;
        draw(75);
        EXPECT_EQ(cv::countNonZero(image), (xSide ? 450 : 600) * 6) << xSide;
    }
}

// Values a broken or hostile frame could send: intervals past the LEDs or the
// resolution, negative widths, offsets between directions, unknown kinds.
std::vector<AxisRecord> HostileRecords(std::mt19937& random) {
    std::vector<AxisRecord> records;
    std::uniform_int_distribution<std::uint32_t> any;
    std::uniform_int_distribution<int> offset(-12, 12);
    // Kinds −1 to 4 include values that are no axis kind. Offsets up to ±12 include ones between
    // or beyond the configured directions.
    std::uniform_int_distribution<int> kind(-1, 4);
    for (int k = 0; k < 10; ++k) {
        AxisRecord r;
        r.kind = kind(random);
        r.offset = static_cast<std::int16_t>(offset(random));
        r.count = 20;
        for (int i = 0; i < r.count; ++i) {
            r.intervals[i] = any(random);
        }
        records.push_back(r);
    }
    AxisRecord edges;
    edges.kind = kMainXAxis;
    edges.count = 6;
    edges.intervals[0] = MakeInterval(94, 1);       // last LED: valid
    edges.intervals[1] = MakeInterval(94, 2);       // one past
    edges.intervals[2] = MakeInterval(0, -5);       // wrapped width
    edges.intervals[3] = MakeInterval(65535, 32767);
    // These two sit at the top of the 4096-unit resolution, one of them running past it.
    edges.intervals[4] = MakeInterval(4095, 1);
    edges.intervals[5] = MakeInterval(4094, 100);
    records.push_back(edges);
    return records;
}

TEST(FramePath, HostileIntervalsStayInsideTheImageAndAreLogged) {
    for (const bool led : {true, false}) {
        for (const bool mainAxis : {false, true}) {
            test_support::ScopedLogCapture log;
            Frame f(7, 3, mainAxis, led);
            std::mt19937 random(led ? 7 : 8);
            // Twenty frames per combination run the clearing of one malformed frame after another.
            // Every kept shot item must lie within 0 and the image width (x) or height (y).
            for (int frame = 0; frame < 20; ++frame) {
                f.Run(HostileRecords(random));
                for (const auto* shots : {&f.path.axisDataX, &f.path.axisDataY}) {
                    for (const touchlib::ImageAxisData& shot : *shots) {
                        for (const touchlib::ImageAxisItem& item : shot.items) {
                            ASSERT_GE(item.start, 0);
                            ASSERT_LE(item.end, shots == &f.path.axisDataX ? 600 : 450);
                        }
                    }
                }
            }
            const std::string text = log.Text();
            // The log must report both a rejected interval and a record whose offset names no
            // direction.
            EXPECT_NE(text.find("invalid point:"), std::string::npos);
            EXPECT_NE(text.find("matches no scan direction"), std::string::npos);
        }
    }
}

TEST(FramePath, OversizedRecordsDropTheFrame) {
    test_support::ScopedLogCapture log;
    Frame f(1, 0, false);
    AxisRecord r;
    r.kind = kMainXAxis;
    r.count = 129;
    // A record claiming 129 intervals drops the whole frame. Nothing is cleared or drawn, so all
    // 600 × 450 pixels keep the 9.
    f.tables.beamImage.setTo(9);
    f.Run({r});
    EXPECT_EQ(cv::countNonZero(f.tables.beamImage), 600 * 450);
    EXPECT_NE(log.Text().find("frame with 129 intervals in an axis record dropped"), std::string::npos);
}

}  // namespace
}  // namespace KX_MT_Service
