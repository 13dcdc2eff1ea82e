#include "platform/window/WindowActivation.h"

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

#include "platform/display/XErrorTrap.h"
#include "platform/window/X11Ewmh.h"

namespace platform {
namespace {

// How long a window just shown may take its window manager to map.
constexpr auto kMapWait = std::chrono::milliseconds(500);

}  // namespace

bool ActivateWindow(const char* displayName, WindowId window) {
    if (displayName == nullptr || *displayName == '\0' || window == 0) {
        return false;
    }
    XDisplayHandle display(XOpenDisplay(displayName));
    if (!display) {
        return false;
    }
    Display* d = display.get();
    XErrorTrap trap(d);
    // A window manager ignores a request for a window it does not manage yet.
    const auto deadline = std::chrono::steady_clock::now() + kMapWait;
    XWindowAttributes attributes{};
    while (XGetWindowAttributes(d, window, &attributes) && attributes.map_state != IsViewable &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (trap.ErrorSeen()) {
        return false;
    }
    x11::Activate(d, window, x11::RequestSource::Application, x11::LastUserInputTime(d));
    return !trap.ErrorSeen();
}

}  // namespace platform
