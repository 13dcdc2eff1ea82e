#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace KX_MT_Service {

// The frame's identity as handed to the device-information handler and sent
// as the "GetHardwareProperty" payload: 32 bytes, little-endian.
struct DeviceInfoRecord {
    std::int32_t size = 32;
    std::uint16_t width = 0;   // millimetres
    std::uint16_t height = 0;  // millimetres
    char serial[16] = {};      // at most 15 characters and a NUL
    std::uint32_t version = 0; // firmware version << 16 | build
    std::uint16_t extra = 0;
    std::uint8_t padding[2] = {};
};
static_assert(sizeof(DeviceInfoRecord) == 32);
static_assert(offsetof(DeviceInfoRecord, serial) == 8);
static_assert(offsetof(DeviceInfoRecord, version) == 24);
static_assert(offsetof(DeviceInfoRecord, extra) == 28);

using DeviceInfoCallback = std::function<void(const DeviceInfoRecord& record, void* user)>;

// The serial is cut to 15 characters.
DeviceInfoRecord MakeDeviceInfoRecord(std::uint16_t width, std::uint16_t height, const std::string& serial,
                                      std::uint16_t firmware, std::uint16_t build, std::uint16_t extra);

}  // namespace KX_MT_Service
