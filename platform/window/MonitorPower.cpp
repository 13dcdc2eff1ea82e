#include "platform/window/MonitorPower.h"

namespace platform {

MonitorPower::~MonitorPower() {
    if (enabledHere_) {
        Take(DisplayPower::Level::On);
    }
}

bool MonitorPower::Take(DisplayPower::Level level) {
    const std::optional<bool> enabled = power_.Enabled();
    if (!enabled) {
        return false;
    }
    if (level == DisplayPower::Level::On) {
        // Without power management the display is on; someone else may have
        // turned it off since it was enabled here.
        if (*enabled) {
            power_.Force(level);
        }
        if (enabledHere_) {
            power_.SetEnabled(false);
            enabledHere_ = false;
        }
        return true;
    }
    if (!*enabled) {
        power_.SetEnabled(true);
        enabledHere_ = true;
    }
    power_.Force(level);
    return true;
}

}  // namespace platform
