#include "platform/input/X11PointerSettings.h"

#include <X11/Xlib.h>

#include "platform/display/XErrorTrap.h"

namespace platform {
namespace {

constexpr int kUnscaledSpeed = 10;

}  // namespace

std::unique_ptr<X11PointerSettings> X11PointerSettings::Open(const char* displayName) {
    if (displayName == nullptr || *displayName == '\0') {
        return nullptr;
    }
    Display* display = XOpenDisplay(displayName);
    return display ? std::make_unique<X11PointerSettings>(display) : nullptr;
}

std::optional<PointerAcceleration> X11PointerSettings::ReadAcceleration() {
    std::lock_guard<std::mutex> guard(lock_);
    int numerator = 0;
    int denominator = 0;
    int threshold = 0;
    XErrorTrap trap(display_.get());
    XGetPointerControl(display_.get(), &numerator, &denominator, &threshold);
    if (trap.ErrorSeen()) {
        return std::nullopt;
    }
    return PointerAcceleration{numerator, denominator, threshold};
}

bool X11PointerSettings::WriteAcceleration(const PointerAcceleration& values) {
    std::lock_guard<std::mutex> guard(lock_);
    const bool off = values == PointerAcceleration{0, 0, 0};
    const int numerator = off ? 1 : values[0];
    const int denominator = off ? 1 : values[1];
    if (numerator <= 0 || denominator <= 0) {
        return false;
    }
    XErrorTrap trap(display_.get());
    XChangePointerControl(display_.get(), True, True, numerator, denominator, values[2]);
    XSync(display_.get(), False);
    return !trap.ErrorSeen();
}

std::optional<int> X11PointerSettings::ReadSpeed() {
    return kUnscaledSpeed;
}

bool X11PointerSettings::WriteSpeed(int speed) {
    return speed == kUnscaledSpeed;
}

}  // namespace platform
