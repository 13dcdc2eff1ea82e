#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/display/DisplayInfo.h"

namespace platform {

// A top-level window; 0 is "no window".
using WindowId = std::uint64_t;

// Window style words with the bits the system's callers test.
struct WindowStyle {
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
};
constexpr std::uint32_t kStyleMaximizeBox = 0x10000;

// Taskbar state bits and edges, numbered as the shell numbers them.
constexpr std::uint32_t kTaskbarAutoHide = 0x1;
constexpr std::uint32_t kTaskbarAlwaysOnTop = 0x2;
enum TaskbarEdge : int { kEdgeLeft = 0, kEdgeTop = 1, kEdgeRight = 2, kEdgeBottom = 3 };

struct TaskbarInfo {
    std::uint32_t state = 0;  // 0: there is no taskbar
    int edge = kEdgeBottom;
    ScreenRect rect;          // desktop pixels
};

// The windows of the desktop and its pointer, in desktop pixels.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // The top-most visible window holding the point, or 0.
    virtual WindowId WindowAt(int x, int y) = 0;
    // Nothing when the window is gone.
    virtual std::optional<WindowStyle> Style(WindowId window) = 0;
    virtual WindowId ForegroundWindow() = 0;
    // The first window whose class and title match; an empty text matches any.
    virtual WindowId FindWindow(const std::string& className, const std::string& title) = 0;
    virtual bool IsEnabled(WindowId window) = 0;
    virtual std::optional<int> ProcessId(WindowId window) = 0;
    virtual TaskbarInfo Taskbar() = 0;

    virtual bool CursorPosition(int& x, int& y) = 0;
    virtual bool SetCursorPosition(int x, int y) = 0;
};

// The X server `displayName` when it can be opened, otherwise a desktop with
// no windows. Null `displayName` means "no display".
std::unique_ptr<WindowSystem> MakeWindowSystem(const char* displayName);

// The window system of this process, chosen by DISPLAY at first use.
WindowSystem& SystemWindowSystem();

}  // namespace platform
