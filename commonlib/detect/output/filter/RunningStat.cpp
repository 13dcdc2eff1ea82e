#include "commonlib/detect/output/filter/RunningStat.h"

#include <algorithm>

namespace KX_MT_Service {

float RunningStat::Update(float value) {
    window_.push_back(value);
    sum_ += value;
    if (window_.size() < 3) {
        return value;
    }
    if (static_cast<std::int64_t>(window_.size()) > capacity_) {
        sum_ -= window_.front();
        window_.pop_front();
    }
    // A window shorter than three has nothing left once both ends are trimmed.
    if (window_.size() < 3) {
        return value;
    }
    // The trimmed ends are those of the window: a value that has left it no
    // longer pulls the mean.
    auto [low, high] = std::minmax_element(window_.begin(), window_.end());
    return (sum_ - *low - *high) / static_cast<float>(window_.size() - 2);
}

}  // namespace KX_MT_Service
