#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/device/HidEnumeration.h"
#include "commonlib/device/light/BeamDetectors.h"
#include "commonlib/device/light/BulkSettings.h"
#include "commonlib/device/light/LightLayout.h"
#include "commonlib/device/light/LightProcessing.h"
#include "commonlib/log/InputComplaints.h"
#include "platform/bulk/BulkLink.h"
#include "platform/clock/Clock.h"
#include "platform/files/FolderStream.h"

namespace platform {
class RegistryStore;
}

namespace KX_MT_Service {

class CUsbMTScreen;

// Interface class of the frame's bulk interface.
inline constexpr char16_t kBulkInterfaceClass[] = u"{07243A85-E5A0-4CEC-8A32-EB3A1B30ADD8}";

// The bulk interface of a frame with firmware 0x130 or higher: finds and opens
// it (retrying while it is absent), reads blocks on the proc thread, checks and
// prepares light frames, and hands them through a queue to the data thread,
// which turns them into intervals for the owner's OnBulkData.
class BulkChannel {
public:
    BulkChannel(CUsbMTScreen& owner, platform::Clock& clock);
    ~BulkChannel();
    BulkChannel(const BulkChannel&) = delete;
    BulkChannel& operator=(const BulkChannel&) = delete;

    // Reads the registry values and sizes the buffers; only while stopped.
    void ReadSettings(const platform::RegistryStore& registry);
    const BulkSettings& Settings() const { return settings_; }

    // 0 opened, -1 retrying, or an errno value.
    int Open(bool startDataThread);
    int Stop();
    int LastError() const { return lastError_; }
    bool IsOpen() const;

    void SetIdle(bool idle);
    void SetIdleInterval(std::uint32_t ms) { idleIntervalMs_ = ms; }
    bool Idle() const { return idle_; }
    std::uint32_t IdleIntervalMs() const { return idleIntervalMs_; }
    void RequestRawLightMode() { rawLightMode_ = true; }
    bool RawLightMode() const { return rawLightMode_; }
    bool Interpolating() const { return interpolating_; }
    // Resets the link when it is open; false otherwise.
    bool ResetLink();
    // Lets models 0x10, 0x13 and 0x18 start reading.
    void SignalGo();

    // A max-light block: 1 when taken, 0 when skipped.
    int OnMaxLightBlock(const std::uint8_t* block, std::size_t length);
    void FillMaxLightTable();
    // The table counts as received (a max-light chunk completed it).
    void MaxLightReceived() { maxLightSkip_ = 0; }
    int MaxLightSkip() const { return maxLightSkip_; }

    int PowerState() const { return powerState_; }
    int RetryTries() const { return retryTries_; }
    int InstabilityCount() const;
    // Light frames that reached the detection since the check's last reset.
    int CheckedLightFrames() const;

private:
    struct Slot {
        std::size_t length = 0;
        std::vector<std::uint8_t> buffer;
        // A raw block queued without its tag, not a light frame's samples.
        bool raw = false;
    };

    bool TryOpen();
    bool Reopen(int tries);
    void RetryThread(std::uint64_t startMs);
    void ProcThread();
    void DataThread();
    void CheckThread(std::uint64_t startMs);
    // False when the block is not to be queued.
    bool PrepareLightBlock(std::uint8_t* block, std::size_t length);
    bool CheckPowerSupply(const std::uint8_t* block, std::size_t length);
    void Queue(const std::uint8_t* data, std::size_t length, bool raw = false);
    void QueueRawBlock(const std::uint8_t* block, std::size_t length);
    void HandleQueuedBlock(std::size_t length, bool raw);
    void DetectLight(std::size_t length);
    void DeliverIntervals(const std::uint32_t* intervals, std::size_t count);
    void WriteLastBlocks();
    void LogRawBlock(const std::uint8_t* block, std::size_t length);
    // Waits up to `ms` on the clock; true when `stop` became set first.
    bool WaitMs(std::uint64_t ms, const bool& stop);
    // How long one look of a wait for `deadline` on the clock may sleep.
    std::chrono::milliseconds WaitSlice(std::uint64_t deadline) const;
    bool WaitUntilMs(std::uint64_t deadlineMs, const bool& stop);
    void StopThreads();
    void StopRetry();
    std::string TraceName() const;

    CUsbMTScreen& owner_;
    platform::Clock& clock_;
    // A frame without its bulk interface fails every try for as long as it is
    // plugged in: each failure is logged when it first shows, then seldom.
    InputComplaints openFailures_;
    BulkSettings settings_;

    mutable std::mutex linkLock_;
    std::shared_ptr<platform::BulkLink> link_;

    std::thread procThread_;
    std::thread dataThread_;
    std::thread retryThread_;
    std::thread checkThread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> retryStopped_{true};
    std::atomic<bool> startDataThread_{false};
    DeviceListEntry entry_;
    std::atomic<int> lastError_{0};
    std::atomic<bool> interpolating_{false};
    std::atomic<bool> rawLightMode_{false};

    // Guards the signals and the queue; `changed_` wakes every waiter.
    std::mutex lock_;
    std::condition_variable changed_;
    bool go_ = false;
    bool procStop_ = false;
    bool dataStop_ = false;
    bool retryStop_ = false;
    bool wake_ = false;
    std::vector<Slot> queue_;
    std::size_t readIndex_ = 0;
    std::size_t writeIndex_ = 0;
    std::size_t queued_ = 0;

    platform::FileStream rawDataLog_;
    std::vector<Slot> lastBlocks_;
    std::size_t lastBlockIndex_ = 0;
    std::atomic<int> maxLightSkip_{3};
    std::vector<std::uint8_t> readBuffer_;
    std::vector<std::uint8_t> current_;
    std::vector<std::uint8_t> previous_;

    // Proc thread state.
    std::atomic<int> powerState_{2};
    int lastPowerState_ = 2;
    int powerCount_ = 0;
    std::uint64_t powerSum_ = 0;
    std::uint64_t powerFirstMs_ = 0;
    bool powerStarted_ = false;
    bool firstLightSeen_ = false;
    std::uint64_t lastResetMs_ = 0;
    std::atomic<std::uint64_t> lastDataMs_{0};
    ReferenceRing references_;
    LightLayout ringLayout_;
    AutoScale autoScale_;

    // Data thread state.
    std::vector<std::uint32_t> intervals_;
    std::vector<AxisRecord> records_;
    std::uint32_t directionFlags_ = 0;
    bool touched_ = false;
    mutable std::mutex checkLock_;
    LightInstabilityCheck instability_;

    std::atomic<bool> idle_{false};
    std::atomic<std::uint32_t> idleIntervalMs_{20};
    std::atomic<int> retryTries_{0};
};

}  // namespace KX_MT_Service
