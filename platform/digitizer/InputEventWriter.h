#pragma once

#include <span>

#include "platform/digitizer/MultitouchEncoder.h"

namespace platform {

// Where encoded input events go: a uinput device, or a recording in tests.
class InputEventWriter {
public:
    virtual ~InputEventWriter() = default;
    virtual bool Write(std::span<const InputEventRecord> events) = 0;
};

}  // namespace platform
