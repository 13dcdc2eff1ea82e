#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace KX_MT_Service {

// A band of the beam image across one axis, in pixels: columns for x, rows for y.
struct MainInterval {
    std::uint16_t start = 0;
    std::uint16_t length = 0;
    bool operator==(const MainInterval&) const = default;
};
using MainIntervalQueue = std::deque<MainInterval>;

// The mask value of a touched pixel after the post-draw pass.
constexpr std::uint8_t kTouchMaskValue = 0x40;

// Adds one to a run of `w` bytes at `p`, then steps `p` by steps[k], for k from
// `k` up to, not including, `n`. The caller guarantees every run lies inside
// the image. Returns where the last run began, nullptr when none was drawn.
std::uint8_t* IncrementRowRuns(int k, std::uint8_t* p, int n, int w, const std::int32_t* steps);
// The same with runs down a column, `stride` bytes apart.
std::uint8_t* IncrementColumnRuns(int k, std::uint8_t* p, const std::int32_t* steps, int n, int w,
                                  std::ptrdiff_t stride);

// Adds one to each pixel of the line from `a` to `b` and to the w - 1 pixels
// right of it (X) or below it (Y); the band is cut at the image's edge.
void AddBeamBandX(cv::Point a, cv::Point b, int w, cv::Mat& image);
void AddBeamBandY(cv::Point a, cv::Point b, int w, cv::Mat& image);

void ClearImage(cv::Mat& image);

// target := (coverage - target) & 0x40 per byte, modulo 256.
void DifferenceImage(cv::Mat& target, const cv::Mat& coverage);
// The same inside every cell of one x and one y interval; each cell is cut to
// the image, and pixels outside every cell keep their counts.
void DifferenceImageInRanges(cv::Mat& target, const cv::Mat& coverage, const MainIntervalQueue& xs,
                             const MainIntervalQueue& ys);

// The frame-difference image of frog capture: `current` - `previous`,
// saturating at 0, in `difference`. A first pass marks (255) the pixels of at
// most 64 counts that reach `minCoverAxisCount` and 0.6 of their coverage
// count (the coverage byte without bit 6) and clears those above 64; when it
// marked any, the difference is then thresholded against the coverage as the
// post-draw pass does and true is returned. Otherwise a second pass over the
// first one's result leaves 255 where a value reaches `minCoverAxisCount` and
// half the coverage count, 0 elsewhere. All four images must have one size.
bool FrogDifference(cv::Mat& difference, const cv::Mat& current, const cv::Mat& previous, const cv::Mat& coverage,
                    std::uint8_t minCoverAxisCount);

// Marks, inside `ledArea`, every coverage byte that reaches the marking
// threshold (the low byte of `minAxisCount`, or 1) as (c - 1) | 0x80, so that
// the difference pass leaves 0x40 exactly where every crossing band is blocked.
void MarkCoveredPixels(cv::Mat& coverage, const cv::Rect& ledArea, int minAxisCount);
// With frog capture: pixels crossed by fewer than `minCoverAxisCount`
// directions are stored as c | 0x80 and never reach the mask value.
void MarkCoveredPixelsFrog(cv::Mat& coverage, const cv::Rect& ledArea, int minAxisCount,
                           std::uint8_t minCoverAxisCount);

// The highest count of the image read as signed bytes; when fewer than four
// pixels hold it, the runner-up when that reaches `thresholdAxisCount`. The
// pixels are read in pairs from both ends towards the middle; the middle pixel
// of an odd count is not read.
int PeakCoverage(const cv::Mat& image, int thresholdAxisCount);
// The same over the cells of the main-axis intervals, each cut to the image.
int PeakCoverageInCells(const cv::Mat& image, const MainIntervalQueue& xs, const MainIntervalQueue& ys,
                        int thresholdAxisCount);

// Moves the elements for which `matches` holds to the back of `list` and
// returns how many there are; the order of the others may change.
template <typename T, typename Predicate>
std::size_t RemoveMatching(std::vector<T>& list, Predicate matches) {
    std::size_t n = 0;
    std::size_t i = 0;
    while (i + n < list.size()) {
        if (matches(list[i])) {
            std::swap(list[i], list[list.size() - n - 1]);
            ++n;
        } else {
            ++i;
        }
    }
    return n;
}

}  // namespace KX_MT_Service
