#include "platform/window/X11WindowMessages.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/input/VirtualKeyTable.h"
#include "platform/window/X11Ewmh.h"

namespace platform {
namespace {

namespace m = window_message;

constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;
constexpr long kUserSource = static_cast<long>(x11::RequestSource::User);
// The scroll buttons of X: up, down, left, right.
constexpr unsigned kScrollUp = 4;
constexpr unsigned kScrollDown = 5;
constexpr unsigned kScrollLeft = 6;
constexpr unsigned kScrollRight = 7;
// The side buttons.
constexpr unsigned kBack = 8;
constexpr unsigned kForward = 9;
// The directions of _NET_WM_MOVERESIZE that the keyboard drives.
constexpr long kSizeKeyboard = 9;
constexpr long kMoveKeyboard = 10;

X11WindowMessages::Outcome Delivered() {
    return {true, {}, {}};
}

X11WindowMessages::Outcome Refused(const std::string& what, const std::string& why = {}) {
    return {false, what, why};
}

std::string NameOf(std::uint32_t message) {
    switch (message) {
    case m::kSize:
        return "wm_size";
    case m::kEnable:
        return "wm_enable";
    case m::kQuit:
        return "wm_quit";
    case m::kCancelMode:
        return "wm_cancelmode";
    case m::kPower:
        return "wm_power";
    case m::kPrintClient:
        return "wm_printclient";
    default:
        return "number " + std::to_string(message);
    }
}

std::string Hex(std::int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// The keys and buttons a mouse message's wParam holds down, as X states them.
unsigned StateOf(std::int64_t wParam) {
    unsigned state = 0;
    state |= (wParam & m::kMkShift) ? ShiftMask : 0;
    state |= (wParam & m::kMkControl) ? ControlMask : 0;
    state |= (wParam & m::kMkLButton) ? Button1Mask : 0;
    state |= (wParam & m::kMkMButton) ? Button2Mask : 0;
    state |= (wParam & m::kMkRButton) ? Button3Mask : 0;
    return state;
}

unsigned MaskOfButton(unsigned button) {
    switch (button) {
    case 1:
        return Button1Mask;
    case 2:
        return Button2Mask;
    case 3:
        return Button3Mask;
    default:
        return 0;
    }
}

}  // namespace

X11WindowMessages::Outcome X11WindowMessages::Send(unsigned long window, std::uint32_t message, std::int64_t wParam,
                                                   std::int64_t lParam) {
    Display* d = display_;
    const std::int64_t low = wParam & 0xFFFF;
    const auto high = static_cast<std::int16_t>((wParam >> 16) & 0xFFFF);
    switch (message) {
    case m::kClose:
        Close(window, false);
        return Delivered();
    case m::kSysCommand:
        // The low four bits of a system command are the system's own.
        return SysCommand(window, wParam & 0xFFF0, lParam);
    case m::kShowWindow:
        if (wParam != 0) {
            XMapRaised(d, window);
        } else {
            Iconify(window, x11::WindowManagerRuns(d));
        }
        return Delivered();
    case m::kActivate:
        if (low == m::kWaInactive) {
            return Refused("wm_activate with wa_inactive");
        }
        x11::Activate(d, window, x11::RequestSource::User, x11::LastUserInputTime(d));
        return Delivered();
    case m::kPaint:
        // Clearing the whole window makes the server expose it.
        XClearArea(d, window, 0, 0, 0, 0, True);
        return Delivered();
    case m::kKeyDown:
    case m::kKeyUp:
        if (LinuxKeyOfVirtualKey(static_cast<std::uint16_t>(low)) == 0) {
            return Refused(std::string(message == m::kKeyDown ? "wm_keydown" : "wm_keyup") + " of virtual key " +
                           std::to_string(low));
        }
        Key(window, message == m::kKeyDown, static_cast<std::uint16_t>(low));
        return Delivered();
    case m::kHScroll:
    case m::kVScroll: {
        const bool vertical = message == m::kVScroll;
        if (low == m::kSbEndScroll) {
            return Delivered();
        }
        if (low != m::kSbLineUp && low != m::kSbLineDown) {
            return Refused(std::string(vertical ? "wm_vscroll" : "wm_hscroll") + " with scroll code " +
                           std::to_string(low) + " (only lines have a scroll button)");
        }
        int x = 0;
        int y = 0;
        unsigned state = 0;
        PointerInWindow(window, x, y, state);
        const unsigned button = vertical ? (low == m::kSbLineUp ? kScrollUp : kScrollDown)
                                         : (low == m::kSbLineUp ? kScrollLeft : kScrollRight);
        Click(window, x, y, button, 1);
        return Delivered();
    }
    default:
        break;
    }
    if (message < m::kMouseMove || message > m::kXButtonDblClk) {
        return Refused(NameOf(message));
    }
    const int x = static_cast<std::int16_t>(lParam & 0xFFFF);
    const int y = static_cast<std::int16_t>((lParam >> 16) & 0xFFFF);
    const unsigned state = StateOf(low);
    unsigned button = 0;
    bool press = true;
    switch (message) {
    case m::kMouseMove:
        Pointer(window, x, y, 0, false, state);
        return Delivered();
    case m::kMouseWheel: {
        // One click of a scroll button for each notch, and one for a part of a notch.
        const int notches = std::max(1, std::abs(static_cast<int>(high)) / m::kWheelDelta);
        if (high != 0) {
            Click(window, x, y, high > 0 ? kScrollUp : kScrollDown, notches);
        }
        return Delivered();
    }
    case m::kXButtonDown:
    case m::kXButtonUp:
    case m::kXButtonDblClk:
        if (high != 1 && high != 2) {
            return Refused("a side-button message for button " + std::to_string(high));
        }
        button = high == 1 ? kBack : kForward;
        press = message != m::kXButtonUp;
        break;
    default: {
        // Left, right and middle each have down, up and double click in turn.
        static constexpr unsigned kButtons[] = {1, 3, 2};
        const std::uint32_t index = message - m::kLButtonDown;
        button = kButtons[index / 3];
        press = index % 3 != 1;
        break;
    }
    }
    const unsigned mask = MaskOfButton(button);
    Pointer(window, x, y, button, press, press ? state & ~mask : state | mask);
    return Delivered();
}

X11WindowMessages::Outcome X11WindowMessages::SysCommand(unsigned long window, std::int64_t command,
                                                         std::int64_t lParam) {
    const bool managed = x11::WindowManagerRuns(display_);
    switch (command) {
    case m::kScMove:
    case m::kScSize:
        return MoveResize(window, command == m::kScMove);
    case m::kScScreenSave:
        XForceScreenSaver(display_, ScreenSaverActive);
        return Delivered();
    case m::kScMonitorPower:
        return Power(lParam);
    case m::kScMinimize:
        Iconify(window, managed);
        return Delivered();
    case m::kScMaximize:
        Maximize(window, managed);
        return Delivered();
    case m::kScRestore:
        Restore(window, managed);
        return Delivered();
    case m::kScClose:
        Close(window, managed);
        return Delivered();
    default:
        return Refused("wm_syscommand " + Hex(command));
    }
}

X11WindowMessages::Outcome X11WindowMessages::MoveResize(unsigned long window, bool move) {
    Display* d = display_;
    const char* name = move ? "wm_syscommand sc_move" : "wm_syscommand sc_size";
    // Only a window manager moves its windows, and only one that offers the request does.
    if (!x11::WindowManagerSupports(d, "_NET_WM_MOVERESIZE")) {
        return Refused(name, "needs a window manager that moves and sizes windows (_NET_WM_MOVERESIZE)");
    }
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned state = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &windowX, &windowY, &state);
    // With the keyboard no button drives it: the arrow keys and Return do.
    x11::SendRequest(d, window, "_NET_WM_MOVERESIZE",
                     {x, y, move ? kMoveKeyboard : kSizeKeyboard, 0, kUserSource});
    return Delivered();
}

X11WindowMessages::Outcome X11WindowMessages::Power(std::int64_t state) {
    DisplayPower::Level level = DisplayPower::Level::On;
    switch (state) {
    case m::kMonitorOn:
        level = DisplayPower::Level::On;
        break;
    case m::kMonitorLowPower:
        level = DisplayPower::Level::Standby;
        break;
    case m::kMonitorOff:
        level = DisplayPower::Level::Off;
        break;
    default:
        return Refused("wm_syscommand sc_monitorpower with lParam " + std::to_string(state));
    }
    if (!power_.Take(level)) {
        return Refused("wm_syscommand sc_monitorpower", "needs the display's DPMS extension");
    }
    return Delivered();
}

bool X11WindowMessages::IsMapped(unsigned long window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state != IsUnmapped;
}

void X11WindowMessages::Iconify(unsigned long window, bool managed) {
    if (managed) {
        XIconifyWindow(display_, window, DefaultScreen(display_));
    } else {
        XUnmapWindow(display_, window);
    }
}

void X11WindowMessages::Maximize(unsigned long window, bool managed) {
    Display* d = display_;
    if (managed) {
        if (!IsMapped(window)) {
            XMapWindow(d, window);
        }
        x11::SendRequest(d, window, "_NET_WM_STATE",
                         {kStateAdd, static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                          static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False)), kUserSource, 0});
        return;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, window, &attributes)) {
        return;
    }
    // Without a window manager a top-level window stands where it says, and
    // nobody else remembers where that was.
    unmaximized_.try_emplace(window, ScreenRect{attributes.x, attributes.y, attributes.width, attributes.height});
    XMoveResizeWindow(d, window, 0, 0, static_cast<unsigned>(DisplayWidth(d, DefaultScreen(d))),
                      static_cast<unsigned>(DisplayHeight(d, DefaultScreen(d))));
    XMapRaised(d, window);
}

