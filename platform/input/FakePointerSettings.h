#pragma once

#include <string>
#include <vector>

#include "platform/input/PointerSettings.h"

namespace platform {

// Settings held in fields; every write is recorded.
class FakePointerSettings final : public PointerSettings {
public:
    PointerAcceleration acceleration{6, 10, 1};
    int speed = 10;
    bool readable = true;
    std::vector<PointerAcceleration> accelerationWrites;
    std::vector<int> speedWrites;

    std::optional<PointerAcceleration> ReadAcceleration() override {
        return readable ? std::optional<PointerAcceleration>(acceleration) : std::nullopt;
    }
    bool WriteAcceleration(const PointerAcceleration& values) override {
        accelerationWrites.push_back(values);
        acceleration = values;
        return true;
    }
    std::optional<int> ReadSpeed() override { return readable ? std::optional<int>(speed) : std::nullopt; }
    bool WriteSpeed(int value) override {
        speedWrites.push_back(value);
        speed = value;
        return true;
    }
};

}  // namespace platform
