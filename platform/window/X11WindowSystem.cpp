/*
 * Answers desktop queries against one X server connection, preferring what an EWMH window manager
 * publishes and falling back to core X requests and ICCCM hints when those properties are absent.
 * Each public method takes lock_ and sets up an XErrorTrap before any request, so the private
 * helpers run only under that lock and trap. Window lists come from Stacking in bottom-to-top
 * order; WindowAt walks that list from the top and FindWindow from the bottom. Failures come back
 * as 0, an empty optional, false or a default TaskbarInfo rather than as errors.
 */
#include "platform/window/X11WindowSystem.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "platform/display/XErrorTrap.h"
#include "platform/window/X11Ewmh.h"


namespace platform {
namespace {

// Upper bound passed as the length of every property read; XGetWindowProperty counts that length
// in 32-bit units, so the 8-bit title may be up to four times this many bytes.
constexpr long kMaxPropertyItems = 65536;

// Half-open test: left and top edges are inside, right and bottom are not; for x=100, width=300,
// columns 100..399 match and 400 does not.
bool Contains(const ScreenRect& r, int x, int y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

}  // namespace

// A null or empty name returns null before any connection is tried, so the DISPLAY-variable
// default of XOpenDisplay is never used here.
std::unique_ptr<X11WindowSystem> X11WindowSystem::Open(const char* displayName) {
    if (displayName == nullptr || *displayName == '\0') {
        return nullptr;
    }
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<X11WindowSystem>(new X11WindowSystem(display));
}

// Caches the default screen's root, used for the fallback window list, coordinate translation,
// _NET_ACTIVE_WINDOW and pointer queries and warps.
X11WindowSystem::X11WindowSystem(Display* display)
    : display_(display), root_(DefaultRootWindow(display)) {}

// Callers treat an empty result as the property being absent.
std::vector<unsigned long> X11WindowSystem::CardinalProperty(unsigned long window, const char* name,
                                                             unsigned long type) {
    return x11::PropertyItems(display_.get(), window, name, type, kMaxPropertyItems);
}

std::string X11WindowSystem::Title(unsigned long window) {
    Display* d = display_.get();
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    // The EWMH UTF-8 name is taken only when the property really has type UTF8_STRING and 8-bit
    // format, so count is a byte count.
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), 0, kMaxPropertyItems, False, utf8,
                           &actualType, &format, &count, &after, &data) == Success &&
        data != nullptr && actualType == utf8 && format == 8) {
        title.assign(reinterpret_cast<const char*>(data), count);
    } else {
        // Any buffer from the failed or mismatched read is released before falling back to
        // WM_NAME; resetting data keeps the final XFree from running twice.
        if (data != nullptr) {
            XFree(data);
            data = nullptr;
        }
        char* name = nullptr;
        if (XFetchName(d, window, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    // Reached with a buffer only after a successful UTF-8 read.
    if (data != nullptr) {
        XFree(data);
    }
    return title;
}

std::vector<unsigned long> X11WindowSystem::Stacking() {
    // The window manager's stacking list is bottom-to-top; an empty or absent list counts as no
    // window manager.
    if (auto managed = x11::ManagedWindows(display_.get(), "_NET_CLIENT_LIST_STACKING"); managed && !managed->empty()) {
        return *managed;
    }
    std::vector<unsigned long> windows;
    Window rootOut = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree lists the root's children in stacking order, bottom first, matching the window
    // manager's order; a failed query yields an empty list.
    if (XQueryTree(display_.get(), root_, &rootOut, &parent, &children, &count) && children != nullptr) {
        windows.assign(children, children + count);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return windows;
}

std::optional<ScreenRect> X11WindowSystem::VisibleRect(unsigned long window) {
    XWindowAttributes attributes;
    // Unmapped windows, and those under an unmapped ancestor, are not IsViewable and give no
    // rectangle, so hidden windows never win in WindowAt or Taskbar.
    if (!XGetWindowAttributes(display_.get(), window, &attributes) || attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    Window child = 0;
    // The origin is translated into root coordinates because attributes.x and attributes.y are
    // relative to the parent, which a reparenting window manager makes a frame.
    if (!XTranslateCoordinates(display_.get(), window, root_, 0, 0, &x, &y, &child)) {
        return std::nullopt;
    }
    return ScreenRect{x, y, attributes.width, attributes.height};
}

bool X11WindowSystem::HasType(unsigned long window, const char* typeName) {
    const Atom wanted = XInternAtom(display_.get(), typeName, False);
    const auto types = CardinalProperty(window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    return std::find(types.begin(), types.end(), wanted) != types.end();
}

WindowId X11WindowSystem::WindowAt(int x, int y) {
    std::lock_guard<std::mutex> guard(lock_);
    XErrorTrap trap(display_.get());
    const std::vector<unsigned long> windows = Stacking();
    // Walks top-most first so the window painted over the point is returned; 0 when no viewable
    // window covers it.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (auto rect = VisibleRect(*it); rect && Contains(*rect, x, y)) {
            return *it;
        }
    }
    return 0;
}

std::optional<WindowStyle> X11WindowSystem::Style(WindowId window) {
    std::lock_guard<std::mutex> guard(lock_);
    XErrorTrap trap(display_.get());
    XWindowAttributes attributes;
    // Window 0 and any window the server cannot describe give no style.
    if (window == 0 || !XGetWindowAttributes(display_.get(), window, &attributes)) {
        return std::nullopt;
    }
    WindowStyle style;
    const auto actions = CardinalProperty(window, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM);
    // When the window manager publishes allowed actions, either maximise direction is enough for
    // the maximise box.
    if (!actions.empty()) {
        const Atom horz = XInternAtom(display_.get(), "_NET_WM_ACTION_MAXIMIZE_HORZ", False);
        const Atom vert = XInternAtom(display_.get(), "_NET_WM_ACTION_MAXIMIZE_VERT", False);
        if (std::find(actions.begin(), actions.end(), horz) != actions.end() ||
            std::find(actions.begin(), actions.end(), vert) != actions.end()) {
            style.style |= kStyleMaximizeBox;
        }
    } else {
        // Without a window manager's word, a window can be maximised unless its
        // size is fixed.
        XSizeHints hints{};
        long supplied = 0;
        // Fixed means both PMinSize and PMaxSize are set with min equal to max in each dimension;
        // no hints, or only one bound, counts as resizable.
        const bool fixed = XGetWMNormalHints(display_.get(), window, &hints, &supplied) &&
                           (hints.flags & PMinSize) && (hints.flags & PMaxSize) &&
                           hints.min_width == hints.max_width && hints.min_height == hints.max_height;
        if (!fixed) {
            style.style |= kStyleMaximizeBox;
        }
    }
    // An X error caught during the property or hint reads, such as the window vanishing between
    // requests, discards the partly built style.
    if (trap.ErrorSeen()) {
        return std::nullopt;
    }
    return style;
}

WindowId X11WindowSystem::ForegroundWindow() {
    std::lock_guard<std::mutex> guard(lock_);
    XErrorTrap trap(display_.get());
    // Without a window manager the root has no _NET_ACTIVE_WINDOW and 0 is returned.
    const auto active = CardinalProperty(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.empty() ? 0 : active.front();
}

WindowId X11WindowSystem::FindWindow(const std::string& className, const std::string& title) {
    std::lock_guard<std::mutex> guard(lock_);
    XErrorTrap trap(display_.get());
    // Returns the first match from the bottom; an empty className or title matches any window, so
    // both empty give the first window listed.
    for (unsigned long window : Stacking()) {
        if (!className.empty()) {
            XClassHint hint{};
            // Windows without WM_CLASS cannot match a requested class; only res_class is compared,
            // case-sensitively.
            if (!XGetClassHint(display_.get(), window, &hint)) {
                continue;
            }
            const bool same = hint.res_class != nullptr && className == hint.res_class;
            if (hint.res_name != nullptr) {
                // Both strings allocated by XGetClassHint are freed whether or not the class
                // matched.
                XFree(hint.res_name);
            }
            if (hint.res_class != nullptr) {
                XFree(hint.res_class);
            }
            if (!same) {
                continue;
            }
        }
        if (title.empty() || Title(window) == title) {
            return window;
        }
    }
    return 0;
}

bool X11WindowSystem::IsEnabled(WindowId window) {
    // X has no disabled windows: a window that exists takes input.
    std::lock_guard<std::mutex> guard(lock_);
    XErrorTrap trap(display_.get());
    XWindowAttributes attributes;
    // Also false when the trap saw an X error during the request.
    return window != 0 && XGetWindowAttributes(display_.get(), window, &attributes) && !trap.ErrorSeen();
}

std::optional<int> X11WindowSystem::ProcessId(WindowId window) {
    std::lock_guard<std::mutex> guard(lock_);
    XErrorTrap trap(display_.get());
    if (window == 0) {
        return std::nullopt;
    }
    const auto pid = CardinalProperty(window, "_NET_WM_PID", XA_CARDINAL);
    // Zero and values above INT_MAX are rejected so the cast to int below cannot yield a zero or
    // negative id.
    if (pid.empty() || pid.front() == 0 || pid.front() > 0x7FFFFFFFul) {
        return std::nullopt;
    }
    return static_cast<int>(pid.front());
}

TaskbarInfo X11WindowSystem::Taskbar() {
    std::lock_guard<std::mutex> guard(lock_);
    XErrorTrap trap(display_.get());
    XWindowAttributes rootAttributes;
    // The root's size is needed to tell which screen edge a dock is nearer to.
    if (!XGetWindowAttributes(display_.get(), root_, &rootAttributes)) {
        return {};
    }
    for (unsigned long window : Stacking()) {
        // The first viewable window typed as a dock, in bottom-to-top order, is taken as the
        // taskbar.
        if (!HasType(window, "_NET_WM_WINDOW_TYPE_DOCK")) {
            continue;
        }
        const auto rect = VisibleRect(window);
        if (!rect) {
            continue;
        }
        TaskbarInfo info;
        info.state = kTaskbarAlwaysOnTop;
        info.rect = *rect;
        // A wide dock sits top or bottom, a tall one left or right; the nearer edge wins, ties
        // going top or left: for a 1080-high root and a dock at y=1040, height 40, the gap below
        // is 0, so kEdgeBottom.
        if (rect->width >= rect->height) {
            const int below = rootAttributes.height - (rect->y + rect->height);
            info.edge = rect->y <= below ? kEdgeTop : kEdgeBottom;
        } else {
            const int right = rootAttributes.width - (rect->x + rect->width);
            info.edge = rect->x <= right ? kEdgeLeft : kEdgeRight;
        }
        return info;
    }
    return {};
}

bool X11WindowSystem::CursorPosition(int& x, int& y) {
    std::lock_guard<std::mutex> guard(lock_);
    XErrorTrap trap(display_.get());
    Window rootOut = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    // Coordinates are relative to the root, the whole screen; XQueryPointer returns false when the
    // pointer is on another screen.
    if (!XQueryPointer(display_.get(), root_, &rootOut, &child, &rootX, &rootY, &winX, &winY, &mask)) {
        return false;
    }
    x = rootX;
    y = rootY;
    return true;
}

bool X11WindowSystem::SetCursorPosition(int x, int y) {
    std::lock_guard<std::mutex> guard(lock_);
    XErrorTrap trap(display_.get());
    // XWarpPointer has no status; success is judged only by whether the trap saw an X error.
    XWarpPointer(display_.get(), None, root_, 0, 0, 0, 0, x, y);
    return !trap.ErrorSeen();
}

}  // namespace platform
