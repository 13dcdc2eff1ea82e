/*
 * Extends the USB frame device with two recorders, both fed by RecordRawData. A raw capture
 * collects a device summary and one LED table per frame in memory. After 100 frames, or on stop,
 * it writes them as one entry of a password zip archive whose head is then masked. An exception
 * recording writes scale data to a ".exc.gz" file after 10 s. After that, each time a minute has
 * passed and a frame has crossed the threshold on a middle axis, it writes a timestamped count to
 * that file and writes the first such frame, masked, to a ".kxg" file. While a capture runs,
 * frames do not reach the exception recording, and locks are taken as capture or exception lock,
 * then textLock_, then probeLock_.
 */
#include "commonlib/device/record/UsbMTScreenWithLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commonlib/archive/ArchiveMask.h"
#include "commonlib/archive/ArchivePassword.h"
#include "commonlib/archive/ZipWriter.h"
#include "commonlib/device/FrameModels.h"
#include "commonlib/device/record/LightTable.h"
#include "commonlib/log/ErrorLog.h"
#include "platform/files/FolderStream.h"
#include "platform/registry/Registry.h"

namespace KX_MT_Service {

namespace {

// Exception recording ignores frames for the first 10 s after it starts, then writes the scale
// data once.
constexpr std::uint64_t kArmMs = 10000;
// Counts and kept tables are dumped once at least this many ms have passed since the start or
// since the last dump.
constexpr std::uint64_t kDumpMs = 60001;

// Nulls the handle after closing it, so a later close or reopen never closes it twice.
void CloseGz(gzFile& file) {
    if (file) gzclose(file);
    file = nullptr;
}

}  // namespace

UsbMTScreenWithLog::UsbMTScreenWithLog(platform::HidSystem& system, platform::Clock& clock)
    : CUsbMTScreen(system, clock) {}

// Ends both recordings before the device closes, so a running capture is still archived and the
// gzip files are closed.
UsbMTScreenWithLog::~UsbMTScreenWithLog() {
    StopRecordRawData();
    StopExceptionRecord();
    Close();
}

// Models other than these two keep the current threshold, which starts at 230.
void UsbMTScreenWithLog::SetExceptionThreshold() {
    if (IsLedGeometryModel()) {
        exceptionThreshold_ = 230;
    } else if (ModelOf(FirmwareVersion()) == 0x03) {
        exceptionThreshold_ = 3686;
        OpenRawLightData();
    }
}

void UsbMTScreenWithLog::SizeVectors() { SizeLightVectors(PropertyCopy(), references_, samples_); }

// Returns the cached probe when one exists. Otherwise it builds a fallback record from the
// property and hands it out even on failure. The record is cached only on success, so a later call
// tries again.
bool UsbMTScreenWithLog::GetHwProbeRecord(HwProbeRecord& out) {
    {
        std::lock_guard<std::mutex> guard(probeLock_);
        if (probe_) {
            out = *probe_;
            return true;
        }
    }
    const HwProbeRecord record = FallbackBoardRecord(PropertyCopy());
    // No board probe exists on this platform: only the models that need none succeed.
    const bool ok = SkipsBoardProbe(FirmwareVersion(), BuildNumber());
    // The bulk link is reset and scanning restarted whether or not the fallback succeeds.
    ResetBulkLink();
    StartScanning();
    out = record;
    if (ok) {
        std::lock_guard<std::mutex> guard(probeLock_);
        probe_ = std::make_unique<HwProbeRecord>(record);
    }
    return ok;
}

// Picks the table layout from the model; the extra flag is set only for model 0x16. The parsed
// values land in references_ and samples_, which the formatters then read.
bool UsbMTScreenWithLog::ParseLightFrame(const std::uint8_t* data, std::size_t length) {
    const std::uint16_t firmware = FirmwareVersion();
    LightTableLayout layout;
    if (IsLedGeometryModel()) {
        layout = LightTableLayout::Bulk;
    } else if (ModelOf(firmware) == 0x03) {
        layout = LightTableLayout::Model03;
    } else {
        return false;
    }
    return ParseLightTable(layout, ModelOf(firmware) == 0x16, BuildNumber(), PropertyCopy(), data, length, references_,
                           samples_);
}

void UsbMTScreenWithLog::StartRecordRawData(platform::ConfinedFolder folder, const std::string& name) {
    std::lock_guard<std::mutex> guard(captureLock_);
    // A second start while capturing is ignored, including its folder and name.
    if (capture_) return;
    {
        std::lock_guard<std::mutex> text(textLock_);
        captureFolder_ = std::move(folder);
        captureName_ = name;
        captureText_.clear();
    }
    // skipCount_ is compared with lightFrames_, which counts every frame since construction. The
    // 30-frame skip therefore only matters within the device's first 30 frames, while lastFrame_
    // minus skipCount_, 100 frames, are always taken.
    skipCount_ = 30;
    lastFrame_ = 130;
    captured_ = 0;
    {
        std::lock_guard<std::mutex> text(textLock_);
        SetExceptionThreshold();
        SizeVectors();
        HwProbeRecord boards;
        // Its result is ignored; the summary uses whatever record it filled in, the fallback
        // included.
        GetHwProbeRecord(boards);
        captureText_ += FormatDeviceSummary(PropertyCopy(), boards, UsbVersion(), FirmwareVersion(), BuildNumber());
    }
    // Set last, so RecordRawData's unlocked check sees the capture only after the header is in the
    // text.
    capture_ = true;
}

void UsbMTScreenWithLog::StopRecordRawData() {
    std::lock_guard<std::mutex> guard(captureLock_);
    // Stopping archives whatever frames have been captured so far.
    if (!capture_) return;
    FinishRawCapture();
    capture_ = false;
    GetErrorLog().Log("Stop Save Rawdata completed.\n");
}

void UsbMTScreenWithLog::FinishRawCapture() {
    std::lock_guard<std::mutex> text(textLock_);
    // With no text or no folder, nothing is saved, and the text stays until the next start clears
    // it.
    if (captureText_.empty() || !captureFolder_) return;
    std::string entry = captureName_;
    // The archive entry is the capture name with its last extension replaced: "late.kxg" gives
    // "late.log", and a name without a dot gets ".log" appended.
    if (const std::size_t dot = entry.rfind('.'); dot != std::string::npos) entry.resize(dot);
    entry += ".log";
    const std::string path = captureFolder_->PathOf(captureName_);
    ZipArchiveHandle archive = ZipWriter::Open(ArchivePassword(platform::Registry()));
    // Stays at kZipCannotCreate when the archive cannot be opened, which leads to the failure
    // branch below.
    std::uint32_t result = kZipCannotCreate;
    std::string bytes;
    if (archive) {
        ZipWriter::AddBuffer(archive.get(), captureText_.data(), entry, captureText_.size());
        result = ZipWriter::Close(std::move(archive), bytes);
    }
    // The text is dropped whether or not saving succeeds.
    captureText_.clear();
    if (result != kZipOk) {
        GetErrorLog().LogError("save rawdata archive %s failed:0x%x\n", path.c_str(), result);
        captureFolder_.reset();
        return;
    }
    // The head is masked only after the zip is complete, and the file is written in one call under
    // the capture name.
    MaskArchiveHead(bytes);
    if (!captureFolder_->WriteFile(captureName_, bytes)) {
        GetErrorLog().LogError("save rawdata archive %s failed:%s\n", path.c_str(), std::strerror(errno));
    }
    // Dropping the folder makes any later finish return at once.
    captureFolder_.reset();
}

void UsbMTScreenWithLog::StartExceptionRecord(const platform::ConfinedFolder& folder, const std::string& base) {
    std::lock_guard<std::mutex> guard(exceptionLock_);
    // A second start while recording is ignored.
    if (exception_) return;
    {
        std::lock_guard<std::mutex> text(textLock_);
        CloseGz(kxgFile_);
        GetErrorLog().Log(" record Except rawData\n");
        const std::string kxg = base + ".kxg";
        kxgFile_ = platform::OpenGzipForWriting(folder, kxg);
        // A file that fails to open is logged and recording goes on; later writes skip a null
        // handle.
        if (kxgFile_) {
            SetExceptionThreshold();
            SizeVectors();
            HwProbeRecord boards;
            GetHwProbeRecord(boards);
            WriteMaskedText(kxgFile_,
                            FormatDeviceSummary(PropertyCopy(), boards, UsbVersion(), FirmwareVersion(), BuildNumber()));
        } else {
            GetErrorLog().Log(" open file [%s] failed:%s\n", folder.PathOf(kxg).c_str(), std::strerror(errno));
        }
        CloseGz(excFile_);
        const std::string exc = base + ".exc.gz";
        excFile_ = platform::OpenGzipForWriting(folder, exc);
        if (!excFile_) {
            GetErrorLog().Log(" open file [%s] failed:%s\n", folder.PathOf(exc).c_str(), std::strerror(errno));
        }
    }
    armed_ = false;
    exceptionCount_ = 0;
    keptReferences_.clear();
    keptSamples_.clear();
    exception_ = true;
    // Both the 10 s arming delay and the first minute are counted from here.
    timerMs_ = clock_.NowMs();
}

void UsbMTScreenWithLog::StopExceptionRecord() {
    std::lock_guard<std::mutex> guard(exceptionLock_);
    // The flag is cleared under exceptionLock_ before the files close. RecordRawData rechecks it
    // under that lock, so it does not write once the stop has begun.
    exception_ = false;
    std::lock_guard<std::mutex> text(textLock_);
    CloseGz(kxgFile_);
    CloseGz(excFile_);
}

void UsbMTScreenWithLog::RecordRawData(const std::uint8_t* data, std::size_t length) {
    // Counts every call, whether the frame parses or not and whether a capture runs or not; the
    // capture skip compares against this total.
    const std::uint32_t frames = ++lightFrames_;
    // Checked without the lock first so the idle path takes no lock, then rechecked under the lock
    // because a stop may have ended the capture in between.
    if (capture_) {
        std::lock_guard<std::mutex> guard(captureLock_);
        if (!capture_) return;
        // Frames that fail to parse, or that fall within the device's first skipCount_ frames, are
        // not captured.
        if (!ParseLightFrame(data, length) || frames <= skipCount_) return;
        ++captured_;
        GetErrorLog().Log("cur:%d\n", captured_);
        {
            std::lock_guard<std::mutex> text(textLock_);
            captureText_ += FormatLedTables(references_, samples_, PropertyCopy());
        }
        // Ends after 100 captured frames: for example, 100 captured plus the skip of 30 reaches
        // lastFrame_ 130.
        if (captured_ + skipCount_ >= lastFrame_) {
            FinishRawCapture();
            GetErrorLog().Log("RecordRawData completed.\n");
            capture_ = false;
        }
        return;
    }
    if (!exception_) return;
    std::lock_guard<std::mutex> guard(exceptionLock_);
    if (!exception_ || !ParseLightFrame(data, length)) return;
    const std::uint64_t now = clock_.NowMs();
    // The frame that arms the recording is also checked for an exception below.
    if (!armed_) {
        if (now - timerMs_ < kArmMs) return;
        std::lock_guard<std::mutex> text(textLock_);
        // Model 0x16 reads scale entries two wide; other models read them one wide.
        const int width = ModelOf(FirmwareVersion()) == 0x16 ? 2 : 1;
        if (excFile_) {
            const std::string scale = FormatScaleData(MaxLight(), PropertyCopy(), width);
            gzwrite(excFile_, scale.data(), static_cast<unsigned>(scale.size()));
        }
        armed_ = true;
    }
    if (IsExceptionFrame(references_, samples_, PropertyCopy(), exceptionThreshold_)) {
        // Only the first exception frame of each period is kept; later ones only raise the count.
        if (keptSamples_.empty()) {
            keptReferences_ = references_;
            keptSamples_ = samples_;
        }
        ++exceptionCount_;
    }
    // A period with no exception frame writes nothing and keeps its timer, so the first exception
    // frame after the minute is dumped at once.
    if (keptSamples_.empty() || now - timerMs_ < kDumpMs) return;
    std::lock_guard<std::mutex> text(textLock_);
    if (excFile_) {
        const std::string line = MakeTimeStampName() + "\t count:" + std::to_string(exceptionCount_) + "\n";
        gzwrite(excFile_, line.data(), static_cast<unsigned>(line.size()));
    }
    if (kxgFile_) WriteMaskedText(kxgFile_, FormatLedTables(keptReferences_, keptSamples_, PropertyCopy()));
    keptReferences_.clear();
    keptSamples_.clear();
    // The next minute counts from this dump.
    timerMs_ = now;
    exceptionCount_ = 0;
}

}  // namespace KX_MT_Service
