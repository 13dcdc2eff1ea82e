#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/input/InputRecord.h"

namespace platform {

// Where synthetic mouse and keyboard input goes. Callable from several threads.
class InputSink {
public:
    virtual ~InputSink() = default;
    // Injects one mouse or keyboard record; other types are ignored.
    virtual void SendInput(const InputRecord& record) = 0;
};

// A sink that drops every record, so that a desktop without a virtual input
// device still runs; the first record it drops gives `notice` the reason.
class DroppingInputSink final : public InputSink {
public:
    using Notice = std::function<void(const std::string& line)>;

    DroppingInputSink(std::string reason, Notice notice) : reason_(std::move(reason)), notice_(std::move(notice)) {}

    void SendInput(const InputRecord&) override {
        if (!noticed_.exchange(true) && notice_) notice_(reason_);
    }

private:
    const std::string reason_;
    const Notice notice_;
    std::atomic<bool> noticed_{false};
};

// Virtual input devices through `uinputPath` when that node can be written;
// otherwise a dropping sink that tells `notice` why.
std::unique_ptr<InputSink> MakeInputSink(const std::string& uinputPath, DroppingInputSink::Notice notice);

}  // namespace platform
