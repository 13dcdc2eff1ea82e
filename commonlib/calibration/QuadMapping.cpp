/*
 * Builds projective mappings between quadrilaterals through the unit square, kept as 4x4
 * row-vector matrices whose third row and column stay identity. SquareToQuad solves the
 * square-to-quad homography, QuadToSquare inverts it through the adjugate, and ComputeQuadMapping
 * chains the source's inverse with the target's forward matrix into combined. Each step checks its
 * divisor with Degenerate before writing any output.
 */
#include "commonlib/calibration/QuadMapping.h"

#include <cmath>

#include "commonlib/log/ErrorLog.h"

namespace KX_MT_Service {
namespace {

// Below this a determinant counts as zero: the coordinates are at most a few
// tens of thousands, so genuine quadrilaterals stay far above it.
constexpr double kDegenerate = 1e-9;

// Non-finite values count as degenerate too, so a NaN or infinity is refused rather than divided
// by.
bool Degenerate(double value) {
    return !std::isfinite(value) || std::fabs(value) < kDegenerate;
}

}  // namespace

// Column j of (x, y, 0, 1)·m is x*m[j] + y*m[4+j] + m[12+j]; column 3 is the homogeneous w, and
// the outputs are written only when w passes the check.
bool ApplyMatrix(const Matrix4& m, double x, double y, double& outX, double& outY) {
    const double w = x * m[3] + y * m[7] + m[15];
    if (Degenerate(w)) return false;
    outX = (x * m[0] + y * m[4] + m[12]) / w;
    outY = (x * m[1] + y * m[5] + m[13]) / w;
    return true;
}

Matrix4 MultiplyMatrices(const Matrix4& a, const Matrix4& b) {
    Matrix4 r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = sum;
        }
    }
    return r;
}

bool SquareToQuad(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
                  Matrix4& out) {
    // sx and sy vanish when p0 + p2 = p1 + p3, which makes g and h zero and the mapping affine.
    const double sx = x0 - x1 + x2 - x3;
    const double sy = y0 - y1 + y2 - y3;
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    // Cross product of p1 - p2 and p3 - p2, zero when those three points are collinear; for the
    // reference points it is 16384², giving g = 0 and h = -2.
    const double den = dx1 * dy2 - dx2 * dy1;
    if (Degenerate(den)) return false;
    const double g = (sx * dy2 - sy * dx2) / den;
    const double h = (sy * dx1 - sx * dy1) / den;
    // The terms g*x1 and h*x3 undo the divide by w = 1 + g at (1,0) and w = 1 + h at (0,1), so
    // those corners land on p1 and p3.
    const double a = x1 - x0 + g * x1, b = x3 - x0 + h * x3, c = x0;
    const double d = y1 - y0 + g * y1, e = y3 - y0 + h * y3, f = y0;
    out = {a, d, 0, g,  //
           b, e, 0, h,  //
           0, 0, 1, 0,  //
           c, f, 0, 1};
    return true;
}

bool QuadToSquare(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
                  Matrix4& out) {
    Matrix4 s;
    if (!SquareToQuad(x0, y0, x1, y1, x2, y2, x3, y3, s)) return false;
    const double a = s[0], d = s[1], g = s[3];
    const double b = s[4], e = s[5], h = s[7];
    const double c = s[12], f = s[13];
    // The entries below are the adjugate over det; out[15] is left unnormalised, which the divide
    // by w in ApplyMatrix absorbs.
    const double det = b * (g * f - d) + a * (e - h * f) + c * (d * h - g * e);
    if (Degenerate(det)) return false;
    const double k = 1.0 / det;
    out = {(e - h * f) * k, (g * f - d) * k, 0, (d * h - g * e) * k,  //
           (h * c - b) * k, (a - g * c) * k, 0, (g * b - a * h) * k,  //
           0, 0, 1, 0,                                                //
           (b * f - e * c) * k, (d * c - a * f) * k, 0, (a * e - d * b) * k};
    return true;
}

QuadMapping::QuadMapping() {
    ResetQuadMapping(*this);
}

void QuadMapping::SetSourceQuad(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                                double y3) {
    // Stores corners only; the matrices change only when ComputeQuadMapping runs.
    sourceX = {x0, x1, x2, x3};
    sourceY = {y0, y1, y2, y3};
}

void QuadMapping::SetTargetQuad(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                                double y3) {
    targetX = {x0, x1, x2, x3};
    targetY = {y0, y1, y2, y3};
}

void ResetQuadMapping(QuadMapping& mapping) {
    mapping.SetSourceQuad(8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576);
    mapping.SetTargetQuad(24576, 24576, 8192, 24576, 24576, 8192, 8192, 8192);
    ComputeQuadMapping(mapping);
}

bool ComputeQuadMapping(QuadMapping& mapping) {
    Matrix4 toSquare;
    Matrix4 toQuad;
    const auto& sx = mapping.sourceX;
    const auto& sy = mapping.sourceY;
    const auto& tx = mapping.targetX;
    const auto& ty = mapping.targetY;
    // Both matrices go to locals first, so a refusal leaves all three stored matrices as they
    // were, though the caller's new corners stay.
    if (!QuadToSquare(sx[0], sy[0], sx[1], sy[1], sx[2], sy[2], sx[3], sy[3], toSquare) ||
        !SquareToQuad(tx[0], ty[0], tx[1], ty[1], tx[2], ty[2], tx[3], ty[3], toQuad)) {
        GetErrorLog().LogError(
            "degenerate calibration quad refused: (%.1f,%.1f) (%.1f,%.1f) (%.1f,%.1f) (%.1f,%.1f) -> "
            "(%.1f,%.1f) (%.1f,%.1f) (%.1f,%.1f) (%.1f,%.1f)\n",
            sx[0], sy[0], sx[1], sy[1], sx[2], sy[2], sx[3], sy[3], tx[0], ty[0], tx[1], ty[1], tx[2], ty[2],
            tx[3], ty[3]);
        return false;
    }
    mapping.quadToSquare = toSquare;
    mapping.squareToQuad = toQuad;
    // toSquare comes first in the product, so a source point goes to the unit square and from
    // there onto the target quad.
    mapping.combined = MultiplyMatrices(toSquare, toQuad);
    return true;
}

bool SetQuadPoints(const std::array<std::int32_t, 8>& source, QuadMapping& mapping,
                   const std::array<std::int32_t, 8>& target) {
    // The copy keeps the caller's corners and matrices intact on refusal; only a success replaces
    // the whole mapping.
    QuadMapping candidate = mapping;
    candidate.SetSourceQuad(source[0], source[1], source[2], source[3], source[4], source[5], source[6], source[7]);
    candidate.SetTargetQuad(target[0], target[1], target[2], target[3], target[4], target[5], target[6], target[7]);
    if (!ComputeQuadMapping(candidate)) return false;
    mapping = candidate;
    return true;
}

}  // namespace KX_MT_Service
