/*
 * Checks the quad mapping on known transforms, exact corner hits, the reset defaults, the unit
 * square's corner order, refusal of degenerate input and the projective divide. Most checks go
 * through ExpectMaps, which needs the divide to succeed and compares within 1e-6.
 */
#include "commonlib/calibration/QuadMapping.h"

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

using Points = std::array<std::int32_t, 8>;
// Same corners as ResetQuadMapping's source, in its order: (low x, low y), (high x, low y), (low
// x, high y), (high x, high y).
const Points kReference = {8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576};

void ExpectMaps(const Matrix4& m, double x, double y, double wantX, double wantY) {
    double outX = 0, outY = 0;
    // ASSERT_TRUE returns from this helper only, so a point with no image fails the test but skips
    // just its own coordinate checks.
    ASSERT_TRUE(ApplyMatrix(m, x, y, outX, outY));
    EXPECT_NEAR(outX, wantX, 1e-6) << "(" << x << "," << y << ")";
    EXPECT_NEAR(outY, wantY, 1e-6) << "(" << x << "," << y << ")";
}

TEST(QuadMappingTest, KnownQuadsMapAsExpected) {
    struct Case {
        const char* what;
        Points target;
        std::vector<std::array<double, 4>> points;  // x, y -> x', y'
    };
    const Case cases[] = {
        {"equal quads give the identity", kReference, {{0, 0, 0, 0}, {12345, 30000, 12345, 30000}}},
        {"x halved", {4096, 8192, 12288, 8192, 4096, 24576, 12288, 24576}, {{16384, 16384, 8192, 16384}, {32768, 0, 16384, 0}}},
        {"scale by two about the centre", {0, 0, 32768, 0, 0, 32768, 32768, 32768},
         {{8192, 8192, 0, 0}, {16384, 16384, 16384, 16384}, {24576, 16384, 32768, 16384}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuadMapping mapping;
        ASSERT_TRUE(SetQuadPoints(kReference, mapping, c.target));
        for (const auto& p : c.points) ExpectMaps(mapping.Result(), p[0], p[1], p[2], p[3]);
    }
}

TEST(QuadMappingTest, EveryCornerLandsExactlyOnItsTarget) {
    const Points source = {1000, 1200, 31000, 900, 1500, 30500, 32000, 31800};
    const Points target = {0, 0, 32767, 0, 0, 32767, 32767, 32767};
    QuadMapping mapping;
    ASSERT_TRUE(SetQuadPoints(source, mapping, target));
    for (int i = 0; i < 4; ++i) {
        ExpectMaps(mapping.Result(), source[2 * i], source[2 * i + 1], target[2 * i], target[2 * i + 1]);
    }
}

TEST(QuadMappingTest, ResetGivesTheHalfTurnAboutTheCentre) {
    QuadMapping mapping;
    // A different source is set first, so the test shows that the reset replaces both quads.
    mapping.SetSourceQuad(0, 0, 1, 0, 1, 1, 0, 1);
    ResetQuadMapping(mapping);
    ExpectMaps(mapping.Result(), 0, 0, 32768, 32768);
    ExpectMaps(mapping.Result(), 16384, 16384, 16384, 16384);
    // (1000, 3000) goes to (32768 - 1000, 32768 - 3000).
    ExpectMaps(mapping.Result(), 1000, 3000, 31768, 29768);
}

TEST(QuadMappingTest, SquareToQuadCarriesTheUnitCornersInOrder) {
    Matrix4 m;
    ASSERT_TRUE(SquareToQuad(8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576, m));
    ExpectMaps(m, 0, 0, 8192, 8192);
    ExpectMaps(m, 1, 0, 24576, 8192);
    ExpectMaps(m, 1, 1, 8192, 24576);
    ExpectMaps(m, 0, 1, 24576, 24576);
}

TEST(QuadMappingTest, DegenerateQuadIsRefusedAndThePreviousMatrixStays) {
    QuadMapping mapping;
    ASSERT_TRUE(SetQuadPoints(kReference, mapping, {0, 0, 32768, 0, 0, 32768, 32768, 32768}));
    const QuadMapping before = mapping;
    // Its den in SquareToQuad is -2.5e8, far from zero, so this refusal rests on the det check in
    // QuadToSquare.
    const Points collinear = {0, 0, 10000, 10000, 20000, 20000, 5000, 30000};
    // Four equal corners give den = 0 in SquareToQuad for the target.
    const Points allSame = {100, 100, 100, 100, 100, 100, 100, 100};
    EXPECT_FALSE(SetQuadPoints(collinear, mapping, kReference));
    EXPECT_FALSE(SetQuadPoints(kReference, mapping, allSame));
    EXPECT_EQ(mapping.Result(), before.Result());
    EXPECT_EQ(mapping.sourceX, before.sourceX);
}

TEST(QuadMappingTest, PointOnTheVanishingLineHasNoImage) {
    Matrix4 m{};
    m[0] = m[5] = m[10] = 1;
    m[3] = 1;  // w = x + 0*y + 0: zero at x = 0
    double x = 0, y = 0;
    EXPECT_FALSE(ApplyMatrix(m, 0, 5, x, y));
    EXPECT_TRUE(ApplyMatrix(m, 2, 5, x, y));
    // (2, 5) gives w = 2, so x' = 2/2 and y' = 5/2.
    EXPECT_DOUBLE_EQ(x, 1.0);
    EXPECT_DOUBLE_EQ(y, 2.5);
}

}  // namespace
}  // namespace KX_MT_Service
