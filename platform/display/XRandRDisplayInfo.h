#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/display/DisplayInfo.h"

namespace platform {

// Reads the active outputs of the X server `displayName` through XRandR; the
// whole screen as one monitor when the server has no XRandR outputs. Nothing
// when the server cannot be reached.
std::optional<std::vector<MonitorInfo>> ReadXRandRMonitors(const std::string& displayName);

}  // namespace platform
