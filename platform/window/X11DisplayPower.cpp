#include "platform/window/X11DisplayPower.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace platform {

std::optional<bool> X11DisplayPower::Enabled() {
    int opcode = 0;
    int eventBase = 0;
    int errorBase = 0;
    CARD16 level = 0;
    BOOL enabled = False;
    // Asked first through the core protocol: the extension's own query complains on standard error.
    if (!XQueryExtension(display_, "DPMS", &opcode, &eventBase, &errorBase) || !DPMSCapable(display_) ||
        !DPMSInfo(display_, &level, &enabled)) {
        return std::nullopt;
    }
    return enabled != False;
}

void X11DisplayPower::SetEnabled(bool enabled) {
    if (enabled) {
        DPMSEnable(display_);
    } else {
        DPMSDisable(display_);
    }
}

void X11DisplayPower::Force(Level level) {
    switch (level) {
    case Level::On:
        DPMSForceLevel(display_, DPMSModeOn);
        break;
    case Level::Standby:
        DPMSForceLevel(display_, DPMSModeStandby);
        break;
    case Level::Off:
        DPMSForceLevel(display_, DPMSModeOff);
        break;
    }
}

}  // namespace platform
