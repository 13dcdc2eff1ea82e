#pragma once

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

// Types Return into the top-level window titled `title` on `display`, as a
// user at the keyboard would: the window gets the input focus and the key
// goes through the server's test extension (its library is loaded when the
// system has it). False when there is no such window or extension.
inline bool PressReturnIn(const std::string& display, const std::string& title) {
    using FakeKey = int (*)(Display*, unsigned int, Bool, unsigned long);
    void* library = ::dlopen("libXtst.so.6", RTLD_NOW);
    if (library == nullptr) return false;
    const auto fakeKey = reinterpret_cast<FakeKey>(::dlsym(library, "XTestFakeKeyEvent"));
    Display* server = fakeKey != nullptr ? XOpenDisplay(display.c_str()) : nullptr;
    bool pressed = false;
    if (server != nullptr) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(server, DefaultRootWindow(server), &root, &parent, &children, &count) != 0) {
            for (unsigned i = 0; i < count && !pressed; ++i) {
                char* name = nullptr;
                XWindowAttributes attributes{};
                if (XFetchName(server, children[i], &name) != 0 && name != nullptr && title == name &&
                    XGetWindowAttributes(server, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable) {
                    XSetInputFocus(server, children[i], RevertToParent, CurrentTime);
                    XSync(server, False);
                    const unsigned key = XKeysymToKeycode(server, XK_Return);
                    pressed = fakeKey(server, key, True, 0) != 0 && fakeKey(server, key, False, 0) != 0;
                    XSync(server, False);
                }
                if (name != nullptr) XFree(name);
            }
            if (children != nullptr) XFree(children);
        }
        XCloseDisplay(server);
    }
    ::dlclose(library);
    return pressed;
}

}  // namespace scopewell::testing_tool
