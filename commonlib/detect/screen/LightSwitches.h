#pragma once

#include <cstdint>

namespace KX_MT_Service {

// Light frames a light model drops once auto scale is switched on.
inline constexpr std::int32_t kAutoScaleSkipFrames = 100;

// Switches of a light model's light processing that set-up and the screen
// options decide, as the screen last handed them to the device.
struct LightSwitches {
    bool autoScale = false;
    bool environmentLight = false;
    std::int32_t skipCount = 0;
    bool edgeReflection = false;
};

// The switches that follow auto scale: it runs when the screen options allow
// it and the parser's auto_scale asks for it, and then the next light frames
// are dropped; the ambient light is averaged whenever the options forbid auto
// scale or the parser's average_environment_light asks for it. Edge reflection
// is left as it is.
void DecideAutoScaleSwitches(LightSwitches& switches, bool autoScaleOption, bool autoScaleSetting,
                             bool averageLightSetting);

}  // namespace KX_MT_Service
