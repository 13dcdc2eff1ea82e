#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The parts of a Windows-style device interface path such as
//   \\?\hid#vid_7eb4&pid_8e73&mi_00&col01#3&1.4&0#{4d1e55b2-f16f-11cf-88cb-001111000030}
// Device code finds devices by searching these paths for "vid_xxxx", "&mi_00",
// "col01" and the like, so the layer builds them for every node it presents.
struct DevicePathParts {
    std::u16string bus;  // "hid" or "usb"
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    int interfaceNumber = -1;  // "&mi_xx"; -1 when absent
    int collectionNumber = 0;  // "&colxx"; 0 when absent
    std::u16string instance;   // no '#', '\' or '/'
    std::u16string interfaceClass;  // "{...}"
};

// Lower-case path; empty when a part cannot be represented (a bus or instance
// with '#', '\' or '/', numbers out of range, a class not in braces).
std::u16string BuildDevicePath(const DevicePathParts& parts);
// Accepts any letter case; the parts come back lower case.
std::optional<DevicePathParts> ParseDevicePath(std::u16string_view path);

// A-Z to a-z; every other code unit stays.
std::u16string LowerAscii(std::u16string_view text);
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);

}  // namespace platform
