#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "commonlib/device/DeviceChangeWorker.h"
#include "platform/clock/Clock.h"
#include "platform/hid/HidSystem.h"

namespace KX_MT_Service {

// Ids and usages of the devices the device layer looks for.
constexpr std::uint16_t kFrameVendorId = 0x7EB4;
constexpr std::uint16_t kFrameProductId = 0x8E73;
constexpr std::uint16_t kFrameUsagePage = 0x8C;
constexpr std::uint16_t kFrameUsage = 0xC1;
constexpr std::uint16_t kUltrasonicVendorId = 0x5EA3;
constexpr std::uint16_t kUltrasonicProductId = 0x0101;
constexpr std::size_t kInputReportLength = 64;

// Base of every HID device object: opens one interface by its path, reads its
// input reports on a thread of its own and hands each to OnInputReport under
// the device lock, and writes commands. Beside a frame it reads the ultrasonic
// unit, when one is present, on a second thread.
class CUsbHid {
public:
    explicit CUsbHid(platform::HidSystem& system, platform::Clock& clock = platform::SystemClock());
    virtual ~CUsbHid();
    CUsbHid(const CUsbHid&) = delete;
    CUsbHid& operator=(const CUsbHid&) = delete;

    // 0 on success, else an errno value or -1. A failed open leaves the object
    // closed.
    int Open(const std::u16string& path);
    // Safe on a closed object.
    void Close();

    // Sends a command of at most 64 bytes, report id first. 0 or an errno value.
    int WriteCommand(const std::uint8_t* bytes, std::size_t length, std::size_t* written);
    void SetFeature(const std::uint8_t* report, std::size_t length);
    bool GetAttributes(std::uint16_t& vendorId, std::uint16_t& productId, std::uint16_t& version);
    // The first `byteCount` bytes (at most 256) of HID string 3, zero padded.
    bool GetSerialString(char16_t* buffer, std::size_t byteCount);
    // The 12-character serial, its terminator and code units 13 and 14 of
    // HID string 3 (unit 13 is the hardware revision).
    bool GetDeviceSerial(char16_t (&buffer)[15]);

    int StartReadThread();
    int StartSecondDeviceReadThread();
    void StopReadThread();
    void StopSecondDeviceReadThread();

    bool IsOpen() const;
    bool HasSecondDevice() const;
    int LastError() const { return lastError_; }
    std::uint16_t UsbVersion() const { return usbVersion_; }
    std::uint16_t FirmwareVersion() const { return firmware_; }
    std::uint16_t BuildNumber() const { return build_; }
    const std::u16string& DevicePath() const { return path_; }
    // At most 16 code units of HID string 3.
    const std::u16string& Serial() const { return serial_; }
    platform::DeviceNodeId ParentNode() const { return parentNode_; }

    // Watches HID arrivals and removals of devices of `vendorId` (and
    // `productId`, 0 = any) with the top-level usage given (0 = any); they
    // reach OnDeviceArrival, OnCollectionArrival and OnDeviceRemoval in order
    // on a worker thread, with the path upper-cased. A derived object stops
    // the watch in its own destructor, before its handlers are gone.
    void StartDeviceWatch(std::uint16_t vendorId, std::uint16_t productId, std::uint16_t usagePage,
                          std::uint16_t usage);
    void StopDeviceWatch();
    // The work of one device event, on the worker.
    void OnHidDeviceChange(const platform::DeviceEvent& event);

    virtual void OnInputReport(const std::uint8_t* report, std::size_t length);
    virtual void OnDeviceArrival(const std::u16string& path);
    virtual void OnCollectionArrival(const std::u16string& path);
    virtual void OnDeviceRemoval(const std::u16string& path);
    virtual void OnBulkData(const std::uint8_t* data, std::size_t length);
    virtual void OnBulkDeviceArrival(const std::u16string& path);
    virtual void OnBulkDeviceRemoval(const std::u16string& path);
    virtual void OnSecondDeviceReport(const std::uint8_t* report, std::size_t length);

protected:
    platform::StringResult ReadIndexedString(std::uint8_t index);
    platform::HidSystem& System() { return system_; }
    platform::Clock& clock_;
    // Held around every handler call, so a device's handlers never overlap.
    std::mutex deviceLock_;

private:
    int OpenSteps(const std::u16string& path);
    bool ReadFirmwareVersion();
    void ReadLoop(platform::HidDevice* device, bool second);
    int StartThread(std::thread& thread, std::atomic<bool>& running, platform::HidDevice* device, bool second);
    void StopThread(std::thread& thread, std::atomic<bool>& stop, platform::HidDevice* device);

    platform::HidSystem& system_;
    std::atomic<int> lastError_{0};
    // The handle objects live while the object is open; guarded by handleLock_
    // against a command racing a close.
    mutable std::mutex handleLock_;
    std::shared_ptr<platform::HidDevice> frame_;
    std::shared_ptr<platform::HidDevice> second_;
    platform::DeviceNodeId parentNode_ = 0;
    std::thread readThread_;
    std::thread secondReadThread_;
    std::atomic<bool> readRunning_{false};
    std::atomic<bool> secondRunning_{false};
    // Each reader has its own stop flag, so stopping one never ends the other.
    std::atomic<bool> stop_{false};
    std::atomic<bool> secondStop_{false};
    std::uint16_t usbVersion_ = 0;
    std::uint16_t firmware_ = 0;
    std::uint16_t build_ = 0;
    std::u16string path_;
    std::u16string serial_;
    std::mutex writeLock_;

    struct WatchFilter {
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        std::uint16_t usagePage = 0;
        std::uint16_t usage = 0;
    };
    WatchFilter watchFilter_;
    std::mutex watchLock_;
    platform::DeviceEventSubscription watch_;
    std::unique_ptr<DeviceChangeWorker> watchWorker_;
};

}  // namespace KX_MT_Service
