#pragma once

#include <cstdint>
#include <deque>

namespace KX_MT_Service {

// Trimmed running mean of the last `capacity` values: the window's sum less its
// smallest and largest value. Fewer than three values pass unchanged.
class RunningStat {
public:
    explicit RunningStat(std::int32_t capacity) : capacity_(capacity) {}

    float Update(float value);

private:
    float sum_ = 0;
    std::deque<float> window_;
    std::int32_t capacity_;
};

}  // namespace KX_MT_Service
