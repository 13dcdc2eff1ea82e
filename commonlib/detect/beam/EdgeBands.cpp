/*
 * Fills the band of an 8-bit image lying between two boundary lines, and adjusts bands described
 * by edge line tables. FillBetweenLines marks the second boundary, plus any connector lines
 * closing the band's ends, with `mark` and saves the old pixels. It then runs rightward along each
 * row from the first boundary, calling the pixel function until it reaches a mark or the row's
 * end, and finally restores the saved pixels and passes them to the function too.
 * ClipBandToInterval and BandMissesIntervals take a `side`: 0 treats y as the row, any other value
 * swaps x and y.
 */
#include "commonlib/detect/beam/EdgeBands.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>

namespace KX_MT_Service {
namespace {

// Calls visit(pixel pointer, position) for each pixel of the line, in order.
template <typename Visit>
void WalkBoundary(cv::Mat& image, BoundaryLine line, Visit&& visit) {
    // With 8-connectivity the iterator gives one pixel per step along the longer axis, from start
    // to end, clipped to the image.
    cv::LineIterator it(image, line.start, line.end, 8, false);
    for (int i = 0; i < it.count; ++i, ++it) {
        visit(*it, it.pos());
    }
}

int RowOf(cv::Point p, int side) { return side == 0 ? p.y : p.x; }
int ColumnOf(cv::Point p, int side) { return side == 0 ? p.x : p.y; }
cv::Point At(int column, int row, int side) { return side == 0 ? cv::Point(column, row) : cv::Point(row, column); }

// The table's coordinate of the boundary from `a` to `b` on `row`, when the
// table holds it.
bool TableColumn(const std::vector<std::int32_t>& table, cv::Point a, cv::Point b, int side, int row, int& column) {
    // The table starts at the lower row of the two ends: ends on rows 5 and 20 put row 8 at index
    // 3. The subtraction is done in long long so it cannot overflow.
    const long long index = static_cast<long long>(row) - std::min(RowOf(a, side), RowOf(b, side));
    if (index < 0 || index >= static_cast<long long>(table.size())) return false;
    column = table[static_cast<std::size_t>(index)];
    return true;
}

// Half-open, with the ends in either order: InSpan(5, 9, 5) is true, InSpan(9, 9, 5) is false.
bool InSpan(int v, int a, int b) { return v >= std::min(a, b) && v < std::max(a, b); }

}  // namespace

std::int32_t NearImageEdge(std::int32_t, std::int32_t, std::int32_t) { return 0; }

std::int32_t FarImageEdge(std::int32_t, std::int32_t, std::int32_t size) { return size - 1; }

std::int32_t LedIndexToPixel(std::int32_t pixelsPerLed, std::int32_t index, std::int32_t origin, std::int32_t) {
    // The index keeps only its low 16 bits, as a signed value, before scaling: index 3, 4 pixels
    // per LED and origin 10 give 22.
    return origin + static_cast<std::int16_t>(index) * pixelsPerLed;
}

std::vector<PositionFunction> PositionFunctions(int ledCount, std::int32_t pixelsPerLed) {
    std::vector<PositionFunction> functions;
    // The list holds the near edge, one entry per LED and the far edge; a negative count leaves
    // just the two edges.
    functions.reserve(static_cast<std::size_t>(std::max(ledCount, 0)) + 2);
    functions.emplace_back(NearImageEdge);
    for (int i = 0; i < ledCount; ++i) {
        functions.emplace_back([pixelsPerLed](std::int32_t index, std::int32_t origin, std::int32_t size) {
            return LedIndexToPixel(pixelsPerLed, index, origin, size);
        });
    }
    functions.emplace_back(FarImageEdge);
    return functions;
}

void ClearPixel(std::uint8_t& pixel) { pixel = 0; }

void FillBetweenLines(cv::Mat& image, BoundaryLine f, BoundaryLine g, PixelFunction fn, std::uint8_t mark) {
    std::vector<BoundaryLine> firstList{f};
    std::vector<BoundaryLine> secondList{g};
    const cv::Point f0 = f.start;
    const cv::Point f1 = f.end;
    const cv::Point g0 = g.start;
    const cv::Point g1 = g.end;
    // Connectors close the band's ends where the two lines start or end on
    // different rows: the one on the far side of the line through both ends
    // becomes a boundary of its own.
    if (f0.y != g0.y) {
        // x is where the line through f0 and g0 reaches f1's row, with integer division: f0 (0,
        // 0), g0 (10, 5), f1 on row 10 give x = -100 / -5 = 20. f1's side of it decides which list
        // gets the start connector.
        const long long x = ((static_cast<long long>(f0.y) - f1.y) * g0.x - (static_cast<long long>(g0.y) - f1.y) * f0.x) /
                            (static_cast<long long>(f0.y) - g0.y);
        if (f1.x < x) {
            secondList.push_back({f0, g0});
        } else if (f1.x > x) {
            // This connector runs from g0 to f0's column one row nearer g0, so it stops short of
            // f0's own row.
            firstList.push_back({g0, {f0.x, f0.y < g0.y ? f0.y + 1 : f0.y - 1}});
        }
    }
    if (f1.y != g1.y) {
        const long long x = ((static_cast<long long>(f1.y) - f0.y) * g1.x - (static_cast<long long>(g1.y) - f0.y) * f1.x) /
                            (static_cast<long long>(f1.y) - g1.y);
        if (f0.x < x) {
            secondList.push_back({g1, f1});
        } else if (f0.x > x) {
            firstList.push_back({{f1.x, f1.y < g1.y ? f1.y + 1 : f1.y - 1}, g1});
        }
    }
    // The saved pixels are kept per line in walk order, the order the restore walk uses.
    std::vector<std::vector<std::uint8_t>> saved(secondList.size());
    for (std::size_t s = 0; s < secondList.size(); ++s) {
        WalkBoundary(image, secondList[s], [&](std::uint8_t* pixel, cv::Point) {
            saved[s].push_back(*pixel);
            *pixel = mark;
        });
    }
    for (const BoundaryLine& line : firstList) {
        const int low = std::max(0, std::min(line.start.y, line.end.y));
        std::vector<bool> visited(static_cast<std::size_t>(std::abs(line.end.y - line.start.y)) + 1, false);
        WalkBoundary(image, line, [&](std::uint8_t*, cv::Point p) {
            const auto row = static_cast<std::size_t>(p.y - low);
            // A line steep enough to put several pixels on one row fills from only its first pixel
            // on that row.
            if (row >= visited.size() || visited[row]) return;
            visited[row] = true;
            std::uint8_t* pixel = image.ptr<std::uint8_t>(p.y) + p.x;
            std::uint8_t* const end = image.ptr<std::uint8_t>(p.y) + image.cols;
            // The fill starts at the first-boundary pixel itself and stops before any pixel equal
            // to `mark`, including one that held that value before.
            for (; pixel < end && *pixel != mark; ++pixel) fn(*pixel);
        });
    }
    for (std::size_t s = 0; s < secondList.size(); ++s) {
        std::size_t i = 0;
        // The restore walks each line in the same order as the save, so index i matches the value
        // saved for the same pixel.
        WalkBoundary(image, secondList[s], [&](std::uint8_t* pixel, cv::Point) {
            *pixel = saved[s][i++];
            fn(*pixel);
        });
    }
}

void FillBetweenLinesSwapped(cv::Mat& image, BoundaryLine f, BoundaryLine g, PixelFunction fn, std::uint8_t mark) {
    // The same fill with the roles of the two lines exchanged.
    FillBetweenLines(image, g, f, fn, mark);
}

bool ClipBandToInterval(EdgeBandEntry& band, int side, const EdgeLineTable& lines, MainInterval interval) {
    // The Low and High names hold the ends on the lower and the higher row whichever way f runs.
    const bool rising = RowOf(band.f0, side) < RowOf(band.f1, side);
    cv::Point fLow = rising ? band.f0 : band.f1;
    cv::Point gLow = rising ? band.g0 : band.g1;
    cv::Point fHigh = rising ? band.f1 : band.f0;
    cv::Point gHigh = rising ? band.g1 : band.g0;
    bool cut = false;
    const auto cutAt = [&](int row, cv::Point& f, cv::Point& g) {
        int fColumn = 0;
        int gColumn = 0;
        // An end is moved only when the row lies inside both lines' row spans and both tables hold
        // it; otherwise it stays.
        if (!InSpan(row, RowOf(fLow, side), RowOf(fHigh, side)) || !InSpan(row, RowOf(gLow, side), RowOf(gHigh, side)) ||
            !TableColumn(lines.first, band.f0, band.f1, side, row, fColumn) ||
            !TableColumn(lines.second, band.g0, band.g1, side, row, gColumn)) {
            return;
        }
        f = At(fColumn, row, side);
        g = At(gColumn, row, side);
        cut = true;
    };
    cutAt(interval.start, fLow, gLow);
    cutAt(interval.start + interval.length, fHigh, gHigh);
    // False means neither end moved and the band is unchanged.
    if (!cut) return false;
    (rising ? band.f0 : band.f1) = fLow;
    (rising ? band.g0 : band.g1) = gLow;
    (rising ? band.f1 : band.f0) = fHigh;
    (rising ? band.g1 : band.g0) = gHigh;
    return true;
}

bool BandMissesIntervals(const EdgeBandEntry& band, int side, const MainIntervalQueue& queue) {
    const int low = std::min(ColumnOf(band.f0, side), ColumnOf(band.f1, side));
    const int high = std::max(ColumnOf(band.g0, side), ColumnOf(band.g1, side));
    return std::none_of(queue.begin(), queue.end(), [&](const MainInterval& i) {
        // Touching counts as meeting: a band over columns 10 to 20 meets an interval starting at
        // 20 but misses one starting at 21. An empty queue gives true.
        return i.start <= high && i.start + i.length >= low;
    });
}

}  // namespace KX_MT_Service
