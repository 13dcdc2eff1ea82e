#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commonlib/device/sim/Scenario.h"
#include "commonlib/device/sim/SimulatedFrameDevice.h"
#include "platform/bulk/MemoryBulkSystem.h"
#include "platform/clock/Clock.h"
#include "platform/hid/InMemoryHidSystem.h"

namespace KX_MT_Service {

// A HID system that presents the frames of a scenario. Each frame is a USB
// device node with its HID interface beneath and, for light models, its bulk
// interface beside it; scenario time starts when the system is made.
class SimulatedHidSystem final : public platform::InMemoryHidSystem, public platform::MemoryBulkSystem {
public:
    explicit SimulatedHidSystem(const Scenario& scenario, platform::Clock& clock = platform::SystemClock());
    ~SimulatedHidSystem() override;

    platform::BulkSystem* BulkInterfaces() override { return this; }

    // The device of the frame with that serial; null when there is none.
    std::shared_ptr<SimulatedFrameDevice> Frame(const std::string& serial) const;
    // The bulk interface of a light-model frame; null for other frames.
    std::shared_ptr<platform::MemoryBulkDevice> BulkDevice(const std::string& serial) const;
    // The frame's own digitizer interface (models 0x04 to 0x07); null otherwise.
    std::shared_ptr<platform::MemoryHidDevice> FrameDigitizer(const std::string& serial) const;
    // The USB device node of a frame, parent of its HID interface's node.
    platform::DeviceNodeId UsbNode(const std::string& serial) const;

private:
    struct Entry {
        std::string serial;
        platform::DeviceNodeId usbNode = 0;
        std::shared_ptr<SimulatedFrameDevice> device;
        std::shared_ptr<platform::MemoryBulkDevice> bulk;
        // Models 0x04 to 0x07 carry a digitizer interface of their own.
        std::shared_ptr<platform::MemoryHidDevice> digitizer;
    };
    std::vector<Entry> frames_;
};

}  // namespace KX_MT_Service
