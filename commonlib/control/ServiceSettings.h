#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace KX_MT_Service {

// The settings record the panel reads with "GetParam" and writes with
// "SetParam". It crosses the control pipe, so its wire form is fixed: 96 bytes,
// little-endian, every field an int32 except the 32-byte host.
struct ServiceSettings {
    std::int32_t size = 0;
    std::int32_t log = 0;
    std::int32_t data = 0;
    std::int32_t tuio_support = 0;
    std::array<char, 32> host{};
    std::int32_t udp_port = 0;
    std::int32_t flash_tuio_support = 0;
    std::int32_t tcp_port = 0;
    std::int32_t bound_with_display = 0;
    std::int32_t enable_self_checking = 0;
    std::int32_t dbclick_optimize_enable = 0;
    std::int32_t writing_optimize_enable = 0;
    std::int32_t enable_auto_scale = 0;
    std::int32_t fps = 0;
    std::int32_t enable_mouse_key_simulation = 0;
    std::int32_t enable_touch = 0;
    std::int32_t enable_global_gesture = 0;
};

inline constexpr std::size_t kServiceSettingsSize = 96;
inline constexpr std::size_t kSettingsHostSize = 32;

std::array<std::uint8_t, kServiceSettingsSize> PackSettings(const ServiceSettings& settings);
// False when fewer than 96 bytes are given; the size field is copied as it
// stands, the command that received the record tests it.
bool UnpackSettings(std::span<const std::uint8_t> bytes, ServiceSettings& settings);

// The host field holds a NUL-terminated text; a host that leaves no room for
// the terminator does not fit. These two are the only ways in and out of it.
bool SetSettingsHost(ServiceSettings& settings, const std::string& host);
// False when the field holds no NUL (a host of 32 bytes or more).
bool GetSettingsHost(const ServiceSettings& settings, std::string& host);

}  // namespace KX_MT_Service
