#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "commonlib/detect/output/filter/RunningStat.h"

namespace KX_MT_Service {

// Replaces a finger's contact width and height by their trimmed running means.
class WidthHeightAverager {
public:
    // A count of 0 keeps the previous window length.
    void Configure(bool use, std::int32_t averageCount);

    // kind: 0 down, 1 move, 2 up. A move of a finger without statistics passes.
    void Apply(float& width, float& height, std::int32_t id, std::int32_t kind);

    bool HasStatistics(std::int32_t id) const { return stats_.count(id) != 0; }

private:
    bool use_ = false;
    std::int32_t averageCount_ = 20;
    std::map<std::int32_t, std::pair<RunningStat, RunningStat>> stats_;
};

}  // namespace KX_MT_Service
