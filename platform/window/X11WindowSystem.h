#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/display/XDisplayHandle.h"
#include "platform/window/WindowSystem.h"

namespace platform {

// The top-level windows of an X server as its window manager publishes them
// (EWMH); without a window manager, the root's mapped children.
class X11WindowSystem final : public WindowSystem {
public:
    // Null when the server cannot be opened.
    static std::unique_ptr<X11WindowSystem> Open(const char* displayName);

    WindowId WindowAt(int x, int y) override;
    std::optional<WindowStyle> Style(WindowId window) override;
    WindowId ForegroundWindow() override;
    WindowId FindWindow(const std::string& className, const std::string& title) override;
    bool IsEnabled(WindowId window) override;
    std::optional<int> ProcessId(WindowId window) override;
    TaskbarInfo Taskbar() override;
    bool CursorPosition(int& x, int& y) override;
    bool SetCursorPosition(int x, int y) override;

private:
    explicit X11WindowSystem(_XDisplay* display);

    // Top-level windows, bottom-most first.
    std::vector<unsigned long> Stacking();
    std::vector<unsigned long> CardinalProperty(unsigned long window, const char* name, unsigned long type);
    std::string Title(unsigned long window);
    std::optional<ScreenRect> VisibleRect(unsigned long window);
    bool HasType(unsigned long window, const char* typeName);

    std::mutex lock_;
    XDisplayHandle display_;
    unsigned long root_ = 0;
};

}  // namespace platform
