#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "commonlib/detect/beam/AxisTable.h"

namespace KX_MT_Service {

// Where a direction's line enters an image row (x) or column (y): the index of
// its first pixel there and that pixel's byte distance from the line's start
// column on row 0 (x) or start row at column 0 (y).
struct LineStart {
    std::int32_t stepIndex = 0;
    std::int32_t byteOffset = 0;
    bool operator==(const LineStart&) const = default;
};

// Every walk follows the 8-connected line from `a` to `b` as OpenCV's line
// iterator gives it, clipped to `image`. A step is the byte distance from one
// pixel to the next; the last entry is the step that would continue the line.
void BuildStepList(cv::Point a, cv::Point b, std::vector<std::int32_t>& steps, const cv::Mat& image);
// Also the first pixel on each of the image's rows ({0, 0} where the line does
// not reach).
void BuildStepListWithRows(const cv::Mat& image, cv::Point a, cv::Point b, std::vector<std::int32_t>& steps,
                           std::vector<LineStart>& rows);
// Also the first pixel in each column of the row stride.
void BuildStepListWithColumns(cv::Point a, const cv::Mat& image, cv::Point b, std::vector<std::int32_t>& steps,
                              std::vector<LineStart>& columns);

// The line's extent on each row (side 0: x - a.x per row y) or column (side 1:
// y - a.y per column x, over the row stride).
void BuildProjectionRow(cv::Point a, const cv::Mat& image, int side, cv::Point b, touchlib::ProjectionRow& row);

// Model 0x07: for each row (side 0; column for side 1) from the lower of the
// two points' rows to the higher, the x (side 0; y for side 1) of the first
// pixel met on it walking from `p1` to `p2`.
void BuildEdgeLineTable(cv::Point p2, cv::Point p1, int side, const cv::Mat& image, std::vector<std::int32_t>& out);

}  // namespace KX_MT_Service
