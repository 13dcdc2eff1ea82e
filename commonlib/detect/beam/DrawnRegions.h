#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace KX_MT_Service {

// The parts of one image written since it was last cleared, so that clearing
// it sets only those back to 0 instead of the whole image. Everything outside
// the noted rectangles must be 0; writing 0 anywhere keeps that true. An image
// it has not cleared before (another buffer or size) is cleared whole.
class DrawnRegions {
public:
    // Sets the image to 0 and starts noting afresh for it.
    void Clear(cv::Mat& image);
    // Notes a rectangle written in `image`; other images are not tracked.
    void Add(const cv::Mat& image, const cv::Rect& region);
    // Something may have written anywhere in `image`.
    void AddWhole(const cv::Mat& image);
    // The runs drawn along a straight line, `width` bytes each along a row
    // (`rowRuns`) or down a column: `first` and `last` are the first bytes of
    // its first and last run.
    void AddLineRuns(const cv::Mat& image, const std::uint8_t* first, const std::uint8_t* last, int width,
                     bool rowRuns);

private:
    bool Tracks(const cv::Mat& image) const;

    // Beyond this many rectangles a whole clear is as cheap.
    static constexpr std::size_t kMaxRegions = 1024;

    const std::uint8_t* data_ = nullptr;
    cv::Size size_;
    bool whole_ = true;
    std::vector<cv::Rect> regions_;
};

}  // namespace KX_MT_Service
