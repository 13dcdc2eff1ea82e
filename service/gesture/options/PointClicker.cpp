/*
 * Classifies touches into clicks and double clicks from the recorded down and the last click. A
 * down goes through CheckSecondDown, which records it and may mark a second click pending; moves
 * go through PinToDownPoint; the up goes through ClassifyUp or ClassifyUpInRect, which share
 * Classify. A click records itself as the first click, and a double click clears that record.
 */
#include "service/gesture/options/PointClicker.h"

namespace KX_MT_Service {

bool PointClicker::IsPointNearToPoint::operator()(const ClickPoint& reference, const ClickPoint& point) const {
    // Differences and squares are taken in 64 bits so int32 coordinates cannot overflow; with
    // radius 100 an offset of (60, 80) is exactly on the edge and counts as near.
    const std::int64_t dx = std::int64_t{reference.x} - point.x;
    const std::int64_t dy = std::int64_t{reference.y} - point.y;
    return std::int64_t{radius_} * radius_ >= dx * dx + dy * dy;
}

bool PointClicker::IsPointInRect::operator()(const ClickPoint& reference, const ClickPoint&) const {
    return rect_.left <= reference.x && reference.x <= rect_.right && rect_.top <= reference.y &&
           reference.y <= rect_.bottom;
}

bool PointClicker::Within(std::uint64_t since, std::int32_t interval) const {
    const std::uint64_t now = clock_.NowMs();
    // A since later than now counts as zero elapsed; an interval of zero or less is never within.
    const std::uint64_t elapsed = now >= since ? now - since : 0;
    return interval > 0 && elapsed < static_cast<std::uint64_t>(interval);
}

bool PointClicker::CheckSecondDown(std::int32_t radius, std::int32_t interval, PointClicker& clicker,
                                   ClickPoint& point) {
    if (clicker.Within(clicker.click_time, interval) && IsPointNearToPoint(radius)(clicker.click_point, point)) {
        // The point takes the first click's position and id, and that moved point becomes the
        // recorded down.
        point = clicker.click_point;
        clicker.second_pending = true;
    } else {
        clicker.second_pending = false;
    }
    clicker.down_point = point;
    clicker.down_time = clicker.clock_.NowMs();
    return clicker.second_pending;
}

void PointClicker::PinToDownPoint(std::int32_t radius, PointClicker& clicker, ClickPoint& point,
                                  std::int32_t interval) {
    if (clicker.second_pending && clicker.Within(clicker.down_time, interval) &&
        IsPointNearToPoint(radius)(clicker.down_point, point)) {
        point = clicker.down_point;
    }
}

int PointClicker::ClassifyUp(std::int32_t radius, PointClicker& clicker, ClickPoint& point, std::int32_t interval) {
    return Classify(IsPointNearToPoint(radius), clicker, point, interval);
}

int PointClicker::ClassifyUpInRect(const ClickRect& rect, PointClicker& clicker, ClickPoint& point,
                                   std::int32_t interval) {
    return Classify(IsPointInRect(rect), clicker, point, interval);
}

int PointClicker::Classify(const PointComparor& near, PointClicker& clicker, ClickPoint& point,
                           std::int32_t interval) {
    // Too late or too far away cancels any pending second click.
    if (!clicker.Within(clicker.down_time, interval) || !near(clicker.down_point, point)) {
        clicker.second_pending = false;
        return 0;
    }
    if (clicker.second_pending) {
        point = clicker.click_point;
        clicker.click_point = ClickPoint{};
        clicker.click_time = 0;
        clicker.second_pending = false;
        return 2;
    }
    point = clicker.down_point;
    clicker.click_point = clicker.down_point;
    // The up's time becomes the click time, from which the next second down measures its interval.
    clicker.click_time = clicker.clock_.NowMs();
    return 1;
}

}  // namespace KX_MT_Service
