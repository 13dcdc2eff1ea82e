#pragma once

#include <vector>

#include "platform/window/WindowSystem.h"

namespace platform {

// Scripted windows for tests, top-most first.
class FakeWindowSystem final : public WindowSystem {
public:
    struct Window {
        WindowId id = 0;
        ScreenRect rect;
        WindowStyle style;
        std::string className;
        std::string title;
        int pid = 0;
        bool enabled = true;
    };

    std::vector<Window> windows;
    WindowId foreground = 0;
    TaskbarInfo taskbar;
    int cursorX = 0;
    int cursorY = 0;
    std::vector<std::pair<int, int>> cursorMoves;
    int windowAtCalls = 0;

    WindowId WindowAt(int x, int y) override {
        ++windowAtCalls;
        for (const Window& w : windows) {
            if (x >= w.rect.x && x < w.rect.x + w.rect.width && y >= w.rect.y && y < w.rect.y + w.rect.height) {
                return w.id;
            }
        }
        return 0;
    }
    std::optional<WindowStyle> Style(WindowId id) override {
        const Window* w = Find(id);
        return w ? std::optional<WindowStyle>(w->style) : std::nullopt;
    }
    WindowId ForegroundWindow() override { return foreground; }
    WindowId FindWindow(const std::string& className, const std::string& title) override {
        for (const Window& w : windows) {
            if ((className.empty() || w.className == className) && (title.empty() || w.title == title)) {
                return w.id;
            }
        }
        return 0;
    }
    bool IsEnabled(WindowId id) override {
        const Window* w = Find(id);
        return w != nullptr && w->enabled;
    }
    std::optional<int> ProcessId(WindowId id) override {
        const Window* w = Find(id);
        return w ? std::optional<int>(w->pid) : std::nullopt;
    }
    TaskbarInfo Taskbar() override { return taskbar; }
    bool CursorPosition(int& x, int& y) override {
        x = cursorX;
        y = cursorY;
        return true;
    }
    bool SetCursorPosition(int x, int y) override {
        cursorX = x;
        cursorY = y;
        cursorMoves.emplace_back(x, y);
        return true;
    }

private:
    const Window* Find(WindowId id) const {
        for (const Window& w : windows) {
            if (w.id == id) {
                return &w;
            }
        }
        return nullptr;
    }
};

}  // namespace platform
