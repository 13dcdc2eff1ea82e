#pragma once

#include <X11/Xlib.h>

#include <mutex>

#include "platform/display/XDisplayHandle.h"

namespace platform {

// Holds X protocol errors back while it lives: Xlib's default handler ends the
// process on any error, and a window may vanish between two requests. Traps in
// different threads take turns, since the handler is process-wide.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // True when an error arrived since the trap was set; waits for pending replies.
    bool ErrorSeen();

private:
    std::unique_lock<std::mutex> turn_;
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*);
};

}  // namespace platform
