#pragma once

#include <string>
#include <vector>

#include "commonlib/device/HidEnumeration.h"

namespace platform {
class HidSystem;
}

namespace KX_MT_Service {

// Where the screens find the touch frames present and read their serial numbers.
class TouchFrameDirectory {
public:
    virtual ~TouchFrameDirectory() = default;
    // The touch-frame HID interfaces now present, in enumeration order.
    virtual std::vector<DeviceListEntry> ListTouchFrames() = 0;
    // 0 with the frame's serial number, else an errno value.
    virtual int ReadSerial(const std::u16string& path, std::u16string& serial) = 0;
};

// The frames of a HID system: vendor 0x7EB4, any product, usage page 0x8C,
// usage 0xC1; the serial number is the interface's serial-number string.
class HidTouchFrameDirectory final : public TouchFrameDirectory {
public:
    explicit HidTouchFrameDirectory(platform::HidSystem& system) : system_(system) {}
    std::vector<DeviceListEntry> ListTouchFrames() override;
    int ReadSerial(const std::u16string& path, std::u16string& serial) override;

private:
    platform::HidSystem& system_;
};

}  // namespace KX_MT_Service
