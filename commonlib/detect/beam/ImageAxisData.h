#pragma once

#include <cstdint>
#include <vector>

namespace touchlib {

// One blocked interval of a shot in pixels across its axis (x for x shots, y
// for y shots); end is start + band width.
struct ImageAxisItem {
    std::int16_t start = 0;
    std::int16_t end = 0;
    std::vector<std::int32_t> blobIndices;
};

// One scan direction of one axis in one frame.
struct ImageAxisData {
    std::int32_t kind = 0;
    std::int32_t offset = 0;
    double slope = 0;
    std::uint8_t flag = 0;
    std::vector<ImageAxisItem> items;
};

}  // namespace touchlib
