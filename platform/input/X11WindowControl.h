#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/display/XDisplayHandle.h"
#include "platform/input/WindowControl.h"
#include "platform/window/X11WindowMessages.h"

namespace platform {

// Windows of an X server. Top-level windows have no parent in the message
// sense; window messages become what X and its window manager offer for them
// (X11WindowMessages), and each message refused (without a counterpart, or
// without the window manager or extension it needs) is logged the first time.
class X11WindowControl final : public WindowControl {
public:
    using Log = std::function<void(const std::string& line)>;

    // Null when the server cannot be opened.
    static std::unique_ptr<X11WindowControl> Open(const char* displayName, Log log = nullptr);
    X11WindowControl(_XDisplay* display, Log log);
    ~X11WindowControl() override;

    std::optional<ScreenRect> Rect(WindowId window) override;
    bool IsVisible(WindowId window) override;
    bool Show(WindowId window, bool visible) override;
    bool MoveAndShow(WindowId window, int x, int y) override;
    WindowId Parent(WindowId window) override;
    bool ScreenToClient(WindowId window, int& x, int& y) override;
    bool SendMessage(WindowId window, std::uint32_t message, std::int64_t wParam, std::int64_t lParam,
                     std::uint32_t timeoutMs) override;
    bool BroadcastMessage(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) override;
    bool IsKeyDown(std::uint16_t vk) override;
    ScreenRect FullScreenArea() override;

private:
    void NoteRefusal(const X11WindowMessages::Outcome& outcome);

    std::mutex lock_;
    XDisplayHandle display_;
    unsigned long root_ = 0;
    // Ended before the connection, while errors are trapped: it puts back what it changed on the server.
    std::unique_ptr<X11WindowMessages> messages_;
    Log log_;
    std::set<std::string> refusalsLogged_;
};

}  // namespace platform
