/*
 * Formats a NodeIdentity as a device instance id with upper-case hex, as "USB\VID_…&PID_…\" with
 * an optional "&MI_…" or as "PCI\VEN_…&DEV_…\", followed by the instance; nodes of other buses
 * give their devpath. The result is passed through Utf8ToUtf16.
 */
#include "platform/hid/DeviceInstanceId.h"

#include <cstdio>

#include "platform/hid/Utf8Text.h"

namespace platform {

std::u16string DeviceInstanceId(const NodeIdentity& node) {
    char text[64];
    switch (node.bus) {
        case NodeIdentity::Bus::Usb:
            // For example vendor 0x7eb4, product 0x8e73 and interface 1 give
            // "USB\VID_7EB4&PID_8E73&MI_01\", to which the instance is appended.
            if (node.interfaceNumber) {
                std::snprintf(text, sizeof(text), "USB\\VID_%04X&PID_%04X&MI_%02X\\", node.vendorId, node.productId,
                              *node.interfaceNumber);
            } else {
                std::snprintf(text, sizeof(text), "USB\\VID_%04X&PID_%04X\\", node.vendorId, node.productId);
            }
            return Utf8ToUtf16(text + node.instance);
        case NodeIdentity::Bus::Pci:
            std::snprintf(text, sizeof(text), "PCI\\VEN_%04X&DEV_%04X\\", node.vendorId, node.productId);
            return Utf8ToUtf16(text + node.instance);
        case NodeIdentity::Bus::Other:
            break;
    }
    // Only nodes of the Other bus reach this line, so a devpath set on a USB or PCI node is
    // ignored.
    return Utf8ToUtf16(node.devpath);
}

}  // namespace platform
