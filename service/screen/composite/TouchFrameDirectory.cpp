/*
 * Finds the touch-frame HID interfaces by vendor, usage page and usage, and reads a frame's serial
 * by opening its interface just long enough to fetch the serial-number string.
 */
#include "service/screen/composite/TouchFrameDirectory.h"

#include <cerrno>
#include <memory>

#include "platform/hid/HidSystem.h"

namespace KX_MT_Service {

namespace {
constexpr std::uint16_t kFrameVendorId = 0x7EB4;
constexpr std::uint16_t kFrameUsagePage = 0x8C;
constexpr std::uint16_t kFrameUsage = 0xC1;
}  // namespace

std::vector<DeviceListEntry> HidTouchFrameDirectory::ListTouchFrames() {
    std::vector<DeviceListEntry> list;
    EnumerateHidDevices(system_, kFrameVendorId, 0, list, kFrameUsagePage, kFrameUsage);
    return list;
}

int HidTouchFrameDirectory::ReadSerial(const std::u16string& path, std::u16string& serial) {
    int error = 0;
    std::unique_ptr<platform::HidDevice> device = system_.Open(path, error);
    // An open that fails without reporting an error still answers nonzero, with ENODEV.
    if (!device) return error != 0 ? error : ENODEV;
    const platform::StringResult result = device->GetSerialNumber();
    // Closed before the result is checked, so the device is closed on every path after a
    // successful open.
    device->Close();
    if (!result.ok()) return result.error;
    // A frame without serial number cannot be told apart from the others.
    if (result.text.empty()) return ENODATA;
    serial = result.text;
    return 0;
}

}  // namespace KX_MT_Service
