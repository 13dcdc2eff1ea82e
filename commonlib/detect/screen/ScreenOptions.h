#pragma once

#include <cstdint>
#include <string>

namespace KX_MT_Service {

// Returns the name of the foreground application.
using AppNameCallback = std::string (*)();

// The size tag callers put into ScreenOptions::size; a record with any other
// tag is ignored by the factories.
constexpr std::int32_t kScreenOptionsSize = 52;

// Per-screen options the service passes when it opens a screen.
struct ScreenOptions {
    std::int32_t size = kScreenOptionsSize;
    std::int32_t saveHardwareData = 0;  // nonzero: save hardware data; 0: stop
    std::int32_t autoScale = 0;         // nonzero: allow the frame's auto-scale
    std::int32_t fps = 0;               // 0 keeps the rate; negative: the parser's default_fps
    std::string description;            // out: OpenFirstCvScreen writes the device description
    std::int32_t appStrategy = -1;      // negative: unchanged; else on (nonzero) or off
    AppNameCallback appNameCallback = nullptr;
};

}  // namespace KX_MT_Service
