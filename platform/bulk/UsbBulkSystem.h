#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/bulk/BulkLink.h"

namespace platform {

// Where a USB interface sits, from its kernel name ("1-2.3:1.0": bus 1, ports
// 2 and 3, configuration 1, interface 0).
struct UsbInterfaceAddress {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;
    int configuration = 0;
    int interfaceNumber = 0;
};

std::optional<UsbInterfaceAddress> ParseUsbInterfaceName(std::u16string_view name);

}  // namespace platform
