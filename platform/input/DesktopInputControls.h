#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/input/CursorControl.h"
#include "platform/input/PointerSettings.h"
#include "platform/input/WindowControl.h"

namespace platform {

// The desktop's window, cursor and pointer controls: the X server's when
// `displayName` can be opened, otherwise the ones of a desktop without windows.
struct DesktopInputControls {
    std::unique_ptr<WindowControl> windows;
    std::unique_ptr<CursorControl> cursor;
    std::unique_ptr<PointerSettings> pointer;
};

// `log` gets the window messages refused for want of a counterpart.
DesktopInputControls MakeDesktopInputControls(const char* displayName,
                                              std::function<void(const std::string&)> log = nullptr);

}  // namespace platform
