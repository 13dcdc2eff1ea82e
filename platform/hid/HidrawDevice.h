#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/hid/HidDevice.h"
#include "platform/files/UniqueFd.h"
#include "platform/hid/UsbStrings.h"

namespace platform {

// A HID interface opened through its hidraw node. Reads wait in poll() on the
// node and an eventfd that CancelRead signals.
class HidrawDevice final : public HidDevice {
public:
    // Null with `error` set when the node cannot be opened.
    static std::unique_ptr<HidDevice> Open(const std::string& devnode, HidAttributes attributes,
                                           UsbStringReader strings, int& error);

    HidrawDevice(UniqueFd device, UniqueFd stop, HidAttributes attributes, std::optional<HidCaps> caps,
                 UsbStringReader strings);

    IoResult ReadInputReport(std::span<std::uint8_t> buffer, int timeoutMs) override;
    void CancelRead() override;
    IoResult WriteOutputReport(std::span<const std::uint8_t> report, int timeoutMs) override;
    IoResult SetFeature(std::span<const std::uint8_t> report) override;
    IoResult GetFeature(std::uint8_t reportId, std::span<std::uint8_t> buffer) override;
    StringResult GetIndexedString(std::uint8_t index) override;
    StringResult GetSerialNumber() override;
    StringResult GetManufacturer() override;
    StringResult GetProduct() override;
    std::optional<HidAttributes> GetAttributes() override;
    std::optional<HidCaps> GetCaps() override;
    void Close() override;

private:
    bool IsOpen() const { return !closed_; }

    UniqueFd device_;
    UniqueFd stop_;
    const HidAttributes attributes_;
    const std::optional<HidCaps> caps_;
    const UsbStringReader strings_;
    std::atomic<bool> closed_{false};
};

}  // namespace platform
