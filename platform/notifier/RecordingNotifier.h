#pragma once

#include <mutex>
#include <thread>
#include <vector>

#include "platform/notifier/Notifier.h"

namespace platform {

// Keeps every notice, with the thread that gave it, for a test to read.
class RecordingNotifier final : public Notifier {
public:
    struct Notice {
        NoticeKind kind;
        std::string title;
        std::string text;
        std::thread::id thread{};
    };

    void Notify(NoticeKind kind, const std::string& title, const std::string& text) override {
        std::lock_guard<std::mutex> guard(lock_);
        notices_.push_back({kind, title, text, std::this_thread::get_id()});
    }

    std::vector<Notice> Notices() const {
        std::lock_guard<std::mutex> guard(lock_);
        return notices_;
    }

private:
    mutable std::mutex lock_;
    std::vector<Notice> notices_;
};

}  // namespace platform
