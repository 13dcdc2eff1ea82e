/*
 * Reads a touch frame's identity over HID: the paths of matching interfaces, its serial string,
 * and its firmware, revision and string-15 values, plus the texts shown for them. Each read opens
 * the frame by path through the HidSystem, reports an open failure through the caller's ErrorLine,
 * and closes the device before returning. DeviceInfo is filled only after the firmware string
 * parses, and the text helpers format its fields.
 */
#include "commonlib/device/DeviceIdentity.h"

#include <array>
#include <cstdio>

#include "commonlib/device/CUsbHid.h"
#include "commonlib/device/HidEnumeration.h"

namespace KX_MT_Service {
namespace {

constexpr int kSerialTries = 10;
constexpr std::size_t kSerialBytes = 256;
constexpr std::size_t kRevisionIndex = 13;

// On failure it logs the system's error code and returns null, so callers only test the pointer.
std::unique_ptr<platform::HidDevice> OpenFrame(platform::HidSystem& system, const std::u16string& path,
                                               const ErrorLine& logError) {
    int error = 0;
    auto device = system.Open(path, error);
    if (!device) logError(" create file fail:" + std::to_string(error) + "\n");
    return device;
}

// The hexadecimal number in text[from, to); false when it holds a non-digit or nothing.
bool ParseHex(const std::u16string& text, std::size_t from, std::size_t to, std::uint32_t& value) {
    if (from >= to || to > text.size()) return false;
    value = 0;
    for (std::size_t i = from; i < to; ++i) {
        const char16_t c = text[i];
        int digit = 0;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        else return false;
        // Once value exceeds 0xFFFFFFF another digit would pass 32 bits, so longer numbers fail
        // instead of wrapping.
        if (value > 0xFFFFFFF) return false;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

}  // namespace

std::vector<std::u16string> ListTouchFrames(platform::HidSystem& system) {
    std::vector<DeviceListEntry> list;
    EnumerateHidDevices(system, kFrameVendorId, kFrameProductId, list, kFrameUsagePage, kFrameUsage);
    std::vector<std::u16string> paths;
    for (const DeviceListEntry& entry : list) paths.push_back(entry.path);
    return paths;
}

std::u16string ReadDeviceSerial(platform::HidSystem& system, const std::u16string& path, platform::Clock& clock,
                                const ErrorLine& logError) {
    auto device = OpenFrame(system, path, logError);
    if (!device) return {};
    std::u16string serial;
    for (int attempt = 0; attempt < kSerialTries; ++attempt) {
        // Holds 128 code units plus one more zero that GetHidSerialByHandle, limited to 256 bytes,
        // never writes, so assigning buffer.data() always stops at a zero.
        std::array<char16_t, kSerialBytes / 2 + 1> buffer{};
        if (GetHidSerialByHandle(device.get(), buffer.data(), kSerialBytes)) {
            serial = buffer.data();
            break;
        }
        logError(" get device info fail:" + std::to_string(attempt + 1) + "\n");
        // Waits 1 ms between tries through the injected Clock.
        clock.SleepMs(1);
    }
    device->Close();
    return serial;
}

bool ReadDeviceInfo(platform::HidSystem& system, const std::u16string& path, DeviceInfo& info,
                    const ErrorLine& logError) {
    auto device = OpenFrame(system, path, logError);
    if (!device) return false;
    DeviceInfo read;
    const platform::StringResult serial = device->GetIndexedString(3);
    if (serial.ok() && serial.text.size() > kRevisionIndex) read.revision = serial.text[kRevisionIndex];
    const platform::StringResult firmware = device->GetIndexedString(4);
    std::uint32_t p = 0, q = 0, r = 0;
    // For "02.50.0000": p = 0x02 from [0,2), q = 0x50 from [3,5), r = 0x0000 from 6 to the end.
    // The characters at 2 and 5 are not checked, and a build of five digits such as "10000" gives
    // 0x10000, which fails r <= 0xFFFF.
    const bool ok = firmware.ok() && ParseHex(firmware.text, 0, 2, p) && ParseHex(firmware.text, 3, 5, q) &&
                    firmware.text.size() > 6 && ParseHex(firmware.text, 6, firmware.text.size(), r) && r <= 0xFFFF;
    const platform::StringResult code = device->GetIndexedString(15);
    if (code.ok() && !code.text.empty()) read.string15 = code.text[0];
    device->Close();
    // info stays untouched on failure; revision and string15 are kept only together with a valid
    // firmware.
    if (!ok) return false;
    // p = 0x02 and q = 0x50 give firmwareHigh 0x0250; two hex digits keep each at most 0xFF.
    read.firmwareHigh = static_cast<std::uint16_t>(p << 8 | q);
    read.firmwareLow = static_cast<std::uint16_t>(r);
    info = read;
    return true;
}

std::string FirmwareText(const DeviceInfo& info) {
    char text[32];
    std::snprintf(text, sizeof text, "%x.%02X.%04X", info.firmwareHigh >> 8, info.firmwareHigh & 0xFF,
                  static_cast<unsigned>(info.firmwareLow));
    return text;
}

std::string DeviceVersionText(const DeviceInfo& info) {
    char text[32];
    // revision holds one code unit, so u'N' (0x004E) prints "DeviceVersion  0.4E".
    std::snprintf(text, sizeof text, "DeviceVersion  %x.%02X", info.revision >> 8, info.revision & 0xFF);
    return text;
}

std::string TouchPointsText(const DeviceInfo& info) {
    const unsigned q = info.firmwareHigh & 0xFF;
    // Q's hex digits are read as decimal: 0x50 gives 5 * 10 + 0 = 50 and 0x07 gives 7. 0x80 would
    // read 80, so it is set to 128, and 0 falls back to 32.
    int points = static_cast<int>((q >> 4) * 10 + (q & 0x0F));
    if (q == 0x80) points = 128;
    if (points == 0) points = 32;
    return std::to_string(points) + " ";
}

}  // namespace KX_MT_Service
