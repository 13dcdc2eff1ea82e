#include "commonlib/detect/cv/CvAdapter.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

namespace touchlib::cvadapter {
namespace {

cv::Mat BlankImage(int width, int height) {
    return cv::Mat(height, width, CV_8UC1, cv::Scalar(0));
}

void Fill(cv::Mat& image, const cv::Rect& rect, int value = 255) {
    cv::rectangle(image, rect, cv::Scalar(value), cv::FILLED);
}

std::vector<cv::Point> Corners(const cv::RotatedRect& box) {
    cv::Point2f points[4];
    box.points(points);
    std::vector<cv::Point> rounded;
    for (const cv::Point2f& p : points) {
        rounded.emplace_back(cvRound(p.x * 100), cvRound(p.y * 100));
    }
    std::sort(rounded.begin(), rounded.end(),
              [](const cv::Point& a, const cv::Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return rounded;
}

TEST(CvAdapterContours, BorderRingIsBlankedBeforeTheSearch) {
    cv::Mat image = BlankImage(12, 10);
    Fill(image, cv::Rect(0, 0, 4, 3));     // corner block: loses its top row and left column
    Fill(image, cv::Rect(5, 9, 4, 1));     // one row on the bottom edge: gone entirely
    Fill(image, cv::Rect(11, 3, 1, 4));    // one column on the right edge: gone entirely

    const std::vector<Contour> contours = FindTopLevelContours(image);

    ASSERT_EQ(contours.size(), 1u);
    EXPECT_EQ(BoundingRectOf(contours[0]), cv::Rect(1, 1, 3, 2));
    EXPECT_EQ(cv::countNonZero(image.row(0)), 0);
    EXPECT_EQ(cv::countNonZero(image.row(9)), 0);
    EXPECT_EQ(cv::countNonZero(image.col(0)), 0);
    EXPECT_EQ(cv::countNonZero(image.col(11)), 0);
}

TEST(CvAdapterContours, TopLevelOrderFollowsTheOldSequenceLinks) {
    // The old interface linked each newly found outer contour in front of the
    // earlier ones, so the blob found last in the raster scan comes first.
    cv::Mat image = BlankImage(40, 40);
    Fill(image, cv::Rect(5, 5, 4, 4));
    Fill(image, cv::Rect(20, 15, 4, 4));
    Fill(image, cv::Rect(10, 30, 4, 4));

    const std::vector<Contour> contours = FindTopLevelContours(image);

    ASSERT_EQ(contours.size(), 3u);
    EXPECT_EQ(BoundingRectOf(contours[0]), cv::Rect(10, 30, 4, 4));
    EXPECT_EQ(BoundingRectOf(contours[1]), cv::Rect(20, 15, 4, 4));
    EXPECT_EQ(BoundingRectOf(contours[2]), cv::Rect(5, 5, 4, 4));
}

TEST(CvAdapterContours, HolesAndIslandsInsideHolesAreNotTopLevel) {
    cv::Mat image = BlankImage(40, 40);
    Fill(image, cv::Rect(5, 5, 20, 20));
    Fill(image, cv::Rect(8, 8, 14, 14), 0);
    Fill(image, cv::Rect(13, 13, 4, 4));   // island in the hole
    Fill(image, cv::Rect(30, 30, 3, 3));

    const std::vector<Contour> contours = FindTopLevelContours(image);

    ASSERT_EQ(contours.size(), 2u);
    EXPECT_EQ(BoundingRectOf(contours[0]), cv::Rect(30, 30, 3, 3));
    EXPECT_EQ(BoundingRectOf(contours[1]), cv::Rect(5, 5, 20, 20));
}

TEST(CvAdapterContours, EmptyImageFindsNothing) {
    cv::Mat empty;
    EXPECT_TRUE(FindTopLevelContours(empty).empty());
    cv::Mat black = BlankImage(8, 8);
    EXPECT_TRUE(FindTopLevelContours(black).empty());
}

// What OpenCV's C++ search gives: every contour with its hierarchy, walked
// along the next links from the top-level contour that has no previous one.
std::vector<Contour> TopLevelByTheCppSearch(const cv::Mat& image) {
    std::vector<Contour> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(image, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    int index = -1;
    for (int i = 0; i < static_cast<int>(contours.size()); ++i) {
        if (hierarchy[i][3] < 0 && hierarchy[i][1] < 0) {
            index = i;
            break;
        }
    }
    std::vector<Contour> topLevel;
    for (; index >= 0; index = hierarchy[index][0]) {
        topLevel.push_back(contours[index]);
    }
    return topLevel;
}

TEST(CvAdapterContours, ZerosMeetingOnlyAtACornerDoNotOpenAHole) {
    // A ring whose wall has a gap of two zeros that meet corner to corner:
    // the wall's pixels still touch across it, so the ring is one blob, and
    // its hole stays a hole. The island inside it is nested.
    cv::Mat image = BlankImage(20, 20);
    Fill(image, cv::Rect(4, 4, 10, 10));
    Fill(image, cv::Rect(6, 6, 6, 6), 0);
    image.at<std::uint8_t>(4, 8) = 0;  // row 4, the wall's outer row
    image.at<std::uint8_t>(5, 7) = 0;  // row 5, its inner row, one column to the left
    Fill(image, cv::Rect(8, 8, 2, 2));
    const std::vector<Contour> expected = TopLevelByTheCppSearch(image);

    const std::vector<Contour> contours = FindTopLevelContours(image);

    ASSERT_EQ(contours.size(), 1u);
    EXPECT_EQ(BoundingRectOf(contours[0]), cv::Rect(4, 4, 10, 10));
    EXPECT_EQ(contours, expected);
}

TEST(CvAdapterContours, OneSearchReusedOverManyCellsFindsWhatTheCppSearchFinds) {
    // Noise of every density with filled discs and holes, in region views of a
    // larger image, all through one search object.
    std::mt19937 random(7);
    ContourSearch search;
    for (int round = 0; round < 2000; ++round) {
        const int width = 1 + static_cast<int>(random() % 42);
        const int height = 1 + static_cast<int>(random() % 42);
        cv::Mat image = BlankImage(width + 8, height + 8);
        const cv::Rect place(static_cast<int>(random() % 4), static_cast<int>(random() % 4), width, height);
        cv::Mat cell = image(place);
        const int density = static_cast<int>(random() % 100);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                cell.at<std::uint8_t>(y, x) = static_cast<int>(random() % 100) < density ? 255 : 0;
            }
        }
        for (int disc = 0; disc < 3; ++disc) {
            cv::circle(cell, cv::Point(static_cast<int>(random() % width), static_cast<int>(random() % height)),
                       2 + static_cast<int>(random() % 8), cv::Scalar(disc == 1 ? 0 : 255), cv::FILLED);
        }
        cv::Mat expected = image.clone();
        cv::rectangle(expected, place, cv::Scalar(0), 1);

        const std::span<const Contour> reused = search.TopLevel(cell);
        const std::vector<Contour> found(reused.begin(), reused.end());

        // Only the cell's outer ring changed; the traced pixels were a copy's.
        ASSERT_EQ(cv::norm(image, expected, cv::NORM_INF), 0) << "round " << round;
        ASSERT_EQ(found, TopLevelByTheCppSearch(cell)) << "round " << round;
    }
}

TEST(CvAdapterRegion, ClipKeepsThePartInsideTheImage) {
    const cv::Size size(10, 8);
    struct Case {
        cv::Rect region;
        cv::Rect expected;
    };
    const Case cases[] = {
        {{2, 3, 4, 2}, {2, 3, 4, 2}},
        {{-3, -2, 6, 5}, {0, 0, 3, 3}},
        {{7, 6, 10, 10}, {7, 6, 3, 2}},
        {{-5, 2, 30, 1}, {0, 2, 10, 1}},
        {{10, 0, 3, 3}, {}},
        {{-4, -4, 4, 4}, {}},
        {{2, 2, 0, 3}, {}},
        {{2, 2, -3, 3}, {}},
        {{2147483000, 1, 2147483000, 2}, {}},
        {{-2147483000, 1, 2147483647, 2}, {0, 1, 10, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClipRegion(size, c.region), c.expected) << c.region;
    }
}

TEST(CvAdapterRegion, SearchInARegionPartlyOutsideUsesTheClippedCorner) {
    cv::Mat image = BlankImage(20, 20);
    Fill(image, cv::Rect(14, 13, 3, 3));   // inside the clipped region
    Fill(image, cv::Rect(2, 2, 3, 3));     // outside it

    const RegionContours found = FindTopLevelContoursIn(image, cv::Rect(12, 11, 15, 15));

    EXPECT_EQ(found.origin, cv::Point(12, 11));
    ASSERT_EQ(found.contours.size(), 1u);
    cv::Rect bound = BoundingRectOf(found.contours[0]);
    EXPECT_EQ(bound, cv::Rect(2, 2, 3, 3));
    EXPECT_EQ(bound + found.origin, cv::Rect(14, 13, 3, 3));
    // The region's own ring was blanked, nothing outside the region changed.
    EXPECT_EQ(cv::countNonZero(image.row(11).colRange(12, 20)), 0);
    EXPECT_EQ(cv::countNonZero(image(cv::Rect(2, 2, 3, 3))), 9);
}

TEST(CvAdapterRegion, AnyNonZeroReadsOnlyTheRegion) {
    cv::Mat image = BlankImage(20, 20);
    EXPECT_FALSE(AnyNonZero(image));
    image.at<std::uint8_t>(9, 15) = 1;
    EXPECT_TRUE(AnyNonZero(image));
    EXPECT_TRUE(AnyNonZero(image(cv::Rect(15, 9, 1, 1))));
    // Beside the pixel, and the row past the region's last column.
    EXPECT_FALSE(AnyNonZero(image(cv::Rect(0, 0, 15, 20))));
    EXPECT_FALSE(AnyNonZero(image(cv::Rect(16, 0, 4, 20))));
    EXPECT_FALSE(AnyNonZero(image(cv::Rect(0, 10, 20, 10))));
}

TEST(CvAdapterRegion, RegionOutsideTheImageFindsNothing) {
    cv::Mat image = BlankImage(10, 10);
    Fill(image, cv::Rect(3, 3, 3, 3));
    const RegionContours found = FindTopLevelContoursIn(image, cv::Rect(10, 10, 5, 5));
    EXPECT_TRUE(found.contours.empty());
    EXPECT_EQ(cv::countNonZero(image), 9);
}

TEST(CvAdapterMinAreaRect, AnglesAreConvertedToMinus90To0) {
    struct Case {
        cv::RotatedRect box;
        float width, height, angle;
    };
    const Case cases[] = {
        {{{5, 5}, {8, 3}, 90.0f}, 8, 3, -90.0f},
        {{{5, 5}, {8, 3}, 30.0f}, 3, 8, -60.0f},
        {{{5, 5}, {8, 3}, 0.0f}, 3, 8, -90.0f},
        {{{5, 5}, {8, 3}, -45.0f}, 8, 3, -45.0f},
        {{{5, 5}, {8, 3}, -90.0f}, 8, 3, -90.0f},
        {{{5, 5}, {8, 3}, 135.0f}, 8, 3, -45.0f},
    };
    for (const Case& c : cases) {
        const cv::RotatedRect legacy = ToLegacyAngle(c.box);
        EXPECT_FLOAT_EQ(legacy.size.width, c.width) << c.box.angle;
        EXPECT_FLOAT_EQ(legacy.size.height, c.height) << c.box.angle;
        EXPECT_FLOAT_EQ(legacy.angle, c.angle) << c.box.angle;
        EXPECT_EQ(legacy.center, c.box.center);
        EXPECT_EQ(Corners(legacy), Corners(c.box)) << "same rectangle for " << c.box.angle;
    }
}

TEST(CvAdapterMinAreaRect, UprightAndRotatedContours) {
    // An upright 10 x 4 block: the old convention reports -90 with the vertical
    // side as width.
    const Contour upright{{0, 0}, {9, 0}, {9, 3}, {0, 3}};
    const cv::RotatedRect a = MinAreaRectLegacy(upright);
    EXPECT_FLOAT_EQ(a.angle, -90.0f);
    EXPECT_FLOAT_EQ(a.size.width, 3.0f);
    EXPECT_FLOAT_EQ(a.size.height, 9.0f);
    EXPECT_FLOAT_EQ(a.center.x, 4.5f);
    EXPECT_FLOAT_EQ(a.center.y, 1.5f);

    // A 120 x 40 rectangle turned by 30 degrees.
    cv::Point2f corners[4];
    cv::RotatedRect({200, 200}, {120, 40}, 30).points(corners);
    Contour turned;
    for (const cv::Point2f& p : corners) {
        turned.emplace_back(cvRound(p.x), cvRound(p.y));
    }
    const cv::RotatedRect b = MinAreaRectLegacy(turned);
    EXPECT_NEAR(b.angle, -60.0, 0.5);
    EXPECT_NEAR(b.size.width, 40.0, 1.0);
    EXPECT_NEAR(b.size.height, 120.0, 1.0);
    EXPECT_GE(b.angle, -90.0f);
    EXPECT_LT(b.angle, 0.0f);
}

// The minimum-area and the bounding rectangle of the contours the tracker
// measures, from random cells, and of loose point sets with repeated and
// collinear points: the same, bit for bit, as OpenCV's own on the integer points.
TEST(CvAdapterRectangles, EqualOpenCvsOnTheIntegerPointsBitForBit) {
    const auto same = [](const cv::RotatedRect& a, const cv::RotatedRect& b) {
        return std::memcmp(&a.center, &b.center, sizeof a.center) == 0 &&
               std::memcmp(&a.size, &b.size, sizeof a.size) == 0 && std::memcmp(&a.angle, &b.angle, sizeof a.angle) == 0;
    };
    std::mt19937 random(11);
    ContourSearch search;
    std::vector<Contour> sets;
    for (int round = 0; round < 3000; ++round) {
        const int side = 2 + static_cast<int>(random() % 60);
        cv::Mat cell = BlankImage(side, side);
        for (int disc = 0; disc < 4; ++disc) {
            cv::ellipse(cell, cv::Point(static_cast<int>(random() % side), static_cast<int>(random() % side)),
                        cv::Size(1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 5)),
                        static_cast<double>(random() % 180), 0, 360, cv::Scalar(255), cv::FILLED);
        }
        for (const Contour& contour : search.TopLevel(cell)) sets.push_back(contour);
        Contour loose(1 + random() % 40);
        const int spread = 1 + static_cast<int>(random() % 200);
        for (cv::Point& p : loose) p = cv::Point(static_cast<int>(random() % spread), static_cast<int>(random() % 3));
        if (round % 2 == 0) {
            for (cv::Point& p : loose) p.y = static_cast<int>(random() % spread) - 50;
        }
        sets.push_back(loose);
    }
    for (const Contour& points : sets) {
        const cv::RotatedRect expected = ToLegacyAngle(cv::minAreaRect(points));
        const cv::RotatedRect found = MinAreaRectLegacy(points);
        ASSERT_TRUE(same(found, expected)) << points.size() << " points from " << points.front() << ": centre "
                                           << found.center << " for " << expected.center << ", angle " << found.angle
                                           << " for " << expected.angle;
        ASSERT_EQ(BoundingRectOf(points), cv::boundingRect(points))
            << points.size() << " points from " << points.front();
    }
    EXPECT_EQ(BoundingRectOf({}), cv::boundingRect(Contour{}));
}

TEST(CvAdapterShape, BoundingRectCountsPixelsAndMomentsArePolygonMoments) {
    const Contour block{{2, 1}, {11, 1}, {11, 5}, {2, 5}};
    EXPECT_EQ(BoundingRectOf(block), cv::Rect(2, 1, 10, 5));

    // The polygon is 9 x 4 with its corner at (2, 1).
    const ContourMoments m = MomentsOf(block);
    EXPECT_DOUBLE_EQ(m.m00, 36.0);
    EXPECT_DOUBLE_EQ(m.m10 / m.m00, 6.5);
    EXPECT_DOUBLE_EQ(m.m01 / m.m00, 3.0);
    EXPECT_NEAR(m.mu20, 9.0 * 9.0 * 9.0 * 4.0 / 12.0, 1e-9);
    EXPECT_NEAR(m.mu02, 9.0 * 4.0 * 4.0 * 4.0 / 12.0, 1e-9);
}

TEST(CvAdapterPixels, ThresholdAndSaturatedSubtraction) {
    const cv::Mat counts = (cv::Mat_<uchar>(1, 5) << 0, 2, 3, 4, 200);
    cv::Mat mask;
    ThresholdBinary(counts, mask, 3);
    EXPECT_EQ(cv::countNonZero(mask != (cv::Mat_<uchar>(1, 5) << 0, 0, 0, 255, 255)), 0);

    const cv::Mat current = (cv::Mat_<uchar>(1, 4) << 10, 5, 0, 255);
    const cv::Mat previous = (cv::Mat_<uchar>(1, 4) << 3, 9, 1, 0);
    cv::Mat difference;
    SubtractSaturated(current, previous, difference);
    EXPECT_EQ(cv::countNonZero(difference != (cv::Mat_<uchar>(1, 4) << 7, 0, 0, 255)), 0);
}

TEST(CvAdapterPixels, LinePixelsRunFromTheFirstPointAndAreClipped) {
    using P = cv::Point;
    struct Case {
        cv::Size size;
        P from, to;
        std::vector<P> expected;
    };
    const Case cases[] = {
        {{10, 10}, {0, 0}, {5, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {{10, 10}, {5, 2}, {0, 0}, {{5, 2}, {4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        // On a tie the step follows the direction of travel, so the way back
        // is not the way there reversed.
        {{10, 10}, {0, 0}, {4, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {{10, 10}, {4, 2}, {0, 0}, {{4, 2}, {3, 2}, {2, 1}, {1, 1}, {0, 0}}},
        {{10, 10}, {2, 7}, {2, 4}, {{2, 7}, {2, 6}, {2, 5}, {2, 4}}},
        {{4, 4}, {-3, -3}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {{6, 3}, {1, 1}, {9, 1}, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinePixels(c.size, c.from, c.to), c.expected) << c.from << " -> " << c.to;
    }
}

}  // namespace
}  // namespace touchlib::cvadapter
