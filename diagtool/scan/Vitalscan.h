#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/device/CUsbMTScreen.h"
#include "diagtool/scan/Evaluators.h"
#include "diagtool/scan/InspectionSignals.h"
#include "platform/files/ConfinedFolder.h"

namespace scopewell {

// The tool's own device object for one diagnosis: records the raw light
// tables of a frame into a password archive and keeps the last one for scoring.
class Vitalscan final : public KX_MT_Service::CUsbMTScreen {
public:
    // Called with the count of every table taken while sampling.
    using ProgressCallback = std::function<void(int frameCount)>;
    // Called once the last table is recorded.
    using DoneCallback = std::function<void()>;

    explicit Vitalscan(platform::HidSystem& system, platform::Clock& clock = platform::SystemClock());
    ~Vitalscan() override;

    // Tables 1 to `warmUp` only count; tables up to `lastFrame` are recorded,
    // into the archive `rawName` of `rawFolder` at the end; without a folder
    // nothing goes to disk. False when sampling runs already or the frame is
    // not open.
    bool StartSampling(int warmUp, int lastFrame, std::optional<platform::ConfinedFolder> rawFolder,
                       const std::string& rawName, ProgressCallback progress, DoneCallback done);
    // Ends sampling; every later table is ignored.
    void StopSampling();
    bool IsSampling() const { return sampling_; }
    // True when the supply is good or this model's supply is not judged;
    // waits up to 20 s of the clock for the frame's judgement or a cancel.
    bool CheckPowerSupply(const InspectionSignals& signals);
    // Clears a reported power failure and ends a pending power check.
    void ReleasePowerCheck();

    // The last recorded table with the geometry, as the evaluators take it.
    ScoreInput LastTable() const;
    bool IsToolMaxLightModel() const;

    void OnRawLightData(const std::uint8_t* data, std::size_t length) override;
    void OnPowerSupplyState(int state) override;
    void OnHardwareProperty(const KX_MT_Service::HardwareProperty& property) override;

private:
    void Prepare();
    void Record(const std::uint8_t* data, std::size_t length);
    void Finish();
    void WriteRawArchive();

    std::atomic<bool> stop_{false};
    std::atomic<bool> sampling_{false};
    std::atomic<bool> prepared_{false};

    // Sampling state, guarded by sampleLock_ (taken on the device thread per table).
    mutable std::mutex sampleLock_;
    int warmUp_ = 30;
    int lastFrame_ = 130;
    int frameCount_ = 0;
    std::optional<platform::ConfinedFolder> rawFolder_;
    std::string rawName_;
    std::string rawText_;
    std::vector<std::int32_t> references_;
    std::vector<std::int32_t> samples_;
    ProgressCallback progress_;
    DoneCallback done_;

    std::mutex powerLock_;
    std::condition_variable powerChanged_;
    bool powerEvent_ = false;
    bool powerFailure_ = false;
};

}  // namespace scopewell
