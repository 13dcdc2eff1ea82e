/*
 * Drives one sampling run on a frame. StartSampling stores the run's settings and requests raw
 * light; each table then arrives in OnRawLightData, which prepares once, counts the table, records
 * it after the warm-up and finishes at the last frame. Recording parses the table into references_
 * and samples_ and, when a folder is given, appends a text dump that Finish writes as a masked
 * password archive. sampleLock_ guards the run state shared by the device thread, StopSampling and
 * LastTable, while a separate lock and condition carry the power judgement from OnPowerSupplyState
 * to CheckPowerSupply.
 */
#include "diagtool/scan/Vitalscan.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "commonlib/archive/ArchiveMask.h"
#include "commonlib/archive/ArchivePassword.h"
#include "commonlib/archive/ZipWriter.h"
#include "commonlib/device/FrameModels.h"
#include "commonlib/device/record/LightTable.h"
#include "commonlib/device/record/RecordTexts.h"
#include "diagtool/report/ReportLog.h"
#include "diagtool/scan/ToolModels.h"
#include "platform/registry/Registry.h"

namespace scopewell {

namespace {

constexpr std::uint64_t kPowerCheckMs = 20000;
constexpr std::uint32_t kMaxLightPollMs = 10;

// E.g. "run.zip" becomes "run.log", and a name without a dot simply gains ".log".
std::string RawEntryName(std::string name) {
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
    return name + ".log";
}

}  // namespace

using KX_MT_Service::HardwareProperty;
using KX_MT_Service::ModelOf;

Vitalscan::Vitalscan(platform::HidSystem& system, platform::Clock& clock) : CUsbMTScreen(system, clock) {}

Vitalscan::~Vitalscan() { Close(); }

bool Vitalscan::IsToolMaxLightModel() const { return scopewell::IsMaxLightModel(FirmwareVersion(), BuildNumber()); }

bool Vitalscan::StartSampling(int warmUp, int lastFrame, std::optional<platform::ConfinedFolder> rawFolder,
                              const std::string& rawName, ProgressCallback progress, DoneCallback done) {
    if (sampling_) {
        ReportLine("the Vitalscan is still sampling data.\n");
        return false;
    }
    if (!IsOpen()) {
        ReportLine("the device is not opened, open it firstly.\n");
        return false;
    }
    {
        // The settings change under sampleLock_, so a table that arrives meanwhile sees either no
        // run or the whole new one.
        std::lock_guard<std::mutex> guard(sampleLock_);
        warmUp_ = warmUp;
        lastFrame_ = lastFrame;
        rawFolder_ = std::move(rawFolder);
        rawName_ = rawName;
        progress_ = std::move(progress);
        done_ = std::move(done);
        frameCount_ = 0;
        rawText_.clear();
        stop_ = false;
        prepared_ = false;
        sampling_ = true;
    }
    RequestRawLightMode();
    return true;
}

void Vitalscan::StopSampling() {
    // Raised first: the end of sampling may be waiting for it on the device thread.
    stop_ = true;
    std::lock_guard<std::mutex> guard(sampleLock_);
    if (!sampling_) return;
    CloseRawLightData();
    sampling_ = false;
    prepared_ = false;
}

void Vitalscan::OnHardwareProperty(const HardwareProperty&) {
    // Only model 0x03 frames open raw light data here, once the geometry has been reported.
    if (ModelOf(FirmwareVersion()) != 0x03) return;
    ReportLine("OpenMk7RawData here\n");
    OpenRawLightData();
}

void Vitalscan::OnPowerSupplyState(int state) {
    {
        std::lock_guard<std::mutex> guard(powerLock_);
        // States 1 and 2 mark a failure, which stays until ReleasePowerCheck clears it.
        if (state == 1 || state == 2) powerFailure_ = true;
        powerEvent_ = true;
    }
    powerChanged_.notify_all();
}

bool Vitalscan::CheckPowerSupply(const InspectionSignals& signals) {
    if (!scopewell::IsPowerCheckModel(FirmwareVersion(), BuildNumber(), HardwareRevision())) return true;
    const std::uint64_t start = clock_.NowMs();
    std::unique_lock<std::mutex> guard(powerLock_);
    // An event from before the check does not count; only a new event or ReleasePowerCheck ends
    // the wait.
    powerEvent_ = false;
    for (;;) {
        if (signals.Cancelled()) return false;
        if (powerEvent_) return !powerFailure_;
        // Running out of time counts as a failed supply.
        if (clock_.NowMs() - start >= kPowerCheckMs) return false;
        powerChanged_.wait_for(guard, std::chrono::milliseconds(5));
    }
}

void Vitalscan::ReleasePowerCheck() {
    {
        std::lock_guard<std::mutex> guard(powerLock_);
        powerFailure_ = false;
        powerEvent_ = true;
    }
    powerChanged_.notify_all();
}

ScoreInput Vitalscan::LastTable() const {
    ScoreInput input;
    input.property = PropertyCopy();
    input.lightThreshold = LightErrorThreshold();
    input.maxLightModel = IsToolMaxLightModel();
    // The geometry and threshold are read without the lock; only the samples are copied under it.
    std::lock_guard<std::mutex> guard(sampleLock_);
    input.samples = samples_;
    return input;
}

void Vitalscan::Prepare() {
    const HardwareProperty property = PropertyCopy();
    KX_MT_Service::SizeLightVectors(property, references_, samples_);
    // No board probe exists on this platform: every model takes the one-board record.
    const KX_MT_Service::HwProbeRecord boards = KX_MT_Service::FallbackBoardRecord(property);
    ResetBulkLink();
    StartScanning();
    char16_t serial[15] = {};
    // The hardware revision comes from character 13 of the serial when the serial can be read, and
    // otherwise from HardwareRevision().
    const std::uint16_t hardware = GetDeviceSerial(serial) ? serial[13] : HardwareRevision();
    if (rawFolder_) {
        rawText_ = KX_MT_Service::FormatDeviceSummary(property, boards, hardware, FirmwareVersion(), BuildNumber());
    }
    prepared_ = true;
}

void Vitalscan::OnRawLightData(const std::uint8_t* data, std::size_t length) {
    std::lock_guard<std::mutex> guard(sampleLock_);
    // Preparing on the first table rather than in StartSampling lets it size the vectors from the
    // reported geometry; nothing is prepared once a stop has been asked for.
    if (!prepared_ && !stop_ && sampling_) Prepare();
    if (!sampling_ || !prepared_) return;
    ++frameCount_;
    if (progress_) progress_(frameCount_);
    // With warmUp 30 and lastFrame 130, tables 31 to 130 are recorded, 100 in all, and table 130
    // finishes the run.
    if (frameCount_ > warmUp_) Record(data, length);
    if (frameCount_ >= lastFrame_) Finish();
}

void Vitalscan::Record(const std::uint8_t* data, std::size_t length) {
    const std::uint16_t firmware = FirmwareVersion();
    KX_MT_Service::LightTableLayout layout;
    // A model 0x03 frame with a build above 17 counts as max-light and takes the bulk layout;
    // other 0x03 frames take their own layout, and any other model records nothing.
    if (IsToolMaxLightModel()) {
        layout = KX_MT_Service::LightTableLayout::Bulk;
    } else if (ModelOf(firmware) == 0x03) {
        layout = KX_MT_Service::LightTableLayout::Model03;
    } else {
        return;
    }
    const HardwareProperty property = PropertyCopy();
    // A table shorter than the geometry is skipped, not read past its end.
    if (!KX_MT_Service::ParseLightTable(layout, ModelOf(firmware) == 0x16, BuildNumber(), property, data, length,
                                        references_, samples_)) {
        return;
    }
    if (rawFolder_) rawText_ += KX_MT_Service::FormatLedTables(references_, samples_, property);
}

void Vitalscan::Finish() {
    // This runs on the device thread holding sampleLock_; the wait polls every 10 ms and ends
    // early once stop_ is raised.
    if (IsToolMaxLightModel() && IsMaxLightPending()) {
        ReportLine("Wait for the get max light value to complete.\n");
        while (IsMaxLightPending() && !stop_) clock_.SleepMs(kMaxLightPollMs);
        ReportLine(stop_ ? " Stopped\n" : "Done\n");
    }
    if (rawFolder_) WriteRawArchive();
    rawFolder_.reset();
    // done_ is called with sampleLock_ held, so it must not call StopSampling or LastTable, which
    // take the same non-recursive lock.
    if (done_) done_();
    if (ModelOf(FirmwareVersion()) == 0x03) CloseRawLightData();
    sampling_ = false;
    prepared_ = false;
}

void Vitalscan::WriteRawArchive() {
    KX_MT_Service::ZipArchiveHandle archive =
        KX_MT_Service::ZipWriter::Open(KX_MT_Service::ArchivePassword(platform::Registry()));
    std::string bytes;
    if (!archive) return;
    KX_MT_Service::ZipWriter::AddBuffer(archive.get(), rawText_.data(), RawEntryName(rawName_), rawText_.size());
    // Nothing is written when the archive cannot be opened or closed.
    if (KX_MT_Service::ZipWriter::Close(std::move(archive), bytes) != KX_MT_Service::kZipOk) return;
    KX_MT_Service::MaskArchiveHead(bytes);
    if (!rawFolder_->WriteFile(rawName_, bytes)) {
        ReportLine("Save the raw data %s failed:%s\n", rawFolder_->PathOf(rawName_).c_str(), std::strerror(errno));
    }
}

}  // namespace scopewell
