#pragma once

#include <mutex>
#include <vector>

#include "platform/notifier/Notifier.h"

namespace platform {

// Keeps every notice for a test to read.
class RecordingNotifier final : public Notifier {
public:
    struct Notice {
        NoticeKind kind;
        std::string title;
        std::string text;
    };

    void Notify(NoticeKind kind, const std::string& title, const std::string& text) override {
        std::lock_guard<std::mutex> guard(lock_);
        notices_.push_back({kind, title, text});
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
