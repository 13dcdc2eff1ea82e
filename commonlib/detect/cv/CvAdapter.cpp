#include "commonlib/detect/cv/CvAdapter.h"

#include "commonlib/detect/beam/ByteRows.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace touchlib::cvadapter {

namespace {

// Plain byte writes (the image is 8 bits, one channel): the search runs on many
// small cells, where setTo's set-up, or a memset call per side pixel, costs
// more than the pixels.
void BlankBorder(cv::Mat& image) {
    const auto width = static_cast<std::size_t>(image.cols);
    std::fill_n(image.ptr<std::uint8_t>(0), width, std::uint8_t{0});
    std::fill_n(image.ptr<std::uint8_t>(image.rows - 1), width, std::uint8_t{0});
    for (int y = 1; y < image.rows - 1; ++y) {
        std::uint8_t* row = image.ptr<std::uint8_t>(y);
        row[0] = 0;
        row[width - 1] = 0;
    }
}

constexpr std::uint8_t kFollowed = 2;

enum ZeroKind : std::uint8_t { kUnknown, kSeen, kOutside, kInHole };

// Whether the zero pixel `start` joins the blanked edge ring through zeros.
// A depth-first walk that tries the left neighbour first: from the left of a
// blob's first pixel the edge is usually a straight run away. Every pixel the
// walk passes takes its answer, so later questions stop where it went.
bool JoinsEdge(const std::uint8_t* pixels, int cols, int start, std::uint8_t* zeros, std::vector<int>& pending,
               std::vector<int>& seen) {
    if (zeros[start] != kUnknown) {
        return zeros[start] == kOutside;
    }
    pending.assign(1, start);
    seen.assign(1, start);
    zeros[start] = kSeen;
    bool outside = false;
    while (!pending.empty() && !outside) {
        const int at = pending.back();
        pending.pop_back();
        // Pushed so that the left neighbour is taken next.
        for (const int next : {at + 1, at + cols, at - cols, at - 1}) {
            if (pixels[next] != 0 || zeros[next] == kSeen || zeros[next] == kInHole) {
                continue;
            }
            if (zeros[next] == kOutside) {
                outside = true;
                break;
            }
            zeros[next] = kSeen;
            pending.push_back(next);
            seen.push_back(next);
        }
    }
    // Without the edge, the walk went through the whole hole.
    for (const int at : seen) {
        zeros[at] = outside ? kOutside : kInHole;
    }
    return outside;
}

// Follows the outer border whose first pixel in raster order is `point`, step
// for step as the old sequence search did, and keeps the points where the
// direction changes. Every pixel passed is marked followed.
void FollowOuterBorder(std::uint8_t* pixels, int cols, cv::Point point, Contour& contour) {
    static constexpr int kStepX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    static constexpr int kStepY[8] = {0, -1, -1, -1, 0, 1, 1, 1};
    int deltas[16];
    for (int s = 0; s < 8; ++s) {
        deltas[s] = deltas[s + 8] = kStepY[s] * cols + kStepX[s];
    }
    std::uint8_t* const first = pixels + point.y * cols + point.x;
    // The first neighbour met turning clockwise from the left one; the border
    // is closed when it comes back to the first pixel along this step.
    int s = 4;
    std::uint8_t* second = nullptr;
    do {
        s = (s - 1) & 7;
        second = first + deltas[s];
    } while (*second == 0 && s != 4);
    if (s == 4) {
        *first = kFollowed;
        contour.push_back(point);
        return;
    }
    std::uint8_t* current = first;
    int previous = s ^ 4;
    for (;;) {
        // Counter-clockwise from the pixel it came from, the next pixel of the
        // blob; there is one, at worst the one it came from.
        std::uint8_t* next = current;
        while (s < 15) {
            next = current + deltas[++s];
            if (*next != 0) {
                break;
            }
        }
        s &= 7;
        *current = kFollowed;
        if (s != previous) {
            contour.push_back(point);
            previous = s;
        }
        point.x += kStepX[s];
        point.y += kStepY[s];
        if (next == first && current == second) {
            break;
        }
        current = next;
        s = (s + 4) & 7;
    }
}

}  // namespace

