/*
 * Tests the byte-level beam drawing helpers on small single-channel images: run increments, bands
 * cut at the image's edge, the mark-then-subtract mask rule, frog frame differencing, peak
 * coverage and RemoveMatching. Each test builds its images with Image or Row, calls one helper and
 * checks pixels or returned values against numbers worked out by hand. The mask table ties
 * MarkCoveredPixels to DifferenceImage, because a stored coverage byte only yields the mask value
 * once the blocked counts are subtracted from it.
 */
#include "commonlib/detect/beam/BeamDrawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace KX_MT_Service {
namespace {

// Arguments are width then height, while cv::Mat takes rows first; every pixel starts at `value`.
cv::Mat Image(int width, int height, int value = 0) {
    return cv::Mat(height, width, CV_8UC1, cv::Scalar(value));
}

TEST(BeamDrawing, RowRunsWithWidthOneAndRowSteps) {
    cv::Mat image = Image(8, 6);
    // Each step is 8, one full row of this continuous 8-byte-wide image, so the runs go straight
    // down column 3 through rows 0 to 3.
    const std::vector<std::int32_t> steps(6, 8);
    IncrementRowRuns(0, image.ptr<std::uint8_t>(0) + 3, 4, 1, steps.data());
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(image.at<std::uint8_t>(y, x), (x == 3 && y < 4) ? 1 : 0) << x << "," << y;
        }
    }
    // Starting at k = 4 with n = 4 draws no run, so the image keeps its four ones.
    IncrementRowRuns(4, image.ptr<std::uint8_t>(0), 4, 3, steps.data());
    EXPECT_EQ(cv::countNonZero(image), 4);
}

TEST(BeamDrawing, ColumnRunsAddDownTheColumn) {
    cv::Mat image = Image(8, 6);
    // With width 2 each run covers rows 1 and 2; steps of 1 move the next run one column right,
    // giving columns 0 to 2.
    const std::vector<std::int32_t> steps(3, 1);
    IncrementColumnRuns(0, image.ptr<std::uint8_t>(1), steps.data(), 3, 2, static_cast<std::ptrdiff_t>(image.step[0]));
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(image.at<std::uint8_t>(y, x), (y >= 1 && y <= 2 && x < 3) ? 1 : 0) << x << "," << y;
        }
    }
}

TEST(BeamDrawing, ColumnRunsFollowASlantedLine) {
    cv::Mat image = Image(8, 8);
    const auto stride = static_cast<std::int32_t>(image.step[0]);
    // Across two columns, down one row, across one, up one, then across.
    const std::vector<std::int32_t> steps = {1, 1, stride + 1, 1, 1 - stride, 1, 1};
    std::uint8_t* first = image.ptr<std::uint8_t>(2) + 1;
    // Runs start at k = 1, so steps[0] is never used: the first run is at column 2 row 2, and the
    // step taken after run k is steps[k]. Six runs follow the tops listed below, the last
    // beginning at column 7 row 2, which is what the call returns.
    const std::uint8_t* last = IncrementColumnRuns(1, first + 1, steps.data(), 7, 3, stride);
    cv::Mat expected = Image(8, 8);
    for (const cv::Point& top : std::vector<cv::Point>{{2, 2}, {3, 2}, {4, 3}, {5, 3}, {6, 2}, {7, 2}}) {
        for (int y = top.y; y < top.y + 3; ++y) {
            ++expected.at<std::uint8_t>(y, top.x);
        }
    }
    EXPECT_EQ(cv::countNonZero(image != expected), 0);
    EXPECT_EQ(last, image.ptr<std::uint8_t>(2) + 7);
    // With k equal to n nothing is drawn and nullptr comes back.
    EXPECT_EQ(IncrementColumnRuns(7, first, steps.data(), 7, 3, stride), nullptr);
}

TEST(BeamDrawing, BeamBandsStopAtTheImageEdge) {
    cv::Mat image = Image(10, 5);
    // The line sits at x = 7 in a 10-wide image, so the 50-pixel band is cut to columns 7 to 9: 3
    // x 5 = 15 pixels. Column 6 lies left of the line and stays 0.
    AddBeamBandX({7, 0}, {7, 4}, 50, image);
    EXPECT_EQ(cv::countNonZero(image), 15);
    EXPECT_EQ(image.at<std::uint8_t>(4, 9), 1);
    EXPECT_EQ(image.at<std::uint8_t>(4, 6), 0);
    cv::Mat column = Image(5, 10);
    // Below row 8 only rows 8 and 9 exist: 2 x 5 = 10 pixels.
    AddBeamBandY({0, 8}, {4, 8}, 50, column);
    EXPECT_EQ(cv::countNonZero(column), 10);
}

struct MaskCase {
    int crossings;     // directions crossing the pixel
    int blocked;       // blocked bands through it
    bool insideArea;
    int minAxisCount;
    std::uint8_t stored;
    std::uint8_t mask;
};

