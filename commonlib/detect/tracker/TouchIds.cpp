/*
 * Hands out and frees small touch ids through a bitmap of 64-bit words, always taking the lowest
 * free id.
 */
#include "commonlib/detect/tracker/TouchIds.h"

#include <bit>

namespace touchlib {

std::int32_t AllocateTouchId(TouchIdBitmap& bitmap) {
    for (std::size_t w = 0; w < bitmap.size(); ++w) {
        if (bitmap[w] != ~std::uint64_t{0}) {
            // countr_one gives the lowest zero bit; for example, a word of binary 0111 gives bit
            // 3.
            const int b = std::countr_one(bitmap[w]);
            bitmap[w] |= std::uint64_t{1} << b;
            return static_cast<std::int32_t>(64 * w) + b;
        }
    }
    // With every word full, a new word starts with bit 0 taken, giving id 64 * old size.
    bitmap.push_back(1);
    return static_cast<std::int32_t>(64 * (bitmap.size() - 1));
}

void FreeTouchId(std::int32_t id, TouchIdBitmap& bitmap) {
    if (id < 0) {
        return;
    }
    // Id 5000 maps to word 78, which is beyond a 3-word bitmap and is ignored.
    const auto word = static_cast<std::size_t>(id / 64);
    if (word < bitmap.size()) {
        bitmap[word] &= ~(std::uint64_t{1} << (id % 64));
    }
}

}  // namespace touchlib
