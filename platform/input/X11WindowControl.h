#pragma once

#include <memory>
#include <mutex>

#include "platform/display/XDisplayHandle.h"
#include "platform/input/WindowControl.h"

namespace platform {

// Windows of an X server. Top-level windows have no parent in the message
// sense, and of the window messages only closing ("wm_close" becomes the
// window manager's delete request) has a counterpart; the rest are refused.
class X11WindowControl final : public WindowControl {
public:
    // Null when the server cannot be opened.
    static std::unique_ptr<X11WindowControl> Open(const char* displayName);
    explicit X11WindowControl(_XDisplay* display);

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
    std::mutex lock_;
    XDisplayHandle display_;
    unsigned long root_ = 0;
};

}  // namespace platform
