#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace KX_MT_Service {

// The parts of one image written since it was last cleared, so that clearing
// it sets only those back to 0 instead of the whole image. Everything outside
// the noted rectangles must be 0; writing 0 anywhere keeps that true. So each
// row is cleared once, from the leftmost to the rightmost pixel noted in it:
// a frame notes thousands of short overlapping row pieces, and one write per
// row costs less than one per piece. An image it has not cleared before
// (another buffer or size) is cleared whole.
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

    const std::uint8_t* data_ = nullptr;
    cv::Size size_;
    bool whole_ = true;
    // Per row, the columns [lefts_, rights_) noted; a row with nothing noted
    // holds INT_MAX and INT_MIN, so that noting is a plain min and max.
    std::vector<int> lefts_;
    std::vector<int> rights_;
    // The rows noted: [top_, bottom_).
    int top_ = 0;
    int bottom_ = 0;
};

}  // namespace KX_MT_Service
