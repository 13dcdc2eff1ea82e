#pragma once

#include <cstdint>
#include <vector>

namespace KX_MT_Service {

// One point as the smoothers hand it back; type 0 down, 1 move, 2 up, -1 for
// an id the smoother refused.
struct SmoothedPoint {
    std::int32_t id = 0;
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    std::int32_t type = 0;

    bool operator==(const SmoothedPoint&) const = default;
};

using SmoothedFrame = std::vector<SmoothedPoint>;

// Smoother state is kept for every id the tracker can hand out.
constexpr std::int32_t kSmootherSlots = 128;

}  // namespace KX_MT_Service
