#pragma once

#include "platform/window/DisplayPower.h"

struct _XDisplay;

namespace platform {

// The power management of an X display, through its DPMS extension. The
// connection is the caller's, who holds an XErrorTrap around each call.
class X11DisplayPower final : public DisplayPower {
public:
    explicit X11DisplayPower(_XDisplay* display) : display_(display) {}

    std::optional<bool> Enabled() override;
    void SetEnabled(bool enabled) override;
    void Force(Level level) override;

private:
    _XDisplay* display_;
};

}  // namespace platform
