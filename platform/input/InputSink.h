#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/input/InputRecord.h"

namespace platform {

// Where synthetic mouse and keyboard input goes. Callable from several threads.
class InputSink {
public:
    virtual ~InputSink() = default;
    // Injects one mouse or keyboard record; other types are ignored.
    virtual void SendInput(const InputRecord& record) = 0;
};

// A sink that drops every record; it exists so that a desktop without a virtual
// input device still runs.
class DroppingInputSink final : public InputSink {
public:
    void SendInput(const InputRecord&) override {}
};

// Virtual input devices through `uinputPath` when that node can be written;
// otherwise a dropping sink, with `problem` saying why.
std::unique_ptr<InputSink> MakeInputSink(const std::string& uinputPath, std::string& problem);

}  // namespace platform
