/*
 * Tests the calibration checks against matrices built by hand and from measured target points.
 * Affine, Rotated, Scaled and WithDivisor build matrices whose fault is known from their numbers.
 * MeasuredAt builds the calibration a frame would get when it reports the targets at given points.
 * The cell test runs shared cases through each of several grids and compares a one-cell grid with
 * a whole frame.
 */
#include "commonlib/calibration/CalibrationCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "commonlib/config/CalibrationTestCases.h"

namespace KX_MT_Service {
namespace {

using calibration_cases::kSampleCalibration;

using Points = std::array<std::int32_t, 8>;
// The four targets a quarter and three quarters along each axis of the 0..32768 space, as x, y
// pairs.
const Points kTargets = {8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576};

// Fills a 4x4 matrix in the element order CheckCalibration reads: elements 0, 4 and 12 give x,
// elements 1, 5 and 13 give y, and element 15 is the divisor's constant.
Matrix4 Affine(double a, double b, double c, double d, double dx, double dy) {
    // x' = a x + c y + dx, y' = b x + d y + dy
    return {a, b, 0, 0, c, d, 0, 0, 0, 0, 1, 0, dx, dy, 0, 1};
}

// Every element the same. For value 1, every point maps to (x+y+1)/(x+y+1) = 1 on both axes, a
// single point.
Matrix4 Filled(double value) {
    Matrix4 m;
    m.fill(value);
    return m;
}

// The calibration of a frame that reports the four targets at `measured`.
Matrix4 MeasuredAt(const Points& measured, const Points& expected = kTargets) {
    QuadMapping mapping;
    // A failure to build the mapping is reported as a test failure rather than returned.
    EXPECT_TRUE(SetQuadPoints(measured, mapping, expected));
    return mapping.Result();
}

// The translation keeps the middle fixed: x' = c*16384 - s*16384 + dx = 16384 when dx = 16384 -
// 16384c + 16384s.
Matrix4 Rotated(double degrees) {
    const double r = degrees * M_PI / 180, c = std::cos(r), s = std::sin(r);
    // About the middle of the screen.
    return Affine(c, s, -s, c, 16384 - 16384 * c + 16384 * s, 16384 - 16384 * s - 16384 * c);
}

// Multiplying every element by one factor leaves the map unchanged, because the numerators and the
// divisor scale alike.
Matrix4 Scaled(Matrix4 m, double factor) {
    for (double& v : m) v *= factor;
    return m;
}

// Sets the divisor to w = perX*x + perY*y + 1. With perX = -1/32768, w is 0 at x = 32768; with
// -2/32768 it runs from +1 at x = 0 to -1 at x = 32768.
Matrix4 WithDivisor(double perX, double perY) {
    Matrix4 m = Affine(1, 0, 0, 1, 0, 0);
    m[3] = perX;
    m[7] = perY;
    return m;
}

TEST(CalibrationCheckTest, FoldingMatricesAreRefusedAndRealCalibrationsPass) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    Matrix4 withNan = Affine(1, 0, 0, 1, 0, 0);
    // Element 5 acts on y, so it is one of the elements a point goes through.
    withNan[5] = nan;
    Matrix4 withInfinity = Affine(1, 0, 0, 1, 0, 0);
    withInfinity[12] = -infinity;
    Matrix4 unusedNan = Affine(1, 0, 0, 1, 0, 0);
    // Element 10 takes no part in mapping a point; the test still expects NotFinite, because every
    // element is checked.
    unusedNan[10] = nan;

