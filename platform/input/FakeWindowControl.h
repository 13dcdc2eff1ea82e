#pragma once

#include <map>
#include <set>
#include <vector>

#include "platform/input/WindowControl.h"

namespace platform {

// Scripted windows (rectangle, visibility, parent, client origin) and a record
// of every message sent or broadcast.
class FakeWindowControl final : public WindowControl {
public:
    struct Window {
        ScreenRect rect;
        bool visible = true;
        WindowId parent = 0;
    };
    struct Message {
        WindowId window;  // 0 for a broadcast
        std::uint32_t message;
        std::int64_t wParam;
        std::int64_t lParam;
        bool broadcast;
        bool operator==(const Message&) const = default;
    };

    std::map<WindowId, Window> windows;
    std::set<std::uint16_t> keysDown;
    ScreenRect fullScreen{0, 0, 1920, 1040};
    std::vector<Message> messages;

    std::optional<ScreenRect> Rect(WindowId id) override {
        auto it = windows.find(id);
        return it == windows.end() ? std::nullopt : std::optional<ScreenRect>(it->second.rect);
    }
    bool IsVisible(WindowId id) override {
        auto it = windows.find(id);
        return it != windows.end() && it->second.visible;
    }
    bool Show(WindowId id, bool visible) override {
        auto it = windows.find(id);
        if (it == windows.end()) {
            return false;
        }
        it->second.visible = visible;
        return true;
    }
    bool MoveAndShow(WindowId id, int x, int y) override {
        auto it = windows.find(id);
        if (it == windows.end()) {
            return false;
        }
        it->second.rect.x = x;
        it->second.rect.y = y;
        it->second.visible = true;
        return true;
    }
    WindowId Parent(WindowId id) override {
        auto it = windows.find(id);
        return it == windows.end() ? 0 : it->second.parent;
    }
    bool ScreenToClient(WindowId id, int& x, int& y) override {
        auto it = windows.find(id);
        if (it == windows.end()) {
            return false;
        }
        x -= it->second.rect.x;
        y -= it->second.rect.y;
        return true;
    }
    bool SendMessage(WindowId id, std::uint32_t message, std::int64_t wParam, std::int64_t lParam,
                     std::uint32_t) override {
        messages.push_back({id, message, wParam, lParam, false});
        return id != 0;
    }
    bool BroadcastMessage(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) override {
        messages.push_back({0, message, wParam, lParam, true});
        return true;
    }
    bool IsKeyDown(std::uint16_t vk) override { return keysDown.count(vk) != 0; }
    ScreenRect FullScreenArea() override { return fullScreen; }
};

}  // namespace platform
