#pragma once

#include <cstdint>
#include <vector>

namespace KX_MT_Service {

// The composite ids in use, as a bitmap that grows by 64 ids when full; the
// lowest free id is always the next one handed out.
class CompositeIdSet {
public:
    std::int32_t Allocate();
    // False, changing nothing, for an id that is not in use.
    bool Free(std::int32_t id);
    void Clear() { words_.clear(); }

private:
    std::vector<std::uint64_t> words_;
};

}  // namespace KX_MT_Service
