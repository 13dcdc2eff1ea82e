#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A time span as systemd prints it ("1min 30s", "90s", "250ms", "infinity")
// in milliseconds, at most UINT32_MAX; nothing when it cannot be read.
std::optional<std::uint32_t> TimespanToMs(const std::string& text);

}  // namespace platform
