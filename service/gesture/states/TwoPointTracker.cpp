/*
 * Keeps the recent positions of two fingers in two deques and derives from them what a two-finger
 * gesture state reads: the current span and its change, which finger moved last, which finger
 * moved clearly farther, whether the two moved alike or against each other, and the angle a moving
 * finger sweeps round the other. TrackerInit must come first; until both trails hold a point,
 * AddMove, Backs and LastMoved log an error and return false or default points. AddMove is the
 * only call that grows the trails, and it keeps the 16-bit history in step with them so eviction
 * can find the oldest point.
 */
#include "service/gesture/states/TwoPointTracker.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "commonlib/log/ErrorLog.h"
#include "service/gesture/geometry/FloatMath.h"

namespace KX_MT_Service {

namespace {

// Once 16 positions are held, bit 15 names the finger of the oldest one; bit 14 is the bit the
// next record shifts into bit 15.
constexpr std::uint16_t kBit15 = 1U << 15;
constexpr std::uint16_t kBit14 = 1U << 14;

void LogNotInit() { GetErrorLog().LogError("not init at first! \n"); }

}  // namespace

// Differences are taken in 64 bits so coordinates near the int32 limits cannot overflow before the
// float conversion.
float PointSpan(const ForwardedPoint& a, const ForwardedPoint& b) {
    const float dx = static_cast<float>(static_cast<std::int64_t>(a.x) - b.x);
    const float dy = static_cast<float>(static_cast<std::int64_t>(a.y) - b.y);
    return SquareRootFloat(SquareFloat(dx) + SquareFloat(dy));
}

ForwardedPoint Midpoint(const ForwardedPoint& a, const ForwardedPoint& b) {
    ForwardedPoint mid;
    // Sums in 64 bits, then divides with truncation toward zero: (3, 6) and (4, 9) give (3, 7).
    mid.x = static_cast<std::int32_t>((static_cast<std::int64_t>(a.x) + b.x) / 2);
    mid.y = static_cast<std::int32_t>((static_cast<std::int64_t>(a.y) + b.y) / 2);
    return mid;
}

void TwoPointTracker::TrackerInit(const ForwardedPoint& first, const ForwardedPoint& second) {
    firstId = first.id;
    secondId = second.id;
    trail1.assign(1, first);
    trail2.assign(1, second);
    // Binary 10: bit 1 marks the first finger as the older record and bit 0 the second as the
    // newest, so LastMoved returns the second finger.
    history = 2;
    distance = PointSpan(first, second);
    distanceChange = 0.0;
}

void TwoPointTracker::Clear() {
    firstId = -1;
    secondId = -1;
    history = 0;
    trail1.clear();
    trail2.clear();
    distance = 0.0;
    distanceChange = 0.0;
}

bool TwoPointTracker::HasTwoPoints() const { return PointCount() >= 2 && !trail1.empty() && !trail2.empty(); }

bool TwoPointTracker::AddMove(const ForwardedPoint& point, std::int64_t threshold) {
    // Checked before the init test, so a point with id -1 on an untouched tracker passes here and
    // is turned away by the init check below.
    if (point.id != firstId && point.id != secondId) {
        GetErrorLog().LogError(" a point which is not the two point, not_id: %d, fst_id:%d, snd_id:%d \n",
                               static_cast<int>(point.id), static_cast<int>(firstId), static_cast<int>(secondId));
        return false;
    }
    if (!HasTwoPoints()) {
        LogNotInit();
        return false;
    }
    const bool first = point.id == firstId;
    std::deque<ForwardedPoint>& own = first ? trail1 : trail2;
    const std::int64_t dx = static_cast<std::int64_t>(point.x) - own.back().x;
    const std::int64_t dy = static_cast<std::int64_t>(point.y) - own.back().y;
    // Squared compare, so no root is taken; a move of exactly `threshold` is not recorded, and
    // with threshold 0 only a point at the very same spot is refused.
    if (dx * dx + dy * dy <= threshold * threshold) {
        return false;
    }
    // At 16 held positions one must go before the new one is added. The finger named by bit 15
    // loses its oldest point unless that is its only point, which is kept so HasTwoPoints stays
    // true; the other trail's oldest goes instead.
    if (PointCount() >= kCapacity) {
        const bool oldestIsFirst = (history & kBit15) != 0;
        std::deque<ForwardedPoint>& named = oldestIsFirst ? trail1 : trail2;
        std::deque<ForwardedPoint>& other = oldestIsFirst ? trail2 : trail1;
        if (named.size() > 1) {
            named.pop_front();
        } else {
            other.pop_front();
            // The lone point stays the oldest, so bit 14, which the shift below moves into bit 15,
            // is set to name its finger again.
            history = oldestIsFirst ? static_cast<std::uint16_t>(history | kBit14)
                                    : static_cast<std::uint16_t>(history & ~kBit14);
        }
    }
    // The new finger's bit enters at bit 0; the cast drops whatever is pushed past bit 15.
    history = static_cast<std::uint16_t>((history << 1) | (first ? 1U : 0U));
    own.push_back(point);
    const double previous = distance;
    // Span between the newest point of each trail; distanceChange is the signed step since the
    // previous record, negative when the fingers close in.
    distance = PointSpan(trail1.back(), trail2.back());
    distanceChange = distance - previous;
    return true;
}

std::pair<ForwardedPoint, ForwardedPoint> TwoPointTracker::Backs() const {
    if (!HasTwoPoints()) {
        LogNotInit();
        return {};
    }
    return {trail1.back(), trail2.back()};
}

ForwardedPoint TwoPointTracker::LastMoved() const {
    if (!HasTwoPoints()) {
        LogNotInit();
        return {};
    }
    // Bit 0 belongs to the newest record.
    return (history & 1U) ? trail1.back() : trail2.back();
}

float TwoPointTracker::TrailLength(const std::deque<ForwardedPoint>& trail) {
    // Straight span from oldest to newest point, not the path length, so a finger that went out
    // and came back counts as short.
    return trail.size() < 2 ? 0.0F : PointSpan(trail.front(), trail.back());
}

float TwoPointTracker::TrailDirection(const std::deque<ForwardedPoint>& trail) {
    if (trail.size() < 2) {
        return 0.0F;
    }
    // Screen y grows downwards; negating it makes upward motion positive, so (0, -100) gives pi/2.
    const float dy = -static_cast<float>(static_cast<std::int64_t>(trail.back().y) - trail.front().y);
    const float dx = static_cast<float>(static_cast<std::int64_t>(trail.back().x) - trail.front().x);
    float direction = std::atan2(dy, dx);
    // atan2 yields -pi..pi; lifting negatives by 2 pi gives 0..2 pi, so (100, 100), down and
    // right, becomes 7 pi/4.
    if (direction < 0.0F) {
        direction += 2.0F * std::numbers::pi_v<float>;
    }
    return direction;
}

float TwoPointTracker::Dominance() const {
    const float l1 = TrailLength(trail1);
    const float l2 = TrailLength(trail2);
    // Two trails that never left their start points dominate nothing.
    return l1 + l2 > 0.0F ? (l1 - l2) / (l1 + l2) : 0.0F;
}

bool TwoPointTracker::DominantPair(double ratio, ForwardedPoint& pivot, ForwardedPoint& moving) const {
    const float r = Dominance();
    // A dominance exactly equal to `ratio` does not count; on false the out parameters are left as
    // they were.
    if (std::fabs(static_cast<double>(r)) <= ratio || !HasTwoPoints()) {
        return false;
    }
    // Negative dominance means the second trail is longer, so the second finger is the mover.
    moving = r < 0.0F ? trail2.back() : trail1.back();
    pivot = r < 0.0F ? trail1.back() : trail2.back();
    return true;
}

bool TwoPointTracker::HasDirections() const {
    // Each trail needs two points for a direction; without them IsParallel answers true and
    // IsOpposite false.
    return PointCount() >= 3 && trail1.size() >= 2 && trail2.size() >= 2;
}

double TwoPointTracker::DirectionDifference() const {
    double difference = std::fabs(static_cast<double>(TrailDirection(trail1)) - TrailDirection(trail2));
    // Directions just above 0 and just below 2 pi are neighbours.
    if (difference > std::numbers::pi) {
        difference = 2.0 * std::numbers::pi - difference;
    }
    return difference;
}

bool TwoPointTracker::IsParallel(double limit) const {
    return !HasDirections() || DirectionDifference() < limit;
}

bool TwoPointTracker::IsOpposite(double limit) const {
    // Opposite when the folded difference lies within `limit` of pi.
    return HasDirections() && std::fabs(DirectionDifference() - std::numbers::pi) < limit;
}

float TwoPointTracker::AngleAt(const ForwardedPoint& p, const ForwardedPoint& q, const ForwardedPoint& r) {
    const auto squared = [](const ForwardedPoint& a, const ForwardedPoint& b) {
        return SquareFloat(static_cast<float>(static_cast<std::int64_t>(a.x) - b.x)) +
               SquareFloat(static_cast<float>(static_cast<std::int64_t>(a.y) - b.y));
    };
    const float pr = squared(p, r);
    const float qr = squared(q, r);
    // A zero-length side leaves the angle undefined; 0 is returned instead.
    if (qr <= 1e-8F || pr <= 1e-8F) {
        return 0.0F;
    }
    const float pq = squared(p, q);
    // Law of cosines on squared sides: cos R = (PR^2 + QR^2 - PQ^2) / (2 PR QR); the small added
    // term keeps the denominator above zero.
    const float cosine = (pr + qr - pq) / (2.0F * SquareRootFloat(pr) * SquareRootFloat(qr) + 1e-8F);
    // Rounding can carry the cosine just past +-1.
    return std::acos(std::clamp(cosine, -1.0F, 1.0F));
}

float TwoPointTracker::PivotAngle() const {
    ForwardedPoint pivot;
    ForwardedPoint moving;
    if (!DominantPair(kDominanceRatio, pivot, moving)) {
        return 0.0F;
    }
    const bool firstMoves = Dominance() >= 0.0F;
    const std::deque<ForwardedPoint>& movingTrail = firstMoves ? trail1 : trail2;
    const std::deque<ForwardedPoint>& pivotTrail = firstMoves ? trail2 : trail1;
    // The pivot is placed at the midpoint of its own trail's ends, which is its single point when
    // it has not moved.
    const ForwardedPoint center = Midpoint(pivotTrail.front(), pivotTrail.back());
    // Angle at the mover's newest point between the way back to its start and the way to the
    // pivot: a radial move gives about 0, a short arc round the pivot about 90 degrees.
    return AngleAt(movingTrail.front(), center, movingTrail.back());
}

}  // namespace KX_MT_Service
