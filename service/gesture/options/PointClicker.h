#pragma once

#include <cstdint>

#include "platform/clock/Clock.h"

namespace KX_MT_Service {

// A touch point as the clicker remembers and pins it.
struct ClickPoint {
    std::int16_t id = -1;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const ClickPoint&) const = default;
};

struct ClickRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// Click and double-click classifier: remembers the last down and the last
// click. Intervals are exclusive (elapsed < interval), radii and rectangles
// inclusive. Times are 64-bit milliseconds of the clock, so they never wrap.
// No lock: each clicker belongs to one user.
class PointClicker {
public:
    explicit PointClicker(platform::Clock& clock = platform::SystemClock()) : clock_(clock) {}

    class PointComparor {
    public:
        virtual ~PointComparor() = default;
        // Whether `point` counts as being at `reference`.
        virtual bool operator()(const ClickPoint& reference, const ClickPoint& point) const = 0;
    };
    class IsPointNearToPoint final : public PointComparor {
    public:
        explicit IsPointNearToPoint(std::int32_t radius) : radius_(radius) {}
        bool operator()(const ClickPoint& reference, const ClickPoint& point) const override;

    private:
        std::int32_t radius_;
    };
    // Tests the reference point alone.
    class IsPointInRect final : public PointComparor {
    public:
        explicit IsPointInRect(ClickRect rect) : rect_(rect) {}
        bool operator()(const ClickPoint& reference, const ClickPoint& point) const override;

    private:
        ClickRect rect_;
    };

    // A down: is it the second down of a double click? Then the point moves
    // onto the first click. Either way it becomes the recorded down.
    static bool CheckSecondDown(std::int32_t radius, std::int32_t interval, PointClicker& clicker, ClickPoint& point);
    // A move during a pending second click stays on the down point.
    static void PinToDownPoint(std::int32_t radius, PointClicker& clicker, ClickPoint& point, std::int32_t interval);
    // An up: 0 none, 1 click (the point moves onto its down), 2 double click
    // (the point moves onto the first click).
    static int ClassifyUp(std::int32_t radius, PointClicker& clicker, ClickPoint& point, std::int32_t interval);
    static int ClassifyUpInRect(const ClickRect& rect, PointClicker& clicker, ClickPoint& point,
                                std::int32_t interval);

    // Forgets the recorded down point.
    void ResetDownPoint() { down_point = ClickPoint{}; }

    ClickPoint down_point;
    std::uint64_t down_time = 0;
    std::uint64_t click_time = 0;
    ClickPoint click_point;
    bool second_pending = false;

private:
    static int Classify(const PointComparor& near, PointClicker& clicker, ClickPoint& point, std::int32_t interval);
    bool Within(std::uint64_t since, std::int32_t interval) const;

    platform::Clock& clock_;
};

}  // namespace KX_MT_Service
