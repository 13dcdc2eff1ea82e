#include "commonlib/detect/beam/DrawnRegions.h"

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

cv::Mat Image(int value) {
    return cv::Mat(40, 60, CV_8UC1, cv::Scalar(value));
}

TEST(DrawnRegions, AnImageNotClearedBeforeIsClearedWhole) {
    DrawnRegions regions;
    cv::Mat image = Image(3);
    regions.Clear(image);
    EXPECT_EQ(cv::countNonZero(image), 0);
    // Another buffer of the same size is not the tracked one.
    cv::Mat other = Image(5);
    regions.Add(other, cv::Rect(0, 0, 2, 2));
    regions.Clear(other);
    EXPECT_EQ(cv::countNonZero(other), 0);
}

TEST(DrawnRegions, ClearsOnlyTheNotedRectangles) {
    DrawnRegions regions;
    cv::Mat image = Image(0);
    regions.Clear(image);
    image.setTo(7);
    regions.Add(image, cv::Rect(10, 5, 4, 3));
    // Cut to the image.
    regions.Add(image, cv::Rect(55, 35, 20, 20));
    regions.Clear(image);
    EXPECT_EQ(cv::countNonZero(image(cv::Rect(10, 5, 4, 3))), 0);
    EXPECT_EQ(cv::countNonZero(image(cv::Rect(55, 35, 5, 5))), 0);
    EXPECT_EQ(cv::countNonZero(image), 60 * 40 - 12 - 25);
    // Nothing noted since: the next clear writes nothing.
    regions.Clear(image);
    EXPECT_EQ(cv::countNonZero(image), 60 * 40 - 12 - 25);
    regions.AddWhole(image);
    regions.Clear(image);
    EXPECT_EQ(cv::countNonZero(image), 0);
}

TEST(DrawnRegions, LineRunsCoverBothEndsAndTheRunWidth) {
    struct Case {
        cv::Point first;
        cv::Point last;
        int width;
        bool rowRuns;
        cv::Rect covered;
    };
    const Case cases[] = {
        {{20, 0}, {26, 39}, 5, true, cv::Rect(20, 0, 11, 40)},   // runs along rows, line leaning right
        {{26, 0}, {20, 39}, 5, true, cv::Rect(20, 0, 11, 40)},   // leaning left
        {{0, 10}, {59, 14}, 3, false, cv::Rect(0, 10, 60, 7)},   // runs down columns
        {{0, 14}, {59, 10}, 0, false, cv::Rect(0, 10, 60, 5)},   // a width of 0 still wrote one pixel
    };
    for (const Case& c : cases) {
        DrawnRegions regions;
        cv::Mat image = Image(0);
        regions.Clear(image);
        image.setTo(9);
        regions.AddLineRuns(image, image.ptr<std::uint8_t>(c.first.y) + c.first.x,
                            image.ptr<std::uint8_t>(c.last.y) + c.last.x, c.width, c.rowRuns);
        regions.Clear(image);
        EXPECT_EQ(cv::countNonZero(image(c.covered)), 0) << c.covered;
        EXPECT_EQ(cv::countNonZero(image), 60 * 40 - c.covered.area()) << c.covered;
    }
}

// Pieces noted in the same rows: each row is cleared from its leftmost to its
// rightmost noted pixel, rows and columns outside stay as they are.
TEST(DrawnRegions, EachRowIsClearedFromItsLeftmostToItsRightmostNotedPixel) {
    DrawnRegions regions;
    cv::Mat image = Image(0);
    regions.Clear(image);
    image.setTo(1);
    for (int i = 0; i < 2000; ++i) {
        regions.Add(image, cv::Rect(5, 10, 1, 1));
    }
    regions.Add(image, cv::Rect(20, 8, 3, 4));   // rows 8 to 11
    regions.Add(image, cv::Rect(40, 11, 2, 3));  // rows 11 to 13
    regions.Clear(image);
    cv::Mat expected = cv::Mat(40, 60, CV_8UC1, cv::Scalar(1));
    expected(cv::Rect(20, 8, 3, 2)).setTo(0);   // rows 8 and 9
    expected(cv::Rect(5, 10, 18, 1)).setTo(0);  // row 10: 5 to 22
    expected(cv::Rect(20, 11, 22, 1)).setTo(0); // row 11: 20 to 41
    expected(cv::Rect(40, 12, 2, 2)).setTo(0);  // rows 12 and 13
    EXPECT_EQ(cv::countNonZero(image != expected), 0);
    // What was noted is forgotten once cleared.
    image.setTo(1);
    regions.Clear(image);
    EXPECT_EQ(cv::countNonZero(image), 60 * 40);
}

}  // namespace
}  // namespace KX_MT_Service
