#pragma once

#include "platform/hid/HidSystem.h"

namespace KX_MT_Service {

inline constexpr const char* kForeignDriverCaption = "Invalidate Driver Installed";
inline constexpr const char* kForeignDriverText =
    " Invalidate Driver Installed.\n The \"Universal Pointer Device Driver\" is installed. It will cause our screen "
    "failed to work.\n Please uninstall it and replug the touchscreen. \n ";

// True when no touch frame is present but a HID device of the other pointer
// driver ("*upddhid" in its path, any case) is: that driver keeps the frames
// from the service.
bool IsForeignDriverInstalled(platform::HidSystem& system);

}  // namespace KX_MT_Service
