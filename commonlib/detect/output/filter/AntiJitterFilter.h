#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "commonlib/detect/settings/ParserSettings.h"
#include "platform/clock/Clock.h"

namespace KX_MT_Service {

// Holds a resting or just-touched finger still and lets it go once its
// distance, speed or coverage says it moves. Settings are in converted units:
// ms, output units, and 100-ms units for speeds and the frame step. A frame's
// property sets it up on the frame's thread while a dispatcher thread may be
// filtering.
class AntiJitterFilter {
public:
    explicit AntiJitterFilter(platform::Clock& clock) : clock_(clock) {}

    void Configure(const ParserSettings::AntiJitter& settings);
    // The last frame interval in units of 100 ms, handed over by each frame begin.
    void SetFrameStep(float step) { frameStep_ = step; }

    // type: 0 down, 1 move, 2 up. May replace x and y.
    void Filter(std::int32_t id, std::int32_t type, float& x, float& y, float w, float h);

    bool Tracks(std::int32_t id) const;

private:
    struct State {
        float x = 0, y = 0, w = 0, h = 0;
        std::int32_t phase = 0;  // 0 initial, 1 moving, 2 still
        std::int64_t downTime = 0;
        std::int64_t phaseTime = 0;
        float lastX = 0, lastY = 0;
        float sumDx = 0, sumDy = 0;
        float time = 0;
        float speedX = 0, speedY = 0;
    };

    bool Decide(State& state, float x, float y, float w, float h, std::int64_t now) const;

    platform::Clock& clock_;
    mutable std::mutex lock_;  // guards the settings and the states
    ParserSettings::AntiJitter settings_;
    float frameStep_ = 0;
    std::map<std::int32_t, State> states_;
};

}  // namespace KX_MT_Service
