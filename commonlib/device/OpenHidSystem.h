#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/clock/Clock.h"
#include "platform/hid/HidSystem.h"

namespace KX_MT_Service {

// The HID system the programs use: the simulated frames of $KORVEX_SIM_FRAMES
// (a scenario file, or "demo" for the built-in scenario) when it is set,
// otherwise the machine's HID devices. A scenario that cannot be read is
// logged and gives a system without frames. The scenario's time starts at
// $KORVEX_SIM_EPOCH (milliseconds of the steady clock) when that holds a
// number, so that a program and the programs it starts play one timeline.
std::unique_ptr<platform::HidSystem> OpenHidSystem(platform::Clock& clock = platform::SystemClock());

inline constexpr const char* kSimulationEpochVariable = "KORVEX_SIM_EPOCH";
// The start of the scenario's time of a simulated system; nothing for the
// machine's devices.
std::optional<std::uint64_t> SimulationEpoch(platform::HidSystem& system);

}  // namespace KX_MT_Service
