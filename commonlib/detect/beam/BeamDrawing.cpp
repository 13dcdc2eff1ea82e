/*
 * Draws beam lines into 8-bit coverage images, marks and compares covered pixels, and finds the
 * peak coverage. The Increment and AddBeamBand functions add to pixel counts along a line or its
 * runs. The two MarkCoveredPixels functions set the top bit on pixels whose count reaches a
 * threshold. The difference functions combine a target with coverage through
 * byterows::DifferenceBit, over the whole image or over cells of interval pairs. The peak
 * functions report a dominant count through PeakCounter, and every function works in place on
 * images the caller supplies.
 */
#include "commonlib/detect/beam/BeamDrawing.h"

#include "commonlib/detect/beam/ByteRows.h"
#include "commonlib/detect/cv/CvAdapter.h"

#include <algorithm>
#include <cassert>

namespace KX_MT_Service {
namespace {

// A cell of one x and one y interval cut to the image; empty when nothing of
// it lies inside.
cv::Rect CellOf(const cv::Mat& image, const MainInterval& x, const MainInterval& y) {
    return touchlib::cvadapter::ClipRegion(image.size(), cv::Rect(x.start, y.start, x.length, y.length));
}

void DifferenceRow(std::uint8_t* target, const std::uint8_t* coverage, int count) {
    byterows::DifferenceBit(target, coverage, count, kTouchMaskValue);
}

// Keeps the highest value, how often it occurs and the value it replaced.
class PeakCounter {
public:
    void Add(std::uint8_t byte) {
        // Bytes of 128 and up read as negative, so pixels with the top mark bit set never rise
        // above the starting maximum of 0.
        const int value = static_cast<std::int8_t>(byte);
        if (value > max_) {
            // prev_ holds the maximum being replaced, which is not always the second highest
            // value: adding 3, 9, 5 leaves max 9 and prev 3.
            prev_ = max_;
            max_ = value;
            count_ = 1;
        } else if (value == max_) {
            ++count_;
        }
    }
    int Result(int thresholdAxisCount) const {
        // A maximum seen four or more times is returned as it stands.
        if (count_ >= 4) {
            return max_;
        }
        // Otherwise a rarer maximum gives way to the value it replaced, if that value reaches the
        // threshold: adding 3, 3, 9 returns 3 with threshold 2 and 9 with threshold 4.
        return prev_ >= thresholdAxisCount ? prev_ : max_;
    }

private:
    int max_ = 0;
    int count_ = 0;
    int prev_ = 0;
};

template <typename Rule>
void ForEachLedAreaPixel(cv::Mat& coverage, const cv::Rect& ledArea, Rule rule) {
    // Clipping keeps the loops inside the image whatever ledArea holds.
    const cv::Rect area = touchlib::cvadapter::ClipRegion(coverage.size(), ledArea);
    for (int y = area.y; y < area.y + area.height; ++y) {
        std::uint8_t* row = coverage.ptr<std::uint8_t>(y);
        for (int x = area.x; x < area.x + area.width; ++x) {
            row[x] = rule(row[x]);
        }
    }
}

int MarkingThreshold(int minAxisCount) {
    // For a positive count only its low byte is used, so 300 gives 44; zero or a negative count
    // gives 1, so any pixel above zero qualifies.
    return minAxisCount > 0 ? (minAxisCount & 0xFF) : 1;
}

}  // namespace

// Passes each run from k to n-1 to AddOne, w bytes each, moving p by steps[k] between runs.
// Returns the start of the last run, or null when k is already n or more.
std::uint8_t* IncrementRowRuns(int k, std::uint8_t* p, int n, int w, const std::int32_t* steps) {
    std::uint8_t* last = nullptr;
    for (; k < n; ++k) {
        byterows::AddOne(p, w);
        last = p;
        p += steps[k];
    }
    return last;
}

std::uint8_t* IncrementColumnRuns(int k, std::uint8_t* p, const std::int32_t* steps, int n, int w,
                                  std::ptrdiff_t stride) {
    std::uint8_t* last = nullptr;
    while (k < n) {
        // Neighbouring runs on the same rows are added row by row: a line that
        // runs mostly across steps one byte at a time.
        int columns = 1;
        // Groups runs for as long as each step to the next run is 1: with steps {1, 1, 5}, k 0 and
        // n 3, all three runs form one block of three columns.
        while (k + columns < n && steps[k + columns - 1] == 1) {
            ++columns;
        }
        std::uint8_t* q = p;
        // Each of the w rows, stride bytes apart, gets AddOne over the whole block of columns.
        for (int i = 0; i < w; ++i, q += stride) {
            byterows::AddOne(q, columns);
        }
        // last is the block's final column on its first row; in the example that is p + 2, and p
        // then moves on by steps[2] = 5 from there.
        last = p + (columns - 1);
        p = last + steps[k + columns - 1];
        k += columns;
    }
    return last;
}

void AddBeamBandX(cv::Point a, cv::Point b, int w, cv::Mat& image) {
    for (const cv::Point& pixel : touchlib::cvadapter::LinePixels(image.size(), a, b)) {
        std::uint8_t* row = image.ptr<std::uint8_t>(pixel.y);
        // The band spans w pixels to the right of each line pixel, at least one, and is cut at the
        // right edge.
        const int end = std::min(image.cols, pixel.x + std::max(w, 1));
        for (int x = pixel.x; x < end; ++x) {
            ++row[x];
        }
    }
}

void AddBeamBandY(cv::Point a, cv::Point b, int w, cv::Mat& image) {
    for (const cv::Point& pixel : touchlib::cvadapter::LinePixels(image.size(), a, b)) {
        // As in AddBeamBandX, but the band runs w pixels downward and is cut at the bottom edge.
        const int end = std::min(image.rows, pixel.y + std::max(w, 1));
        for (int y = pixel.y; y < end; ++y) {
            ++image.ptr<std::uint8_t>(y)[pixel.x];
        }
    }
}

void ClearImage(cv::Mat& image) {
    // An empty image has nothing to clear.
    if (!image.empty()) {
        image.setTo(cv::Scalar(0));
    }
}

void DifferenceImage(cv::Mat& target, const cv::Mat& coverage) {
    assert(target.size() == coverage.size());
    for (int y = 0; y < target.rows; ++y) {
        DifferenceRow(target.ptr<std::uint8_t>(y), coverage.ptr<std::uint8_t>(y), target.cols);
    }
}

bool FrogDifference(cv::Mat& difference, const cv::Mat& current, const cv::Mat& previous, const cv::Mat& coverage,
                    std::uint8_t minCoverAxisCount) {
    assert(current.size() == previous.size() && current.size() == coverage.size());
    // cv::subtract saturates on 8-bit images, so a pixel lower than before gives 0 instead of
    // wrapping around.
    cv::subtract(current, previous, difference);
    bool marked = false;
    for (int y = 0; y < difference.rows; ++y) {
        std::uint8_t* d = difference.ptr<std::uint8_t>(y);
        const std::uint8_t* c = coverage.ptr<std::uint8_t>(y);
        for (int x = 0; x < difference.cols; ++x) {
            const int v = d[x];
            // Bit 6 is cleared from the coverage count before the comparison; the top bit is left
            // as it is.
            const int count = c[x] & ~0x40;
            // A rise above 64 is dropped to 0.
            if (v > 64) {
                d[x] = 0;
            } else if (v >= minCoverAxisCount && v >= 0.6 * count) {
                d[x] = 255;
                marked = true;
            }
        }
    }
    // Once any pixel is marked, the mixed image goes straight to DifferenceImage.
    if (marked) {
        DifferenceImage(difference, coverage);
        return true;
    }
    // With no pixel marked, a second pass binarises every pixel against the lower 50% bar, where a
    // rise of 5 over count 10 now qualifies; this result does not go through DifferenceImage.
    for (int y = 0; y < difference.rows; ++y) {
        std::uint8_t* d = difference.ptr<std::uint8_t>(y);
        const std::uint8_t* c = coverage.ptr<std::uint8_t>(y);
        for (int x = 0; x < difference.cols; ++x) {
            const int v = d[x];
            d[x] = v >= minCoverAxisCount && v >= 0.5 * (c[x] & ~0x40) ? 255 : 0;
        }
    }
    return false;
}

void DifferenceImageInRanges(cv::Mat& target, const cv::Mat& coverage, const MainIntervalQueue& xs,
                             const MainIntervalQueue& ys) {
    assert(target.size() == coverage.size());
    // Each cell pairs a y interval with an x interval; a cell clipped to nothing has no rows and
    // is skipped.
    for (const MainInterval& yInterval : ys) {
        for (const MainInterval& xInterval : xs) {
            const cv::Rect cell = CellOf(target, xInterval, yInterval);
            for (int y = cell.y; y < cell.y + cell.height; ++y) {
                DifferenceRow(target.ptr<std::uint8_t>(y) + cell.x, coverage.ptr<std::uint8_t>(y) + cell.x,
                              cell.width);
            }
        }
    }
}

void MarkCoveredPixels(cv::Mat& coverage, const cv::Rect& ledArea, int minAxisCount) {
    // A pixel at or above the threshold becomes its count minus one with the top bit set: with
    // threshold 3, a count of 5 becomes 0x84. Lower pixels are kept as they are.
    const int t = MarkingThreshold(minAxisCount);
    ForEachLedAreaPixel(coverage, ledArea, [t](std::uint8_t v) {
        return v >= t ? static_cast<std::uint8_t>((v - 1) | 0x80) : v;
    });
}

void MarkCoveredPixelsFrog(cv::Mat& coverage, const cv::Rect& ledArea, int minAxisCount,
                           std::uint8_t minCoverAxisCount) {
    const int t = MarkingThreshold(minAxisCount);
    ForEachLedAreaPixel(coverage, ledArea, [t, minCoverAxisCount](std::uint8_t v) {
        if (v < t) {
            return v;
        }
        // below is v minus minCoverAxisCount read as a signed byte. A pixel that reaches
        // minCoverAxisCount is marked as in MarkCoveredPixels; otherwise it keeps its count and
        // gains the top bit, so v 5 with minCoverAxisCount 7 gives 0x85.
        const auto below = static_cast<std::int8_t>(static_cast<std::uint8_t>(v - minCoverAxisCount));
        return below >= 0 ? static_cast<std::uint8_t>((v - 1) | 0x80) : static_cast<std::uint8_t>(v | 0x80);
    });
}

int PeakCoverage(const cv::Mat& image, int thresholdAxisCount) {
    PeakCounter peak;
    // A non-continuous image is cloned so that one flat pointer can walk its pixels.
    const cv::Mat continuous = image.isContinuous() ? image : image.clone();
    const std::uint8_t* data = continuous.ptr<std::uint8_t>(0);
    std::size_t i = 0;
    std::size_t j = continuous.total();
    // Walks from both ends toward the middle, two pixels per step; the j > 0 test keeps j - 1 from
    // wrapping on an empty image.
    while (j > 0 && i < j - 1) {
        peak.Add(data[i]);
        peak.Add(data[j - 1]);
        ++i;
        --j;
    }
    return peak.Result(thresholdAxisCount);
}

int PeakCoverageInCells(const cv::Mat& image, const MainIntervalQueue& xs, const MainIntervalQueue& ys,
                        int thresholdAxisCount) {
    PeakCounter peak;
    // Cells may overlap or be clipped to nothing; each pixel is added once for every cell that
    // holds it.
    for (const MainInterval& xInterval : xs) {
        for (const MainInterval& yInterval : ys) {
            const cv::Rect cell = CellOf(image, xInterval, yInterval);
            for (int y = cell.y; y < cell.y + cell.height; ++y) {
                const std::uint8_t* row = image.ptr<std::uint8_t>(y);
                for (int x = cell.x; x < cell.x + cell.width; ++x) {
                    peak.Add(row[x]);
                }
            }
        }
    }
    return peak.Result(thresholdAxisCount);
}

}  // namespace KX_MT_Service
