#pragma once

#include <cstdint>
#include <map>

#include "service/gesture/vocabulary/ForwardedPoint.h"

namespace KX_MT_Service {

struct GroupBox {
    std::int32_t minX = 0;
    std::int32_t minY = 0;
    std::int32_t maxX = 0;
    std::int32_t maxY = 0;

    std::int64_t Width() const { return static_cast<std::int64_t>(maxX) - minX; }
    std::int64_t Height() const { return static_cast<std::int64_t>(maxY) - minY; }
    std::int64_t Area() const { return Width() * Height(); }
    // Centre with integer halves.
    ForwardedPoint Center() const;
    // Edges belong to the box.
    bool Contains(std::int32_t x, std::int32_t y) const;
    bool operator==(const GroupBox&) const = default;
};

// Three or more fingers taken as one group: their positions, their bounding
// box, and the displacement summed over a frame.
class PointGroup {
public:
    void Rebuild(const std::map<std::int16_t, ForwardedPoint>& points);
    void Clear();
    void Add(const ForwardedPoint& point);
    // False for a finger that is not in the group.
    bool Move(const ForwardedPoint& point);
    void Remove(std::int16_t id);
    // Recomputes the three ids; fingers without a down time count as down at 0.
    void UpdateIds(const std::map<std::int16_t, std::uint64_t>& downTimes);
    void ResetFrame();

    std::size_t Count() const { return positions_.size(); }
    const std::map<std::int16_t, ForwardedPoint>& Positions() const { return positions_; }
    ForwardedPoint PositionOf(std::int16_t id) const;

    GroupBox box;
    GroupBox formationBox;
    std::int32_t frameDX = 0;
    std::int32_t frameDY = 0;
    std::int32_t previousCount = 0;
    std::int16_t topmostId = -1;
    std::int16_t earliestId = -1;
    std::int16_t latestId = -1;

private:
    void UpdateBox();

    std::map<std::int16_t, ForwardedPoint> positions_;
};

}  // namespace KX_MT_Service
