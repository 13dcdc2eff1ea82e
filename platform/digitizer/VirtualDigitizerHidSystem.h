#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/digitizer/DigitizerReportSink.h"
#include "platform/hid/HidSystem.h"
#include "platform/hid/InMemoryHidSystem.h"

namespace platform {

// The desktop's name of the input device of virtual digitizer `index`: this
// text, a blank and the index.
inline constexpr char kVirtualDigitizerDeviceName[] = "Korvex Virtual Digitizer";
std::string VirtualDigitizerDeviceName(int index);

// How many virtual digitizers the HID system presents and where their
// reports go.
struct VirtualDigitizerSettings {
    static constexpr int kMaxCount = 16;
    int count = 1;
    std::string logPath;  // when set, reports are logged instead of reaching uinput
};

// KORVEX_VIRTUAL_DIGITIZERS (0 to 16; anything else keeps the default of one)
// and KORVEX_DIGITIZER_LOG.
VirtualDigitizerSettings VirtualDigitizerSettingsFromEnvironment();

// One sink per virtual digitizer: the shared report log when a log path is
// set, else a uinput device per digitizer when `uinputPath` is writable, else
// none (the machine then has no virtual digitizer). `problem` tells why none.
std::vector<std::shared_ptr<DigitizerReportSink>> MakeVirtualDigitizerSinks(const VirtualDigitizerSettings& settings,
                                                                           std::string& problem,
                                                                           const char* uinputPath = nullptr);

// The machine's HID system with the virtual digitizers added after its own
// interfaces. The digitizers stay present for the object's life; their nodes
// carry a tag bit so they never meet the base system's ids.
class VirtualDigitizerHidSystem final : public HidSystem {
public:
    VirtualDigitizerHidSystem(HidSystem& base, const std::vector<std::shared_ptr<DigitizerReportSink>>& sinks);

    std::vector<HidDeviceInfo> Enumerate() override;
    std::unique_ptr<HidDevice> Open(const std::u16string& path, int& error) override;
    DeviceNodeId ParentOf(DeviceNodeId node) override;
    DeviceNodeId SiblingOf(DeviceNodeId node) override;
    std::vector<DeviceInterfaceEntry> InterfacesOfNode(const std::u16string& interfaceClass,
                                                       DeviceNodeId node) override;
    std::optional<DeviceNodeStatus> NodeStatus(DeviceNodeId node) override;
    std::optional<DeviceNodeText> NodeText(DeviceNodeId node) override;
    DeviceEventSubscription Subscribe(DeviceEventHandler handler) override;
    BulkSystem* BulkInterfaces() override;

private:
    HidSystem& base_;
    InMemoryHidSystem digitizers_;
    std::vector<std::u16string> paths_;
};

}  // namespace platform
