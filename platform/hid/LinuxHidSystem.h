#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/DeviceEventHub.h"
#include "platform/hid/HidSystem.h"
#include "platform/hid/UdevHandles.h"
#include "platform/hid/UdevMonitor.h"
#include "platform/hid/UsbStrings.h"

namespace platform {

struct LinuxHidOptions {
    // The interface class that arrival and removal events give vendor-specific
    // USB interfaces (class 0xFF); empty: no events for them. InterfacesOfNode
    // lists them under any class but the HID one.
    std::u16string vendorInterfaceClass;
};

// The machine's HID interfaces through hidraw and udev; USB strings through
// libusb. Device paths are built from each node's ids and its USB interface
// (instance: the interface's sysfs name) and mapped back to /dev/hidrawN on
// open. A udev monitor thread runs from the first subscription on.
class LinuxHidSystem final : public HidSystem {
public:
    explicit LinuxHidSystem(LinuxHidOptions options);
    ~LinuxHidSystem() override;

    std::vector<HidDeviceInfo> Enumerate() override;
    std::unique_ptr<HidDevice> Open(const std::u16string& path, int& error) override;
    DeviceNodeId ParentOf(DeviceNodeId node) override;
    DeviceNodeId SiblingOf(DeviceNodeId node) override;
    std::vector<DeviceInterfaceEntry> InterfacesOfNode(const std::u16string& interfaceClass,
                                                       DeviceNodeId node) override;
    std::optional<DeviceNodeStatus> NodeStatus(DeviceNodeId node) override;
    std::optional<DeviceNodeText> NodeText(DeviceNodeId node) override;
    DeviceEventSubscription Subscribe(DeviceEventHandler handler) override;

private:
    struct HidrawRecord {
        HidDeviceInfo info;
        std::string devnode;
        int busNumber = -1;
        int address = -1;
        CachedUsbStrings strings;
    };

    std::vector<HidrawRecord> ScanLocked(udev_device* under);
    std::optional<HidrawRecord> DescribeLocked(udev_device* hidraw);
    std::optional<DeviceInterfaceEntry> VendorInterfaceLocked(udev_device* iface, const std::u16string& interfaceClass);
    DeviceNodeId IdOfLocked(udev_device* device);
    UdevDevicePtr DeviceOfLocked(DeviceNodeId node);
    void PrimeKnownLocked();
    std::optional<DeviceEvent> ArrivalOfLocked(udev_device* device);
    void OnUdevEvent(const std::string& action, udev_device* device);

    const LinuxHidOptions options_;
    std::mutex lock_;
    UdevPtr udev_;
    const std::shared_ptr<UsbContext> usb_;
    std::map<std::string, DeviceNodeId> ids_;   // syspath to id
    std::vector<std::string> syspaths_;         // id - 1 to syspath
    std::map<std::string, DeviceEvent> known_;  // syspath to the arrival of a present interface
    DeviceEventHub events_;
    std::unique_ptr<UdevMonitor> monitor_;
};

std::unique_ptr<HidSystem> MakeLinuxHidSystem(LinuxHidOptions options = {});

}  // namespace platform
