/*
 * Walks OpenCV's clipped 8-connected line between two points and turns that walk into lookup
 * tables: byte steps between successive pixels, the first pixel met on each row or stride column,
 * the line's extent per row or column, and an edge coordinate per row. Every public builder goes
 * through WalkLine, which records each pixel's position and byte address from image.data. The
 * builders then key those pixels by row, column or side coordinate. Each output vector is
 * reassigned on every call, so earlier contents are discarded.
 */
#include "commonlib/detect/beam/LineWalks.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>

namespace KX_MT_Service {
namespace {

struct LinePixel {
    cv::Point position;
    std::ptrdiff_t address = 0;  // from the image's first byte
};

// The line's pixels and, in `steps`, the step from each to the next.
std::vector<LinePixel> WalkLine(const cv::Mat& image, cv::Point a, cv::Point b, std::vector<std::int32_t>& steps) {
    // leftToRight is false so the walk keeps the a-to-b order; clipping can make count zero,
    // leaving empty tables.
    cv::LineIterator it(image, a, b, 8, false);
    std::vector<LinePixel> pixels;
    pixels.reserve(static_cast<std::size_t>(std::max(it.count, 0)));
    steps.assign(static_cast<std::size_t>(std::max(it.count, 0)), 0);
    const std::uint8_t* origin = image.data;
    for (int i = 0; i < it.count; ++i) {
        // Addresses are bytes, not pixels: for a one-byte image with stride 640, pixel (5, 2) sits
        // at 1285.
        const std::ptrdiff_t address = it.ptr - origin;
        pixels.push_back({it.pos(), address});
        ++it;
        // Advancing past the last pixel still yields a pointer, which supplies the final
        // continuation step.
        steps[static_cast<std::size_t>(i)] = static_cast<std::int32_t>((it.ptr - origin) - address);
    }
    return pixels;
}

std::ptrdiff_t Stride(const cv::Mat& image) {
    return static_cast<std::ptrdiff_t>(image.step[0]);
}

}  // namespace

void BuildStepList(cv::Point a, cv::Point b, std::vector<std::int32_t>& steps, const cv::Mat& image) {
    WalkLine(image, a, b, steps);
}

void BuildStepListWithRows(const cv::Mat& image, cv::Point a, cv::Point b, std::vector<std::int32_t>& steps,
                           std::vector<LineStart>& rows) {
    const std::vector<LinePixel> pixels = WalkLine(image, a, b, steps);
    rows.assign(static_cast<std::size_t>(image.rows), LineStart{});
    std::vector<bool> visited(static_cast<std::size_t>(image.rows), false);
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        const auto y = static_cast<std::size_t>(pixels[k].position.y);
        if (!visited[y]) {
            visited[y] = true;
            // Only the first visit to a row is kept; with a at (3, 0) and a first pixel at (5, 2)
            // in a stride-640 image, the entry is {k, 1282}.
            rows[y] = {static_cast<std::int32_t>(k), static_cast<std::int32_t>(pixels[k].address - a.x)};
        }
    }
}

void BuildStepListWithColumns(cv::Point a, const cv::Mat& image, cv::Point b, std::vector<std::int32_t>& steps,
                              std::vector<LineStart>& columns) {
    const std::vector<LinePixel> pixels = WalkLine(image, a, b, steps);
    const std::ptrdiff_t stride = Stride(image);
    columns.assign(static_cast<std::size_t>(stride), LineStart{});
    std::vector<bool> visited(static_cast<std::size_t>(stride), false);
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        // The column is the byte address modulo the stride, which equals x only for one-byte
        // pixels.
        const auto column = static_cast<std::size_t>(pixels[k].address % stride);
        if (!visited[column]) {
            visited[column] = true;
            columns[column] = {static_cast<std::int32_t>(k),
                               static_cast<std::int32_t>(pixels[k].address - a.y * stride)};
        }
    }
}

void BuildProjectionRow(cv::Point a, const cv::Mat& image, int side, cv::Point b, touchlib::ProjectionRow& row) {
    const int n = side == 0 ? image.rows : static_cast<int>(Stride(image));
    // The extra slot n is a sentinel that the first close() fills before any pixel is seen;
    // pop_back removes it.
    row.assign(static_cast<std::size_t>(n) + 1, touchlib::ProjectionPair{});
    int previous = 0;
    int first = 0;
    int currentKey = n;
    const auto close = [&] {
        // min and max order the extent whatever direction the line runs.
        row[static_cast<std::size_t>(currentKey)] = {static_cast<std::int16_t>(std::min(first, previous)),
                                                     static_cast<std::int16_t>(std::max(first, previous))};
    };
    std::vector<std::int32_t> unused;
    // When the line revisits a key after leaving it, the later run overwrites the earlier one.
    for (const LinePixel& walked : WalkLine(image, a, b, unused)) {
        const cv::Point& pixel = walked.position;
        const int key = side == 0 ? pixel.y : pixel.x;
        const int value = side == 0 ? pixel.x - a.x : pixel.y - a.y;
        if (key != currentKey) {
            close();
            first = value;
            currentKey = key;
        }
        previous = value;
    }
    close();
    row.pop_back();
}

void BuildEdgeLineTable(cv::Point p2, cv::Point p1, int side, const cv::Mat& image, std::vector<std::int32_t>& out) {
    const auto row = [side](cv::Point p) { return side == 0 ? p.y : p.x; };
    const int low = std::min(row(p1), row(p2));
    // With side 0, p1.y = 10 and p2.y = 4, there are seven entries and entry 0 is row 4.
    out.assign(static_cast<std::size_t>(std::abs(row(p2) - row(p1))) + 1, 0);
    std::vector<bool> visited(out.size(), false);
    std::vector<std::int32_t> unused;
    for (const LinePixel& walked : WalkLine(image, p1, p2, unused)) {
        const auto i = static_cast<std::size_t>(row(walked.position) - low);
        // The first pixel met on each row wins; rows the clipped walk never reaches stay 0.
        if (i < out.size() && !visited[i]) {
            visited[i] = true;
            out[i] = side == 0 ? walked.position.x : walked.position.y;
        }
    }
}

}  // namespace KX_MT_Service
