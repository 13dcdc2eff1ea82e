#pragma once

#include <memory>

#include "platform/hid/HidSystem.h"

namespace platform {

// The machine's HID interfaces through hidraw and udev; USB strings through
// libusb. Watches udev for arrivals and removals while someone subscribes.
std::unique_ptr<HidSystem> MakeLinuxHidSystem();

}  // namespace platform
