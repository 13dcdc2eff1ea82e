/*
 * Classifies touch downs and ups as clicks or double clicks by comparing each with the recorded
 * down and the last click, in both time and place. A down goes through CheckSecondDown, which
 * records it and flags a pending second click. Later points may be pinned with PinToDownPoint. The
 * up goes through ClassifyUp or ClassifyUpInRect; both share Classify and differ only in the
 * comparer.
 */
#include "service/gesture/clicker/PointClicker.h"

namespace KX_MT_Service {

namespace {

// Returns false when the clock reads earlier than since; otherwise the unsigned difference is
// compared exclusively. For example, with since 1000 and interval 200, now 1199 is within and 1200
// is not.
bool Within(std::uint64_t since, std::uint64_t now, std::int64_t interval) {
    return now >= since && static_cast<std::int64_t>(now - since) < interval;
}

}  // namespace

bool IsPointNearToPoint::Matches(const ForwardedPoint& reference, const ForwardedPoint& point) const {
    // Widened to 64 bits so that squaring differences of 32-bit coordinates cannot overflow.
    const std::int64_t dx = static_cast<std::int64_t>(point.x) - reference.x;
    const std::int64_t dy = static_cast<std::int64_t>(point.y) - reference.y;
    return radius_ * radius_ >= dx * dx + dy * dy;
}

bool IsPointInRect::Matches(const ForwardedPoint& reference, const ForwardedPoint&) const {
    return rect_.left <= reference.x && reference.x <= rect_.right && rect_.top <= reference.y &&
           reference.y <= rect_.bottom;
}

bool PointClicker::CheckSecondDown(std::int64_t radius, std::int64_t interval, ForwardedPoint& point,
                                   std::uint64_t now) {
    // A down pairs with the last click only when it is both within the interval and within the
    // radius. Either way the down becomes the new down point, so later ups are measured from it.
    if (Within(click_time, now, interval) && IsPointNearToPoint(radius).Matches(click_point, point)) {
        point = click_point;
        second_pending = true;
    } else {
        second_pending = false;
    }
    down_point = point;
    down_time = now;
    return second_pending;
}

void PointClicker::PinToDownPoint(std::int64_t radius, ForwardedPoint& point, std::int64_t interval,
                                  std::uint64_t now) {
    if (second_pending && Within(down_time, now, interval) && IsPointNearToPoint(radius).Matches(down_point, point)) {
        point = down_point;
    }
}

int PointClicker::ClassifyUp(std::int64_t radius, ForwardedPoint& point, std::int64_t interval, std::uint64_t now) {
    return Classify(IsPointNearToPoint(radius), point, interval, now);
}

int PointClicker::ClassifyUpInRect(const ClickRect& rect, ForwardedPoint& point, std::int64_t interval,
                                   std::uint64_t now) {
    return Classify(IsPointInRect(rect), point, interval, now);
}

int PointClicker::Classify(const PointComparor& comparor, ForwardedPoint& point, std::int64_t interval,
                           std::uint64_t now) {
    if (Within(down_time, now, interval) && comparor.Matches(down_point, point)) {
        // A completed double click returns 2 and moves the point onto the first click. It also
        // clears the click point and time, so the stored click is not paired again.
        if (second_pending) {
            point = click_point;
            click_point = ForwardedPoint{};
            click_time = 0;
            second_pending = false;
            return 2;
        }
        point = down_point;
        click_point = down_point;
        click_time = now;
        return 1;
    }
    // Any miss also drops a pending second click.
    second_pending = false;
    return 0;
}

}  // namespace KX_MT_Service
