#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "platform/input/InputSink.h"
#include "platform/input/UinputDevice.h"
#include "platform/input/UinputEncoder.h"

namespace platform {

// Injects records through three uinput devices (see UinputTarget).
class UinputInputSink final : public InputSink {
public:
    // Nothing, with `error` filled, when a device cannot be created.
    static std::unique_ptr<UinputInputSink> Create(const std::string& nodePath, std::string& error);

    explicit UinputInputSink(std::array<std::unique_ptr<UinputDevice>, 3> devices);

    void SendInput(const InputRecord& record) override;

    // The announcements of the three devices, in UinputTarget order.
    static std::array<UinputDeviceSpec, 3> DeviceSpecs();

private:
    std::mutex lock_;
    UinputEncoder encoder_;
    std::array<std::unique_ptr<UinputDevice>, 3> devices_;
};

}  // namespace platform
