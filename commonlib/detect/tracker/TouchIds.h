#pragma once

#include <cstdint>
#include <vector>

namespace touchlib {

// Bit b of word w stands for id 64 * w + b, set while the id is in use.
using TouchIdBitmap = std::vector<std::uint64_t>;

// The lowest free id; the bitmap grows by a word when every word is full.
std::int32_t AllocateTouchId(TouchIdBitmap& bitmap);
// Ids outside the bitmap are ignored.
void FreeTouchId(std::int32_t id, TouchIdBitmap& bitmap);

}  // namespace touchlib
