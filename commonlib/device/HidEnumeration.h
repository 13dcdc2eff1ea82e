#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hid/HidSystem.h"

namespace KX_MT_Service {

struct DeviceListEntry {
    std::u16string path;
    std::u16string description;
};

// Answer of GetSiblingDevNodeProblem when the node has no sibling.
constexpr std::uint32_t kNoSuchDevNode = 0x0D;

// Lists the HID interfaces with the given ids and top-level usage (0 matches
// any), after a device published in shared memory. Returns the list size.
std::size_t EnumerateHidDevices(platform::HidSystem& system, std::uint16_t vendorId, std::uint16_t productId,
                                std::vector<DeviceListEntry>& list, std::uint16_t usagePage, std::uint16_t usage);
// Opens the interface and compares its top-level usage (0 matches any).
bool CheckHidUsage(platform::HidSystem& system, const std::u16string& path, std::uint16_t usagePage,
                   std::uint16_t usage);
// Appends the device another process published under
// "USBFileMapvid_%04xpid_%04x", when it names a present interface that passes
// the same id filter.
void AddPublishedDevice(platform::HidSystem& system, std::uint16_t vendorId, std::uint16_t productId,
                        std::vector<DeviceListEntry>& list);
platform::DeviceNodeId GetParentDevNode(platform::HidSystem& system, const std::u16string& path);
std::size_t FindInterfacesOfDevNode(platform::HidSystem& system, const std::u16string& interfaceClass,
                                    std::vector<DeviceListEntry>& list, platform::DeviceNodeId node);
bool FindSiblingInterface(platform::HidSystem& system, const std::u16string& interfaceClass, DeviceListEntry& entry,
                          platform::DeviceNodeId node);
// The problem number of the node's sibling, 0 when it has none.
std::uint32_t GetSiblingDevNodeProblem(platform::HidSystem& system, platform::DeviceNodeId node);
// HID string 4 ("MM.mm.bbbb", hexadecimal) packed as (MM << 24) | (mm << 16) | bbbb:
// the firmware version word in the high half, the build in the low half.
std::uint32_t PackFirmwareString(const std::u16string& version);
// HID string 4 of an open device, whole and packed; false when it cannot be
// read or is too short to hold the three numbers.
bool GetHidFirmwareVersion(platform::HidDevice* device, std::u16string& raw, std::uint32_t& packed);
// Code unit 14 of HID string 3 (after the 12-character serial and its end);
// false when the string cannot be read or is shorter.
bool GetHidHardwareRevision(platform::HidDevice* device, std::uint16_t& revision);
// The first `byteCount` bytes (at most 256) of HID string 3 of an open device.
bool GetHidSerialByHandle(platform::HidDevice* device, char16_t* buffer, std::size_t byteCount);

}  // namespace KX_MT_Service
