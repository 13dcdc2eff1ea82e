#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/scenario/Scenario.h"
#include "commonlib/device/sim/SimulatedFrameDevice.h"
#include "platform/bulk/MemoryBulkSystem.h"
#include "platform/clock/Clock.h"
#include "platform/hid/InMemoryHidSystem.h"

namespace KX_MT_Service {

// A HID system that presents the frames of a scenario. Each frame is a USB
// device node with its HID interface beneath and, for light models, its bulk
// interface beside it. Scenario time starts at `originMs` of the clock (when
// the system is made unless given); a frame with an arrival or a departure
// time is plugged in and out then, with its events, by a thread of the system.
class SimulatedHidSystem final : public platform::InMemoryHidSystem, public platform::MemoryBulkSystem {
public:
    explicit SimulatedHidSystem(const Scenario& scenario, platform::Clock& clock = platform::SystemClock(),
                                std::optional<std::uint64_t> originMs = std::nullopt);
    ~SimulatedHidSystem() override;

    platform::BulkSystem* BulkInterfaces() override { return this; }
    std::uint64_t OriginMs() const { return origin_; }

    // The device of the frame with that serial; null when there is none.
    std::shared_ptr<SimulatedFrameDevice> Frame(const std::string& serial) const;
    // The bulk interface of a light-model frame; null for other frames.
    std::shared_ptr<platform::MemoryBulkDevice> BulkDevice(const std::string& serial) const;
    // The frame's own digitizer interface (models 0x04 to 0x07); null otherwise.
    std::shared_ptr<platform::MemoryHidDevice> FrameDigitizer(const std::string& serial) const;
    // The USB device node of a frame, parent of its HID interface's node; 0
    // while the frame is not plugged in.
    platform::DeviceNodeId UsbNode(const std::string& serial) const;

private:
    struct Entry {
        std::string serial;
        platform::DeviceNodeId usbNode = 0;
        std::shared_ptr<SimulatedFrameDevice> device;
        std::shared_ptr<platform::MemoryBulkDevice> bulk;
        std::u16string bulkPath;
        // Models 0x04 to 0x07 carry a digitizer interface of their own.
        std::shared_ptr<platform::MemoryHidDevice> digitizer;
    };
    struct PlugEvent {
        std::uint64_t atMs = 0;
        std::size_t frame = 0;
        bool arrival = true;
    };

    void PlugIn(std::size_t index);
    void PlugOut(std::size_t index);
    void RunPlugEvents();

    platform::Clock& clock_;
    const std::uint64_t origin_;
    std::vector<Entry> frames_;
    std::vector<PlugEvent> events_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread plugThread_;
};

}  // namespace KX_MT_Service
