/*
 * Keeps two trimmed running means per finger id, one for width and one for height, and while
 * enabled rewrites each move's sizes with them.
 */
#include "commonlib/detect/output/filter/WidthHeightAverager.h"

namespace KX_MT_Service {

void WidthHeightAverager::Configure(bool use, std::int32_t averageCount) {
    use_ = use;
    // A count of 2 or less, negative included, is stored and gives windows that never reach three
    // values, so sizes pass unchanged.
    if (averageCount != 0) {
        averageCount_ = averageCount;
    }
}

void WidthHeightAverager::Apply(float& width, float& height, std::int32_t id, std::int32_t kind) {
    if (!use_) {
        return;
    }
    switch (kind) {
    case 0: {
        // A down starts a new touch: statistics left by a lost up would mix two touches.
        auto& pair = stats_.insert_or_assign(id, std::make_pair(RunningStat(averageCount_), RunningStat(averageCount_)))
                         .first->second;
        pair.first.Update(width);
        pair.second.Update(height);
        break;
    }
    case 1: {
        auto found = stats_.find(id);
        if (found != stats_.end()) {
            width = found->second.first.Update(width);
            height = found->second.second.Update(height);
        }
        break;
    }
    case 2:
        // Erasing an id without statistics does nothing.
        stats_.erase(id);
        break;
    default:
        break;
    }
}

}  // namespace KX_MT_Service
