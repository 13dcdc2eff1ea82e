/*
 * Removes the driver suffix from interface paths and picks the bulk system that serves a HID
 * system.
 */
#include "platform/bulk/BulkLink.h"

#include "platform/hid/DevicePath.h"
#include "platform/hid/HidSystem.h"

namespace platform {

std::u16string StripBulkSuffix(const std::u16string& path) {
    const std::u16string_view suffix = kBulkPathSuffix;
    // The size check keeps substr in range; case is ignored, so a suffix in any case is stripped.
    if (path.size() >= suffix.size() &&
        EqualsIgnoringCase(std::u16string_view(path).substr(path.size() - suffix.size()), suffix)) {
        return path.substr(0, path.size() - suffix.size());
    }
    return path;
}

BulkSystem& BulkSystemFor(HidSystem& system) {
    // A HID system with its own bulk interfaces, such as the simulated frames, serves them itself.
    if (BulkSystem* bulk = system.BulkInterfaces()) return *bulk;
    return UsbBulkSystem();
}

}  // namespace platform
