#pragma once

#include <cstdint>
#include <vector>

namespace touchlib {

// One blocked interval of a shot: first and last receiver position, and the
// blobs that the axis hit test found in it.
struct BlockedInterval {
    std::int16_t first = 0;
    std::int16_t last = 0;
    std::vector<std::int32_t> blobs;
};

// One shot of one axis: an emitter and the receivers it lights.
struct ImageAxisData {
    // Selects the row of the axis projection table that maps image pixels to
    // receiver positions for this shot's direction.
    std::int32_t projectionKey = 0;
    std::vector<BlockedInterval> intervals;
};

using AxisShots = std::vector<ImageAxisData>;

// For one pixel position across the axis: the offsets that turn a coordinate
// along the axis into the receiver range (low = c - first, high = c - second).
struct ProjectionOffsets {
    std::int16_t first = 0;
    std::int16_t second = 0;
};
using ProjectionRow = std::vector<ProjectionOffsets>;

// The projection rows of one axis, indexed by projectionKey / step + base.
struct ProjectionTable {
    std::int32_t step = 1;
    std::int32_t base = 0;
    std::vector<ProjectionRow> rows;

    // nullptr when the key selects no row.
    const ProjectionRow* Row(std::int32_t key) const {
        if (step == 0) {
            return nullptr;
        }
        const std::int64_t index = static_cast<std::int64_t>(key) / step + base;
        if (index < 0 || index >= static_cast<std::int64_t>(rows.size())) {
            return nullptr;
        }
        return &rows[static_cast<std::size_t>(index)];
    }
};

}  // namespace touchlib
