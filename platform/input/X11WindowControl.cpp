#include "platform/input/X11WindowControl.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

#include "platform/display/XErrorTrap.h"
#include "platform/input/VirtualKeyTable.h"
#include "platform/window/X11Ewmh.h"

namespace platform {
namespace {

// Top-level windows of the desktop: the window manager's clients, or where
// none runs the root's mapped children that are no pop-ups.
std::vector<Window> TopLevelWindows(Display* d) {
    if (auto managed = x11::ManagedWindows(d, "_NET_CLIENT_LIST")) {
        return *managed;
    }
    const Window root = DefaultRootWindow(d);
    std::vector<Window> windows;
    Window rootOut = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int number = 0;
    if (XQueryTree(d, root, &rootOut, &parent, &children, &number) && children != nullptr) {
        for (unsigned int i = 0; i < number; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable &&
                !attributes.override_redirect) {
                windows.push_back(children[i]);
            }
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return windows;
}

}  // namespace

std::unique_ptr<X11WindowControl> X11WindowControl::Open(const char* displayName, Log log) {
    if (displayName == nullptr || *displayName == '\0') {
        return nullptr;
    }
    Display* display = XOpenDisplay(displayName);
    return display ? std::make_unique<X11WindowControl>(display, std::move(log)) : nullptr;
}

X11WindowControl::X11WindowControl(_XDisplay* display, Log log)
    : display_(display),
      root_(DefaultRootWindow(display)),
      messages_(std::make_unique<X11WindowMessages>(display)),
      log_(std::move(log)) {}

X11WindowControl::~X11WindowControl() {
    std::lock_guard<std::mutex> guard(lock_);
    XErrorTrap trap(display_.get());
    messages_.reset();
}

std::optional<ScreenRect> X11WindowControl::Rect(WindowId window) {
    std::lock_guard<std::mutex> guard(lock_);
    Display* d = display_.get();
    XErrorTrap trap(d);
    XWindowAttributes attributes{};
    int x = 0;
    int y = 0;
    Window child = 0;
    if (!XGetWindowAttributes(d, window, &attributes) ||
        !XTranslateCoordinates(d, window, root_, 0, 0, &x, &y, &child) || trap.ErrorSeen()) {
        return std::nullopt;
    }
    return ScreenRect{x, y, attributes.width, attributes.height};
}

bool X11WindowControl::IsVisible(WindowId window) {
    std::lock_guard<std::mutex> guard(lock_);
    XErrorTrap trap(display_.get());
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_.get(), window, &attributes) && !trap.ErrorSeen() &&
           attributes.map_state == IsViewable;
}

bool X11WindowControl::Show(WindowId window, bool visible) {
    std::lock_guard<std::mutex> guard(lock_);
    XErrorTrap trap(display_.get());
    if (visible) {
        XMapRaised(display_.get(), window);
    } else {
        XUnmapWindow(display_.get(), window);
    }
    XSync(display_.get(), False);
    return !trap.ErrorSeen();
}

bool X11WindowControl::MoveAndShow(WindowId window, int x, int y) {
    std::lock_guard<std::mutex> guard(lock_);
    XErrorTrap trap(display_.get());
    XMoveWindow(display_.get(), window, x, y);
    XMapRaised(display_.get(), window);
    XSync(display_.get(), False);
    return !trap.ErrorSeen();
}

WindowId X11WindowControl::Parent(WindowId) {
    return 0;
}

bool X11WindowControl::ScreenToClient(WindowId window, int& x, int& y) {
    std::lock_guard<std::mutex> guard(lock_);
    XErrorTrap trap(display_.get());
    int clientX = 0;
    int clientY = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display_.get(), root_, window, x, y, &clientX, &clientY, &child) ||
        trap.ErrorSeen()) {
        return false;
    }
    x = clientX;
    y = clientY;
    return true;
}

// The X server queues every request and event at once, without waiting for
// the window to handle it, so a window that does not answer never holds the
// sender up: the time limit is met without waiting for it.
bool X11WindowControl::SendMessage(WindowId window, std::uint32_t message, std::int64_t wParam, std::int64_t lParam,
                                   std::uint32_t) {
    if (window == 0) {
        return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    Display* d = display_.get();
    XErrorTrap trap(d);
    const X11WindowMessages::Outcome outcome = messages_->Send(window, message, wParam, lParam);
    const bool failed = trap.ErrorSeen();
    NoteRefusal(outcome);
    return outcome.delivered && !failed;
}

bool X11WindowControl::BroadcastMessage(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) {
    std::lock_guard<std::mutex> guard(lock_);
    Display* d = display_.get();
    bool delivered = false;
    for (Window window : TopLevelWindows(d)) {
        XErrorTrap trap(d);
        const X11WindowMessages::Outcome outcome = messages_->Send(window, message, wParam, lParam);
        NoteRefusal(outcome);
        if (!outcome.refused.empty()) {
            return false;
        }
        delivered = !trap.ErrorSeen() || delivered;
    }
    return delivered;
}

void X11WindowControl::NoteRefusal(const X11WindowMessages::Outcome& outcome) {
    if (outcome.refused.empty() || !refusalsLogged_.insert(outcome.refused).second || !log_) {
        return;
    }
    log_("window message " + outcome.refused + " " + (outcome.why.empty() ? "has no counterpart on X" : outcome.why) +
         ": refused (logged once)");
}

bool X11WindowControl::IsKeyDown(std::uint16_t vk) {
    // Shift, Control and Alt stand for either hand's key.
    std::uint16_t keys[2] = {LinuxKeyOfVirtualKey(vk), 0};
    if (vk >= 0x10 && vk <= 0x12) {
        keys[1] = LinuxKeyOfVirtualKey(static_cast<std::uint16_t>(0xA1 + 2 * (vk - 0x10)));
    }
    std::lock_guard<std::mutex> guard(lock_);
    char map[32] = {};
    XQueryKeymap(display_.get(), map);
    for (std::uint16_t key : keys) {
        const unsigned keycode = key + kEvdevKeycodeOffset;
        if (key != 0 && keycode < 256 && (map[keycode / 8] & (1 << (keycode % 8)))) {
            return true;
        }
    }
    return false;
}

ScreenRect X11WindowControl::FullScreenArea() {
    std::lock_guard<std::mutex> guard(lock_);
    Display* d = display_.get();
    const std::vector<unsigned long> items = x11::PropertyItems(d, root_, "_NET_WORKAREA", XA_CARDINAL, 4);
    if (items.size() < 4) {
        return ScreenRect{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
    }
    return ScreenRect{static_cast<int>(static_cast<long>(items[0])), static_cast<int>(static_cast<long>(items[1])),
                      static_cast<int>(items[2]), static_cast<int>(items[3])};
}

}  // namespace platform
