#pragma once

#include <cstdint>
#include <vector>

namespace touchlib {

// Smallest and largest coordinate of a direction's line on one image row (x
// directions) or column (y directions), relative to the line's start.
struct ProjectionPair {
    std::int16_t first = 0;
    std::int16_t second = 0;
    bool operator==(const ProjectionPair&) const = default;
};
using ProjectionRow = std::vector<ProjectionPair>;

// The projection rows of one side's directions, indexed by offset / step + base.
struct AxisTable {
    std::int32_t step = 1;
    std::int32_t base = 0;
    std::vector<ProjectionRow> entries;

    // The row of the direction with `offset`; the first row when the step is 0
    // or the index falls outside the table. The table must not be empty.
    const ProjectionRow& At(std::int32_t offset) const {
        if (step != 0) {
            const std::int64_t index = static_cast<std::int64_t>(offset) / step + base;
            if (index >= 0 && index < static_cast<std::int64_t>(entries.size())) {
                return entries[static_cast<std::size_t>(index)];
            }
        }
        return entries.front();
    }
    ProjectionRow& At(std::int32_t offset) {
        return const_cast<ProjectionRow&>(static_cast<const AxisTable&>(*this).At(offset));
    }
};

}  // namespace touchlib
