/*
 * Test helpers for the gesture translator. One is a ClientMessageSink that records each (socket,
 * text) pair under a mutex, so messages sent from other threads can be checked afterwards. The
 * other is a full-HD ScreenGeometry with both touch-to-pixel ratios set over a 32768-unit touch
 * range.
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/system/ScreenGeometry.h"
#include "service/gesture/translator/SocketClientSender.h"

namespace KX_MT_Service::gesture_test {

// Keeps every message with the socket it was meant for.
class RecordingMessageSink final : public ClientMessageSink {
public:
    void SendToClient(int socket, const std::string& text) override {
        std::lock_guard<std::mutex> guard(lock_);
        sent_.emplace_back(socket, text);
    }
    std::vector<std::pair<int, std::string>> Sent() const {
        std::lock_guard<std::mutex> guard(lock_);
        // Returns a copy, so callers can iterate without holding the lock while sends go on.
        return sent_;
    }
    std::vector<std::string> TextsTo(int socket) const {
        std::vector<std::string> texts;
        // Filters the snapshot from Sent(), keeping the order of sending.
        for (const auto& [to, text] : Sent()) {
            if (to == socket) texts.push_back(text);
        }
        return texts;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        sent_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<int, std::string>> sent_;
};

// A 1920 x 1080 output area at the desktop origin.
inline ScreenGeometry FullHdArea() {
    ScreenGeometry g;
    g.areaWidth = 1920;
    g.areaHeight = 1080;
    // Touch coordinates span 32768 units on each axis, and each reverse ratio is the reciprocal.
    // For example, 16384 touch units across map to 960 pixels.
    g.pixelsPerTouchX = 1920.0 / 32768.0;
    g.pixelsPerTouchY = 1080.0 / 32768.0;
    g.touchPerPixelX = 32768.0 / 1920.0;
    g.touchPerPixelY = 32768.0 / 1080.0;
    return g;
}

}  // namespace KX_MT_Service::gesture_test
