#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "service/gesture/vocabulary/ForwardedPoint.h"

namespace KX_MT_Service {

// Short trails of the recent positions of two fingers. `history` holds one bit
// per recorded position, bit 0 the newest: 1 names the first finger, 0 the second.
class TwoPointTracker {
public:
    static constexpr std::size_t kCapacity = 16;
    // A trail this much longer than the other, relatively, makes one finger the mover.
    static constexpr double kDominanceRatio = 0.6;

    void TrackerInit(const ForwardedPoint& first, const ForwardedPoint& second);
    void Clear();

    // Records the point in its finger's trail when it lies farther than
    // `threshold` from that trail's newest point.
    bool AddMove(const ForwardedPoint& point, std::int64_t threshold);

    // Newest point of the first and of the second trail.
    std::pair<ForwardedPoint, ForwardedPoint> Backs() const;
    ForwardedPoint LastMoved() const;
    std::size_t PointCount() const { return trail1.size() + trail2.size(); }

    static float TrailLength(const std::deque<ForwardedPoint>& trail);
    // Direction from the oldest to the newest point, upwards positive, in 0..2 pi.
    static float TrailDirection(const std::deque<ForwardedPoint>& trail);
    // (L1 - L2) / (L1 + L2) of the trail lengths; 0 when neither trail moved.
    float Dominance() const;
    // The newest points of the finger that moved clearly farther (moving) and of
    // the other (pivot); false when neither trail dominates by more than `ratio`.
    bool DominantPair(double ratio, ForwardedPoint& pivot, ForwardedPoint& moving) const;
    bool IsParallel(double limit) const;
    bool IsOpposite(double limit) const;
    // The angle at R of the triangle P, Q, R.
    static float AngleAt(const ForwardedPoint& p, const ForwardedPoint& q, const ForwardedPoint& r);
    // Near 90 degrees the moving finger circles the pivot; near 0 it moves
    // straight away from it.
    float PivotAngle() const;

    std::int16_t firstId = -1;
    std::int16_t secondId = -1;
    std::uint16_t history = 0;
    std::deque<ForwardedPoint> trail1;
    std::deque<ForwardedPoint> trail2;
    double distance = 0.0;
    double distanceChange = 0.0;

private:
    bool HasTwoPoints() const;
    bool HasDirections() const;
    // Difference of the two trail directions folded into 0..pi.
    double DirectionDifference() const;
};

// Single-precision distance between two points.
float PointSpan(const ForwardedPoint& a, const ForwardedPoint& b);
// Midpoint with integer halves.
ForwardedPoint Midpoint(const ForwardedPoint& a, const ForwardedPoint& b);

}  // namespace KX_MT_Service
