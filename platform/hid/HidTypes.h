#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Opaque id of a node in the device tree (a USB device, one of its interfaces,
// or a HID collection). 0 means "no node".
using DeviceNodeId = std::uint64_t;

// Interface class of HID device paths, in the lower-case form paths carry.
inline constexpr char16_t kHidInterfaceClass[] = u"{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Top-level capabilities of a HID interface. Report lengths count the report id
// byte, which leads every report even when the device uses no report ids.
struct HidCaps {
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
    std::uint16_t inputReportLength = 0;
    std::uint16_t outputReportLength = 0;
    std::uint16_t featureReportLength = 0;
};

struct HidAttributes {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t versionNumber = 0;
};

// One present HID interface as enumeration reports it.
struct HidDeviceInfo {
    std::u16string path;         // Windows-style path, see DevicePath.h
    std::u16string description;  // device description; empty when the device has none
    HidAttributes attributes;
    HidCaps caps;
    int interfaceNumber = -1;  // USB interface number; -1 when not a USB interface
    int collectionNumber = 0;  // 1-based top-level collection; 0 when not numbered
    std::u16string serial;     // serial number string; empty when none
    DeviceNodeId node = 0;     // the HID interface's own node
    DeviceNodeId parent = 0;   // its parent node (the USB interface)
};

// A device interface of any class that belongs to a device node.
struct DeviceInterfaceEntry {
    std::u16string path;
    std::u16string description;
};

// Text of a device node: its description and its instance id (for tree dumps).
struct DeviceNodeText {
    std::u16string description;
    std::u16string instanceId;
};

enum class IoStatus {
    Ok,
    TimedOut,
    Stopped,  // a read ended by CancelRead
    Gone,     // the device was removed
    Failed,   // any other failure; `error` says why
};

// Outcome of a read or write. `error` is an errno value (0 on success).
struct IoResult {
    IoStatus status = IoStatus::Failed;
    std::size_t length = 0;
    int error = 0;

    bool ok() const { return status == IoStatus::Ok; }
};

// A string read from a device. `error` is an errno value, 0 on success.
struct StringResult {
    int error = 0;
    std::u16string text;

    bool ok() const { return error == 0; }
};

}  // namespace platform
