#include "commonlib/detect/cv/CvAdapter.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace touchlib::cvadapter {

namespace {

// Plain writes: the search runs on many small cells, where setTo's set-up
// costs more than the pixels.
void BlankBorder(cv::Mat& image) {
    const auto width = static_cast<std::size_t>(image.cols) * image.elemSize();
    std::fill_n(image.ptr<std::uint8_t>(0), width, std::uint8_t{0});
    std::fill_n(image.ptr<std::uint8_t>(image.rows - 1), width, std::uint8_t{0});
    for (int y = 0; y < image.rows; ++y) {
        std::uint8_t* row = image.ptr<std::uint8_t>(y);
        std::fill_n(row, image.elemSize(), std::uint8_t{0});
        std::fill_n(row + width - image.elemSize(), image.elemSize(), std::uint8_t{0});
    }
}

}  // namespace

// The search marks the pixels it traces, so it works on a copy; OpenCV's C
// interface traces the copy as it is, where the C++ one would first pad it by
// a ring of zeros that the blanked border makes needless. Both trace the same
// contours and link the top-level ones in the same order.
struct ContourSearch::Store {
    struct Release {
        void operator()(CvMemStorage* storage) const { cvReleaseMemStorage(&storage); }
    };
    std::unique_ptr<CvMemStorage, Release> storage{cvCreateMemStorage(0)};
    cv::Mat scratch;
};

ContourSearch::ContourSearch() : store_(std::make_unique<Store>()) {}

ContourSearch::~ContourSearch() = default;

std::vector<Contour> ContourSearch::TopLevel(cv::Mat& image) {
    std::vector<Contour> result;
    if (image.empty()) {
        return result;
    }
    BlankBorder(image);
    image.copyTo(store_->scratch);
    cvClearMemStorage(store_->storage.get());
    CvMat scratch = cvMat(store_->scratch);
    CvSeq* first = nullptr;
    cvFindContours(&scratch, store_->storage.get(), &first, sizeof(CvContour), CV_RETR_TREE, CV_CHAIN_APPROX_SIMPLE,
                   cvPoint(0, 0));
    // The next links of the first contour run through the top level only.
    for (CvSeq* contour = first; contour != nullptr; contour = contour->h_next) {
        Contour& points = result.emplace_back(static_cast<std::size_t>(contour->total));
        cvCvtSeqToArray(contour, points.data());
    }
    return result;
}

std::vector<Contour> FindTopLevelContours(cv::Mat& image) {
    return ContourSearch().TopLevel(image);
}

cv::Rect ClipRegion(cv::Size imageSize, const cv::Rect& region) {
    // In 64 bits: corner plus size may pass the int range for ranges far off the image.
    const std::int64_t left = std::max<std::int64_t>(region.x, 0);
    const std::int64_t top = std::max<std::int64_t>(region.y, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{region.x} + region.width, imageSize.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{region.y} + region.height, imageSize.height);
    if (region.width <= 0 || region.height <= 0 || right <= left || bottom <= top) {
        return cv::Rect();
    }
    return cv::Rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                    static_cast<int>(bottom - top));
}

bool AnyNonZero(const cv::Mat& image) {
    for (int y = 0; y < image.rows; ++y) {
        const std::uint8_t* row = image.ptr<std::uint8_t>(y);
        if (std::any_of(row, row + image.cols, [](std::uint8_t v) { return v != 0; })) {
            return true;
        }
    }
    return false;
}

RegionContours FindTopLevelContoursIn(cv::Mat& image, const cv::Rect& region) {
    RegionContours result;
    const cv::Rect clipped = ClipRegion(image.size(), region);
    if (clipped.empty()) {
        return result;
    }
    cv::Mat view = image(clipped);
    result.origin = clipped.tl();
    result.contours = FindTopLevelContours(view);
    return result;
}

cv::RotatedRect ToLegacyAngle(const cv::RotatedRect& box) {
    if (!std::isfinite(box.angle)) {
        return box;
    }
    const double quarters = std::floor(static_cast<double>(box.angle) / 90.0) + 1.0;
    cv::RotatedRect legacy = box;
    legacy.angle = static_cast<float>(box.angle - quarters * 90.0);
    if (std::fmod(quarters, 2.0) != 0.0) {
        std::swap(legacy.size.width, legacy.size.height);
    }
    return legacy;
}

cv::RotatedRect MinAreaRectLegacy(const Contour& contour) {
    return ToLegacyAngle(cv::minAreaRect(contour));
}

cv::Rect BoundingRectOf(const Contour& contour) {
    return cv::boundingRect(contour);
}

ContourMoments MomentsOf(const Contour& contour) {
    const cv::Moments m = cv::moments(contour, false);
    return ContourMoments{m.m00, m.m10, m.m01, m.mu20, m.mu02};
}

void ThresholdBinary(const cv::Mat& src, cv::Mat& dst, double level) {
    cv::threshold(src, dst, level, 255, cv::THRESH_BINARY);
}

void SubtractSaturated(const cv::Mat& a, const cv::Mat& b, cv::Mat& dst) {
    cv::subtract(a, b, dst);
}

std::vector<cv::Point> LinePixels(cv::Size imageSize, cv::Point from, cv::Point to) {
    std::vector<cv::Point> pixels;
    cv::LineIterator it(imageSize, from, to, 8, false);
    pixels.reserve(static_cast<size_t>(it.count));
    for (int i = 0; i < it.count; ++i, ++it) {
        pixels.push_back(it.pos());
    }
    return pixels;
}

}  // namespace touchlib::cvadapter
