#pragma once

#include "platform/window/DisplayPower.h"

namespace platform {

// Power management as an X server keeps it, for tests.
class FakeDisplayPower final : public DisplayPower {
public:
    bool present = true;
    bool enabled = false;
    Level level = Level::On;
    // Levels forced while power management was off, which the server refuses.
    int refusedForces = 0;

    std::optional<bool> Enabled() override {
        if (!present) return std::nullopt;
        return enabled;
    }
    void SetEnabled(bool on) override {
        enabled = on;
        // Turning power management off turns the display on.
        if (!on) level = Level::On;
    }
    void Force(Level wanted) override {
        if (enabled) {
            level = wanted;
        } else {
            ++refusedForces;
        }
    }
};

}  // namespace platform
