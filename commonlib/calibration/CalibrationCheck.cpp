#include "commonlib/calibration/CalibrationCheck.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace KX_MT_Service {
namespace {

constexpr double kScreen = 32768;

// The bounds follow from the calibration screen. Its targets stand a quarter
// and three quarters along each axis (8192 and 24576), and it ignores a touch
// put down within 1/16 of an edge (below 2048, or from 30720 on): a frame may
// report a target up to 6144 off its place toward the nearer edge before its
// touch is refused. Taking that as the most a frame is off either way:
// - the two targets of an axis reported 6144 toward each other (14336 and
//   18432) give the strongest stretch, 4 about the middle, which puts the edges
//   of the screen at -49152 and 81920, one and a half screens beyond them;
// - reported 6144 apart (2048 and 30720) they give the strongest shrink, 4/7.
//   A frame over one of 64 displays side by side (a display mode's targets)
//   then still covers 1/112 of the screen's width, above the 1/256 below which
//   the figure counts as a point or a line;
// - the middle of the frame lies between the two reports, so it lands between
//   the targets, on the screen.
constexpr double kFarthestBeyondEdge = 1.5 * kScreen;
constexpr double kNarrowest = kScreen / 256;

// The elements a point goes through; row 2 and column 2 play no part.
constexpr std::array<int, 9> kActing{0, 1, 3, 4, 5, 7, 12, 13, 15};

struct Point {
    double x = 0;
    double y = 0;
};

double Cross(const Point& a, const Point& b, const Point& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool Within(double value, double low, double high) {
    return value >= low && value <= high;
}

}  // namespace

CalibrationFault CheckCalibration(const Matrix4& matrix) {
    for (double value : matrix) {
        if (!std::isfinite(value)) return CalibrationFault::NotFinite;
    }
    // Scaled so that its largest element is 1: the same map, and no product
    // below can overflow however large the elements are.
    double largest = 0;
    for (int i : kActing) largest = std::max(largest, std::fabs(matrix[i]));
    if (largest == 0) return CalibrationFault::Divides;
    Matrix4 m = matrix;
    for (int i : kActing) m[i] = matrix[i] / largest;

    const std::array<Point, 4> corners{{{0, 0}, {kScreen, 0}, {kScreen, kScreen}, {0, kScreen}}};
    std::array<double, 4> w{};
    for (std::size_t k = 0; k < corners.size(); ++k) w[k] = m[3] * corners[k].x + m[7] * corners[k].y + m[15];
    // w is linear in x and y: of one sign at the four corners, it is of that
    // sign over the whole screen. A map whose w keeps its sign carries the
    // screen onto a convex figure; one whose w does not turns part of it
    // inside out.
    const bool positive = std::all_of(w.begin(), w.end(), [](double v) { return v > 0; });
    const bool negative = std::all_of(w.begin(), w.end(), [](double v) { return v < 0; });
    if (!positive && !negative) return CalibrationFault::Divides;

    const auto image = [&m](const Point& p) {
        const double divisor = m[3] * p.x + m[7] * p.y + m[15];
        return Point{(m[0] * p.x + m[4] * p.y + m[12]) / divisor, (m[1] * p.x + m[5] * p.y + m[13]) / divisor};
    };
    std::array<Point, 4> figure{};
    for (std::size_t k = 0; k < corners.size(); ++k) {
        figure[k] = image(corners[k]);
        if (!Within(figure[k].x, -kFarthestBeyondEdge, kScreen + kFarthestBeyondEdge) ||
            !Within(figure[k].y, -kFarthestBeyondEdge, kScreen + kFarthestBeyondEdge)) {
            return CalibrationFault::FarOutside;
        }
    }
    const Point middle = image({kScreen / 2, kScreen / 2});
    if (!Within(middle.x, 0, kScreen) || !Within(middle.y, 0, kScreen)) return CalibrationFault::OffScreen;

    // The width of a convex figure is the least, over its sides, of how far
    // its farthest corner lies from that side's line.
    for (std::size_t k = 0; k < figure.size(); ++k) {
        const Point& from = figure[k];
        const Point& to = figure[(k + 1) % figure.size()];
        const double length = std::hypot(to.x - from.x, to.y - from.y);
        double farthest = 0;
        for (const Point& corner : figure) farthest = std::max(farthest, std::fabs(Cross(from, to, corner)));
        if (!(length > 0) || farthest / length < kNarrowest) return CalibrationFault::Degenerate;
    }
    return CalibrationFault::None;
}

CalibrationFault CheckCellCalibration(const std::array<std::int32_t, 8>& measured,
                                      const std::array<std::int32_t, 8>& expected, std::int32_t rows,
                                      std::int32_t columns, std::int32_t row, std::int32_t column) {
    if (rows <= 0 || columns <= 0) return CalibrationFault::Degenerate;
    // Where the frame reported each target within the cell's own part of it,
    // that part spread over the whole touch space.
    std::array<double, 8> local{};
    for (std::size_t k = 0; k < local.size(); k += 2) {
        local[k] = static_cast<double>(measured[k]) * columns - static_cast<double>(column) * kScreen;
        local[k + 1] = static_cast<double>(measured[k + 1]) * rows - static_cast<double>(row) * kScreen;
    }
    QuadMapping mapping;
    mapping.SetSourceQuad(local[0], local[1], local[2], local[3], local[4], local[5], local[6], local[7]);
    mapping.SetTargetQuad(expected[0], expected[1], expected[2], expected[3], expected[4], expected[5], expected[6],
                          expected[7]);
    if (!ComputeQuadMapping(mapping)) return CalibrationFault::Degenerate;
    return CheckCalibration(mapping.Result());
}

const char* DescribeCalibrationFault(CalibrationFault fault) {
    switch (fault) {
    case CalibrationFault::None:
        return "";
    case CalibrationFault::NotFinite:
        return "has an element that is not a finite number";
    case CalibrationFault::Divides:
        return "divides by zero on the screen or turns part of it inside out";
    case CalibrationFault::FarOutside:
        return "puts a corner of the screen more than one and a half screens beyond its edges";
    case CalibrationFault::OffScreen:
        return "puts the middle of the screen off the screen";
    case CalibrationFault::Degenerate:
        return "folds the screen onto a point or a line";
    }
    return "";
}

}  // namespace KX_MT_Service
