#pragma once

#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/device/CUsbMTScreen.h"
#include "commonlib/device/record/RecordTexts.h"
#include "platform/files/ConfinedFolder.h"

namespace KX_MT_Service {

// A frame device that can capture 100 light frames into a password archive
// and sample saturated light frames once a minute into two gzip files.
class UsbMTScreenWithLog : public CUsbMTScreen {
public:
    explicit UsbMTScreenWithLog(platform::HidSystem& system, platform::Clock& clock = platform::SystemClock());
    ~UsbMTScreenWithLog() override;

    // The capture is saved as the file `name` in `folder` when it ends.
    void StartRecordRawData(platform::ConfinedFolder folder, const std::string& name);
    void StopRecordRawData();
    // The samples go to "<baseName>.kxg" and "<baseName>.exc.gz" in `folder`.
    void StartExceptionRecord(const platform::ConfinedFolder& folder, const std::string& baseName);
    void StopExceptionRecord();
    bool GetHwProbeRecord(HwProbeRecord& out);
    bool IsCapturing() const { return capture_; }

    void OnRawLightData(const std::uint8_t* data, std::size_t length) override { RecordRawData(data, length); }
    void RecordRawData(const std::uint8_t* data, std::size_t length);

private:
    void SetExceptionThreshold();
    void SizeVectors();
    // False when the frame's layout is not one this recorder reads.
    bool ParseLightFrame(const std::uint8_t* data, std::size_t length);
    void FinishRawCapture();

    std::mutex captureLock_;
    std::atomic<bool> capture_{false};
    std::uint32_t skipCount_ = 30;
    std::uint32_t lastFrame_ = 130;
    std::uint32_t captured_ = 0;
    std::atomic<std::uint32_t> lightFrames_{0};

    std::mutex exceptionLock_;
    std::atomic<bool> exception_{false};
    bool armed_ = false;
    std::uint64_t timerMs_ = 0;
    std::int32_t exceptionThreshold_ = 230;

    std::mutex textLock_;
    std::string captureText_;
    std::optional<platform::ConfinedFolder> captureFolder_;
    std::string captureName_;
    gzFile kxgFile_ = nullptr;
    gzFile excFile_ = nullptr;
    std::vector<std::int32_t> references_;
    std::vector<std::int32_t> samples_;
    std::vector<std::int32_t> keptReferences_;
    std::vector<std::int32_t> keptSamples_;
    std::uint32_t exceptionCount_ = 0;

    std::mutex probeLock_;
    std::unique_ptr<HwProbeRecord> probe_;
};

}  // namespace KX_MT_Service
