#pragma once

#include <cstdint>

#include "service/gesture/vocabulary/ForwardedPoint.h"

namespace KX_MT_Service {

struct ClickRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// Compares a point with a reference point.
class PointComparor {
public:
    virtual ~PointComparor() = default;
    virtual bool Matches(const ForwardedPoint& reference, const ForwardedPoint& point) const = 0;
};

// Radius inclusive, integer arithmetic.
class IsPointNearToPoint final : public PointComparor {
public:
    explicit IsPointNearToPoint(std::int64_t radius) : radius_(radius) {}
    bool Matches(const ForwardedPoint& reference, const ForwardedPoint& point) const override;

private:
    std::int64_t radius_;
};

// Edges inclusive; the reference point is tested, the other one plays no part.
class IsPointInRect final : public PointComparor {
public:
    explicit IsPointInRect(ClickRect rect) : rect_(rect) {}
    bool Matches(const ForwardedPoint& reference, const ForwardedPoint& point) const override;

private:
    ClickRect rect_;
};

// Click and double-click classifier: remembers the last down and the last click.
// Intervals are exclusive; times are milliseconds of the caller's clock.
class PointClicker {
public:
    // Whether this down is the second down of a double click; if so the point
    // moves onto the first click.
    bool CheckSecondDown(std::int64_t radius, std::int64_t interval, ForwardedPoint& point, std::uint64_t now);
    // While a second click is pending, keeps a point near its down point there.
    void PinToDownPoint(std::int64_t radius, ForwardedPoint& point, std::int64_t interval, std::uint64_t now);
    // 1 click, 2 double click, 0 neither; the point moves onto the click.
    int ClassifyUp(std::int64_t radius, ForwardedPoint& point, std::int64_t interval, std::uint64_t now);
    int ClassifyUpInRect(const ClickRect& rect, ForwardedPoint& point, std::int64_t interval, std::uint64_t now);
    // Forgets the recorded down point.
    void ResetDownPoint() { down_point = ForwardedPoint{}; }

    ForwardedPoint down_point;
    std::uint64_t down_time = 0;
    std::uint64_t click_time = 0;
    ForwardedPoint click_point;
    bool second_pending = false;

private:
    int Classify(const PointComparor& comparor, ForwardedPoint& point, std::int64_t interval, std::uint64_t now);
};

}  // namespace KX_MT_Service
