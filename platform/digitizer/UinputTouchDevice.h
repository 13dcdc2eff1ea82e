#pragma once

#include <memory>
#include <span>
#include <string>

#include "platform/digitizer/InputEventWriter.h"
#include "platform/files/UniqueFd.h"

namespace platform {

inline constexpr char kUinputPath[] = "/dev/uinput";

// True when the uinput node exists and this process may write it.
bool UinputWritable(const char* path = kUinputPath);

// A direct multitouch device created through uinput; destroyed with the object.
class UinputTouchDevice final : public InputEventWriter {
public:
    // Null with `error` set to an errno value when the node cannot be opened or
    // the device cannot be created.
    static std::unique_ptr<UinputTouchDevice> Create(const std::string& name, int& error,
                                                     const char* path = kUinputPath);
    explicit UinputTouchDevice(UniqueFd fd) : fd_(std::move(fd)) {}
    ~UinputTouchDevice() override;
    UinputTouchDevice(const UinputTouchDevice&) = delete;
    UinputTouchDevice& operator=(const UinputTouchDevice&) = delete;

    bool Write(std::span<const InputEventRecord> events) override;

private:
    UniqueFd fd_;
};

}  // namespace platform