    struct Case {
        const char* what;
        Matrix4 matrix;
        CalibrationFault fault;
    };
    // Worked bounds: stretched 5 times puts corner 0 at -65536, past -49152. A shift of 60000 puts
    // the right edge at 92768, past 81920. A shift of -20000 keeps the corners in bounds but puts
    // the middle at y = -3616. The 0.001 squeeze leaves a height of about 33, below 32768/256 =
    // 128.
    const Case cases[] = {
        {"identity", Affine(1, 0, 0, 1, 0, 0), CalibrationFault::None},
        {"what the calibration sample on a simulated frame stores", kSampleCalibration, CalibrationFault::None},
        {"turned 3 degrees", Rotated(3), CalibrationFault::None},
        {"stretched and shifted a little", Affine(1.05, 0, 0, 0.97, -650, 980), CalibrationFault::None},
        {"a keystone", MeasuredAt({8600, 8000, 24100, 8000, 7900, 24800, 24900, 24700}), CalibrationFault::None},
        {"mirrored", Affine(-1, 0, 0, 1, 32768, 0), CalibrationFault::None},
        {"half a turn", Affine(-1, 0, 0, -1, 32768, 32768), CalibrationFault::None},
        {"negated, the same map", Scaled(Rotated(3), -1), CalibrationFault::None},
        {"scaled to 1e-300, the same map", Scaled(Rotated(3), 1e-300), CalibrationFault::None},
        {"every element 1", Filled(1), CalibrationFault::Degenerate},
        {"every element 1e99", Filled(1e99), CalibrationFault::Degenerate},
        {"every element 1e308", Filled(1e308), CalibrationFault::Degenerate},
        {"a NaN", withNan, CalibrationFault::NotFinite},
        {"an infinity", withInfinity, CalibrationFault::NotFinite},
        {"a NaN where no point goes", unusedNan, CalibrationFault::NotFinite},
        {"rank two: y follows x", Affine(1, 1, 0, 0, 0, 0), CalibrationFault::Degenerate},
        {"all zero", Filled(0), CalibrationFault::Divides},
        {"y squeezed to 1/1000", Affine(1, 0, 0, 0.001, 0, 16384), CalibrationFault::Degenerate},
        {"w 0 along the right edge", WithDivisor(-1.0 / 32768, 0), CalibrationFault::Divides},
        {"w changing sign in the middle", WithDivisor(-2.0 / 32768, 0), CalibrationFault::Divides},
        {"two targets touched the other way round",
         MeasuredAt({8192, 8192, 24576, 24576, 8192, 24576, 24576, 8192}), CalibrationFault::Divides},
        {"stretched 5 times", Affine(5, 0, 0, 5, -65536, -65536), CalibrationFault::FarOutside},
        {"moved nearly two screens away", Affine(1, 0, 0, 1, 60000, 0), CalibrationFault::FarOutside},
        {"moved off the screen", Affine(1, 0, 0, 1, 0, -20000), CalibrationFault::OffScreen},
    };
    // Each case is labelled by its description, so a failure names the matrix.
    for (const Case& c : cases) {
        EXPECT_EQ(CheckCalibration(c.matrix), c.fault) << c.what;
    }
}

// The bounds are what the calibration screen can make: its targets a quarter
// from each edge, and touches within 1/16 of an edge refused.
TEST(CalibrationCheckTest, EveryCalibrationTheScreenCanMakePasses) {
    struct Case {
        const char* what;
        Points measured;
        Points expected;
    };
    // Toward each other, 16384 between targets over 4096 measured gives a stretch of 4. Apart,
    // 16384 over 28672 gives 4/7. Targets 128 and 384 are a quarter and three quarters of one
    // 512-wide display out of 64. At 14500 and 18268 the stretch is 16384/3768, about 4.35, so x =
    // 0 maps to about 8192 - 63049 = -54857, past -49152.
    const Case cases[] = {
        {"targets reported 6144 toward each other: stretched 4 times",
         {14336, 14336, 18432, 14336, 14336, 18432, 18432, 18432}, kTargets},
        {"targets reported 6144 apart: shrunk to 4/7", {2048, 2048, 30720, 2048, 2048, 30720, 30720, 30720}, kTargets},
        {"the middle reported near a corner", {14336, 14336, 30720, 14336, 14336, 30720, 30720, 30720}, kTargets},
        {"shrunk to 4/7 onto one of 64 displays side by side",
         {2048, 2048, 30720, 2048, 2048, 30720, 30720, 30720}, {128, 8192, 384, 8192, 128, 24576, 384, 24576}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckCalibration(MeasuredAt(c.measured, c.expected)), CalibrationFault::None) << c.what;
    }
    // A little further than the screen lets a frame be off.
    EXPECT_EQ(CheckCalibration(MeasuredAt({14500, 14500, 18268, 14500, 14500, 18268, 18268, 18268})),
              CalibrationFault::FarOutside);
}

// A cell is checked as a frame of its own: its part of the frame, stretched
// over the whole touch space, onto its display.
TEST(CalibrationCheckTest, ACellsPointsAreCheckedInItsOwnPartOfTheFrame) {
    struct Grid {
        int rows, columns, row, column;
    };
    // Grids from one cell to a 64x64 grid, with cells in the last row, the last column and a
    // middle column.
    for (const Grid& g : {Grid{1, 1, 0, 0}, Grid{1, 2, 0, 1}, Grid{3, 4, 2, 1}, Grid{64, 64, 63, 0}}) {
        SCOPED_TRACE(testing::Message() << g.rows << "x" << g.columns << " cell " << g.row << "," << g.column);
        for (const auto& c : calibration_cases::CellCalibrations()) {
            const ReferencePoints placed = calibration_cases::PlacedIn(c.local, g.rows, g.columns, g.row, g.column);
            EXPECT_EQ(CheckCellCalibration(PointListOf(placed), kTargets, g.rows, g.columns, g.row, g.column), c.fault)
                << c.what;
        }
        // A calibration that is right for its cell is wrong for any other.
        const ReferencePoints defaults =
            calibration_cases::PlacedIn(DefaultReferencePoints(), g.rows, g.columns, g.row, g.column);
        // Default points placed in their own cell pass.
        EXPECT_EQ(CheckCellCalibration(PointListOf(defaults), kTargets, g.rows, g.columns, g.row, g.column),
                  CalibrationFault::None);
        if (g.columns > 1) {
            const int other = g.column == 0 ? 1 : 0;
            // Checked against another column, every local x moves by a whole screen width, so the
            // middle lands off the screen.
            EXPECT_EQ(CheckCellCalibration(PointListOf(defaults), kTargets, g.rows, g.columns, g.row, other),
                      CalibrationFault::OffScreen);
        }
    }
    // A one-cell grid is a frame.
    const Points keystone{8600, 8000, 24100, 8000, 7900, 24800, 24900, 24700};
    const Points crossed{8192, 8192, 24576, 24576, 8192, 24576, 24576, 8192};
    // With one row, one column and cell 0,0 the local points equal the measured ones, so the
    // result must match the whole-frame check.
    for (const Points& measured : {keystone, crossed, kTargets}) {
        EXPECT_EQ(CheckCellCalibration(measured, kTargets, 1, 1, 0, 0), CheckCalibration(MeasuredAt(measured)));
    }
    // The bounds of a frame, in the cell: targets reported 6144 of the cell
    // toward each other pass, a little further do not.
    EXPECT_EQ(CheckCellCalibration({23552, 14336, 25600, 14336, 23552, 18432, 25600, 18432}, kTargets, 1, 2, 0, 1),
              CalibrationFault::None);
    // In the right half of a 1x2 grid, local x = 2*measured - 32768. 23552 and 25600 become 14336
    // and 18432, the frame's passing bounds. 23634 and 25518 become 14500 and 18268, which are too
    // far.
    EXPECT_EQ(CheckCellCalibration({23634, 14500, 25518, 14500, 23634, 18268, 25518, 18268}, kTargets, 1, 2, 0, 1),
              CalibrationFault::FarOutside);
    // No grid.
    EXPECT_EQ(CheckCellCalibration(kTargets, kTargets, 0, 2, 0, 0), CalibrationFault::Degenerate);
}

TEST(CalibrationCheckTest, EveryFaultIsDescribed) {
    for (CalibrationFault fault : {CalibrationFault::NotFinite, CalibrationFault::Divides, CalibrationFault::FarOutside,
                                   CalibrationFault::OffScreen, CalibrationFault::Degenerate}) {
        // The fault's number is printed, so an undescribed fault can be identified.
        EXPECT_FALSE(std::string(DescribeCalibrationFault(fault)).empty()) << static_cast<int>(fault);
    }
    // None is described by the empty string, so callers can append the text without testing for
    // success.
    EXPECT_EQ(std::string(DescribeCalibrationFault(CalibrationFault::None)), "");
}

}  // namespace
}  // namespace KX_MT_Service
