#include "platform/input/X11CursorControl.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace platform {

std::unique_ptr<X11CursorControl> X11CursorControl::Open(const char* displayName) {
    if (displayName == nullptr || *displayName == '\0') {
        return nullptr;
    }
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr) {
        return nullptr;
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 4;
    int minor = 0;
    // Hiding the cursor came with version 4 of the extension.
    if (!XFixesQueryExtension(display, &eventBase, &errorBase) || !XFixesQueryVersion(display, &major, &minor) ||
        major < 4) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::make_unique<X11CursorControl>(display);
}

X11CursorControl::X11CursorControl(_XDisplay* display) : display_(display), root_(DefaultRootWindow(display)) {}

void X11CursorControl::HideSystemCursors() {
    std::lock_guard<std::mutex> guard(lock_);
    if (hidden_) {
        return;
    }
    XFixesHideCursor(display_.get(), root_);
    XFlush(display_.get());
    hidden_ = true;
}

void X11CursorControl::RestoreSystemCursors() {
    std::lock_guard<std::mutex> guard(lock_);
    // The server counts hides per connection; a show without a hide is an error.
    if (!hidden_) {
        return;
    }
    XFixesShowCursor(display_.get(), root_);
    XFlush(display_.get());
    hidden_ = false;
}

}  // namespace platform
