/*
 * Packs a frame's size, serial and versions into the fixed 32-byte device-information record.
 */
#include "commonlib/detect/screen/DeviceInfoRecord.h"

#include <algorithm>

namespace KX_MT_Service {

DeviceInfoRecord MakeDeviceInfoRecord(std::uint16_t width, std::uint16_t height, const std::string& serial,
                                      std::uint16_t firmware, std::uint16_t build, std::uint16_t extra) {
    DeviceInfoRecord record;
    record.width = width;
    record.height = height;
    // The copy stops at the first NUL, the string's end or 15 bytes, so the zeroed tail always
    // leaves a NUL.
    const std::size_t length = std::min(serial.find('\0'), std::min(serial.size(), sizeof(record.serial) - 1));
    std::copy_n(serial.begin(), length, record.serial);
    // For example, firmware 0x0312 and build 5 give 0x03120005.
    record.version = static_cast<std::uint32_t>(firmware) << 16 | build;
    record.extra = extra;
    return record;
}

}  // namespace KX_MT_Service