void X11WindowMessages::Restore(unsigned long window, bool managed) {
    Display* d = display_;
    if (!IsMapped(window)) {
        // A window comes back from its icon by being mapped.
        XMapWindow(d, window);
        return;
    }
    if (managed) {
        x11::SendRequest(d, window, "_NET_WM_STATE",
                         {kStateRemove, static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                          static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False)), kUserSource, 0});
        return;
    }
    const auto saved = unmaximized_.find(window);
    if (saved != unmaximized_.end()) {
        const ScreenRect& r = saved->second;
        XMoveResizeWindow(d, window, r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
        unmaximized_.erase(saved);
    }
}

void X11WindowMessages::Close(unsigned long window, bool managed) {
    Display* d = display_;
    if (managed) {
        x11::SendRequest(d, window, "_NET_CLOSE_WINDOW",
                         {static_cast<long>(x11::LastUserInputTime(d)), kUserSource, 0, 0, 0});
        return;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &event);
}

bool X11WindowMessages::PointerInWindow(unsigned long window, int& x, int& y, unsigned& state) {
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    return XQueryPointer(display_, window, &root, &child, &rootX, &rootY, &x, &y, &state);
}

void X11WindowMessages::Key(unsigned long window, bool press, std::uint16_t vk) {
    Display* d = display_;
    XEvent event{};
    XKeyEvent& key = event.xkey;
    key.type = press ? KeyPress : KeyRelease;
    key.display = d;
    key.window = window;
    key.root = DefaultRootWindow(d);
    key.subwindow = None;
    key.time = x11::ServerTime(d);
    unsigned state = 0;
    PointerInWindow(window, key.x, key.y, state);
    Window child = 0;
    XTranslateCoordinates(d, window, key.root, key.x, key.y, &key.x_root, &key.y_root, &child);
    key.state = state;
    key.keycode = LinuxKeyOfVirtualKey(vk) + kEvdevKeycodeOffset;
    key.same_screen = True;
    XSendEvent(d, window, False, press ? KeyPressMask : KeyReleaseMask, &event);
}

void X11WindowMessages::Pointer(unsigned long window, int x, int y, unsigned button, bool press, unsigned state) {
    Display* d = display_;
    XEvent event{};
    const Window root = DefaultRootWindow(d);
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    XTranslateCoordinates(d, window, root, x, y, &rootX, &rootY, &child);
    const Time time = x11::ServerTime(d);
    long mask = 0;
    if (button == 0) {
        XMotionEvent& motion = event.xmotion;
        motion = {MotionNotify, 0, True, d, window, root, None, time, x, y, rootX, rootY, state, NotifyNormal, True};
        mask = PointerMotionMask | ButtonMotionMask;
    } else {
        XButtonEvent& click = event.xbutton;
        click = {press ? ButtonPress : ButtonRelease, 0, True, d, window, root, None, time, x, y, rootX, rootY,
                 state, button, True};
        mask = press ? ButtonPressMask : ButtonReleaseMask;
    }
    XSendEvent(d, window, False, mask, &event);
}

void X11WindowMessages::Click(unsigned long window, int x, int y, unsigned button, int times) {
    for (int i = 0; i < times; ++i) {
        Pointer(window, x, y, button, true, 0);
        Pointer(window, x, y, button, false, 0);
    }
}

}  // namespace platform
