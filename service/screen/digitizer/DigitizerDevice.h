#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/hid/HidSystem.h"
#include "platform/sync/AutoResetEvents.h"
#include "service/gesture/clicker/PointClicker.h"
#include "service/screen/digitizer/DigitizerContacts.h"
#include "service/screen/digitizer/IDigitizerDevice.h"

namespace KX_MT_Service {

// The work of every digitizer: maps a frame's points through the digitizer
// matrix, applies the double-click and handwriting optimisations at frame end,
// packs the contacts into contact reports of up to six and writes them to the
// HID interface from a send thread of its own. Derived classes find and open
// the interface and implement Close.
class DigitizerDevice : public IDigitizerDevice {
public:
    DigitizerDevice(platform::HidSystem& system, platform::Clock& clock);
    ~DigitizerDevice() override;
    DigitizerDevice(const DigitizerDevice&) = delete;
    DigitizerDevice& operator=(const DigitizerDevice&) = delete;

    void SetPhysicalSize(std::int32_t width, std::int32_t height) override;
    void SetOptions(const DigitizerOptions& options) override;
    void SetCalibration(const double* entries, int count) override;
    void SetInject(bool use, std::int32_t port) override;
    bool OnTouch(int id, int type, int x, int y, int width, int height) override;
    void HoldSends() override;
    void ReleaseSends() override;
    void SetOwner(IDigitizerOwner* owner) override;
    void ReleaseOwner() override;

    bool IsOpen() const;
    bool InjectUse() const;
    std::int32_t InjectPort() const;

protected:
    // Opens one interface path; a failure is logged with its errno value.
    std::unique_ptr<platform::HidDevice> OpenInterface(const std::u16string& path);
    // Takes an opened interface: sends the open report and starts the send
    // thread with a fresh point clicker. False, closed again, when the thread
    // cannot start.
    bool StartWith(std::unique_ptr<platform::HidDevice> device);
    // Lifts every contact still down, drains and joins the send thread and
    // closes the interface. Nothing happens when closed.
    void StopAndClose();

    platform::HidSystem& System() { return system_; }
    platform::Clock& Clock() { return clock_; }

private:
    struct Thresholds {
        std::int32_t click = 0;
        std::int64_t writing = 0;
    };

    void RecomputeThresholdsLocked();
    void EndFrameLocked();
    void OptimizeClick();
    void OptimizeWriting();
    void ReleaseHeldContacts(const std::deque<DigitizerContact>& held);
    void FlushHeldContacts();
    void BuildReports(const std::vector<DigitizerContact>& contacts);
    void QueueReports(const ContactReportBatch& batch);
    void SendThread();
    void SendContacts(std::int32_t count, const std::uint8_t* slots);

    platform::HidSystem& system_;
    platform::Clock& clock_;

    // Options lock: options, thresholds, matrix, the frame in progress and the
    // optimisation state. The point thread holds it through a whole OnTouch.
    mutable std::mutex optionsLock_;
    std::vector<DigitizerContact> frameContacts_;
    std::vector<std::vector<DigitizerContact>> heldBatches_;
    std::map<std::int32_t, WritingTrack> tracks_;
    std::map<std::int32_t, std::deque<DigitizerContact>> heldContacts_;
    // Contacts sent as touching and not yet lifted, by id, at their last position.
    std::map<std::int32_t, DigitizerContact> liveContacts_;
    DigitizerOptions options_;
    Thresholds thresholds_;
    std::int32_t physicalWidth_ = 0;
    std::int32_t physicalHeight_ = 0;
    std::shared_ptr<PointClicker> pointClicker_;
    std::array<double, 16> matrix_{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool injectUse_ = false;
    std::int32_t injectPort_ = 21777;

    mutable std::mutex ownerLock_;
    IDigitizerOwner* owner_ = nullptr;

    // Send lock: the queue, the hold and the interface handle.
    mutable std::mutex sendLock_;
    std::deque<ContactReportBatch> sendQueue_;
    bool sendsHeld_ = false;
    static constexpr std::size_t kStopSending = 0;
    static constexpr std::size_t kReportsQueued = 1;
    platform::AutoResetEvents sendEvents_{2};
    std::shared_ptr<platform::HidDevice> device_;
    std::thread sendThread_;
};

}  // namespace KX_MT_Service
