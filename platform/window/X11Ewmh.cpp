#include "platform/window/X11Ewmh.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/sync.h>

#include <algorithm>
#include <cstring>


namespace platform::x11 {
namespace {

bool FirstItem(Display* d, Window window, const char* name, Atom type, unsigned long& value) {
    const std::vector<unsigned long> items = PropertyItems(d, window, name, type, 1);
    if (items.size() != 1) {
        return false;
    }
    value = items.front();
    return true;
}

bool IsChildOfRoot(Display* d, Window window) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool found = false;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) && children != nullptr) {
        found = std::find(children, children + count, window) != children + count;
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

Bool IsPropertyNotify(Display*, XEvent* event, XPointer window) {
    return event->type == PropertyNotify && event->xproperty.window == *reinterpret_cast<Window*>(window);
}

}  // namespace

std::vector<unsigned long> PropertyItems(Display* d, unsigned long window, const char* name, unsigned long type,
                                         long maxItems) {
    std::vector<unsigned long> values;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, maxItems, False, type, &actualType, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && actualType == type && format == 32) {
        // Xlib hands 32-bit items over as longs.
        const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return values;
}

bool WindowManagerRuns(Display* d) {
    unsigned long check = 0;
    unsigned long self = 0;
    // The window manager's check window, a child of the root, names itself.
    // One left named by a window manager that ended is gone, which is asked
    // without an error that the caller's trap would count against its request.
    return FirstItem(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, check) && check != 0 &&
           IsChildOfRoot(d, check) && FirstItem(d, check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, self) &&
           self == check;
}

std::optional<std::vector<unsigned long>> ManagedWindows(Display* d, const char* name) {
    if (!WindowManagerRuns(d)) {
        return std::nullopt;
    }
    return PropertyItems(d, DefaultRootWindow(d), name, XA_WINDOW);
}

bool WindowManagerSupports(Display* d, const char* hint) {
    if (!WindowManagerRuns(d)) {
        return false;
    }
    const Atom wanted = XInternAtom(d, hint, False);
    const std::vector<unsigned long> supported =
        PropertyItems(d, DefaultRootWindow(d), "_NET_SUPPORTED", XA_ATOM);
    return std::find(supported.begin(), supported.end(), wanted) != supported.end();
}

void SendRequest(Display* d, unsigned long window, const char* type, const std::array<long, 5>& data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, type, False);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) {
        event.xclient.data.l[i] = data[i];
    }
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

unsigned long ServerTime(Display* d) {
    // A property change comes back with the server's time.
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    Window probe = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                 CWEventMask, &attributes);
    const Atom name = XInternAtom(d, "_KORVEX_TIME", False);
    XChangeProperty(d, probe, name, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event{};
    XIfEvent(d, &event, IsPropertyNotify, reinterpret_cast<XPointer>(&probe));
    XDestroyWindow(d, probe);
    return event.xproperty.time;
}

unsigned long LastUserInputTime(Display* d) {
    const unsigned long now = ServerTime(d);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XSyncQueryExtension(d, &eventBase, &errorBase) || !XSyncInitialize(d, &major, &minor)) {
        return now;
    }
    int count = 0;
    XSyncSystemCounter* counters = XSyncListSystemCounters(d, &count);
    unsigned long idle = 0;
    for (int i = 0; i < count; ++i) {
        XSyncValue value;
        if (std::strcmp(counters[i].name, "IDLETIME") == 0 && XSyncQueryCounter(d, counters[i].counter, &value)) {
            idle = static_cast<unsigned long>(XSyncValueLow32(value));
        }
    }
    if (counters != nullptr) {
        XSyncFreeSystemCounterList(counters);
    }
    // Server times are milliseconds that wrap at 32 bits.
    return (now - idle) & 0xFFFFFFFFul;
}

void Activate(Display* d, unsigned long window, RequestSource source, unsigned long time) {
    if (WindowManagerRuns(d)) {
        unsigned long active = 0;
        FirstItem(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, active);
        SendRequest(d, window, "_NET_ACTIVE_WINDOW",
                    {static_cast<long>(source), static_cast<long>(time), static_cast<long>(active), 0, 0});
    } else {
        XMapRaised(d, window);
        XSetInputFocus(d, window, RevertToParent, CurrentTime);
    }
}

}  // namespace platform::x11
