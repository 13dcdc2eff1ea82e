#pragma once

#include <cstdint>
#include <vector>

namespace KX_MT_Service {

// Touch ids in use: bit i of word w stands for id 64 * w + i.
using TouchIdPool = std::vector<std::uint64_t>;

// The lowest free id, now marked used; the pool grows by a word when full.
int AllocateTouchId(TouchIdPool& pool);
// Clears the id; false, with nothing changed, for an id the pool never held.
bool FreeTouchId(int id, TouchIdPool& pool);

}  // namespace KX_MT_Service
