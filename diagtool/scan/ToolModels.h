#pragma once

#include <cstdint>

namespace scopewell {

// The tool's own model sets, on the firmware version word (model in the high
// byte) and the build; they differ from the service's.

// Frames whose raw light comes as bulk light frames and that keep a max-light table.
bool IsMaxLightModel(std::uint16_t firmware, std::uint16_t build);
// Frames whose power supply is judged before sampling.
bool IsPowerCheckModel(std::uint16_t firmware, std::uint16_t build, std::uint16_t hardwareRevision);

}  // namespace scopewell
