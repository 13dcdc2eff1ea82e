/*
 * Keeps, for one image buffer, the rows and per-row column spans written since it was last
 * cleared, so Clear zeroes only those. Clear must run first for an image: until then Tracks fails
 * and each Add call is ignored, and the next Clear zeroes it whole and resizes the row tables. Add
 * clips a rectangle to the image, grows the row band [top_, bottom_) and widens each row's span;
 * AddLineRuns turns a line's first and last run into such a rectangle; AddWhole makes the next
 * Clear zero everything.
 */
#include "commonlib/detect/beam/DrawnRegions.h"

#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <climits>

namespace KX_MT_Service {

namespace {

// lefts := min(lefts, left) and rights := max(rights, right) over `n` rows, four
// at a time where the processor has 128-bit vectors: a frame notes a few
// thousand rows.
void Widen(int* lefts, int* rights, int n, int left, int right) {
    // i carries over to the byte loop: for n = 7 the vector loop covers rows 0 to 3 and the byte
    // loop rows 4 to 6.
    int i = 0;
#if CV_SIMD128
    const cv::v_int32x4 l = cv::v_setall_s32(left);
    const cv::v_int32x4 r = cv::v_setall_s32(right);
    for (; i + 4 <= n; i += 4) {
        cv::v_store(lefts + i, cv::v_min(cv::v_load(lefts + i), l));
        cv::v_store(rights + i, cv::v_max(cv::v_load(rights + i), r));
    }
#endif
    for (; i < n; ++i) {
        lefts[i] = std::min(lefts[i], left);
        rights[i] = std::max(rights[i], right);
    }
}

}  // namespace

bool DrawnRegions::Tracks(const cv::Mat& image) const {
    // A buffer is tracked only by its data pointer and size, so a reallocated Mat or another Mat
    // of the same size is treated as new.
    return !image.empty() && image.data == data_ && image.size() == size_;
}

void DrawnRegions::Clear(cv::Mat& image) {
    if (image.empty()) {
        return;
    }
    if (!Tracks(image) || whole_) {
        image.setTo(cv::Scalar(0));
        // The tables are sized to the image's rows here, so later Add calls on the same-sized
        // image index inside them.
        lefts_.assign(static_cast<std::size_t>(image.rows), INT_MAX);
        rights_.assign(static_cast<std::size_t>(image.rows), INT_MIN);
    } else {
        // Plain row writes: setTo's set-up costs more than a row's pixels.
        const std::size_t pixel = image.elemSize();
        // With nothing noted top_ equals bottom_ and no row is touched.
        for (int y = top_; y < bottom_; ++y) {
            int& left = lefts_[static_cast<std::size_t>(y)];
            int& right = rights_[static_cast<std::size_t>(y)];
            // A row never noted holds INT_MAX and INT_MIN, so left < right is false and nothing is
            // written.
            if (left < right) {
                // Columns are scaled by elemSize to bytes, so a multi-byte pixel is cleared whole.
                std::fill_n(image.ptr<std::uint8_t>(y) + left * pixel, (right - left) * pixel, std::uint8_t{0});
            }
            left = INT_MAX;
            right = INT_MIN;
        }
    }
    data_ = image.data;
    size_ = image.size();
    whole_ = false;
    top_ = 0;
    bottom_ = 0;
}

void DrawnRegions::Add(const cv::Mat& image, const cv::Rect& region) {
    if (!Tracks(image) || whole_) {
        return;
    }
    const cv::Rect inside = region & cv::Rect(0, 0, image.cols, image.rows);
    if (inside.empty()) {
        return;
    }
    const int below = inside.y + inside.height;
    // An empty band takes the new top rather than a min with the stale 0: a first Add at y 10,
    // height 3, gives rows [10, 13).
    top_ = top_ == bottom_ ? inside.y : std::min(top_, inside.y);
    bottom_ = std::max(bottom_, below);
    Widen(lefts_.data() + inside.y, rights_.data() + inside.y, inside.height, inside.x, inside.x + inside.width);
}

void DrawnRegions::AddWhole(const cv::Mat& image) {
    if (Tracks(image)) {
        whole_ = true;
    }
}

void DrawnRegions::AddLineRuns(const cv::Mat& image, const std::uint8_t* first, const std::uint8_t* last, int width,
                               bool rowRuns) {
    if (!Tracks(image) || whole_) {
        return;
    }
    // A byte offset from the image start divides by the row step into a row and the byte within
    // that row.
    const auto stride = static_cast<std::ptrdiff_t>(image.step[0]);
    const std::ptrdiff_t a = first - image.data;
    const std::ptrdiff_t b = last - image.data;
    // A straight line's pixels lie between its two ends in both directions.
    const auto left = static_cast<int>(std::min(a % stride, b % stride));
    const auto right = static_cast<int>(std::max(a % stride, b % stride));
    const auto top = static_cast<int>(std::min(a / stride, b / stride));
    const auto bottom = static_cast<int>(std::max(a / stride, b / stride));
    // A width of 0 still covers one pixel across the runs.
    const int across = std::max(width, 1);
    // Runs along rows from (20, 0) to (26, 39) with width 5 give Rect(20, 0, 11, 40): the last run
    // starts at column 26 and reaches column 30.
    Add(image, rowRuns ? cv::Rect(left, top, right - left + across, bottom - top + 1)
                         : cv::Rect(left, top, right - left + 1, bottom - top + across));
}

}  // namespace KX_MT_Service
