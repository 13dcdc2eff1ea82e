#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/DeviceEventHub.h"
#include "platform/hid/HidDevice.h"
#include "platform/hid/HidTypes.h"

namespace platform {

class BulkSystem;

// The problem state of a device node (a node with no working driver has one).
struct DeviceNodeStatus {
    bool hasProblem = false;
    std::uint32_t problem = 0;
};

// The HID devices of the machine and the device tree around them.
// Every call is safe from any thread.
class HidSystem {
public:
    virtual ~HidSystem() = default;

    // The present HID interfaces, in a stable enumeration order.
    virtual std::vector<HidDeviceInfo> Enumerate() = 0;
    // Opens a path from Enumerate (compared without regard to case).
    // Null with `error` set to an errno value on failure.
    virtual std::unique_ptr<HidDevice> Open(const std::u16string& path, int& error) = 0;

    // Device tree. Ids come from HidDeviceInfo::node / parent.
    virtual DeviceNodeId ParentOf(DeviceNodeId node) = 0;  // 0 when none
    // The next child of the node's parent after it; 0 when none.
    virtual DeviceNodeId SiblingOf(DeviceNodeId node) = 0;
    // Present interfaces of class `interfaceClass` ("{...}", any case) that
    // belong to `node` itself, in enumeration order.
    virtual std::vector<DeviceInterfaceEntry> InterfacesOfNode(const std::u16string& interfaceClass,
                                                               DeviceNodeId node) = 0;
    // Empty when the node is not present.
    virtual std::optional<DeviceNodeStatus> NodeStatus(DeviceNodeId node) = 0;
    virtual std::optional<DeviceNodeText> NodeText(DeviceNodeId node) = 0;

    // Arrival and removal of device interfaces (HID interfaces and the other
    // interfaces InterfacesOfNode lists). Handlers run on a thread of the
    // system; none runs any more once the subscription is gone.
    virtual DeviceEventSubscription Subscribe(DeviceEventHandler handler) = 0;

    // The bulk system of the interfaces this system presents itself (the
    // simulated frames); null when they are the machine's USB devices.
    virtual BulkSystem* BulkInterfaces() { return nullptr; }
};

}  // namespace platform
