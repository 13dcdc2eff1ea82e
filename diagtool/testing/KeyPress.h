#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <string>

namespace scopewell::testing_tool {

// Whether the server's test extension library is there to type with.
inline bool CanPressKeys() {
    void* library = ::dlopen("libXtst.so.6", RTLD_NOW);
    if (library == nullptr) return false;
    ::dlclose(library);
    return true;
}

// The process that made `window`, as its toolkit announced it; 0 when unknown.
inline long WindowProcess(Display* server, Window window) {
    const Atom property = XInternAtom(server, "_NET_WM_PID", True);
    if (property == None) return 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(server, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && format == 32 && count == 1) {
        pid = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) XFree(data);
    return pid;
}

// The mapped top-level window titled `title` that process `pid` shows; 0
// when there is none.
inline Window WindowOf(Display* server, const std::string& title, long pid) {
    Window found = 0;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(server, DefaultRootWindow(server), &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes{};
        if (XFetchName(server, children[i], &name) != 0 && name != nullptr && title == name &&
            WindowProcess(server, children[i]) == pid && XGetWindowAttributes(server, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            found = children[i];
        }
        if (name != nullptr) XFree(name);
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Whether process `pid` shows a window titled `title` on `display`.
inline bool ShowsWindow(const std::string& display, const std::string& title, long pid) {
    Display* server = XOpenDisplay(display.c_str());
    if (server == nullptr) return false;
    // A window may go while the tree is walked; the default handler would end the test.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const bool shown = WindowOf(server, title, pid) != 0;
    XSync(server, False);
    XSetErrorHandler(previous);
    XCloseDisplay(server);
    return shown;
}

// Types `keys` (each with an X keysym `key`, pressed while `held`, a
// modifier's keysym or 0, is down) into the top-level window titled `title` that process `pid`
// shows on `display`, as a user at the keyboard would: the window gets the
// input focus and the keys go through the server's test extension (its
// library is loaded when the system has it). Other programs may show windows
// of the same title on a shared display and move the focus at any time, so
// the window is chosen by its process and the server is held while focus and
// keys go in. False when there is no such window or extension.
template <typename Strokes>
bool PressKeysIn(const std::string& display, const std::string& title, long pid, const Strokes& keys) {
    using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);
    void* library = ::dlopen("libXtst.so.6", RTLD_NOW);
    if (library == nullptr) return false;
    const auto fakeKey = reinterpret_cast<FakeKey>(::dlsym(library, "XTestFakeKeyEvent"));
    Display* server = fakeKey != nullptr ? XOpenDisplay(display.c_str()) : nullptr;
    bool pressed = false;
    if (server != nullptr) {
        // A client that ends (or is killed) loses its windows even while the
        // server is held; the default handler would end the test.
        const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XGrabServer(server);
        if (const Window window = WindowOf(server, title, pid); window != 0) {
            XSetInputFocus(server, window, RevertToParent, CurrentTime);
            pressed = true;
            for (const auto& stroke : keys) {
                const unsigned key = XKeysymToKeycode(server, stroke.key);
                const unsigned held = stroke.held != 0 ? XKeysymToKeycode(server, stroke.held) : 0;
                if (held != 0) pressed = fakeKey(server, held, True, 0) != 0 && pressed;
                pressed = fakeKey(server, key, True, 0) != 0 && fakeKey(server, key, False, 0) != 0 && pressed;
                if (held != 0) pressed = fakeKey(server, held, False, 0) != 0 && pressed;
            }
        }
        XUngrabServer(server);
        XSync(server, False);
        XSetErrorHandler(previous);
        XCloseDisplay(server);
    }
    ::dlclose(library);
    return pressed;
}

// Types Return into that window, as PressKeysIn types its keys.
inline bool PressReturnIn(const std::string& display, const std::string& title, long pid) {
    const struct {
        unsigned long key, held;
    } keys[] = {{XK_Return, 0}};
    return PressKeysIn(display, title, pid, keys);
}

}  // namespace scopewell::testing_tool
