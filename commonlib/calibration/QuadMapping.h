#pragma once

#include <array>
#include <cstdint>

namespace KX_MT_Service {

// A 4x4 calibration matrix, row-major, applied to the row vector (x, y, 0, 1).
using Matrix4 = std::array<double, 16>;

// Carries (x, y) through `m` with the projective divide; false when the divide
// would be by zero (the point has no image).
bool ApplyMatrix(const Matrix4& m, double x, double y, double& outX, double& outY);

Matrix4 MultiplyMatrices(const Matrix4& a, const Matrix4& b);

// Maps the unit square's corners (0,0), (1,0), (1,1), (0,1) onto points 0..3.
// False, leaving `out` untouched, when the quadrilateral is degenerate.
bool SquareToQuad(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
                  Matrix4& out);
// The inverse of SquareToQuad for the same points.
bool QuadToSquare(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
                  Matrix4& out);

// The projective transform that carries each of four measured points onto the
// expected point of the same index, built through the unit square.
struct QuadMapping {
    std::array<double, 4> sourceX{}, sourceY{};
    std::array<double, 4> targetX{}, targetY{};
    Matrix4 quadToSquare{};
    Matrix4 squareToQuad{};
    Matrix4 combined{};

    QuadMapping();

    void SetSourceQuad(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3);
    void SetTargetQuad(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3);
    const Matrix4& Result() const { return combined; }
};

// Back to the defaults: the reference points mapped onto themselves turned
// half a turn about the centre (x' = 32768 - x, y' = 32768 - y).
void ResetQuadMapping(QuadMapping& mapping);

// Recomputes the three matrices. A degenerate source or target (three points on
// a line) is refused with a log line and every matrix keeps its previous value.
bool ComputeQuadMapping(QuadMapping& mapping);

// Stores eight-value point lists (x0, y0, ... x3, y3) as the two quadrilaterals
// and computes the mapping; false, leaving the mapping as it was, when either
// is degenerate.
bool SetQuadPoints(const std::array<std::int32_t, 8>& source, QuadMapping& mapping,
                   const std::array<std::int32_t, 8>& target);

}  // namespace KX_MT_Service
