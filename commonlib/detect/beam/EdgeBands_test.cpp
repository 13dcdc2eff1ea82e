#include "commonlib/detect/beam/EdgeBands.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "commonlib/detect/beam/LineWalks.h"

namespace KX_MT_Service {
namespace {

constexpr std::uint8_t kMark = 255;

// An image whose every pixel holds the touch value, so a fill shows as zeros.
cv::Mat Touched(int width, int height) { return cv::Mat(height, width, CV_8UC1, cv::Scalar(kTouchMaskValue)); }

// The pixels the reference band holds: on each row, from the leftmost to the
// rightmost pixel of its outline.
cv::Mat ReferenceBand(cv::Size size, const std::vector<BoundaryLine>& outline) {
    std::vector<int> low(static_cast<std::size_t>(size.height), size.width);
    std::vector<int> high(static_cast<std::size_t>(size.height), -1);
    for (const BoundaryLine& line : outline) {
        cv::LineIterator it(size, line.start, line.end, 8, false);
        for (int i = 0; i < it.count; ++i, ++it) {
            const cv::Point p = it.pos();
            low[static_cast<std::size_t>(p.y)] = std::min(low[static_cast<std::size_t>(p.y)], p.x);
            high[static_cast<std::size_t>(p.y)] = std::max(high[static_cast<std::size_t>(p.y)], p.x);
        }
    }
    cv::Mat band(size, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < size.height; ++y) {
        for (int x = low[static_cast<std::size_t>(y)]; x <= high[static_cast<std::size_t>(y)]; ++x) {
            band.at<std::uint8_t>(y, x) = 1;
        }
    }
    return band;
}

struct FillCase {
    const char* name;
    BoundaryLine f;
    BoundaryLine g;
    // Where F ends on another row than G: the image edge that closes the band.
    std::vector<BoundaryLine> closing;
};

TEST(FillBetweenLines, ClearsTheBandWithBothBoundariesAndNothingElse) {
    const FillCase cases[] = {
        {"upright", {{10, 0}, {10, 29}}, {{15, 0}, {15, 29}}, {}},
        {"slanted", {{5, 0}, {25, 29}}, {{11, 0}, {31, 29}}, {}},
        // A band from the top edge to the left edge, its second line a cell further.
        {"corner", {{18, 0}, {0, 20}}, {{24, 0}, {0, 26}}, {{{0, 20}, {0, 26}}}},
    };
    for (const FillCase& c : cases) {
        for (const bool swapped : {false, true}) {
            cv::Mat image = Touched(40, 30);
            if (swapped) {
                FillBetweenLinesSwapped(image, c.g, c.f, ClearPixel, kMark);
            } else {
                FillBetweenLines(image, c.f, c.g, ClearPixel, kMark);
            }
            std::vector<BoundaryLine> outline = c.closing;
            outline.push_back(c.f);
            outline.push_back(c.g);
            const cv::Mat band = ReferenceBand(image.size(), outline);
            for (int y = 0; y < image.rows; ++y) {
                for (int x = 0; x < image.cols; ++x) {
                    const int expected = band.at<std::uint8_t>(y, x) ? 0 : kTouchMaskValue;
                    ASSERT_EQ(image.at<std::uint8_t>(y, x), expected)
                        << c.name << (swapped ? " swapped" : "") << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(FillBetweenLines, LinesStartingOnDifferentRowsAreJoinedAtTheirEnds) {
    // G starts three rows below F: the connector from F's start to G's start
    // closes the band, so nothing left of it on the rows between is cleared.
    cv::Mat image = Touched(40, 30);
    FillBetweenLines(image, {{10, 0}, {10, 20}}, {{16, 3}, {16, 20}}, ClearPixel, kMark);
    EXPECT_EQ(image.at<std::uint8_t>(0, 10), 0);
    EXPECT_EQ(image.at<std::uint8_t>(0, 16), kTouchMaskValue);
    EXPECT_EQ(image.at<std::uint8_t>(10, 13), 0);
    EXPECT_EQ(image.at<std::uint8_t>(10, 17), kTouchMaskValue);
    EXPECT_EQ(image.at<std::uint8_t>(21, 12), kTouchMaskValue);
    EXPECT_EQ(cv::countNonZero(image == kMark), 0);
}

TEST(FillBetweenLines, ARowWithoutTheSecondLineEndsAtTheImagesEdge) {
    // The lines cross: below the crossing G lies left of F.
    cv::Mat image = Touched(40, 30);
    FillBetweenLines(image, {{10, 0}, {10, 29}}, {{15, 0}, {5, 29}}, ClearPixel, kMark);
    EXPECT_EQ(image.at<std::uint8_t>(5, 16), kTouchMaskValue);
    EXPECT_EQ(image.at<std::uint8_t>(25, 39), 0);
    EXPECT_EQ(image.at<std::uint8_t>(25, 2), kTouchMaskValue);
    EXPECT_EQ(cv::countNonZero(image == kMark), 0);
}

// A band whose lines run from row 0 to row 449 of a 600 x 450 image.
EdgeBandEntry TallBand(cv::Point f0, cv::Point f1, cv::Point g0, cv::Point g1, EdgeLineTable& lines) {
    const cv::Mat image(450, 600, CV_8UC1, cv::Scalar(0));
    EdgeBandEntry band;
    band.f0 = f0;
    band.f1 = f1;
    band.g0 = g0;
    band.g1 = g1;
    BuildEdgeLineTable(band.f0, band.f1, 0, image, lines.first);
    BuildEdgeLineTable(band.g0, band.g1, 0, image, lines.second);
    return band;
}

bool OnLine(cv::Point p, cv::Point a, cv::Point b) {
    cv::LineIterator it(cv::Size(600, 450), a, b, 8, false);
    for (int i = 0; i < it.count; ++i, ++it) {
        if (it.pos() == p) return true;
    }
    return false;
}

TEST(ClipBandToInterval, CutsTheBandToTheIntervalsRows) {
    EdgeLineTable lines;
    EdgeBandEntry band = TallBand({100, 0}, {100, 449}, {110, 0}, {110, 449}, lines);
    EXPECT_TRUE(ClipBandToInterval(band, 0, lines, {100, 20}));
    EXPECT_EQ(band.f0, cv::Point(100, 100));
    EXPECT_EQ(band.g0, cv::Point(110, 100));
    EXPECT_EQ(band.f1, cv::Point(100, 120));
    EXPECT_EQ(band.g1, cv::Point(110, 120));

    band = TallBand({100, 0}, {100, 449}, {110, 0}, {110, 449}, lines);
    const EdgeBandEntry before = band;
    EXPECT_FALSE(ClipBandToInterval(band, 0, lines, {460, 10}));
    EXPECT_EQ(band.f0, before.f0);
    EXPECT_EQ(band.f1, before.f1);
}

TEST(ClipBandToInterval, ABandDrawnFromTheBottomIsCutOnItsOwnLines) {
    // The lines start on the last row: the cut points must still lie on them.
    const cv::Point f0(300, 449), f1(100, 0), g0(306, 449), g1(106, 0);
    EdgeLineTable lines;
    EdgeBandEntry band = TallBand(f0, f1, g0, g1, lines);
    ASSERT_TRUE(ClipBandToInterval(band, 0, lines, {100, 20}));
    EXPECT_EQ(band.f1.y, 100);
    EXPECT_EQ(band.f0.y, 120);
    EXPECT_TRUE(OnLine(band.f1, f0, f1)) << band.f1;
    EXPECT_TRUE(OnLine(band.f0, f0, f1)) << band.f0;
    EXPECT_TRUE(OnLine(band.g1, g0, g1)) << band.g1;
    EXPECT_TRUE(OnLine(band.g0, g0, g1)) << band.g0;
}

TEST(ClipBandToInterval, TheYSideCutsColumns) {
    const cv::Mat image(450, 600, CV_8UC1, cv::Scalar(0));
    EdgeBandEntry band;
    band.f0 = {0, 200};
    band.f1 = {599, 260};
    band.g0 = {0, 206};
    band.g1 = {599, 266};
    EdgeLineTable lines;
    BuildEdgeLineTable(band.f0, band.f1, 1, image, lines.first);
    BuildEdgeLineTable(band.g0, band.g1, 1, image, lines.second);
    ASSERT_TRUE(ClipBandToInterval(band, 1, lines, {300, 50}));
    EXPECT_EQ(band.f0.x, 300);
    EXPECT_EQ(band.f1.x, 350);
    EXPECT_TRUE(OnLine(band.f0, {0, 200}, {599, 260}));
    EXPECT_TRUE(OnLine(band.g1, {0, 206}, {599, 266}));
}

TEST(BandMissesIntervals, ComparesTheBandsColumnsWithTheQueue) {
    EdgeBandEntry band;
    band.f0 = {30, 0};
    band.f1 = {35, 449};
    band.g0 = {45, 0};
    band.g1 = {50, 449};
    EXPECT_FALSE(BandMissesIntervals(band, 0, {{45, 10}}));
    EXPECT_TRUE(BandMissesIntervals(band, 0, {{60, 5}}));
    EXPECT_FALSE(BandMissesIntervals(band, 0, {{60, 5}, {20, 10}}));
    EXPECT_TRUE(BandMissesIntervals(band, 0, {}));
    // The y side compares rows.
    EXPECT_TRUE(BandMissesIntervals(band, 1, {{460, 5}}));
    EXPECT_FALSE(BandMissesIntervals(band, 1, {{100, 5}}));
}

TEST(BuildEdgeLineTable, FirstPixelOfEachRowWalkingFromTheSecondPoint) {
    const cv::Mat image(30, 40, CV_8UC1, cv::Scalar(0));
    std::vector<std::int32_t> out;
    BuildEdgeLineTable({9, 9}, {0, 0}, 0, image, out);
    EXPECT_EQ(out, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // A shallow line has several pixels a row: the first met from (20, 2) is the rightmost.
    BuildEdgeLineTable({0, 0}, {20, 2}, 0, image, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2], 20);
    EXPECT_GT(out[1], 0);
    EXPECT_LT(out[1], 20);
    BuildEdgeLineTable({20, 2}, {0, 0}, 0, image, out);
    EXPECT_EQ(out[0], 0);
    // Side 1: per column, the y.
    BuildEdgeLineTable({4, 8}, {0, 4}, 1, image, out);
    EXPECT_EQ(out, (std::vector<std::int32_t>{4, 5, 6, 7, 8}));
}

TEST(PositionFunctions, LedPositionsAndTheImagesEdges) {
    const std::vector<PositionFunction> f = PositionFunctions(10, 6);
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(f[0](-1, 15, 100), 0);
    EXPECT_EQ(f[1](0, 15, 100), 15);
    EXPECT_EQ(f[10](9, 15, 100), 69);
    EXPECT_EQ(f[11](10, 15, 100), 99);
    // The index is read as a signed 16-bit value.
    EXPECT_EQ(LedIndexToPixel(6, 0xFFFF, 15, 100), 9);
}

}  // namespace
}  // namespace KX_MT_Service
