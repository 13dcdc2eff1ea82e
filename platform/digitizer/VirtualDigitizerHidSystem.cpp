/*
 * Builds the virtual digitizers' report sinks from the settings and layers the digitizers over a
 * base HID system. The constructor puts each sink's digitizer under its own root node in a private
 * in-memory system and records its path. Each query then goes either to that system or to the
 * base: by the tag bit of the node id, or, for Open, by whether the path is one of the recorded
 * ones. Enumerate lists the base interfaces first and tags the digitizers' node ids on the way
 * out, and tree queries untag them on the way in.
 */
#include "platform/digitizer/VirtualDigitizerHidSystem.h"

#include <cstdlib>
#include <cstring>

#include "platform/digitizer/DigitizerReportLog.h"
#include "platform/digitizer/UinputDigitizerSink.h"
#include "platform/digitizer/UinputTouchDevice.h"
#include "platform/digitizer/VirtualDigitizerHid.h"
#include "platform/files/PathVariables.h"
#include "platform/hid/DevicePath.h"

namespace platform {

namespace {

// The top bit of a node id marks a digitizer node, so a base id with that bit set would be taken
// for a digitizer node.
constexpr DeviceNodeId kDigitizerTag = DeviceNodeId{1} << 63;

bool IsDigitizerNode(DeviceNodeId node) { return (node & kDigitizerTag) != 0; }
// A zero id, used here as the roots' parent, stays zero instead of becoming a tagged id.
DeviceNodeId Tag(DeviceNodeId node) { return node == 0 ? 0 : node | kDigitizerTag; }
DeviceNodeId Untag(DeviceNodeId node) { return node & ~kDigitizerTag; }

}  // namespace

VirtualDigitizerSettings VirtualDigitizerSettingsFromEnvironment() {
    VirtualDigitizerSettings settings;
    // An unset or empty variable keeps the default count of one.
    if (const char* count = std::getenv("KORVEX_VIRTUAL_DIGITIZERS"); count != nullptr && *count != '\0') {
        char* end = nullptr;
        const long value = std::strtol(count, &end, 10);
        // The whole text must be a decimal number from 0 to kMaxCount; "2x", "17" and "-1" all
        // leave the count at one.
        if (*end == '\0' && value >= 0 && value <= VirtualDigitizerSettings::kMaxCount) {
            settings.count = static_cast<int>(value);
        }
    }
    // A variable that is set but empty gives an empty path, which means no log.
    if (const char* log = std::getenv(kDigitizerLogVariable); log != nullptr) settings.logPath = log;
    return settings;
}

std::string VirtualDigitizerDeviceName(int index) {
    // Index 2 gives the device name followed by " 2".
    return std::string(kVirtualDigitizerDeviceName) + " " + std::to_string(index);
}

std::vector<std::shared_ptr<DigitizerReportSink>> MakeVirtualDigitizerSinks(const VirtualDigitizerSettings& settings,
                                                                           std::string& problem,
                                                                           const char* uinputPath) {
    std::vector<std::shared_ptr<DigitizerReportSink>> sinks;
    problem.clear();
    // When no digitizers are asked for, there are no sinks and no problem, whatever the log path.
    if (settings.count <= 0) return sinks;
    if (!settings.logPath.empty()) {
        int error = 0;
        std::shared_ptr<DigitizerReportLog> log = DigitizerReportLog::Open(settings.logPath, error);
        if (!log) {
            problem = "cannot open digitizer log " + settings.logPath + ": " + std::strerror(error);
            return sinks;
        }
        // Every digitizer gets the same log object, so one file holds all their reports.
        sinks.assign(settings.count, log);
        return sinks;
    }
    const std::string node = uinputPath != nullptr ? uinputPath : kUinputPath;
    // Writability is checked once here; each device is made only at its digitizer's first report.
    if (!UinputWritable(node.c_str())) {
        problem = node + " is not writable";
        return sinks;
    }
    for (int index = 0; index < settings.count; ++index) {
        const std::string name = VirtualDigitizerDeviceName(index);
        // The lambda copies the name and the node so it outlives this call. The errno from Create
        // is dropped, so a failure shows only as a null writer.
        sinks.push_back(std::make_shared<UinputDigitizerSink>([name, node]() -> std::unique_ptr<InputEventWriter> {
            int error = 0;
            return UinputTouchDevice::Create(name, error, node.c_str());
        }));
    }
    return sinks;
}

VirtualDigitizerHidSystem::VirtualDigitizerHidSystem(HidSystem& base,
                                                     const std::vector<std::shared_ptr<DigitizerReportSink>>& sinks)
    : base_(base) {
    for (std::size_t index = 0; index < sinks.size(); ++index) {
        const std::string digits = std::to_string(index);
        const std::u16string number(digits.begin(), digits.end());
        // Each digitizer gets its own root node whose instance id ends in the decimal index.
        const DeviceNodeId parent =
            digitizers_.AddNode(0, {u"Korvex Virtual Digitizer", u"ROOT\\KXVDIGITIZER\\" + number});
        // The sink at each position serves the digitizer with that index, so reports to digitizer
        // 1 reach sinks[1].
        auto device = std::make_shared<VirtualDigitizerHid>(static_cast<int>(index), sinks[index]);
        paths_.push_back(device->Info().path);
        digitizers_.AddHidDevice(parent, std::move(device));
    }
}

std::vector<HidDeviceInfo> VirtualDigitizerHidSystem::Enumerate() {
    std::vector<HidDeviceInfo> list = base_.Enumerate();
    // info is a copy, so tagging leaves the in-memory system's records unchanged.
    for (HidDeviceInfo info : digitizers_.Enumerate()) {
        info.node = Tag(info.node);
        info.parent = Tag(info.parent);
        list.push_back(std::move(info));
    }
    return list;
}

std::unique_ptr<HidDevice> VirtualDigitizerHidSystem::Open(const std::u16string& path, int& error) {
    for (const std::u16string& own : paths_) {
        // Paths are compared without regard to case, so a lowercased digitizer path still opens
        // the digitizer; any other path goes to the base system.
        if (EqualsIgnoringCase(own, path)) return digitizers_.Open(path, error);
    }
    return base_.Open(path, error);
}

DeviceNodeId VirtualDigitizerHidSystem::ParentOf(DeviceNodeId node) {
    // A digitizer id is untagged for the in-memory system and its answer is tagged again; base ids
    // pass through unchanged.
    return IsDigitizerNode(node) ? Tag(digitizers_.ParentOf(Untag(node))) : base_.ParentOf(node);
}

DeviceNodeId VirtualDigitizerHidSystem::SiblingOf(DeviceNodeId node) {
    return IsDigitizerNode(node) ? Tag(digitizers_.SiblingOf(Untag(node))) : base_.SiblingOf(node);
}

std::vector<DeviceInterfaceEntry> VirtualDigitizerHidSystem::InterfacesOfNode(const std::u16string& interfaceClass,
                                                                              DeviceNodeId node) {
    return IsDigitizerNode(node) ? digitizers_.InterfacesOfNode(interfaceClass, Untag(node))
                                 : base_.InterfacesOfNode(interfaceClass, node);
}

std::optional<DeviceNodeStatus> VirtualDigitizerHidSystem::NodeStatus(DeviceNodeId node) {
    return IsDigitizerNode(node) ? digitizers_.NodeStatus(Untag(node)) : base_.NodeStatus(node);
}

std::optional<DeviceNodeText> VirtualDigitizerHidSystem::NodeText(DeviceNodeId node) {
    return IsDigitizerNode(node) ? digitizers_.NodeText(Untag(node)) : base_.NodeText(node);
}

// The digitizers never come or go after construction, so only the base
// system has events to tell.
DeviceEventSubscription VirtualDigitizerHidSystem::Subscribe(DeviceEventHandler handler) {
    return base_.Subscribe(std::move(handler));
}

// The digitizers have no bulk interface; the frames keep the base system's.
BulkSystem* VirtualDigitizerHidSystem::BulkInterfaces() { return base_.BulkInterfaces(); }

}  // namespace platform
