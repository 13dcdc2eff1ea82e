#include "commonlib/device/record/UsbMTScreenWithLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commonlib/archive/ArchivePassword.h"
#include "commonlib/archive/ZipWriter.h"
#include "commonlib/device/FrameModels.h"
#include "commonlib/log/ErrorLog.h"
#include "platform/registry/Registry.h"

namespace KX_MT_Service {

namespace {

constexpr std::uint64_t kArmMs = 10000;
constexpr std::uint64_t kDumpMs = 60001;

void CloseGz(gzFile& file) {
    if (file) gzclose(file);
    file = nullptr;
}

}  // namespace

UsbMTScreenWithLog::UsbMTScreenWithLog(platform::HidSystem& system, platform::Clock& clock)
    : CUsbMTScreen(system, clock) {}

UsbMTScreenWithLog::~UsbMTScreenWithLog() {
    StopRecordRawData();
    StopExceptionRecord();
    Close();
}

bool UsbMTScreenWithLog::SkipsHwProbe() const {
    const std::uint8_t m = ModelOf(FirmwareVersion());
    const std::uint16_t b = BuildNumber() & 0xF000;
    return m == 0x08 || (m == 0x09 && (b == 0x1000 || b == 0x2000 || b == 0x3000)) ||
           (m == 0x11 && (b == 0x1000 || b == 0x2000)) || m == 0x16 || m == 0x17;
}

void UsbMTScreenWithLog::SetExceptionThreshold() {
    if (IsLedGeometryModel()) {
        exceptionThreshold_ = 230;
    } else if (ModelOf(FirmwareVersion()) == 0x03) {
        exceptionThreshold_ = 3686;
        StartRawLight();
    }
}

void UsbMTScreenWithLog::SizeVectors() {
    const HardwareProperty& p = PropertyCopy();
    references_.assign(static_cast<std::size_t>(p.ledCntX) + p.ledCntY, 0);
    samples_.assign(static_cast<std::size_t>(p.ledCntX) * p.axisCntX + static_cast<std::size_t>(p.ledCntY) * p.axisCntY,
                    0);
}

bool UsbMTScreenWithLog::GetHwProbeRecord(HwProbeRecord& out) {
    {
        std::lock_guard<std::mutex> guard(probeLock_);
        if (probe_) {
            out = *probe_;
            return true;
        }
    }
    HwProbeRecord record;
    record.xBoards = 1;
    record.yBoards = 1;
    record.xLeds[0] = PropertyCopy().ledCntX;
    record.yLeds[0] = PropertyCopy().ledCntY;
    // No board probe exists on this platform: only the models that need none succeed.
    const bool ok = SkipsHwProbe();
    ResetBulkLink();
    StartScanning();
    out = record;
    if (ok) {
        std::lock_guard<std::mutex> guard(probeLock_);
        probe_ = std::make_unique<HwProbeRecord>(record);
    }
    return ok;
}

bool UsbMTScreenWithLog::ParseLightFrame(const std::uint8_t* data, std::size_t length) {
    const HardwareProperty& p = PropertyCopy();
    const std::size_t r = references_.size();
    const std::size_t s = samples_.size();
    if (IsLedGeometryModel()) {
        if (length < 12 + r + s) return false;
        for (std::size_t i = 0; i < r; ++i) references_[i] = data[6 + i];
        for (std::size_t i = 0; i < s; ++i) samples_[i] = data[12 + r + i];
        return true;
    }
    if (ModelOf(FirmwareVersion()) != 0x03 || length < r + s) return false;
    const int scale = BuildNumber() >= 8 ? 16 : 1;
    for (std::size_t i = 0; i < r; ++i) references_[i] = data[i] * scale;
    // Axis by axis in the buffer, LED by LED in the vector.
    std::size_t at = r;
    for (int a = 0; a < p.axisCntX; ++a) {
        for (int l = 0; l < p.ledCntX; ++l) samples_[static_cast<std::size_t>(l) * p.axisCntX + a] = data[at++] * 16;
    }
    const std::size_t base = static_cast<std::size_t>(p.ledCntX) * p.axisCntX;
    for (int a = 0; a < p.axisCntY; ++a) {
        for (int l = 0; l < p.ledCntY; ++l) {
            samples_[base + static_cast<std::size_t>(l) * p.axisCntY + a] = data[at++] * 16;
        }
    }
    return true;
}

void UsbMTScreenWithLog::StartRecordRawData(const std::string& path) {
    std::lock_guard<std::mutex> guard(captureLock_);
    if (capture_) return;
    {
        std::lock_guard<std::mutex> text(textLock_);
        capturePath_ = path;
        captureText_.clear();
    }
    skipCount_ = 30;
    lastFrame_ = 130;
    captured_ = 0;
    {
        std::lock_guard<std::mutex> text(textLock_);
        SetExceptionThreshold();
        SizeVectors();
        HwProbeRecord boards;
        GetHwProbeRecord(boards);
        captureText_ += FormatDeviceSummary(PropertyCopy(), boards, UsbVersion(), FirmwareVersion(), BuildNumber());
    }
    capture_ = true;
}

void UsbMTScreenWithLog::StopRecordRawData() {
    std::lock_guard<std::mutex> guard(captureLock_);
    if (!capture_) return;
    FinishRawCapture();
    capture_ = false;
    GetErrorLog().Log("Stop Save Rawdata completed.\n");
}

void UsbMTScreenWithLog::FinishRawCapture() {
    std::lock_guard<std::mutex> text(textLock_);
    if (captureText_.empty() || capturePath_.empty()) return;
    const std::size_t slash = capturePath_.find_last_of("\\/");
    std::string entry = slash == std::string::npos ? capturePath_ : capturePath_.substr(slash + 1);
    if (const std::size_t dot = entry.rfind('.'); dot != std::string::npos) entry.resize(dot);
    entry += ".log";
    ZipArchiveHandle archive = ZipWriter::Open(capturePath_, ArchivePassword(platform::Registry()));
    std::uint32_t result = kZipCannotCreate;
    if (archive) {
        ZipWriter::AddBuffer(archive.get(), captureText_.data(), entry, captureText_.size());
        result = ZipWriter::Close(std::move(archive));
    }
    captureText_.clear();
    if (result != kZipOk) {
        GetErrorLog().LogError("save rawdata archive %s failed:0x%x\n", capturePath_.c_str(), result);
        return;
    }
    std::FILE* file = std::fopen(capturePath_.c_str(), "r+b");
    std::uint8_t head[4];
    if (!file || std::fread(head, 1, 4, file) != 4) {
        if (file) std::fclose(file);
        GetErrorLog().LogError("mask rawdata archive %s failed\n", capturePath_.c_str());
        return;
    }
    for (std::uint8_t& b : head) b ^= kArchiveHeadMask;
    const bool written = std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(head, 1, 4, file) == 4;
    if (std::fclose(file) != 0 || !written) GetErrorLog().LogError("mask rawdata archive %s failed\n", capturePath_.c_str());
}

void UsbMTScreenWithLog::StartExceptionRecord(const std::string& base) {
    std::lock_guard<std::mutex> guard(exceptionLock_);
    if (exception_) return;
    {
        std::lock_guard<std::mutex> text(textLock_);
        CloseGz(kxgFile_);
        GetErrorLog().Log(" record Except rawData\n");
        const std::string kxg = base + ".kxg";
        kxgFile_ = gzopen(kxg.c_str(), "wb");
        if (kxgFile_) {
            SetExceptionThreshold();
            SizeVectors();
            HwProbeRecord boards;
            GetHwProbeRecord(boards);
            WriteMaskedText(kxgFile_,
                            FormatDeviceSummary(PropertyCopy(), boards, UsbVersion(), FirmwareVersion(), BuildNumber()));
        } else {
            GetErrorLog().Log(" open file [%s] failed:%s\n", kxg.c_str(), std::strerror(errno));
        }
        CloseGz(excFile_);
        const std::string exc = base + ".exc.gz";
        excFile_ = gzopen(exc.c_str(), "wb");
        if (!excFile_) GetErrorLog().Log(" open file [%s] failed:%s\n", exc.c_str(), std::strerror(errno));
    }
    armed_ = false;
    exceptionCount_ = 0;
    keptReferences_.clear();
    keptSamples_.clear();
    exception_ = true;
    timerMs_ = clock_.NowMs();
}

void UsbMTScreenWithLog::StopExceptionRecord() {
    std::lock_guard<std::mutex> guard(exceptionLock_);
    exception_ = false;
    std::lock_guard<std::mutex> text(textLock_);
    CloseGz(kxgFile_);
    CloseGz(excFile_);
}

void UsbMTScreenWithLog::RecordRawData(const std::uint8_t* data, std::size_t length) {
    const std::uint32_t frames = ++lightFrames_;
    if (capture_) {
        std::lock_guard<std::mutex> guard(captureLock_);
        if (!capture_) return;
        if (!ParseLightFrame(data, length) || frames <= skipCount_) return;
        ++captured_;
        GetErrorLog().Log("cur:%d\n", captured_);
        {
            std::lock_guard<std::mutex> text(textLock_);
            captureText_ += FormatLedTables(references_, samples_, PropertyCopy());
        }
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
    if (!armed_) {
        if (now - timerMs_ < kArmMs) return;
        std::lock_guard<std::mutex> text(textLock_);
        const int width = ModelOf(FirmwareVersion()) == 0x16 ? 2 : 1;
        if (excFile_) {
            const std::string scale = FormatScaleData(MaxLight(), PropertyCopy(), width);
            gzwrite(excFile_, scale.data(), static_cast<unsigned>(scale.size()));
        }
        armed_ = true;
    }
    if (IsExceptionFrame(references_, samples_, PropertyCopy(), exceptionThreshold_)) {
        if (keptSamples_.empty()) {
            keptReferences_ = references_;
            keptSamples_ = samples_;
        }
        ++exceptionCount_;
    }
    if (keptSamples_.empty() || now - timerMs_ < kDumpMs) return;
    std::lock_guard<std::mutex> text(textLock_);
    if (excFile_) {
        const std::string line = MakeTimeStampName() + "\t count:" + std::to_string(exceptionCount_) + "\n";
        gzwrite(excFile_, line.data(), static_cast<unsigned>(line.size()));
    }
    if (kxgFile_) WriteMaskedText(kxgFile_, FormatLedTables(keptReferences_, keptSamples_, PropertyCopy()));
    keptReferences_.clear();
    keptSamples_.clear();
    timerMs_ = now;
    exceptionCount_ = 0;
}

}  // namespace KX_MT_Service
