#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/hid/HidTypes.h"

namespace platform {

// One opened HID interface. Every call is safe from any thread; CancelRead is
// meant to be called from another thread than the reader.
class HidDevice {
public:
    virtual ~HidDevice() = default;

    // Waits for one input report (report id first) and copies at most
    // buffer.size() bytes of it. timeoutMs < 0 waits without limit.
    virtual IoResult ReadInputReport(std::span<std::uint8_t> buffer, int timeoutMs) = 0;
    // Ends the pending read with Stopped; with no read pending, the next read
    // returns Stopped at once. One cancel ends one read (an auto-reset signal).
    virtual void CancelRead() = 0;

    // Sends one output report (report id first); waits up to timeoutMs
    // (< 0: without limit) for the device to take it.
    virtual IoResult WriteOutputReport(std::span<const std::uint8_t> report, int timeoutMs) = 0;
    // Sends one feature report (report id first).
    virtual IoResult SetFeature(std::span<const std::uint8_t> report) = 0;
    // Reads feature report `reportId` into buffer (report id first); the
    // result's length is the number of bytes received.
    virtual IoResult GetFeature(std::uint8_t reportId, std::span<std::uint8_t> buffer) = 0;

    // USB string descriptor `index` of the device, as UTF-16.
    virtual StringResult GetIndexedString(std::uint8_t index) = 0;
    virtual StringResult GetSerialNumber() = 0;
    virtual StringResult GetManufacturer() = 0;
    virtual StringResult GetProduct() = 0;

    virtual std::optional<HidAttributes> GetAttributes() = 0;
    virtual std::optional<HidCaps> GetCaps() = 0;

    // Releases the device; later calls fail with EBADF. Stop the reader first.
    virtual void Close() = 0;
};

}  // namespace platform
