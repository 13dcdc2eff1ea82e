/*
 * Tests BeamTables and the beam-to-line functions on small LED geometries. LedGeometry gives both
 * sides the same LED count, direction count and step. SmallFrame runs the full order of setup,
 * image creation and line-table building on a 600 x 450 image, and its tests check slopes,
 * coverage counts, step lists, projection rows and direction lookups against values worked out
 * from that geometry. The accept-range table covers the filter flags and explicit ranges for step
 * 2 and 7 directions, whose offsets run from -6 to 6.
 */
#include "commonlib/detect/beam/BeamTables.h"

#include <gtest/gtest.h>

#include "commonlib/detect/beam/BeamDrawing.h"
#include "commonlib/detect/cv/CvAdapter.h"

namespace KX_MT_Service {
namespace {

// Other fields keep their defaults: an 800 x 450 image with 6 pixels per LED.
BeamImageGeometry LedGeometry(int leds, int axes, int step) {
    BeamImageGeometry g;
    g.ledCountX = static_cast<std::uint16_t>(leds);
    g.ledCountY = static_cast<std::uint16_t>(leds);
    g.axisCountX = static_cast<std::uint16_t>(axes);
    g.axisCountY = static_cast<std::uint16_t>(axes);
    g.axisOffsetStepX = step;
    g.axisOffsetStepY = step;
    return g;
}

struct AcceptCase {
    bool useRange;
    int rangeMin;
    int rangeMax;
    bool all;
    bool onlyMain;
    int low;
    int high;
    bool allAfter;
    bool onlyMainAfter;
};

class AcceptRanges : public ::testing::TestWithParam<AcceptCase> {};

// Only the x side is varied, and HalfRange(2, 7) = 6 bounds every range.
TEST_P(AcceptRanges, FollowTheFilterFlagsAndRange) {
    const AcceptCase c = GetParam();
    const BeamImageGeometry g = LedGeometry(100, 7, 2);
    AxisFilter filter;
    filter.useAcceptRange = c.useRange;
    filter.acceptRangeXMin = c.rangeMin;
    filter.acceptRangeXMax = c.rangeMax;
    filter.xAll = c.all;
    filter.xOnlyMain = c.onlyMain;
    BeamTables tables;
    ASSERT_TRUE(tables.SetupAxisAcceptRanges(g, filter));
    EXPECT_EQ(filter.acceptLowX, c.low);
    EXPECT_EQ(filter.acceptHighX, c.high);
    EXPECT_EQ(filter.xAll, c.allAfter);
    EXPECT_EQ(filter.xOnlyMain, c.onlyMainAfter);
    EXPECT_EQ(tables.x.axisOffsets, (std::vector<std::int32_t>{-6, -4, -2, 0, 2, 4, 6}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptRanges,
    ::testing::Values(AcceptCase{false, 0, 0, false, false, -6, 6, false, false},
                      AcceptCase{false, 0, 0, true, false, 1, -1, true, false},
                      AcceptCase{false, 0, 0, false, true, 0, 0, false, true},
                      AcceptCase{true, -1, 1, false, false, -2, 2, false, false},
                      AcceptCase{true, 2, 1, false, false, 4, 2, true, false},
                      AcceptCase{true, 0, 0, false, false, 0, 0, false, true},
                      // Bounds beyond the directions that exist are cut to them.
                      AcceptCase{true, -9, 40, false, false, -6, 6, false, false}));

TEST(BeamTables, AxisPositionTableHasTwiceTheBasePlusTwoEntries) {
    const BeamImageGeometry g = LedGeometry(100, 7, 2);
    AxisFilter filter;
    BeamTables tables;
    tables.SetupAxisAcceptRanges(g, filter);
    // The base is |2| * 7 = 14, so there are 2 * 14 + 2 = 30 entries.
    EXPECT_EQ(tables.x.axisPositionBase, 14);
    EXPECT_EQ(tables.x.axisPositions.size(), 30u);
}

TEST(BeamTables, OffsetStepZeroGivesOneCentreDirection) {
    const BeamImageGeometry g = LedGeometry(100, 1, 0);
    AxisFilter filter;
    BeamTables tables;
    tables.SetupAxisAcceptRanges(g, filter);
    EXPECT_EQ(filter.acceptLowX, 0);
    EXPECT_EQ(filter.acceptHighX, 0);
    // Step 0 leaves base 0 and a table of 2 entries; HalfRange is 0, so only offset 0 is accepted.
    EXPECT_EQ(tables.x.axisPositions.size(), 2u);
}

TEST(BeamLines, LedGeometryExamples) {
    BeamImageGeometry g = LedGeometry(100, 7, 3);
    g.pixelsPerLed = 6;
    g.ledAreaLeft = 10;
    g.imageHeight = 450;
    // d = 3 from LED 0 runs from x 0 * 6 + 10 = 10 at row 0 to 3 * 6 + 10 = 28 at row 449, with
    // span 97 * 6 = 582.
    const AxisPositionEntry plus = BeamLineXByLed(g, 3, 0, 97, 0);
    EXPECT_EQ(plus, (AxisPositionEntry{10, 0, 28, 449, 582}));
    // d = -3 starts at LED 3, so the ends swap and the span stays the same.
    const AxisPositionEntry minus = BeamLineXByLed(g, -3, 3, 100, 0);
    EXPECT_EQ(minus, (AxisPositionEntry{28, 0, 10, 449, 582}));
}

TEST(BeamLines, ResolutionGeometryExamples) {
    BeamImageGeometry g = LedGeometry(100, 7, 3);
    g.resolutionX = 4096;
    g.ledAreaWidth = 800;
    g.ledAreaLeft = 0;
    // Units for 100 LEDs and r = 4095: f + d = 3 gives 122 and e = 97 gives 3972. Scaled by 800 /
    // 4096, 122 gives 23 and 3972 + 1 gives 775.
    const AxisPositionEntry plus = BeamLineXByResolution(g, 3, 0, 97, 4095);
    EXPECT_EQ(plus.firstX, 0);
    EXPECT_EQ(plus.lastX, 23);
    EXPECT_EQ(plus.span, 775);
    // Here u0 = 122, u1 = 0 and uE = 4095, so the span is (4095 - 122 + 1) * 800 / 4096 = 776.
    const AxisPositionEntry minus = BeamLineXByResolution(g, -3, 3, 100, 4095);
    EXPECT_EQ(minus.firstX, 23);
    EXPECT_EQ(minus.lastX, 0);
    EXPECT_EQ(minus.span, 776);
}

// A 7-direction frame on a 600 x 450 image, the LED area 10 pixels in.
struct SmallFrame {
    BeamImageGeometry g;
    AxisFilter filter;
    BeamTables tables;
    touchlib::AxisTable xTable;
    touchlib::AxisTable yTable;
    bool built = false;

    // The lambdas capture this, so a SmallFrame must stay where it was built. 95 LEDs times 6
    // pixels fill the 570-pixel area width and 70 times 6 its 420-pixel height. The default filter
    // accepts every direction and, with minAxisCount 0, marks every pixel of one or more
    // crossings.
    explicit SmallFrame(int step, bool mainAxis) {
        g = LedGeometry(95, 7, step);
        g.ledCountY = 70;
        g.pixelsPerLed = 6;
        g.ledAreaLeft = 15;
        g.ledAreaTop = 15;
        g.ledAreaWidth = 570;
        g.ledAreaHeight = 420;
        g.imageWidth = 600;
        g.imageHeight = 450;
        tables.beamToLineX = [this](int d, int f, int e, int r) { return BeamLineXByLed(g, d, f, e, r); };
        tables.beamToLineY = [this](int d, int f, int e, int r) { return BeamLineYByLed(g, d, f, e, r); };
        tables.coverageStage = [this](cv::Mat& coverage) {
            MarkCoveredPixels(coverage, cv::Rect(g.ledAreaLeft, g.ledAreaTop, g.ledAreaWidth, g.ledAreaHeight),
                              filter.minAxisCount);
        };
        tables.SetupAxisAcceptRanges(g, filter);
        tables.CreateImages(g, false);
        built = tables.BuildLineTables(g, filter, mainAxis, xTable, yTable);
    }
};

TEST(BeamTables, SlopesFollowTheFirstBeam) {
    SmallFrame frame(3, false);
    ASSERT_TRUE(frame.built);
    // Offsets -9 .. 9 in steps of 3; the centre is straight down.
    EXPECT_DOUBLE_EQ(frame.tables.x.axisSlopes[3], 1.0 / 450.0);
    // Offset +9 is 9 x 6 = 54 pixels of run plus s = 1, and -9 gives -54 - 1. The y side divides
    // by the 600-column image width instead.
    EXPECT_DOUBLE_EQ(frame.tables.x.axisSlopes[6], (54.0 + 1.0) / 450.0);
    EXPECT_DOUBLE_EQ(frame.tables.x.axisSlopes[0], (-54.0 - 1.0) / 450.0);
    EXPECT_DOUBLE_EQ(frame.tables.y.axisSlopes[6], (54.0 + 1.0) / 600.0);
}

TEST(BeamTables, CoverageCountsTheBandsOfEveryAcceptedDirection) {
    SmallFrame frame(3, false);
    ASSERT_TRUE(frame.built);
    const BeamImageGeometry& g = frame.g;
    // Rebuilds the expected counts in 32 bits: each direction's line pixels, each widened by span
    // pixels right (x side) or down (y side) and cut at the image's edge.
    cv::Mat expected(g.imageHeight, g.imageWidth, CV_32SC1, cv::Scalar(0));
    for (int side = 0; side < 2; ++side) {
        const BeamSideTables& t = side == 0 ? frame.tables.x : frame.tables.y;
        for (const std::int32_t d : t.axisOffsets) {
            const AxisPositionEntry& e = t.PositionEntry(d);
            for (const cv::Point& p : touchlib::cvadapter::LinePixels(frame.tables.coverageImage.size(),
                                                                       {e.firstX, e.firstY}, {e.lastX, e.lastY})) {
                for (int k = 0; k < e.span; ++k) {
                    const cv::Point q = side == 0 ? cv::Point(p.x + k, p.y) : cv::Point(p.x, p.y + k);
                    if (q.x < g.imageWidth && q.y < g.imageHeight) {
                        ++expected.at<int>(q);
                    }
                }
            }
        }
    }
    const cv::Rect area(g.ledAreaLeft, g.ledAreaTop, g.ledAreaWidth, g.ledAreaHeight);
    int marked = 0;
    for (int yy = 0; yy < g.imageHeight; ++yy) {
        for (int xx = 0; xx < g.imageWidth; ++xx) {
            const int c = expected.at<int>(yy, xx);
            const bool inside = area.contains({xx, yy});
            // The marking rule inside the LED area with threshold 1: c crossings are stored as (c
            // - 1) | 0x80, while pixels outside the area or uncovered keep c.
            const int stored = inside && c >= 1 ? ((c - 1) | 0x80) : c;
            ASSERT_EQ(frame.tables.coverageImage.at<std::uint8_t>(yy, xx), stored)
                << xx << "," << yy;
            marked += inside && c >= 1;
        }
    }
    // Makes sure some pixel was marked, so the marking rule was actually exercised.
    EXPECT_GT(marked, 0);
}

TEST(BeamTables, StepListsWalkTheLinePixels) {
    for (const bool mainAxis : {false, true}) {
        SmallFrame frame(3, mainAxis);
        ASSERT_TRUE(frame.built);
        const cv::Mat& image = frame.tables.coverageImage;
        for (int side = 0; side < 2; ++side) {
            const BeamSideTables& t = side == 0 ? frame.tables.x : frame.tables.y;
            for (std::size_t i = 0; i < t.axisOffsets.size(); ++i) {
                const AxisPositionEntry& e = t.PositionEntry(t.axisOffsets[i]);
                const std::vector<cv::Point> pixels =
                    touchlib::cvadapter::LinePixels(image.size(), {e.firstX, e.firstY}, {e.lastX, e.lastY});
                const std::vector<std::int32_t>& steps = t.lineSteps[i];
                ASSERT_EQ(steps.size(), pixels.size());
                // Walking from the first pixel, steps[k] leads from pixel k to pixel k + 1, and
                // the list holds one entry per line pixel.
                std::ptrdiff_t address = e.firstX + e.firstY * static_cast<std::ptrdiff_t>(image.step[0]);
                for (std::size_t k = 0; k < pixels.size(); ++k) {
                    ASSERT_EQ(address, pixels[k].x + pixels[k].y * static_cast<std::ptrdiff_t>(image.step[0]));
                    address += steps[k];
                }
                // Without main-axis parsing no line starts are built.
                if (!mainAxis) {
                    EXPECT_TRUE(t.lineStarts[i].empty());
                    continue;
                }
                // The first pixel of each row (x) or column (y) and its offset.
                const std::vector<LineStart>& starts = t.lineStarts[i];
                for (std::size_t k = 0; k < pixels.size(); ++k) {
                    const int key = side == 0 ? pixels[k].y : pixels[k].x;
                    if (k > 0 && (side == 0 ? pixels[k - 1].y : pixels[k - 1].x) == key) {
                        continue;
                    }
                    // Both cases give the byte offset from the line's first pixel, since x-side
                    // lines start on row 0 and y-side lines on column 0. lineStarts is indexed by
                    // row (x) or column (y) and holds the walk index k where the line enters it.
                    const std::ptrdiff_t distance =
                        side == 0 ? pixels[k].y * static_cast<std::ptrdiff_t>(image.step[0]) + pixels[k].x - e.firstX
                                  : (pixels[k].y - e.firstY) * static_cast<std::ptrdiff_t>(image.step[0]) +
                                        pixels[k].x;
                    ASSERT_EQ(starts[static_cast<std::size_t>(key)],
                              (LineStart{static_cast<std::int32_t>(k), static_cast<std::int32_t>(distance)}));
                }
            }
        }
    }
}

TEST(BeamTables, ProjectionRowsOfAVerticalAndADiagonalLine) {
    cv::Mat image(450, 450, CV_8UC1, cv::Scalar(0));
    touchlib::ProjectionRow vertical;
    // Extents are measured from the line's first x, so a straight line at x = 40 gives {0, 0} in
    // all 450 rows.
    BuildProjectionRow({40, 0}, image, 0, {40, 449}, vertical);
    ASSERT_EQ(vertical.size(), 450u);
    for (const touchlib::ProjectionPair& pair : vertical) {
        EXPECT_EQ(pair, (touchlib::ProjectionPair{0, 0}));
    }
    touchlib::ProjectionRow diagonal;
    // The 45-degree line has one pixel per row, at x equal to the row.
    BuildProjectionRow({0, 0}, image, 0, {449, 449}, diagonal);
    ASSERT_EQ(diagonal.size(), 450u);
    for (int yy = 0; yy < 450; ++yy) {
        EXPECT_EQ(diagonal[static_cast<std::size_t>(yy)],
                  (touchlib::ProjectionPair{static_cast<std::int16_t>(yy), static_cast<std::int16_t>(yy)}));
    }
    // A shallow line covers several pixels per row: the pair is their extent.
    touchlib::ProjectionRow shallow;
    BuildProjectionRow({0, 0}, image, 0, {99, 1}, shallow);
    EXPECT_EQ(shallow[0].first, 0);
    EXPECT_EQ(shallow[1].second, 99);
    // The two rows' extents meet with no gap and no overlap.
    EXPECT_EQ(shallow[0].second + 1, shallow[1].first);
    // Rows the line never reaches hold {0, 0}.
    EXPECT_EQ(shallow[2], (touchlib::ProjectionPair{0, 0}));
}

TEST(BeamTables, AxisTableRowsSitAtTheirOffsets) {
    SmallFrame frame(3, false);
    ASSERT_TRUE(frame.built);
    // The base is (7 - 1) / 2 = 3, the centre index.
    EXPECT_EQ(frame.xTable.step, 3);
    EXPECT_EQ(frame.xTable.base, 3);
    ASSERT_EQ(frame.xTable.entries.size(), 7u);
    // Offset +9 shifts 54 pixels over 450 rows.
    EXPECT_EQ(frame.xTable.At(9).back().second, 54);
    // -9 shifts 54 pixels the other way, so the last row's extent starts at -54; offset 0 stays at
    // {0, 0}.
    EXPECT_EQ(frame.xTable.At(-9).back().first, -54);
    EXPECT_EQ(frame.xTable.At(0).back(), (touchlib::ProjectionPair{0, 0}));
}

TEST(BeamTables, DirectionsLeavingTheImageGetNoTables) {
    SmallFrame frame(40, false);  // offsets up to 120 LEDs: beyond the 95-LED side
    // Offsets run from -120 to 120 in steps of 40. Plus or minus 120 reach the 95-LED count, so
    // SpanOf gives them no beams, the build is incomplete and those directions get no step lists.
    EXPECT_FALSE(frame.built);
    EXPECT_EQ(frame.tables.x.DirectionIndex(120, 40), -1);
    // +80 has beams from LEDs 0 to 14. Its x runs from 15 to 80 x 6 + 15 = 495, inside the
    // 600-pixel image, at index 3 + 2 = 5.
    EXPECT_EQ(frame.tables.x.DirectionIndex(80, 40), 5);
    EXPECT_EQ(frame.tables.x.DirectionIndex(0, 40), 3);
}

TEST(BeamTables, DirectionIndexRejectsOffsetsBetweenDirections) {
    SmallFrame frame(3, false);
    // Step 3: offset 3 is index 3 + 1, 4 is no multiple of 3, 12 would be index 7, past the last,
    // and -9 is index 0.
    EXPECT_EQ(frame.tables.x.DirectionIndex(3, 3), 4);
    EXPECT_EQ(frame.tables.x.DirectionIndex(4, 3), -1);
    EXPECT_EQ(frame.tables.x.DirectionIndex(12, 3), -1);
    EXPECT_EQ(frame.tables.x.DirectionIndex(-9, 3), 0);
}

}  // namespace
}  // namespace KX_MT_Service
