/*
 * Hands out the lowest free composite id from a bitmap of 64-bit words, and takes ids back.
 */
#include "service/screen/composite/CompositeIdSet.h"

#include <bit>

namespace KX_MT_Service {

std::int32_t CompositeIdSet::Allocate() {
    for (std::size_t w = 0; w < words_.size(); ++w) {
        // A full word has no free bit. Otherwise countr_one counts its low set bits: for 0b0111 it
        // gives bit 3, so the id is w * 64 + 3.
        if (words_[w] == ~std::uint64_t{0}) continue;
        const int bit = std::countr_one(words_[w]);
        words_[w] |= std::uint64_t{1} << bit;
        return static_cast<std::int32_t>(w * 64 + static_cast<std::size_t>(bit));
    }
    // When every word is full, a new word is added with bit 0 taken, which is its first id.
    words_.push_back(1);
    return static_cast<std::int32_t>((words_.size() - 1) * 64);
}

bool CompositeIdSet::Free(std::int32_t id) {
    // Negative or out-of-range ids, and ids not in use, leave the bitmap unchanged.
    if (id < 0) return false;
    const std::size_t w = static_cast<std::size_t>(id) / 64;
    const std::uint64_t mask = std::uint64_t{1} << (static_cast<std::size_t>(id) % 64);
    if (w >= words_.size() || (words_[w] & mask) == 0) return false;
    words_[w] &= ~mask;
    return true;
}

}  // namespace KX_MT_Service
