#include "commonlib/detect/beam/DrawnRegions.h"

#include <algorithm>

namespace KX_MT_Service {

bool DrawnRegions::Tracks(const cv::Mat& image) const {
    return !image.empty() && image.data == data_ && image.size() == size_;
}

void DrawnRegions::Clear(cv::Mat& image) {
    if (image.empty()) {
        return;
    }
    if (!Tracks(image) || whole_) {
        image.setTo(cv::Scalar(0));
    } else {
        // Plain row writes: the regions are many and small, where setTo's
        // set-up costs more than the pixels.
        const std::size_t pixel = image.elemSize();
        for (const cv::Rect& region : regions_) {
            for (int y = region.y; y < region.y + region.height; ++y) {
                std::fill_n(image.ptr<std::uint8_t>(y) + region.x * pixel, region.width * pixel, std::uint8_t{0});
            }
        }
    }
    data_ = image.data;
    size_ = image.size();
    whole_ = false;
    regions_.clear();
}

void DrawnRegions::Add(const cv::Mat& image, const cv::Rect& region) {
    if (!Tracks(image) || whole_) {
        return;
    }
    const cv::Rect inside = region & cv::Rect(0, 0, image.cols, image.rows);
    if (inside.empty()) {
        return;
    }
    if (regions_.size() >= kMaxRegions) {
        whole_ = true;
        regions_.clear();
        return;
    }
    regions_.push_back(inside);
}

void DrawnRegions::AddWhole(const cv::Mat& image) {
    if (Tracks(image)) {
        whole_ = true;
        regions_.clear();
    }
}

void DrawnRegions::AddLineRuns(const cv::Mat& image, const std::uint8_t* first, const std::uint8_t* last, int width,
                               bool rowRuns) {
    if (!Tracks(image) || whole_) {
        return;
    }
    const auto stride = static_cast<std::ptrdiff_t>(image.step[0]);
    const std::ptrdiff_t a = first - image.data;
    const std::ptrdiff_t b = last - image.data;
    // A straight line's pixels lie between its two ends in both directions.
    const auto left = static_cast<int>(std::min(a % stride, b % stride));
    const auto right = static_cast<int>(std::max(a % stride, b % stride));
    const auto top = static_cast<int>(std::min(a / stride, b / stride));
    const auto bottom = static_cast<int>(std::max(a / stride, b / stride));
    const int across = std::max(width, 1);
    Add(image, rowRuns ? cv::Rect(left, top, right - left + across, bottom - top + 1)
                         : cv::Rect(left, top, right - left + 1, bottom - top + across));
}

}  // namespace KX_MT_Service
