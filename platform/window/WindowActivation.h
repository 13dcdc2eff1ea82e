#pragma once

#include "platform/window/WindowSystem.h"

namespace platform {

// Brings a window of this program to the front with the input focus, as the
// program asking after the user's last input on the X display `displayName`
// (a window manager that guards the focus grants that). A window just shown
// is given a moment to be mapped first. False without a display or when the
// window is gone.
bool ActivateWindow(const char* displayName, WindowId window);

}  // namespace platform
