#include "platform/input/DesktopInputControls.h"

#include "platform/input/X11CursorControl.h"
#include "platform/input/X11PointerSettings.h"
#include "platform/input/X11WindowControl.h"

namespace platform {

DesktopInputControls MakeDesktopInputControls(const char* displayName,
                                              std::function<void(const std::string&)> log) {
    DesktopInputControls controls;
    controls.windows = X11WindowControl::Open(displayName, std::move(log));
    if (!controls.windows) {
        controls.windows = std::make_unique<NoWindowControl>();
    }
    controls.cursor = X11CursorControl::Open(displayName);
    if (!controls.cursor) {
        controls.cursor = std::make_unique<NoCursorControl>();
    }
    controls.pointer = X11PointerSettings::Open(displayName);
    if (!controls.pointer) {
        controls.pointer = std::make_unique<NoPointerSettings>();
    }
    return controls;
}

}  // namespace platform
