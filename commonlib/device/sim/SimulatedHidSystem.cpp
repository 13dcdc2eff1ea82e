#include "commonlib/device/sim/SimulatedHidSystem.h"

#include "commonlib/device/CUsbHid.h"
#include "commonlib/device/bulk/BulkChannel.h"
#include "commonlib/text/StringHelpers.h"
#include "commonlib/device/FrameModels.h"
#include "platform/digitizer/DigitizerReports.h"
#include "platform/digitizer/VirtualDigitizerHid.h"
#include "platform/digitizer/VirtualDigitizerHidSystem.h"
#include "platform/hid/DevicePath.h"

namespace KX_MT_Service {

namespace {

// Where a frame's own digitizer shows its contacts: the same back end as the
// virtual digitizers (the report log or uinput); with neither, a frame that no
// desktop listens to takes the reports and drops them.
class DroppingDigitizerSink final : public platform::DigitizerReportSink {
public:
    bool OnFeatureReport(std::span<const std::uint8_t>) override { return true; }
};

std::shared_ptr<platform::DigitizerReportSink> FrameDigitizerSink() {
    platform::VirtualDigitizerSettings settings = platform::VirtualDigitizerSettingsFromEnvironment();
    settings.count = 1;
    std::string problem;
    std::vector<std::shared_ptr<platform::DigitizerReportSink>> sinks =
        platform::MakeVirtualDigitizerSinks(settings, problem);
    if (sinks.empty()) return std::make_shared<DroppingDigitizerSink>();
    return sinks.front();
}

bool HasOwnDigitizer(std::uint16_t firmware) {
    const std::uint8_t model = ModelOf(firmware);
    return model >= 0x04 && model <= 0x07;
}

}  // namespace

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
        if (HasOwnDigitizer(config.firmware)) {
            const platform::DeviceNodeId digitizerInterface =
                AddNode(entry.usbNode, {u"Touch frame digitizer", u"USB\\VID_7EB4&PID_0001&MI_02\\" + serial});
            platform::DevicePathParts parts;
            parts.bus = u"hid";
            parts.vendorId = platform::kDigitizerVendorId;
            parts.productId = platform::kFrameDigitizerProductId;
            parts.interfaceNumber = 2;
            parts.instance = u"7&sim&2&" + platform::LowerAscii(serial);
            parts.interfaceClass = platform::kHidInterfaceClass;
            platform::HidDeviceInfo info = platform::VirtualDigitizerHid::InfoFor(0);
            info.path = platform::BuildDevicePath(parts);
            info.description = u"Touch frame digitizer";
            info.attributes.productId = platform::kFrameDigitizerProductId;
            info.serial = serial;
            entry.digitizer = std::make_shared<platform::VirtualDigitizerHid>(info, FrameDigitizerSink());
            AddHidDevice(digitizerInterface, entry.digitizer);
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

std::shared_ptr<platform::MemoryHidDevice> SimulatedHidSystem::FrameDigitizer(const std::string& serial) const {
    for (const Entry& entry : frames_) {
        if (entry.serial == serial) return entry.digitizer;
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
