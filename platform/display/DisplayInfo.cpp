/*
 * Derives the desktop's bounding rectangle and its primary monitor from a list of monitors.
 */
#include "platform/display/DisplayInfo.h"

#include <algorithm>

namespace platform {

ScreenRect VirtualScreenBounds(const std::vector<MonitorInfo>& monitors) {
    if (monitors.empty()) {
        return {};
    }
    // Seeding from the first monitor, not from zeros, keeps (0,0) out of the bounds when no
    // monitor touches the origin.
    int left = monitors.front().x;
    int top = monitors.front().y;
    int right = left + monitors.front().width;
    int bottom = top + monitors.front().height;
    for (const MonitorInfo& m : monitors) {
        left = std::min(left, m.x);
        top = std::min(top, m.y);
        right = std::max(right, m.x + m.width);
        bottom = std::max(bottom, m.y + m.height);
    }
    return {left, top, right - left, bottom - top};
}

const MonitorInfo* PrimaryMonitor(const std::vector<MonitorInfo>& monitors) {
    for (const MonitorInfo& m : monitors) {
        if (m.primary) {
            return &m;
        }
    }
    // With no monitor flagged primary, the first in the list stands in.
    return monitors.empty() ? nullptr : &monitors.front();
}

}  // namespace platform
