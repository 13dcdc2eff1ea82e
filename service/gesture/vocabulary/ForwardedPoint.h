#pragma once

#include <cstdint>

namespace KX_MT_Service {

// One contact as the gesture layer keeps it: id, position and size in touch units.
struct ForwardedPoint {
    std::int16_t id = -1;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;

    bool operator==(const ForwardedPoint&) const = default;
};

}  // namespace KX_MT_Service