class MaskRule : public ::testing::TestWithParam<MaskCase> {};

// Fills a 3 x 3 coverage with `crossings` and a count image with `blocked`, then checks the centre
// pixel after marking and after subtraction. When insideArea is false the area is only pixel (0,
// 0), so the centre stays unmarked.
TEST_P(MaskRule, MarksAndSubtracts) {
    const MaskCase c = GetParam();
    cv::Mat coverage = Image(3, 3, c.crossings);
    MarkCoveredPixels(coverage, c.insideArea ? cv::Rect(0, 0, 3, 3) : cv::Rect(0, 0, 1, 1), c.minAxisCount);
    EXPECT_EQ(coverage.at<std::uint8_t>(1, 1), c.stored);
    cv::Mat counts = Image(3, 3, c.blocked);
    DifferenceImage(counts, coverage);
    EXPECT_EQ(counts.at<std::uint8_t>(1, 1), c.mask);
}

// Worked rows: 3 crossings store (3 - 1) | 0x80 = 0x82. Subtracting 3 gives 0x7F, whose bit 6
// yields 0x40, while 2 gives 0x80 and 0 gives 0x82, both without bit 6. With 64 crossings the byte
// is 0xBF: 64 blocked leave 0x7F, 1 blocked leaves 0xBE. With minAxisCount 3, two crossings stay 2
// and subtract to 0.
INSTANTIATE_TEST_SUITE_P(Table, MaskRule,
                         ::testing::Values(MaskCase{3, 3, true, 0, 0x82, 0x40}, MaskCase{3, 2, true, 0, 0x82, 0},
                                           MaskCase{3, 0, true, 0, 0x82, 0}, MaskCase{2, 2, false, 0, 2, 0},
                                           MaskCase{2, 2, true, 3, 2, 0}, MaskCase{3, 3, true, 3, 0x82, 0x40},
                                           MaskCase{64, 1, true, 0, 0xBF, 0}, MaskCase{64, 64, true, 0, 0xBF, 0x40}));

cv::Mat Row(std::initializer_list<int> values) {
    cv::Mat m(1, static_cast<int>(values.size()), CV_8UC1);
    int i = 0;
    for (int v : values) {
        m.at<std::uint8_t>(0, i++) = static_cast<std::uint8_t>(v);
    }
    return m;
}

std::vector<int> Values(const cv::Mat& m) {
    std::vector<int> out;
    for (int i = 0; i < m.cols; ++i) {
        out.push_back(m.at<std::uint8_t>(0, i));
    }
    return out;
}

TEST(BeamDrawing, FrogDifferenceMarksThenThresholdsAgainstCoverage) {
    // 10 reaches 2 and 0.6 x 5: marked; 100 is cleared; 3 keeps its count
    // since its coverage count (0x4A without bit 6) is 10. Then the
    // post-draw rule (coverage - value) & 0x40.
    cv::Mat difference;
    // Here current - previous is 10, 100, 3. The marked 255 under coverage 5 leaves bit 6 clear,
    // while 0x4A - 3 = 0x47 keeps it.
    EXPECT_TRUE(FrogDifference(difference, Row({10, 100, 4}), Row({0, 0, 1}), Row({5, 5, 0x4A}), 2));
    EXPECT_EQ(Values(difference), (std::vector<int>{(5 - 255) & 0x40, 0, (0x4A - 3) & 0x40}));
}

TEST(BeamDrawing, FrogDifferenceWithoutMarksTakesHalfTheCoverage) {
    cv::Mat difference;
    // The differences are 3, 100, 2, 1, 2 and 0, since 5 - 9 saturates. None reaches 0.6 of its
    // coverage count (3 < 3.6, 2 < 4.8, 2 < 2.4 with 0x44 read as 4, and 1 is under 2), so false.
    // The second pass keeps 3 (half of 6) and the last 2 (half of 4) as 255; the 100 was cleared.
    EXPECT_FALSE(
        FrogDifference(difference, Row({3, 100, 2, 1, 2, 5}), Row({0, 0, 0, 0, 0, 9}), Row({6, 4, 8, 0, 0x44, 0}), 2));
    EXPECT_EQ(Values(difference), (std::vector<int>{255, 0, 0, 0, 255, 0}));
}

