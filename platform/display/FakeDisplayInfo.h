#pragma once

#include <utility>

#include "platform/display/DisplayInfo.h"

namespace platform {

// Displays set by a test.
class FakeDisplayInfo final : public DisplayInfo {
public:
    std::vector<MonitorInfo> monitors;
    std::vector<std::string> problems;

    std::vector<MonitorInfo> Monitors() override { return monitors; }
    std::vector<std::string> TakeProblems() override { return std::exchange(problems, {}); }

    // One primary monitor at the origin.
    void SetSingle(int width, int height, int rotation = 0) {
        monitors = {MonitorInfo{0, 0, width, height, rotation, true}};
    }
};

}  // namespace platform
