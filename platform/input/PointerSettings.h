#pragma once

#include <array>
#include <optional>

namespace platform {

// The pointer's acceleration as three values (two thresholds and the
// acceleration; all 0 means no acceleration) and its speed (1 to 20, 10 is
// unscaled). A back end keeps whatever it reads so that writing the values it
// gave restores the desktop exactly.
using PointerAcceleration = std::array<int, 3>;

class PointerSettings {
public:
    virtual ~PointerSettings() = default;
    virtual std::optional<PointerAcceleration> ReadAcceleration() = 0;
    virtual bool WriteAcceleration(const PointerAcceleration& values) = 0;
    virtual std::optional<int> ReadSpeed() = 0;
    virtual bool WriteSpeed(int speed) = 0;
};

// A desktop whose pointer settings cannot be read or changed.
class NoPointerSettings final : public PointerSettings {
public:
    std::optional<PointerAcceleration> ReadAcceleration() override { return std::nullopt; }
    bool WriteAcceleration(const PointerAcceleration&) override { return false; }
    std::optional<int> ReadSpeed() override { return std::nullopt; }
    bool WriteSpeed(int) override { return false; }
};

}  // namespace platform
