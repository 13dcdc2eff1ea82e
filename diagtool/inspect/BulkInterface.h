#pragma once

#include <cstdint>
#include <string>

namespace platform {
class HidSystem;
}

namespace scopewell {

struct BulkOpenResult {
    bool opened = false;
    std::uint32_t problem = 0;  // of the bulk interface's device node, when it reports one
};

// Opens and closes again the bulk interface beside the frame's HID interface,
// to learn whether its driver is there and nobody holds it.
BulkOpenResult TryOpenBulkInterface(platform::HidSystem& system, const std::u16string& framePath);

}  // namespace scopewell
