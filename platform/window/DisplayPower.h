#pragma once

#include <optional>

namespace platform {

// The display's power management (DPMS): whether it is enabled, and the
// power level it holds. A level can be forced only while it is enabled.
// Callers serialise their calls.
class DisplayPower {
public:
    enum class Level { On, Standby, Off };

    virtual ~DisplayPower() = default;
    // Nothing where the display has no power management.
    virtual std::optional<bool> Enabled() = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void Force(Level level) = 0;
};

}  // namespace platform