TEST(BeamDrawing, FrogMarkingNeedsTheMinimumCover) {
    cv::Mat coverage = Image(2, 1);
    coverage.at<std::uint8_t>(0, 0) = 1;
    coverage.at<std::uint8_t>(0, 1) = 2;
    // With minAxisCount 0 the marking threshold is 1, so both pixels are marked. But 1 is below
    // minCoverAxisCount 2 and is stored as 1 | 0x80, while 2 becomes (2 - 1) | 0x80; both read
    // 0x81.
    MarkCoveredPixelsFrog(coverage, cv::Rect(0, 0, 2, 1), 0, 2);
    EXPECT_EQ(coverage.at<std::uint8_t>(0, 0), 0x81);
    EXPECT_EQ(coverage.at<std::uint8_t>(0, 1), 0x81);
    cv::Mat counts = Image(2, 1);
    counts.at<std::uint8_t>(0, 0) = 1;
    counts.at<std::uint8_t>(0, 1) = 2;
    // 0x81 - 1 = 0x80 has no bit 6, but 0x81 - 2 = 0x7F has: only the pixel with two crossings can
    // reach the mask value.
    DifferenceImage(counts, coverage);
    EXPECT_EQ(counts.at<std::uint8_t>(0, 0), 0);
    EXPECT_EQ(counts.at<std::uint8_t>(0, 1), 0x40);
}

TEST(BeamDrawing, ZeroCoverageWithOneBandCountsAsTouched) {
    cv::Mat coverage = Image(3, 3);
    cv::Mat counts = Image(3, 3);
    counts.at<std::uint8_t>(1, 1) = 1;
    // 0 - 1 is 0xFF modulo 256, whose bit 6 gives 0x40; pixels at 0 - 0 stay 0.
    DifferenceImage(counts, coverage);
    EXPECT_EQ(counts.at<std::uint8_t>(1, 1), 0x40);
    EXPECT_EQ(cv::countNonZero(counts), 1);
}

TEST(BeamDrawing, DifferenceInCellsLeavesOtherPixelsAndClipsCells) {
    cv::Mat coverage = Image(20, 10, 0x82);
    cv::Mat counts = Image(20, 10, 3);
    // The second y interval reaches far below the image, as a wrapped length would.
    DifferenceImageInRanges(counts, coverage, {{2, 3}, {15, 60000}}, {{1, 2}, {8, 65535}});
    // The x cells are columns 2-4 and 15-19 (cut at 20) and the y cells rows 1-2 and 8-9 (cut at
    // 10): 8 x 4 = 32 pixels, each 0x82 - 3 = 0x7F masked to 0x40.
    int cellPixels = 0;
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 20; ++x) {
            const bool inCell = ((x >= 2 && x < 5) || x >= 15) && ((y >= 1 && y < 3) || y >= 8);
            ASSERT_EQ(counts.at<std::uint8_t>(y, x), inCell ? 0x40 : 3) << x << "," << y;
            cellPixels += inCell;
        }
    }
    EXPECT_EQ(cellPixels, 32);
}

TEST(BeamDrawing, PeakCoverageCases) {
    const auto peak = [](std::vector<std::uint8_t> values, int threshold) {
        cv::Mat image(1, static_cast<int>(values.size()), CV_8UC1, values.data());
        // Cloned so the image owns its bytes rather than pointing into `values`.
        return PeakCoverage(image.clone(), threshold);
    };
    EXPECT_EQ(peak({3, 3, 3, 3, 2}, 3), 3);
    // 5 is held by one pixel and the runner-up 0 is below 3, so 5 stands.
    EXPECT_EQ(peak({0, 0, 5, 0, 0, 0}, 3), 5);
    // 6 is held by one pixel and the runner-up 4 reaches 3, so 4 is returned.
    EXPECT_EQ(peak({4, 0, 0, 6}, 3), 4);
    // The middle pixel of an odd count is never read.
    EXPECT_EQ(peak({1, 1, 9, 1, 1}, 3), 1);
    EXPECT_EQ(peak({6, 6, 6, 6, 4}, 3), 6);
}

TEST(BeamDrawing, PeakCoverageInCellsReadsOnlyTheCells) {
    cv::Mat image = Image(10, 10);
    image.at<std::uint8_t>(5, 5) = 9;  // outside every cell
    image.at<std::uint8_t>(1, 1) = 4;
    image.at<std::uint8_t>(8, 8) = 3;
    // Cells are columns and rows 0-2 and 7-9; the 9 at (5, 5) lies between them and never counts.
    EXPECT_EQ(PeakCoverageInCells(image, {{0, 3}, {7, 50000}}, {{0, 3}, {7, 3}}, 3), 4);
    // Only the cell at columns and rows 7-9 is read, and it holds the single 3.
    EXPECT_EQ(PeakCoverageInCells(image, {{7, 50000}}, {{7, 3}}, 3), 3);
}

TEST(BeamDrawing, RemoveMatchingMovesMatchesToTheBack) {
    std::vector<int> list{1, 2, 3, 4, 5};
    // 2 and 4 are swapped to the back. The order inside each part is not fixed, so both parts are
    // sorted before comparing.
    const std::size_t n = RemoveMatching(list, [](int v) { return v == 2 || v == 4; });
    ASSERT_EQ(n, 2u);
    std::vector<int> kept(list.begin(), list.end() - 2);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<int>{1, 3, 5}));
    std::vector<int> removed(list.end() - 2, list.end());
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<int>{2, 4}));
}

}  // namespace
}  // namespace KX_MT_Service
