/*
 * Tracks finger positions by id along with their bounding box, the box at the last rebuild,
 * movement summed since the last frame reset, and which finger is topmost, earliest down and
 * latest down. The box is recomputed by a full scan after every add, move and remove.
 */
#include "service/gesture/states/PointGroup.h"

#include <algorithm>

namespace KX_MT_Service {

ForwardedPoint GroupBox::Center() const {
    ForwardedPoint center;
    // The sum is taken in 64 bits so two large coordinates cannot overflow; the division truncates
    // toward zero.
    center.x = static_cast<std::int32_t>((static_cast<std::int64_t>(minX) + maxX) / 2);
    center.y = static_cast<std::int32_t>((static_cast<std::int64_t>(minY) + maxY) / 2);
    return center;
}

bool GroupBox::Contains(std::int32_t x, std::int32_t y) const {
    return minX <= x && x <= maxX && minY <= y && y <= maxY;
}

void PointGroup::Rebuild(const std::map<std::int16_t, ForwardedPoint>& points) {
    Clear();
    for (const auto& [id, point] : points) {
        Add(point);
    }
    // formationBox is the box right after a rebuild; later adds and moves do not change it.
    formationBox = box;
}

void PointGroup::Clear() {
    positions_.clear();
    box = GroupBox{};
    formationBox = GroupBox{};
    frameDX = 0;
    frameDY = 0;
    previousCount = 0;
    topmostId = -1;
    earliestId = -1;
    latestId = -1;
}

void PointGroup::Add(const ForwardedPoint& point) {
    // A known id is treated as a move, so its displacement counts toward frameDX and frameDY.
    if (positions_.contains(point.id)) {
        Move(point);
        return;
    }
    positions_[point.id] = point;
    UpdateBox();
}

bool PointGroup::Move(const ForwardedPoint& point) {
    const auto found = positions_.find(point.id);
    if (found == positions_.end()) {
        return false;
    }
    // Records the finger count before this move. An unknown id returns false and leaves counts and
    // deltas untouched.
    previousCount = static_cast<std::int32_t>(positions_.size());
    ForwardedPoint& old = found->second;
    // Deltas accumulate over moves until ResetFrame: two moves of +100 in x give frameDX 200.
    frameDX += point.x - old.x;
    frameDY += point.y - old.y;
    old = point;
    UpdateBox();
    return true;
}

void PointGroup::Remove(std::int16_t id) {
    const auto found = positions_.find(id);
    if (found == positions_.end()) {
        return;
    }
    positions_.erase(found);
    UpdateBox();
}

void PointGroup::UpdateIds(const std::map<std::int16_t, std::uint64_t>& downTimes) {
    topmostId = earliestId = latestId = -1;
    std::int32_t top = 0;
    std::uint64_t earliest = 0;
    std::uint64_t latest = 0;
    for (const auto& [id, point] : positions_) {
        const auto time = downTimes.find(id);
        // A finger missing from downTimes counts as down at time 0, so it wins earliest unless a
        // lower id also has 0.
        const std::uint64_t down = time == downTimes.end() ? 0 : time->second;
        // Only strictly better values replace the choice: ties keep the lower id.
        if (topmostId == -1 || point.y < top) {
            topmostId = id;
            top = point.y;
        }
        if (earliestId == -1 || down < earliest) {
            earliestId = id;
            earliest = down;
        }
        if (latestId == -1 || down > latest) {
            latestId = id;
            latest = down;
        }
    }
}

void PointGroup::ResetFrame() {
    frameDX = 0;
    frameDY = 0;
}

ForwardedPoint PointGroup::PositionOf(std::int16_t id) const {
    const auto found = positions_.find(id);
    return found == positions_.end() ? ForwardedPoint{} : found->second;
}

// A scan of the few fingers costs less than keeping sorted coordinates, whose
// nodes a move would free and allocate again.
void PointGroup::UpdateBox() {
    // An empty group resets the box to its default rather than keeping the last finger's bounds.
    if (positions_.empty()) {
        box = GroupBox{};
        return;
    }
    const ForwardedPoint& first = positions_.begin()->second;
    box = {first.x, first.y, first.x, first.y};
    for (const auto& [id, point] : positions_) {
        box.minX = std::min(box.minX, point.x);
        box.minY = std::min(box.minY, point.y);
        box.maxX = std::max(box.maxX, point.x);
        box.maxY = std::max(box.maxY, point.y);
    }
}

}  // namespace KX_MT_Service
