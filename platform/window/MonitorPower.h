#pragma once

#include "platform/window/DisplayPower.h"

namespace platform {

// Takes the display to a power level on request. A level is forced through
// power management, which must be enabled for it: where it was off, it is
// enabled for the level and put back off when the display comes on again and
// when this object ends, so that a display kept from blanking stays so.
class MonitorPower {
public:
    explicit MonitorPower(DisplayPower& power) : power_(power) {}
    ~MonitorPower();
    MonitorPower(const MonitorPower&) = delete;
    MonitorPower& operator=(const MonitorPower&) = delete;

    // False where the display has no power management.
    bool Take(DisplayPower::Level level);

private:
    DisplayPower& power_;
    // Power management was off, and was enabled here to force a level.
    bool enabledHere_ = false;
};

}  // namespace platform
