#pragma once

#include <cstdint>
#include <optional>

#include "platform/display/DisplayInfo.h"
#include "platform/window/WindowSystem.h"

namespace platform {

// What the input layer does to windows beyond finding them: place, show and hide
// them, and send them window messages (numbered as the service's configuration
// numbers them).
class WindowControl {
public:
    virtual ~WindowControl() = default;

    virtual std::optional<ScreenRect> Rect(WindowId window) = 0;
    virtual bool IsVisible(WindowId window) = 0;
    virtual bool Show(WindowId window, bool visible) = 0;
    // Moves the window's top-left corner, keeping its size, and shows it.
    virtual bool MoveAndShow(WindowId window, int x, int y) = 0;
    // 0 when the window has no parent.
    virtual WindowId Parent(WindowId window) = 0;
    // Desktop pixels to the window's client pixels.
    virtual bool ScreenToClient(WindowId window, int& x, int& y) = 0;
    // Delivers a message and waits at most `timeoutMs` for it to be handled;
    // false when it could not be delivered in time. Window 0 is no window.
    virtual bool SendMessage(WindowId window, std::uint32_t message, std::int64_t wParam, std::int64_t lParam,
                             std::uint32_t timeoutMs) = 0;
    // Posts a message to every top-level window.
    virtual bool BroadcastMessage(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) = 0;
    // Whether the key of a virtual-key code is down now.
    virtual bool IsKeyDown(std::uint16_t vk) = 0;
    // The work area of the primary display: its width and height.
    virtual ScreenRect FullScreenArea() = 0;
};

// A desktop without windows: nothing can be placed or reached.
class NoWindowControl final : public WindowControl {
public:
    std::optional<ScreenRect> Rect(WindowId) override { return std::nullopt; }
    bool IsVisible(WindowId) override { return false; }
    bool Show(WindowId, bool) override { return false; }
    bool MoveAndShow(WindowId, int, int) override { return false; }
    WindowId Parent(WindowId) override { return 0; }
    bool ScreenToClient(WindowId, int&, int&) override { return false; }
    bool SendMessage(WindowId, std::uint32_t, std::int64_t, std::int64_t, std::uint32_t) override { return false; }
    bool BroadcastMessage(std::uint32_t, std::int64_t, std::int64_t) override { return false; }
    bool IsKeyDown(std::uint16_t) override { return false; }
    ScreenRect FullScreenArea() override { return {}; }
};

}  // namespace platform
