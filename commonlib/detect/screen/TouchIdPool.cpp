/*
 * Hands out the lowest unused touch id from a bit set of 64-bit words and clears ids when they are
 * freed. Allocation skips full words, appends a zero word when all are full, and sets the lowest
 * clear bit.
 */
#include "commonlib/detect/screen/TouchIdPool.h"

#include <bit>

namespace KX_MT_Service {

int AllocateTouchId(TouchIdPool& pool) {
    std::size_t word = 0;
    while (word < pool.size() && pool[word] == ~std::uint64_t{0}) {
        ++word;
    }
    if (word == pool.size()) {
        pool.push_back(0);
    }
    const int bit = std::countr_one(pool[word]);
    pool[word] |= std::uint64_t{1} << bit;
    return static_cast<int>(word) * 64 + bit;
}

bool FreeTouchId(int id, TouchIdPool& pool) {
    if (id < 0 || static_cast<std::size_t>(id / 64) >= pool.size()) {
        return false;
    }
    pool[static_cast<std::size_t>(id / 64)] &= ~(std::uint64_t{1} << (id % 64));
    return true;
}

}  // namespace KX_MT_Service
