#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/hid/HidDevice.h"
#include "platform/hid/HidTypes.h"

namespace platform {

class MemoryReportQueue;

// The device side of an in-memory HID interface, for fakes and simulators.
// The host opens handles on it; every open handle receives each input report
// (as with hidraw). What the host sends reaches the virtual operations, which a
// subclass implements to answer like the device it stands for; they run on the
// host's thread, without any lock held, and may deliver input reports.
class MemoryHidDevice : public std::enable_shared_from_this<MemoryHidDevice> {
public:
    // Reports waiting in one handle beyond this many drop the oldest.
    static constexpr std::size_t kQueuedReportLimit = 256;

    explicit MemoryHidDevice(HidDeviceInfo info);
    virtual ~MemoryHidDevice();
    MemoryHidDevice(const MemoryHidDevice&) = delete;
    MemoryHidDevice& operator=(const MemoryHidDevice&) = delete;

    const HidDeviceInfo& Info() const { return info_; }

    // Null with `error` = ENODEV once the device has vanished.
    std::unique_ptr<HidDevice> OpenHandle(int& error);
    void DeliverInputReport(std::span<const std::uint8_t> report);
    // Several reports in order, with one wake of each reader.
    void DeliverInputReports(std::span<const std::vector<std::uint8_t>> reports);
    // The device is unplugged: reads on open handles end with Gone, every
    // other call fails with ENODEV, and no new handle opens.
    void Vanish();
    bool Vanished() const;
    std::size_t OpenHandleCount() const;

protected:
    virtual IoResult OnOutputReport(std::span<const std::uint8_t> report) = 0;
    virtual IoResult OnSetFeature(std::span<const std::uint8_t> report) = 0;
    virtual IoResult OnGetFeature(std::uint8_t reportId, std::span<std::uint8_t> buffer) = 0;
    virtual StringResult OnGetIndexedString(std::uint8_t index) = 0;
    // Defaults: the serial and the description of the device's info as serial
    // number and product string; no manufacturer string (EPIPE).
    virtual StringResult OnGetSerialNumber();
    virtual StringResult OnGetManufacturer();
    virtual StringResult OnGetProduct();

private:
    friend class MemoryHidHandle;
    void Detach(const MemoryReportQueue* queue);

    const HidDeviceInfo info_;
    mutable std::mutex lock_;
    bool vanished_ = false;
    std::vector<std::shared_ptr<MemoryReportQueue>> queues_;
};

}  // namespace platform
