#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <span>
#include <vector>

// The detection was tuned on the old C interface of OpenCV. These helpers give
// the behaviour it relied on where the C++ interface of OpenCV 4 differs:
// border handling of the contour search, clipping of regions, the order of
// top-level contours and the angle convention of minimum-area rectangles.
namespace touchlib::cvadapter {

using Contour = std::vector<cv::Point>;

// Outer contours of the non-zero pixels of `image` (8 bits, one channel), with
// simple chain approximation, in the order the old sequence interface linked
// them: the hierarchy's next links from the first top-level contour. Holes and
// anything nested inside a hole are left out. The one-pixel ring at the edge of
// `image` is set to 0 first, as the old search did in place, so a blob touching
// the edge loses that ring. `image` is scratch; it may be a region view of a
// larger image, whose pixels outside the region stay untouched.
std::vector<Contour> FindTopLevelContours(cv::Mat& image);

// The same search, keeping its working memory between calls. A tracker searches
// dozens of small cells a frame: OpenCV's search sets up a padded copy and a
// fresh contour store for each and traces every hole, where this one follows
// the top-level borders only, step for step as OpenCV does.
class ContourSearch {
public:
    ContourSearch();
    ~ContourSearch();
    ContourSearch(const ContourSearch&) = delete;
    ContourSearch& operator=(const ContourSearch&) = delete;

    // FindTopLevelContours on `image`, with this search's memory. The contours
    // stay valid until the next search with this object, which reuses them.
    std::span<const Contour> TopLevel(cv::Mat& image);

private:
    struct Store;
    std::unique_ptr<Store> store_;
};

// True when some byte of `image` (8 bits, one channel; a region view is fine)
// is not 0. Plain reads: cheaper than OpenCV's counting on small regions.
bool AnyNonZero(const cv::Mat& image);

// `region` cut down to the image, as setting an old image region did. An empty
// rectangle when nothing of it lies inside.
cv::Rect ClipRegion(cv::Size imageSize, const cv::Rect& region);

// The contour search inside a region of `image`. The region is clipped first;
// the contours' points are relative to the clipped region's corner `origin`,
// which is the offset that turns them into image positions. An empty region
// finds nothing.
struct RegionContours {
    cv::Point origin;
    std::vector<Contour> contours;
};
RegionContours FindTopLevelContoursIn(cv::Mat& image, const cv::Rect& region);

// The same rectangle described with an angle in [-90, 0) degrees: each quarter
// turn of the angle exchanges width and height. OpenCV 4.5.1 and later report
// angles in (0, 90].
cv::RotatedRect ToLegacyAngle(const cv::RotatedRect& box);
// Minimum-area rectangle of the contour with the angle in [-90, 0).
cv::RotatedRect MinAreaRectLegacy(const Contour& contour);

// Upright bounding rectangle of the contour's points; the sides count pixels,
// so width is right - left + 1.
cv::Rect BoundingRectOf(const Contour& contour);

// Spatial and central moments of the contour as a polygon (not of a binary
// image).
struct ContourMoments {
    double m00 = 0;
    double m10 = 0;
    double m01 = 0;
    double mu20 = 0;
    double mu02 = 0;
};
ContourMoments MomentsOf(const Contour& contour);

// dst := 255 where src > level, else 0 (binary threshold with maximum 255).
void ThresholdBinary(const cv::Mat& src, cv::Mat& dst, double level);
// dst := a - b per pixel, saturating at 0.
void SubtractSaturated(const cv::Mat& a, const cv::Mat& b, cv::Mat& dst);

// Pixels of the 8-connected line from `from` to `to`, both included, in that
// order (not forced left to right), clipped to an image of `imageSize`.
std::vector<cv::Point> LinePixels(cv::Size imageSize, cv::Point from, cv::Point to);

}  // namespace touchlib::cvadapter
