#include <cstdlib>

#include "platform/window/EmptyWindowSystem.h"
#include "platform/window/WindowSystem.h"
#include "platform/window/X11WindowSystem.h"

namespace platform {

std::unique_ptr<WindowSystem> MakeWindowSystem(const char* displayName) {
    if (auto x11 = X11WindowSystem::Open(displayName)) {
        return x11;
    }
    return std::make_unique<EmptyWindowSystem>();
}

WindowSystem& SystemWindowSystem() {
    static const std::unique_ptr<WindowSystem> system = MakeWindowSystem(std::getenv("DISPLAY"));
    return *system;
}

}  // namespace platform
