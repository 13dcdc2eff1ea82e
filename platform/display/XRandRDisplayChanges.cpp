/*
 * Watches XRandR screen and CRTC events on a dedicated X connection from a background thread,
 * calling the callback once per batch of drained events. OpenXRandRDisplayChanges builds the
 * watcher only after DISPLAY, the connection, the XRandR extension and an eventfd are all in hand.
 * Start stores the callback, selects the events and starts the thread. The destructor signals the
 * eventfd and joins, so the callback is never called after destruction.
 */
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/display/DisplayChanges.h"
#include "platform/display/XDisplayHandle.h"
#include "platform/files/UniqueFd.h"
#include "platform/thread/ThreadName.h"

namespace platform {
namespace {

class XRandRDisplayChanges final : public DisplayChanges {
public:
    XRandRDisplayChanges(XDisplayHandle display, int eventBase, UniqueFd wake)
        : display_(std::move(display)), eventBase_(eventBase), wake_(std::move(wake)) {}

    // The thread is joinable only after Start. Writing to the eventfd makes it readable, poll
    // returns, and Run ends.
    ~XRandRDisplayChanges() override {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
            thread_.join();
        }
    }

    void Start(std::function<void()> changed) override {
        changed_ = std::move(changed);
        Display* display = display_.get();
        // The selection is made before the thread starts; XFlush sends it now instead of leaving
        // it in the output buffer.
        XRRSelectInput(display, DefaultRootWindow(display), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
        XFlush(display);
        // changed_ is set before the thread starts, so the thread sees it.
        thread_ = std::thread([this] { Run(); });
    }

private:
    void Run() {
        NameCurrentThread("kx-displays");
        Display* display = display_.get();
        for (;;) {
            bool changed = false;
            // Events Xlib has already buffered would not show up on the socket, so they are
            // drained before every poll.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == eventBase_ + RRScreenChangeNotify) {
                    // Keeps Xlib's cached screen size in step with the new configuration.
                    XRRUpdateConfiguration(&event);
                    changed = true;
                } else if (event.type == eventBase_ + RRNotify) {
                    changed = true;
                }
            }
            // Several events in one drain lead to one call.
            if (changed && changed_) changed_();
            pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
            // An interrupted poll loops; any other poll failure ends the thread silently.
            if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
            // The wake signal ends the thread even when X events are also waiting.
            if (watched[1].revents != 0) return;
        }
    }

    XDisplayHandle display_;
    int eventBase_;
    UniqueFd wake_;
    std::function<void()> changed_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<DisplayChanges> OpenXRandRDisplayChanges(std::function<void(const std::string&)> log) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        log("no display: display changes are not watched\n");
        return nullptr;
    }
    XDisplayHandle display(XOpenDisplay(name));
    if (!display) {
        log(std::string("display \"") + name + "\" does not answer: display changes are not watched\n");
        return nullptr;
    }
    int eventBase = 0;
    int errorBase = 0;
    if (!XRRQueryExtension(display.get(), &eventBase, &errorBase)) {
        log("the display has no XRandR: display changes are not watched\n");
        return nullptr;
    }
    // The eventfd's counter starts at 0, so it is not readable until the destructor writes.
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.Valid()) {
        log(std::string("cannot watch display changes: ") + std::strerror(errno) + "\n");
        return nullptr;
    }
    return std::make_unique<XRandRDisplayChanges>(std::move(display), eventBase, std::move(wake));
}

}  // namespace platform
