#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "service/screen/digitizer/DigitizerDevice.h"

namespace KX_MT_Service {

enum class DigitizerOpenResult {
    Opened,
    Retrying,  // not open yet; a retry thread keeps looking for the interface
    Failed,
};

// The digitizer interface a frame offers itself, found by the frame's serial
// number. When it is absent the device keeps looking every 500 ms.
class PhysicalDigitizerDevice final : public DigitizerDevice {
public:
    static constexpr std::uint32_t kRetryIntervalMs = 500;
    static constexpr int kRetriesBeforeTimeOut = 60;

    explicit PhysicalDigitizerDevice(platform::HidSystem& system, platform::Clock& clock = platform::SystemClock());
    ~PhysicalDigitizerDevice() override;

    DigitizerOpenResult OpenBySerial(const std::u16string& serial);
    void Close() override;

    std::u16string Serial() const;

private:
    bool TryOpen(const std::u16string& serial);
    void StopRetrying();
    void RetryThread();
    // Sleeps one retry interval of the clock in short steps; false once stopping.
    bool WaitRetryInterval();

    mutable std::mutex serialLock_;
    std::u16string serial_;
    std::atomic<bool> stopRetry_{false};
    std::thread retryThread_;
};

}  // namespace KX_MT_Service
