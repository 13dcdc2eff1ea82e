#include "commonlib/device/sim/SimulatedHidSystem.h"

#include "commonlib/device/CUsbHid.h"
#include "commonlib/device/bulk/BulkChannel.h"
#include "commonlib/text/StringHelpers.h"
#include "platform/hid/DevicePath.h"

namespace KX_MT_Service {

SimulatedHidSystem::SimulatedHidSystem(const Scenario& scenario, platform::Clock& clock) {
    const auto shared = std::make_shared<const Scenario>(scenario);
    const std::uint64_t origin = clock.NowMs();
    for (const SimFrameConfig& config : scenario.frames) {
        const std::u16string serial = StringToWideString(config.serial);
        Entry entry;
        entry.serial = config.serial;
        entry.usbNode = AddNode(0, {u"USB Composite Device", u"USB\\VID_7EB4&PID_8E73\\" + serial});
        const platform::DeviceNodeId hidInterface =
            AddNode(entry.usbNode, {u"USB Input Device", u"USB\\VID_7EB4&PID_8E73&MI_00\\" + serial});
        entry.device = std::make_shared<SimulatedFrameDevice>(config, shared, clock, origin);
        AddHidDevice(hidInterface, entry.device);
        if (entry.device->HasBulkInterface()) {
            const platform::DeviceNodeId bulkInterface =
                AddNode(entry.usbNode, {u"Touch frame bulk interface", u"USB\\VID_7EB4&PID_8E73&MI_01\\" + serial});
            platform::DevicePathParts parts;
            parts.bus = u"usb";
            parts.vendorId = kFrameVendorId;
            parts.productId = kFrameProductId;
            parts.interfaceNumber = 1;
            parts.instance = u"7&sim&1&" + platform::LowerAscii(serial);
            parts.interfaceClass = kBulkInterfaceClass;
            const std::u16string path = platform::BuildDevicePath(parts);
            entry.bulk = std::make_shared<platform::MemoryBulkDevice>();
            AddBulkDevice(path, entry.bulk);
            AddInterface(bulkInterface, kBulkInterfaceClass, {path, u"Touch frame bulk interface"});
            entry.device->AttachBulk(entry.bulk);
        }
        entry.device->Start();
        frames_.push_back(std::move(entry));
    }
}

SimulatedHidSystem::~SimulatedHidSystem() {
    for (Entry& entry : frames_) entry.device->Stop();
}

std::shared_ptr<SimulatedFrameDevice> SimulatedHidSystem::Frame(const std::string& serial) const {
    for (const Entry& entry : frames_) {
        if (entry.serial == serial) return entry.device;
    }
    return nullptr;
}

std::shared_ptr<platform::MemoryBulkDevice> SimulatedHidSystem::BulkDevice(const std::string& serial) const {
    for (const Entry& entry : frames_) {
        if (entry.serial == serial) return entry.bulk;
    }
    return nullptr;
}

platform::DeviceNodeId SimulatedHidSystem::UsbNode(const std::string& serial) const {
    for (const Entry& entry : frames_) {
        if (entry.serial == serial) return entry.usbNode;
    }
    return 0;
}

}  // namespace KX_MT_Service
