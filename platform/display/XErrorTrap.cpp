/*
 * Implements a scoped trap for X protocol errors, together with the display closer and the
 * $DISPLAY opener. A trap holds a process-wide mutex for its whole life, swaps in a handler that
 * only sets a shared flag, and syncs with the server at set-up, at each check and at teardown.
 * That way only errors from requests made under it are counted.
 */
#include "platform/display/XErrorTrap.h"

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {

std::mutex& TrapTurn() {
    // Never destroyed: objects that end at exit put things back under a trap.
    static auto* turn = new std::mutex;
    return *turn;
}

// One flag serves every trap; the mutex ensures only one trap uses it at a time.
std::atomic<bool> errorSeen{false};

// Xlib ignores the handler's return value.
int RecordError(Display*, XErrorEvent*) {
    errorSeen = true;
    return 0;
}

}  // namespace

// turn_ is the first member, so the mutex is locked before the handler is touched.
XErrorTrap::XErrorTrap(Display* display) : turn_(TrapTurn()), display_(display) {
    // Syncing first lets errors from earlier requests reach the previous handler instead of
    // setting the flag.
    XSync(display_, False);
    errorSeen = false;
    previous_ = XSetErrorHandler(RecordError);
}

XErrorTrap::~XErrorTrap() {
    // Syncing before restoring the handler makes errors from this trap's requests arrive while
    // RecordError still catches them.
    XSync(display_, False);
    XSetErrorHandler(previous_);
}

bool XErrorTrap::ErrorSeen() {
    XSync(display_, False);
    return errorSeen;
}

void XDisplayCloser::operator()(_XDisplay* display) const {
    if (display != nullptr) {
        XCloseDisplay(display);
    }
}

XDisplayHandle OpenXDisplay() {
    const char* name = std::getenv("DISPLAY");
    // An empty DISPLAY is treated as unset rather than passed to XOpenDisplay.
    if (name == nullptr || *name == '\0') return nullptr;
    return XDisplayHandle(XOpenDisplay(name));
}

bool XDisplayAnswers() { return OpenXDisplay() != nullptr; }

}  // namespace platform
