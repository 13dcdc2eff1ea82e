#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "commonlib/device/sim/SimulatedFrame.h"
#include "platform/bulk/MemoryBulkSystem.h"
#include "platform/clock/Clock.h"
#include "platform/hid/MemoryHidDevice.h"

namespace KX_MT_Service {

// The HID interface of one simulated frame. A thread of its own delivers the
// frame's reports at its scan rate, on the given clock; commands and string
// reads are answered on the host's thread.
class SimulatedFrameDevice final : public platform::MemoryHidDevice {
public:
    SimulatedFrameDevice(const SimFrameConfig& config, std::shared_ptr<const Scenario> scenario,
                         platform::Clock& clock, std::uint64_t originMs);
    ~SimulatedFrameDevice() override;

    static platform::HidDeviceInfo MakeInfo(const SimFrameConfig& config);

    void Start();
    void Stop();
    // Where the frame's bulk blocks go; frames without a bulk interface send none.
    void AttachBulk(std::shared_ptr<platform::MemoryBulkDevice> bulk);
    bool HasBulkInterface() const;

    // Every output report the host wrote, as written.
    std::vector<std::vector<std::uint8_t>> OutputReports() const;
    // Every command the frame received, whole.
    std::vector<std::vector<std::uint8_t>> Commands() const;
    bool Scanning() const;
    std::uint32_t Rate() const;

protected:
    platform::IoResult OnOutputReport(std::span<const std::uint8_t> report) override;
    platform::IoResult OnSetFeature(std::span<const std::uint8_t> report) override;
    platform::IoResult OnGetFeature(std::uint8_t reportId, std::span<std::uint8_t> buffer) override;
    platform::StringResult OnGetIndexedString(std::uint8_t index) override;

private:
    std::uint64_t Now() const;
    void Flush();
    void Run();

    platform::Clock& clock_;
    const std::uint64_t originMs_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    SimulatedFrame frame_;
    std::shared_ptr<platform::MemoryBulkDevice> bulk_;
    std::vector<std::vector<std::uint8_t>> outputs_;
    std::thread thread_;
};

}  // namespace KX_MT_Service
