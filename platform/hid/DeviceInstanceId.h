#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// What names a device node the way the system's device tree does, so that
// reports (and rules that look for a hub by its ids) read the same everywhere.
struct NodeIdentity {
    enum class Bus { Usb, Pci, Other };
    Bus bus = Bus::Other;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::optional<std::uint8_t> interfaceNumber;  // a USB interface of its device
    std::string instance;                         // the serial number, else the node's name
    std::string devpath;                          // for nodes of other buses
};

// "USB\VID_%04X&PID_%04X\<instance>" ("&MI_%02X" after the product for an
// interface), "PCI\VEN_%04X&DEV_%04X\<instance>", else the devpath.
std::u16string DeviceInstanceId(const NodeIdentity& node);

}  // namespace platform
