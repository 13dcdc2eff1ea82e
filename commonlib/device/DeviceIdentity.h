#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/hid/HidSystem.h"

namespace KX_MT_Service {

// The touch frames' HID interfaces (vendor 0x7EB4, product 0x8E73, usage page
// 0x8C, usage 0xC1), in enumeration order.
std::vector<std::u16string> ListTouchFrames(platform::HidSystem& system);

using ErrorLine = std::function<void(const std::string&)>;

// The frame's serial (HID string 3), tried 10 times 1 ms apart; empty when it
// cannot be read.
std::u16string ReadDeviceSerial(platform::HidSystem& system, const std::u16string& path, platform::Clock& clock,
                                const ErrorLine& logError);

// What HID strings 3, 4 and 15 tell of a frame. The firmware string reads
// "PP.QQ.RRRR" in hexadecimal.
struct DeviceInfo {
    std::uint16_t firmwareHigh = 0;  // P << 8 | Q
    std::uint16_t firmwareLow = 0;   // R
    std::uint16_t revision = 0;      // code unit 13 of the serial, 0 for a shorter serial
    std::uint16_t string15 = 0;      // first code unit of string 15, 0 when the frame has none
};
// False when the frame cannot be opened or its firmware string not read.
bool ReadDeviceInfo(platform::HidSystem& system, const std::u16string& path, DeviceInfo& info,
                    const ErrorLine& logError);

// "%x.%02X.%04X" of P, Q and R.
std::string FirmwareText(const DeviceInfo& info);
// "DeviceVersion  %x.%02X" of the revision's high and low byte.
std::string DeviceVersionText(const DeviceInfo& info);
// Q read as two decimal digits; 0 shows 32, 0x80 shows 128; "%d ".
std::string TouchPointsText(const DeviceInfo& info);

}  // namespace KX_MT_Service