// The search works on a copy holding 1 for every non-zero pixel, so that it
// can mark the borders it has followed without touching the caller's image.
struct ContourSearch::Store {
    std::vector<std::uint8_t> pixels;
    // What is known of each zero pixel: whether it joins the image's edge
    // through zeros (4-connected), as the background around the top-level
    // blobs does, or lies in a hole.
    std::vector<std::uint8_t> zeros;
    // The walk's stack and the pixels it passed, kept for their memory.
    std::vector<int> pending;
    std::vector<int> seen;
    // The contours of the last search are the first `found` of these; the
    // others keep their memory for the next.
    std::vector<Contour> contours;
    std::size_t found = 0;

    Contour& NextContour() {
        if (found == contours.size()) contours.emplace_back();
        Contour& contour = contours[found++];
        contour.clear();
        return contour;
    }
};

ContourSearch::ContourSearch() : store_(std::make_unique<Store>()) {}

ContourSearch::~ContourSearch() = default;

std::span<const Contour> ContourSearch::TopLevel(cv::Mat& image) {
    store_->found = 0;
    if (image.empty()) {
        return {};
    }
    BlankBorder(image);
    // Two rows or columns are all border: nothing is left to find.
    if (image.rows < 3 || image.cols < 3) {
        return {};
    }
    const int cols = image.cols;
    const int rows = image.rows;
    std::vector<std::uint8_t>& pixels = store_->pixels;
    pixels.resize(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
    for (int y = 0; y < rows; ++y) {
        KX_MT_Service::byterows::OnesWhereNonZero(image.ptr<std::uint8_t>(y), pixels.data() + y * cols, cols);
    }
    // The ring is the edge; every inner pixel's neighbours lie inside the image.
    std::vector<std::uint8_t>& zeros = store_->zeros;
    zeros.assign(pixels.size(), kUnknown);
    std::fill_n(zeros.begin(), cols, kOutside);
    std::fill_n(zeros.end() - cols, cols, kOutside);
    for (int y = 1; y < rows - 1; ++y) {
        zeros[y * cols] = zeros[y * cols + cols - 1] = kOutside;
    }
    // A blob's outer border starts at its first pixel in raster order: a pixel
    // not yet followed with a zero on its left. Blobs whose left zero lies in
    // a hole are nested and left out.
    for (int y = 1; y < rows - 1; ++y) {
        const std::uint8_t* row = pixels.data() + y * cols;
        // Following a border only marks pixels, so a later start on this row
        // can only go away, never appear.
        for (int x = KX_MT_Service::byterows::NextRise(row, 1, cols - 1); x < cols - 1;
             x = KX_MT_Service::byterows::NextRise(row, x + 1, cols - 1)) {
            if (JoinsEdge(pixels.data(), cols, y * cols + x - 1, zeros.data(), store_->pending, store_->seen)) {
                FollowOuterBorder(pixels.data(), cols, cv::Point(x, y), store_->NextContour());
            }
        }
    }
    // The old search linked each new contour in front of those found before.
    const std::span<Contour> found(store_->contours.data(), store_->found);
    std::reverse(found.begin(), found.end());
    return found;
}

std::vector<Contour> FindTopLevelContours(cv::Mat& image) {
    ContourSearch search;
    const std::span<const Contour> found = search.TopLevel(image);
    return {found.begin(), found.end()};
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
    // An empty contour keeps OpenCV's answer for it: an exception, where an
    // empty float matrix would give an empty rectangle.
    if (contour.empty()) {
        return ToLegacyAngle(cv::minAreaRect(contour));
    }
    // OpenCV measures the hull in float and copies an integer hull into a new
    // float matrix first. Pixel coordinates are exact as floats, so handing it
    // float points gives the same rectangle, bit for bit, without that copy.
    cv::AutoBuffer<cv::Point2f, 64> points(contour.size());
    std::copy(contour.begin(), contour.end(), points.data());
    return ToLegacyAngle(cv::minAreaRect(cv::Mat(static_cast<int>(contour.size()), 1, CV_32FC2, points.data())));
}

// Plain minimum and maximum: OpenCV's entry sets up an array view of the points
// first, which costs more than the few dozen points of a blob's contour.
cv::Rect BoundingRectOf(const Contour& contour) {
    if (contour.empty()) {
        return {};
    }
    cv::Point low = contour.front();
    cv::Point high = low;
    for (const cv::Point& p : contour) {
        low.x = std::min(low.x, p.x);
        low.y = std::min(low.y, p.y);
        high.x = std::max(high.x, p.x);
        high.y = std::max(high.y, p.y);
    }
    return {low.x, low.y, high.x - low.x + 1, high.y - low.y + 1};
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
