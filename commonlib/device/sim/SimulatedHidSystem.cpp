#include "commonlib/device/sim/SimulatedHidSystem.h"

#include "commonlib/text/StringHelpers.h"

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

platform::DeviceNodeId SimulatedHidSystem::UsbNode(const std::string& serial) const {
    for (const Entry& entry : frames_) {
        if (entry.serial == serial) return entry.usbNode;
    }
    return 0;
}

}  // namespace KX_MT_Service
