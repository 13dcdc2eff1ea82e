#pragma once

#include <memory>
#include <mutex>

#include "platform/display/XDisplayHandle.h"
#include "platform/input/PointerSettings.h"

namespace platform {

// The X server's pointer control: the three values are its acceleration
// numerator, denominator and threshold, so that what is read is written back
// unchanged. All 0 asks for no acceleration (1/1). X has no separate speed; it
// reads as the unscaled 10.
class X11PointerSettings final : public PointerSettings {
public:
    // Null when the server cannot be opened.
    static std::unique_ptr<X11PointerSettings> Open(const char* displayName);
    explicit X11PointerSettings(_XDisplay* display) : display_(display) {}

    std::optional<PointerAcceleration> ReadAcceleration() override;
    bool WriteAcceleration(const PointerAcceleration& values) override;
    std::optional<int> ReadSpeed() override;
    bool WriteSpeed(int speed) override;

private:
    std::mutex lock_;
    XDisplayHandle display_;
};

}  // namespace platform
