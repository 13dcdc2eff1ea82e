#pragma once

#include <mutex>

#include "platform/window/WindowSystem.h"

namespace platform {

// A desktop without windows or taskbar, as the system sees it when no display
// server runs; its pointer exists only as a position that moves when set.
class EmptyWindowSystem final : public WindowSystem {
public:
    WindowId WindowAt(int, int) override { return 0; }
    std::optional<WindowStyle> Style(WindowId) override { return std::nullopt; }
    WindowId ForegroundWindow() override { return 0; }
    WindowId FindWindow(const std::string&, const std::string&) override { return 0; }
    bool IsEnabled(WindowId) override { return false; }
    std::optional<int> ProcessId(WindowId) override { return std::nullopt; }
    TaskbarInfo Taskbar() override { return {}; }

    bool CursorPosition(int& x, int& y) override {
        std::lock_guard<std::mutex> guard(lock_);
        x = x_;
        y = y_;
        return true;
    }
    bool SetCursorPosition(int x, int y) override {
        std::lock_guard<std::mutex> guard(lock_);
        x_ = x;
        y_ = y;
        return true;
    }

private:
    std::mutex lock_;
    int x_ = 0;
    int y_ = 0;
};

}  // namespace platform
