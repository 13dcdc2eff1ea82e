#pragma once

#include <memory>

#include "platform/clock/Clock.h"
#include "platform/hid/HidSystem.h"

namespace KX_MT_Service {

// The HID system the programs use: the simulated frames of $KORVEX_SIM_FRAMES
// (a scenario file, or "demo" for the built-in scenario) when it is set,
// otherwise the machine's HID devices. A scenario that cannot be read is
// logged and gives a system without frames.
std::unique_ptr<platform::HidSystem> OpenHidSystem(platform::Clock& clock = platform::SystemClock());

}  // namespace KX_MT_Service
