/*
 * Drives a multi-touch screen over USB HID: it sends short vendor commands, parses incoming
 * reports and turns them into arrays of AxisRecord that it hands to the virtual OnAxisFrame hook.
 * OnInputReport routes answer reports to the max-light, raw-light and D6 handlers, and descrambles
 * frame reports before parsing them either in the old fixed layout or as a sequenced byte stream
 * of records that may span several reports; firmware from kStreamFirmware on can also deliver
 * packed intervals through OnBulkData. Except for model 07 bulk data, which is passed on as it is,
 * the frame paths fill frameStore_ and put the main X and main Y records in slots 0 and 1. A
 * hardware property is published under propertyLock_, rebuilds the axis tables and sets
 * propertyFlag_, which ReadProperty and the poll thread wait on. A max-light thread lives from
 * construction to destruction and drives the max-light exchange, signalling StartGetMaxLight
 * through flags guarded by maxLightLock_.
 */
#include "commonlib/device/CUsbMTScreen.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "commonlib/device/FrameModels.h"
#include "commonlib/device/bulk/BulkChannel.h"
#include "commonlib/device/light/LightLayout.h"
#include "commonlib/device/ReportSubstitution.h"
#include "commonlib/device/SqmTrace.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/StringHelpers.h"
#include "platform/hid/DevicePath.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {

namespace {

// Report ID of frame data reports, which are descrambled before parsing; reports with any other
// first byte except kAnswerReport are only raw-recorded.
constexpr std::uint8_t kFrameDataReport = 3;
constexpr std::uint8_t kAnswerReport = 6;
// Stream report header: report ID, sequence byte, then a little-endian 16-bit payload length.
constexpr std::size_t kStreamHeaderBytes = 4;
// Record header: axis index, interval count, then a signed 16-bit offset; a property record has
// 0xFF 0xFF in the first two bytes and its body length in the 16-bit field.
constexpr std::size_t kRecordHeaderBytes = 4;
// The stream property record reads fields up to offset 45.
constexpr std::size_t kPropertyRecordBytes = 46;
// ApplyOldProperty reads up to raw[34], so an old property report needs 35 bytes.
constexpr std::size_t kOldPropertyBytes = 35;
// Sleep after each reset command, so a reset on/off pair takes 200 ms on the clock.
constexpr std::uint32_t kResetPulseMs = 100;
constexpr std::uint32_t kPropertyPollMs = 1000;
// ReadProperty waits at most kPropertyChecks × kPropertyCheckMs = 100 ms for a property before
// handing over to the poll thread.
constexpr int kPropertyChecks = 10;
constexpr std::uint32_t kPropertyCheckMs = 10;
constexpr std::size_t kMaxAxesPerSide = 32;
constexpr std::size_t kChunkBytes = 60;
// StartGetMaxLight waits this long for completion; MaxLightThread instead allows kMaxLightTries
// waits of kMaxLightContinueMs each, 90 s in all.
constexpr std::uint64_t kMaxLightRequestMs = 20000;
constexpr std::uint64_t kMaxLightContinueMs = 3000;
constexpr int kMaxLightTries = 30;
// Lowest value ResetBulkLink leaves in lightFrameSkip_ after a successful link reset.
constexpr int kResetSkipFrames = 10;
constexpr std::size_t kMaxBulkIntervalsPerAxis = 64;

// Little-endian read: bytes 0x34 0x12 give 0x1234.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Same bytes read as two's complement: 0xFF 0xFF gives -1.
std::int16_t I16(const std::uint8_t* p) { return static_cast<std::int16_t>(U16(p)); }

std::string TimeStamp() { return MakeTimeStampName(); }

// Records of this path carry no edge lists, so exchanging the header and the
// intervals in use exchanges everything that differs.
void SwapRecords(AxisRecord& a, AxisRecord& b) {
    // Taking the larger count means every interval in use on either side moves; entries past the
    // shorter count are swapped along as they are.
    const std::size_t used = std::max(a.count, b.count);
    std::swap(a.axis, b.axis);
    std::swap(a.zero, b.zero);
    std::swap(a.kind, b.kind);
    std::swap(a.count, b.count);
    std::swap(a.offset, b.offset);
    std::swap_ranges(a.intervals, a.intervals + used, b.intervals);
}

}  // namespace

// Tables are first built from the default-constructed property and rebuilt whenever a property
// arrives; the max-light thread starts at once and waits until a started or quit flag is raised.
CUsbMTScreen::CUsbMTScreen(platform::HidSystem& system, platform::Clock& clock)
    : CUsbHid(system, clock), frameStore_(kMaxAxisRecords) {
    axisTables_.Build(property_);
    bulk_ = std::make_unique<BulkChannel>(*this, clock);
    maxLightThread_ = std::thread([this] {
        platform::NameCurrentThread("max-light");
        MaxLightThread();
    });
}

// Close comes first so the poll thread and bulk channel stop and any StartGetMaxLight waiter is
// cancelled; the quit flag is then raised under the lock and the thread is woken and joined.
CUsbMTScreen::~CUsbMTScreen() {
    Close();
    StopRawRecord();
    {
        std::lock_guard<std::mutex> guard(maxLightLock_);
        maxLightQuit_ = true;
    }
    maxLightChanged_.notify_all();
    maxLightThread_.join();
}

// The stream parser is reset before the base open so bytes of a partial record from an earlier
// session cannot join the new stream. A non-zero base result is returned as it is; on success
// scanning is stopped and, for stream firmware, the bulk channel is opened.
int CUsbMTScreen::Open(const std::u16string& path) {
    lightReady_ = false;
    {
        std::lock_guard<std::mutex> guard(deviceLock_);
        ResetStream();
    }
    const int result = CUsbHid::Open(path);
    if (result != 0) return result;
    StopScanning();
    if (FirmwareVersion() >= kStreamFirmware) bulk_->Open(true);
    return 0;
}

// The poll thread is stopped first because it sends commands. Raising maxLightCancel_ makes a
// pending StartGetMaxLight return 0 at its next look.
void CUsbMTScreen::Close() {
    StopPropertyPoll();
    bulk_->Stop();
    {
        std::lock_guard<std::mutex> guard(maxLightLock_);
        maxLightCancel_ = true;
    }
    maxLightChanged_.notify_all();
    SetBulkPath(u"");
    CUsbHid::Close();
}

// Returns a snapshot taken under propertyLock_, for callers on other threads.
HardwareProperty CUsbMTScreen::PropertyCopy() const {
    std::lock_guard<std::mutex> guard(propertyLock_);
    return property_;
}

std::u16string CUsbMTScreen::BulkPath() const {
    std::lock_guard<std::mutex> guard(bulkPathLock_);
    return bulkPath_;
}

void CUsbMTScreen::SetBulkPath(const std::u16string& path) {
    std::lock_guard<std::mutex> guard(bulkPathLock_);
    bulkPath_ = path;
}

bool CUsbMTScreen::IsPowerCheckModel() const {
    return KX_MT_Service::IsPowerCheckModel(FirmwareVersion(), BuildNumber(), hardwareRevision_);
}

// Table-fill models count as auto-scaling whatever the switch says.
bool CUsbMTScreen::IsAutoScaleOn() const { return autoScaleSwitch_ || IsTableFillModel(); }

void CUsbMTScreen::SetIdle(bool idle) { bulk_->SetIdle(idle); }
void CUsbMTScreen::SetIdleInterval(std::uint32_t ms) { bulk_->SetIdleInterval(ms); }
void CUsbMTScreen::RequestRawLightMode() { bulk_->RequestRawLightMode(); }

bool CUsbMTScreen::IsMaxLightPending() const { return bulk_->MaxLightSkip() != 0; }

int CUsbMTScreen::LightErrorThreshold() const { return static_cast<int>(bulk_->Settings().lightThreshold); }

// Only models 0x10, 0x13 and 0x18 reset the link. After a successful reset the compare-exchange
// loop raises lightFrameSkip_ to at least kResetSkipFrames without ever lowering it: 3 becomes 10,
// 15 stays 15; a failed exchange reloads skip and tries again.
void CUsbMTScreen::ResetBulkLink() {
    const std::uint8_t m = ModelOf(FirmwareVersion());
    if (m != 0x10 && m != 0x13 && m != 0x18) return;
    if (!bulk_->ResetLink()) return;
    int skip = lightFrameSkip_;
    while (skip < kResetSkipFrames && !lightFrameSkip_.compare_exchange_weak(skip, kResetSkipFrames)) {
    }
}

void CUsbMTScreen::SendMaxLightReceived() { SendCommand({0x11, 0xCF, 5, 5, 5, 5, 5, 5, 5}, 9); }

// Returns the position in flags of the first flag found set, clearing only that flag, or -1 once
// ms have passed on clock_. Flags are read under maxLightLock_, so writers must set them under the
// same lock. When two are set the earlier one wins and the later stays set for the next wait; ms
// of 0 still checks the flags once.
int CUsbMTScreen::WaitMaxLight(std::initializer_list<bool*> flags, std::uint64_t ms) {
    const std::uint64_t deadline = clock_.NowMs() + ms;
    std::unique_lock<std::mutex> guard(maxLightLock_);
    for (;;) {
        int index = 0;
        for (bool* flag : flags) {
            if (*flag) {
                *flag = false;
                return index;
            }
            ++index;
        }
        if (clock_.NowMs() >= deadline) return -1;
        // Measured on the clock; real time only paces the look.
        maxLightChanged_.wait_for(guard, std::chrono::milliseconds(2));
    }
}

// Models without max light report 1 at once. Both flags are cleared before the command goes out so
// a stale completion or cancel is not counted. The result is 1 only when maxLightComplete_ (index
// 0) is raised within kMaxLightRequestMs; a cancel from Close or a timeout gives 0.
int CUsbMTScreen::StartGetMaxLight() {
    if (!IsMaxLightModel()) return 1;
    {
        std::lock_guard<std::mutex> guard(maxLightLock_);
        maxLightComplete_ = false;
        maxLightCancel_ = false;
    }
    WriteSqmTrace("common", TimeStamp() + " startGetMaxLight\n");
    SendCommand({0x11, 0xBD, 5, 5, 5, 5, 5, 5, 5}, 9);
    return WaitMaxLight({&maxLightComplete_, &maxLightCancel_}, kMaxLightRequestMs) == 0 ? 1 : 0;
}

// Started by an answer with second byte 0x03, it resends the 0xBE command up to kMaxLightTries
// times, waiting kMaxLightContinueMs after each for the 0x05 answer. On that answer it raises
// maxLightComplete_ for StartGetMaxLight; if every try times out it goes back to waiting without
// raising it. Quit ends the thread from either wait.
void CUsbMTScreen::MaxLightThread() {
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(maxLightLock_);
            maxLightChanged_.wait(guard, [this] { return maxLightStarted_ || maxLightQuit_; });
            if (maxLightQuit_) return;
            maxLightStarted_ = false;
        }
        for (int i = 0; i < kMaxLightTries; ++i) {
            SendCommand({0x11, 0xBE, 5, 5, 5, 5, 5, 5, 5}, 9);
            const int woken = WaitMaxLight({&maxLightQuit_, &maxLightFinished_}, kMaxLightContinueMs);
            if (woken == 0) return;
            if (woken == 1) {
                {
                    std::lock_guard<std::mutex> guard(maxLightLock_);
                    maxLightComplete_ = true;
                }
                maxLightChanged_.notify_all();
                break;
            }
        }
    }
}

void CUsbMTScreen::OnMaxLightChunk(const std::uint8_t* report, std::size_t length) {
    // Layout: report ID, subtype, a 16-bit chunk index at bytes 2–3, then payload from byte 4;
    // index 0xFFFF carries no data.
    if (length < 4) return;
    const std::size_t c = U16(report + 2);
    if (c == 0xFFFF) return;
    const LightLayout layout = LightLayout::From(property_, ModelOf(FirmwareVersion()) == 0x16);
    const std::size_t total = layout.SampleBytes();
    // A chunk starting at or past the end of the table carries nothing.
    if (c * kChunkBytes >= total || !layout.Fits()) return;
    // Chunk c covers bytes c×60 up to c×60+59 of the sample table, and only an index of 1 or more
    // can count as last. With a 150-byte table, chunk 2 starts at 120, (2+1)×60 = 180 ≥ 150, so it
    // is last and 30 bytes are copied, never more than the report holds after its header.
    const bool last = c >= 1 && (c + 1) * kChunkBytes >= total;
    const std::size_t bytes = std::min({last ? total - c * kChunkBytes : kChunkBytes, length - 4});
    maxLight_.WriteBytes(c * kChunkBytes, report + 4, bytes);
    if (last) bulk_->MaxLightReceived();
}

// Returns 1 when the recorder starts and 0 otherwise; the header gets the firmware, build, USB
// version and current property.
int CUsbMTScreen::StartRawRecord(const platform::ConfinedFolder& folder, const std::string& name) {
    return rawRecord_.Start(folder, name, FirmwareVersion(), BuildNumber(), UsbVersion(), property_) ? 1 : 0;
}

void CUsbMTScreen::WriteRawRecord(const std::uint8_t* data, std::size_t length, std::uint32_t kind) {
    // Models with frame timestamps stamp records with the last device timestamp; others use clock_
    // milliseconds cut to 32 bits.
    const std::uint32_t time =
        HasFrameTimestamp() ? deviceTimestamp_.load() : static_cast<std::uint32_t>(clock_.NowMs());
    // For model 07 the bulk buffer is an array of AxisRecord and length is their count, as
    // OnBulkData also treats it.
    if (kind == kRawRecordBulk && IsModel07()) {
        rawRecord_.WriteAxisRecords(time, reinterpret_cast<const AxisRecord*>(data), static_cast<std::uint32_t>(length));
    } else {
        rawRecord_.Write(time, kind, data, static_cast<std::uint32_t>(length));
    }
}

int CUsbMTScreen::StopRawRecord() {
    rawRecord_.Stop();
    return 1;
}

// Every bulk buffer is raw-recorded first. Outside model 07, data is a sequence of 32-bit words,
// each holding one interval as axis, start and end. Records are seeded from the axis tables, the
// words are bucketed by axis and mapped to screen positions, and the main axes are swapped into
// slots 0 and 1. A property with fewer than 3 or more than kMaxAxisRecords axes drops the buffer
// without calling OnAxisFrame.
void CUsbMTScreen::OnBulkData(const std::uint8_t* data, std::size_t length) {
    WriteRawRecord(data, length, kRawRecordBulk);
    if (IsModel07()) {
        OnAxisFrame(reinterpret_cast<const AxisRecord*>(data), static_cast<int>(length));
        return;
    }
    const int nx = property_.axisCntX;
    const int ny = property_.axisCntY;
    const int axes = nx + ny;
    if (axes < 3 || axes > static_cast<int>(kMaxAxisRecords)) return;
    for (int i = 0; i < axes; ++i) {
        AxisRecord& record = frameStore_[i];
        record.axis = static_cast<std::uint8_t>(i);
        record.zero = 0;
        record.count = 0;
        record.offset = static_cast<std::int16_t>(axisTables_.offset[i]);
        record.kind = axisTables_.kind[i];
    }
    const bool light = IsLedGeometryModel();
    // Interpolation doubles the LED scale used by the LED-geometry mappings below.
    const int k = bulk_->Interpolating() ? 2 : 1;
    const std::size_t count = length / 4;
    for (std::size_t n = 0; n < count; ++n) {
        std::uint32_t packed;
        std::memcpy(&packed, data + 4 * n, 4);
        const int a = PackedAxis(packed);
        int s = PackedStart(packed);
        int e = PackedEnd(packed);
        // Words for unknown axes, words past kMaxBulkIntervalsPerAxis on one axis, and X words
        // whose start lies past their end are skipped.
        if (a >= axes) continue;
        AxisRecord& record = frameStore_[a];
        if (record.count >= kMaxBulkIntervalsPerAxis) continue;
        const bool x = a < nx;
        if (x && s > e) continue;
        const int limit = axisTables_.spanLimit[a];
        int width;
        // A span longer than the axis's spanLimit is taken as reversed: ends swap and width turns
        // negative. With limit 10, an X word with s = 5 and e = 40 gives width -35, s = 40, e = 5.
        if ((x && e - s > limit) || (!x && e > s + limit)) {
            width = s - e;
            std::swap(s, e);
        } else {
            width = e - s;
        }
        const int off = record.offset;
        const int leds = x ? property_.ledCntX : property_.ledCntY;
        const int res = x ? property_.resolutionX : property_.resolutionY;
        const int mode = x ? property_.reverseX : property_.reverseY;
        int p;
        // Mode 1 mirrors the end against full scale, mode 2 removes the axis offset from the
        // start, mode 3 does both, and other values keep the start. Non-LED models scale the
        // offset into resolution units: offset 8, resolution 1000 and 100 LEDs remove 80; zero
        // LEDs remove nothing. LED models with k = 1, 100 LEDs and e = 30 in mode 1 give 70.
        switch (mode) {
            case 1:
                p = light ? k * leds - e : res - e - 1;
                break;
            case 2:
                p = light ? std::max(0, s - k * off) : std::max(0, s - (leds ? off * res / leds : 0));
                break;
            case 3:
                p = light ? std::max(0, k * (leds - off) - e)
                          : std::max(0, res - (leds ? off * res / leds : 0) - e - 1);
                break;
            default:
                p = s;
                break;
        }
        record.intervals[record.count++] =
            MakeInterval(static_cast<std::uint16_t>(p), static_cast<std::int16_t>(width));
    }
    // The middle axis of each side is the main one: nx = 5 and ny = 3 give mainX = 2 and mainY =
    // 6. Records keep their axis field when swapped.
    const int mainX = (nx - 1) / 2;
    const int mainY = nx + (ny - 1) / 2;
    if (mainX != 0) SwapRecords(frameStore_[0], frameStore_[mainX]);
    if (mainY != 1) SwapRecords(frameStore_[1], frameStore_[mainY]);
    OnAxisFrame(frameStore_.data(), axes);
}

// An arrival for the path already held (compared without case) is only logged; otherwise the bulk
// channel is reopened while the HID side is open on stream firmware, and a non-zero open result
// clears the stored path.
void CUsbMTScreen::OnBulkDeviceArrival(const std::u16string& path) {
    const std::u16string current = BulkPath();
    if (!current.empty() && platform::EqualsIgnoringCase(path, current)) {
        GetErrorLog().LogError("already open!\n");
        return;
    }
    if (IsOpen() && FirmwareVersion() >= kStreamFirmware && bulk_->Open(true) != 0) SetBulkPath(u"");
}

// Removals of any path other than the current one are ignored.
void CUsbMTScreen::OnBulkDeviceRemoval(const std::u16string& path) {
    const std::u16string current = BulkPath();
    if (current.empty() || !platform::EqualsIgnoringCase(path, current)) return;
    if (FirmwareVersion() >= kStreamFirmware) bulk_->Stop();
    SetBulkPath(u"");
}

bool CUsbMTScreen::IsModel07() const { return KX_MT_Service::IsModel07(FirmwareVersion()); }
bool CUsbMTScreen::IsModel10Or13() const { return KX_MT_Service::IsModel10Or13(FirmwareVersion()); }
bool CUsbMTScreen::IsLedGeometryModel() const {
    return KX_MT_Service::IsLedGeometryModel(FirmwareVersion(), BuildNumber());
}
bool CUsbMTScreen::HasFrameTimestamp() const {
    return KX_MT_Service::HasFrameTimestamp(FirmwareVersion(), BuildNumber());
}
bool CUsbMTScreen::IsMaxLightModel() const { return KX_MT_Service::IsMaxLightModel(FirmwareVersion(), BuildNumber()); }
bool CUsbMTScreen::IsTableFillModel() const { return KX_MT_Service::IsTableFillModel(FirmwareVersion()); }
bool CUsbMTScreen::QueryOpenCapability() const {
    return KX_MT_Service::QueryOpenCapability(FirmwareVersion(), BuildNumber());
}

// Does nothing while closed. The listed bytes go into a zeroed 64-byte buffer and length bytes are
// written, so bytes past the list go out as zeros: StopScanning sends 0x11 0xBC and 14 zeros.
// Callers keep length and the list within 64 bytes.
void CUsbMTScreen::SendCommand(std::initializer_list<std::uint8_t> bytes, std::size_t length) {
    if (!IsOpen()) return;
    std::uint8_t command[64] = {};
    std::copy(bytes.begin(), bytes.end(), command);
    WriteCommand(command, length, nullptr);
}

void CUsbMTScreen::StartScanning() { SendCommand({0x11, 0xBC, 0x01}, 9); }
void CUsbMTScreen::StopScanning() { SendCommand({0x11, 0xBC}, 16); }

void CUsbMTScreen::SetScanInterval(int framesPerSecond) {
    // Rates up to 60 send 0; above that one step per 10 frames: 80 sends 2, 100 sends 4.
    const std::uint8_t n = framesPerSecond > 60 ? static_cast<std::uint8_t>((framesPerSecond - 60) / 10) : 0;
    SendCommand({0x11, 0xD3, n}, 16);
}

void CUsbMTScreen::SendResetOn() {
    if (!IsOpen()) return;
    SendCommand({0x10, 0x01, 0x01}, 16);
    clock_.SleepMs(kResetPulseMs);
}

void CUsbMTScreen::SendResetOff() {
    if (!IsOpen()) return;
    SendCommand({0x10, 0x01, 0x00}, 16);
    clock_.SleepMs(kResetPulseMs);
}

void CUsbMTScreen::SendRawLightAck() { SendCommand({0x11, 0xF7, 0x01}, 64); }

void CUsbMTScreen::SendPropertyRequest() { SendCommand({0x11, 0xED, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05}, 9); }

// Does nothing while closed or when the buffer already exists, and sends no command for a
// zero-sized property. The first part holds one byte per LED, the rest one byte per LED per axis:
// 100 X LEDs with 2 X axes and 60 Y LEDs with 1 Y axis give 300 + 120 = 420 bytes, with
// rawLightLeds_ = 160.
void CUsbMTScreen::OpenRawLightData() {
    if (!IsOpen()) return;
    {
        // Sized once, for the property of now; later reports are bounded by it.
        std::lock_guard<std::mutex> guard(rawLightLock_);
        if (!rawLight_.empty()) return;
        const HardwareProperty property = PropertyCopy();
        const std::size_t size = static_cast<std::size_t>(property.ledCntX) * (property.axisCntX + 1u) +
                                 static_cast<std::size_t>(property.ledCntY) * (property.axisCntY + 1u);
        if (size == 0) return;
        rawLight_.assign(size, 0);
        rawLightLeds_ = static_cast<std::size_t>(property.ledCntX) + property.ledCntY;
    }
    SendCommand({0x11, 0xCB, 0x00, 0xAA, 0xAA, 0x02}, 9);
}

// Freeing the buffer makes OnRawLightReport ignore later reports; while closed the call returns
// before sending and keeps the buffer.
void CUsbMTScreen::CloseRawLightData() {
    if (!IsOpen()) return;
    SendCommand({0x11, 0xCB}, 16);
    std::lock_guard<std::mutex> guard(rawLightLock_);
    rawLight_.clear();
    rawLight_.shrink_to_fit();
    rawLightLeds_ = 0;
}

void CUsbMTScreen::BuildAxisTables() {
    axisTables_.Build(property_);
    if (IsLedGeometryModel()) {
        // LED-geometry models allow spans one step longer before OnBulkData treats them as
        // reversed.
        for (std::int32_t& limit : axisTables_.spanLimit) ++limit;
    }
}

// Clears propertyFlag_, asks for the property in the model's way and waits up to 100 ms for a
// property handler on the input side to set the flag; if it stays clear the poll thread retries
// every second. String-14 models get a reset pulse, a bulk link reset and a go signal first, then
// a further 100 ms pause before the string read.
void CUsbMTScreen::ReadProperty() {
    if (!IsOpen()) return;
    propertyFlag_ = false;
    WriteSqmTrace("common", TimeStamp() + " ReadProp\n");
    if (IsString14PropertyModel(FirmwareVersion())) {
        SendResetOn();
        SendResetOff();
        ResetBulkLink();
        bulk_->SignalGo();
        clock_.SleepMs(kResetPulseMs);
        ReadIndexedString(14);
    } else {
        SendPropertyRequest();
    }
    for (int i = 0; i < kPropertyChecks && !propertyFlag_; ++i) clock_.SleepMs(kPropertyCheckMs);
    if (!propertyFlag_) StartPropertyPoll();
}

// Never starts a second poller. A finished earlier thread is joined before the member is
// reassigned, since assigning to a joinable std::thread terminates the program. The first retry is
// due kPropertyPollMs after now, and the thread clears pollRunning_ itself on exit.
void CUsbMTScreen::StartPropertyPoll() {
    if (pollRunning_) return;
    if (pollThread_.joinable()) pollThread_.join();
    {
        std::lock_guard<std::mutex> guard(pollLock_);
        pollStop_ = false;
    }
    pollRunning_ = true;
    const std::uint64_t first = clock_.NowMs() + kPropertyPollMs;
    pollThread_ = std::thread([this, first] {
        platform::NameCurrentThread("property-poll");
        PropertyPollLoop(first);
        pollRunning_ = false;
    });
}

// Safe to call when no poller exists; the stop flag is set under pollLock_ so the loop cannot miss
// it between its check and its wait.
void CUsbMTScreen::StopPropertyPoll() {
    {
        std::lock_guard<std::mutex> guard(pollLock_);
        pollStop_ = true;
    }
    pollWake_.notify_all();
    if (pollThread_.joinable()) pollThread_.join();
}

void CUsbMTScreen::PropertyPollLoop(std::uint64_t next) {
    // The interval is measured on the object's clock; the thread looks at it
    // in short real-time slices so that a stop is seen at once.
    std::unique_lock<std::mutex> guard(pollLock_);
    while (!pollStop_ && !propertyFlag_) {
        pollWake_.wait_for(guard, std::chrono::milliseconds(5));
        if (pollStop_ || propertyFlag_ || clock_.NowMs() < next) continue;
        // The lock is dropped while commands go out, which take at least 200 ms with a reset
        // pulse, so StopPropertyPoll can set the stop flag meanwhile.
        guard.unlock();
        if (IsString14PropertyModel(FirmwareVersion())) {
            ReadIndexedString(14);
        } else {
            SendResetOn();
            SendResetOff();
            SendPropertyRequest();
        }
        next = clock_.NowMs() + kPropertyPollMs;
        guard.lock();
    }
}

// Every report is raw-recorded, even one too short to route.
void CUsbMTScreen::OnInputReport(const std::uint8_t* report, std::size_t length) {
    WriteRawRecord(report, length, kRawRecordReport);
    if (length < 2) return;
    // Answer reports are routed by their second byte: 0x06 to the max-light chunk parser on
    // LED-geometry models, 0x03 and 0x05 to the max-light flags on max-light models, 0x01 and 0x02
    // to the raw light table, 0xD6 to its hook; any other is dropped.
    if (report[0] == kAnswerReport) {
        if (report[1] == 0x06 && IsLedGeometryModel()) {
            OnMaxLightChunk(report, length);
            return;
        }
        if (IsMaxLightModel() && (report[1] == 0x03 || report[1] == 0x05)) {
            {
                std::lock_guard<std::mutex> guard(maxLightLock_);
                (report[1] == 0x03 ? maxLightStarted_ : maxLightFinished_) = true;
            }
            maxLightChanged_.notify_all();
            return;
        }
        if (report[1] == 0x01 || report[1] == 0x02) {
            OnRawLightReport(report, length);
        } else if (report[1] == 0xD6) {
            OnAnswerD6();
        }
        return;
    }
    if (report[0] != kFrameDataReport) return;
    // Descrambling works on a local copy of at most kInputReportLength bytes, leaving the caller's
    // buffer as it was; longer reports are cut.
    std::uint8_t data[kInputReportLength];
    const std::size_t used = std::min(length, sizeof(data));
    std::memcpy(data, report, used);
    DescrambleReport(data, used);
    if (FirmwareVersion() < kStreamFirmware) {
        // The old layout also gets the scrambled report, from which property fields are read.
        OnOldFrameReport(report, data, used);
    } else {
        OnStreamReport(data, used);
    }
}

// Layout: start index at bytes 2–3, then up to 20 three-byte entries from byte 5; the loop bound
// keeps both bytes read from each entry inside the report. Entry i gives LED start+i its
// first-part byte from its second byte and second-part slot t+start+i its first byte. When that
// slot would fall at or past the end, the table counts as complete: a copy is taken and the rest
// of the report is left unused. With t = 160 and u = 420, this happens at start+i = 260.
void CUsbMTScreen::OnRawLightReport(const std::uint8_t* report, std::size_t length) {
    std::vector<std::uint8_t> table;
    {
        std::lock_guard<std::mutex> guard(rawLightLock_);
        if (rawLight_.empty()) return;
        const std::size_t start = U16(report + 2);
        const std::size_t t = rawLightLeds_;
        const std::size_t u = rawLight_.size();
        for (std::size_t i = 0; i < 20 && 6 + 3 * i < length; ++i) {
            const std::uint8_t* triple = report + 5 + 3 * i;
            if (start + i < t && start + i < u) rawLight_[start + i] = triple[1];
            if (t + start + i >= u) {
                table = rawLight_;
                break;
            }
            rawLight_[t + start + i] = triple[0];
        }
    }
    // Handed out as a copy: the handler may close the raw light data.
    if (!table.empty()) OnRawLightData(table.data(), table.size());
}

// data[1] and data[2] are the X and Y interval counts; 0xFF 0xFF marks a property report. Short
// frame reports and those whose intervals overrun the report yield an empty frame, while a short
// property report is only logged.
void CUsbMTScreen::OnOldFrameReport(const std::uint8_t* raw, const std::uint8_t* data, std::size_t length) {
    if (length < 3) {
        GetErrorLog().LogError("drop frame report of %zu bytes\n", length);
        OnAxisFrame(frameStore_.data(), 0);
        return;
    }
    const std::uint8_t d = data[1];
    const std::uint8_t e = data[2];
    if (d == 0xFF && e == 0xFF) {
        if (length < kOldPropertyBytes) {
            GetErrorLog().LogError("drop property report of %zu bytes\n", length);
            return;
        }
        ApplyOldProperty(raw);
        return;
    }
    // No frame is built until a property with axes on both sides is known.
    if (property_.axisCntX == 0 || property_.axisCntY == 0) return;
    const std::size_t xCount = std::min<std::size_t>(d, property_.maxPointCntX & 0xFF);
    const std::size_t yCount = std::min<std::size_t>(e, property_.maxPointCntY & 0xFF);
    // Counts are first capped by the low byte of the maximum point counts; 4-byte intervals follow
    // the 3-byte header, X first, so 2 X and 1 Y interval need 15 bytes.
    if (3 + 4 * (xCount + yCount) > length) {
        GetErrorLog().LogError("drop frame report: %zu intervals past its %zu bytes\n", xCount + yCount, length);
        OnAxisFrame(frameStore_.data(), 0);
        return;
    }
    const std::uint8_t* intervals = data + 3;
    AxisRecord& x = frameStore_[0];
    x.axis = 0;
    x.kind = kMainXAxis;
    x.offset = 0;
    x.count = static_cast<std::uint16_t>(xCount);
    std::memcpy(x.intervals, intervals, 4 * xCount);
    AxisRecord& y = frameStore_[1];
    y.axis = 1;
    y.kind = kMainYAxis;
    y.offset = 0;
    y.count = static_cast<std::uint16_t>(yCount);
    std::memcpy(y.intervals, intervals + 4 * xCount, 4 * yCount);
    OnAxisFrame(frameStore_.data(), 2);
}

// Fields come from the scrambled report. LED counts exist from firmware 0x110; resolution and
// reverse flags from 0x120, and only when the word at offset 28 is 0xABCD. Any field not read
// keeps its value from a default-constructed HardwareProperty.
void CUsbMTScreen::ApplyOldProperty(const std::uint8_t* raw) {
    HardwareProperty property;
    property.lengthX = U16(raw + 4);
    property.lengthY = U16(raw + 6);
    std::memcpy(property.sn, raw + 8, sizeof(property.sn));
    if (FirmwareVersion() >= 0x110) {
        property.ledCntX = U16(raw + 20);
        property.ledCntY = U16(raw + 22);
    }
    if (FirmwareVersion() >= 0x120 && U16(raw + 28) == 0xABCD) {
        property.resolutionX = U16(raw + 30);
        property.resolutionY = U16(raw + 32);
        property.reverseX = raw[34] & 0x01;
        property.reverseY = (raw[34] >> 1) & 0x01;
    }
    {
        std::lock_guard<std::mutex> guard(propertyLock_);
        property_ = property;
    }
    propertyFlag_ = true;
    BuildAxisTables();
    OnHardwareProperty(property_);
}

void CUsbMTScreen::ResetStream() {
    // The next report must then carry sequence 0 (0xFF + 1 wraps in the byte cast) or 0xFF, the
    // final-report mark.
    lastSequence_ = 0xFF;
    resynchronising_ = false;
    writePosition_ = 0;
    expected_ = 0;
    propertyRecord_ = false;
    frameRecordCount_ = 0;
    mainXIndex_ = -1;
    mainYIndex_ = -1;
}

// Discards the partial record and the collected records and delivers an empty frame. With resync
// set, every following report is dropped until a final 0xFF report arrives; that report clears the
// state but is itself dropped.
void CUsbMTScreen::DropStreamFrame(bool resync) {
    resynchronising_ = resync;
    frameRecordCount_ = 0;
    mainXIndex_ = -1;
    mainYIndex_ = -1;
    writePosition_ = 0;
    expected_ = 0;
    lastSequence_ = 0xFF;
    OnAxisFrame(frameStore_.data(), 0);
}

// Reports of a frame carry sequence 0, 1, 2 and so on, and the final one carries 0xFF, so a
// one-report frame is just 0xFF. Payload bytes are fed one at a time into recordBuffer_, so a
// record may span reports. A record with axis 2 and count 3 expects 12 body bytes and completes at
// writePosition_ 16.
void CUsbMTScreen::OnStreamReport(const std::uint8_t* data, std::size_t length) {
    if (length < kStreamHeaderBytes) {
        GetErrorLog().LogError("drop frame report of %zu bytes\n", length);
        DropStreamFrame(true);
        return;
    }
    const std::uint8_t s = data[1];
    const std::size_t n = U16(data + 2);
    const bool inSequence = s == static_cast<std::uint8_t>(lastSequence_ + 1) || s == 0xFF;
    if (!inSequence || resynchronising_) {
        DropStreamFrame(s != 0xFF);
        return;
    }
    // length is at least kStreamHeaderBytes here, so the subtraction cannot wrap.
    if (n > length - kStreamHeaderBytes) {
        GetErrorLog().LogError("drop frame report: payload of %zu bytes in a report of %zu\n", n, length);
        DropStreamFrame(s != 0xFF);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        recordBuffer_[writePosition_++] = data[kStreamHeaderBytes + i];
        if (writePosition_ == kRecordHeaderBytes && !StartRecord()) {
            DropStreamFrame(s != 0xFF);
            return;
        }
        if (writePosition_ >= kRecordHeaderBytes && writePosition_ == kRecordHeaderBytes + expected_) {
            CompleteRecord();
        }
    }
    // On the final report the frame is delivered and a partial record left over is discarded.
    if (s == 0xFF) {
        DeliverFrame();
        lastSequence_ = 0xFF;
        writePosition_ = 0;
        expected_ = 0;
    } else {
        lastSequence_ = s;
    }
}

// An axis index outside the property's axes has its count byte cleared and a zero body, so it
// completes at once and AddAxisRecord rejects it. A record larger than recordBuffer_ fails, and
// the caller drops the whole frame.
bool CUsbMTScreen::StartRecord() {
    const std::uint8_t* header = recordBuffer_;
    const std::size_t axes = static_cast<std::size_t>(property_.axisCntX) + property_.axisCntY;
    propertyRecord_ = header[0] == 0xFF && header[1] == 0xFF;
    if (propertyRecord_) {
        expected_ = U16(header + 2);
    } else if (header[0] < axes) {
        expected_ = 4u * header[1];
    } else {
        recordBuffer_[1] = 0;
        expected_ = 0;
    }
    if (kRecordHeaderBytes + expected_ > sizeof(recordBuffer_)) {
        GetErrorLog().LogError("drop frame report: record of %zu bytes\n", kRecordHeaderBytes + expected_);
        return false;
    }
    return true;
}

// size includes the 4-byte header, which the property parser's offsets count. The position is
// reset before dispatch, so the next byte starts a new header.
void CUsbMTScreen::CompleteRecord() {
    const std::size_t size = writePosition_;
    writePosition_ = 0;
    expected_ = 0;
    if (propertyRecord_) {
        propertyRecord_ = false;
        ApplyHardwareProperty(recordBuffer_, size);
    } else {
        AddAxisRecord(recordBuffer_);
    }
}

// Records are stored in arrival order; any beyond the axis count or the store, or with an unknown
// axis, are ignored. The count is capped by the header, the low byte of the side's maximum points
// and kMaxIntervalsPerRecord, and body bytes past the cap are ignored. Axis 0 is main X and axis
// nx, the first Y axis, is main Y; when one repeats in a frame, its last slot is kept.
void CUsbMTScreen::AddAxisRecord(const std::uint8_t* record) {
    const int nx = property_.axisCntX;
    const int axes = nx + property_.axisCntY;
    const int axis = record[0];
    if (frameRecordCount_ >= axes || frameRecordCount_ >= static_cast<int>(kMaxAxisRecords) || axis >= axes) return;
    AxisRecord& out = frameStore_[frameRecordCount_];
    const std::size_t maximum = (axis < nx ? property_.maxPointCntX : property_.maxPointCntY) & 0xFF;
    const std::size_t count = std::min<std::size_t>({record[1], maximum, kMaxIntervalsPerRecord});
    out.axis = static_cast<std::uint8_t>(axis);
    out.zero = 0;
    out.count = static_cast<std::uint16_t>(count);
    out.offset = I16(record + 2);
    std::memcpy(out.intervals, record + kRecordHeaderBytes, 4 * count);
    if (axis == 0) {
        out.kind = kMainXAxis;
        mainXIndex_ = frameRecordCount_;
    } else if (axis == nx) {
        out.kind = kMainYAxis;
        mainYIndex_ = frameRecordCount_;
    } else {
        out.kind = axis < nx ? kOtherXAxis : kOtherYAxis;
    }
    ++frameRecordCount_;
}

// Example: with nx = 3, records arriving for axes 3, 0, 1 give mainY 0 and mainX 1. Swapping slots
// 0 and 1 also carries main Y to slot 1, so no second swap follows. A frame with no records is not
// delivered here.
void CUsbMTScreen::DeliverFrame() {
    if (frameRecordCount_ != 0) {
        if (mainXIndex_ > 0) {
            SwapRecords(frameStore_[0], frameStore_[mainXIndex_]);
            // The record that stood in place 0 moved to the main X axis's place.
            if (mainYIndex_ == 0) mainYIndex_ = mainXIndex_;
        }
        if (mainYIndex_ >= 0 && mainYIndex_ != 1 && frameRecordCount_ > 1) {
            SwapRecords(frameStore_[1], frameStore_[mainYIndex_]);
        }
        OnAxisFrame(frameStore_.data(), frameRecordCount_);
    }
    frameRecordCount_ = 0;
    mainXIndex_ = -1;
    mainYIndex_ = -1;
}

void CUsbMTScreen::ApplyHardwareProperty(const std::uint8_t* record, std::size_t length) {
    // Offsets include the 4-byte record header, so 46 bytes reach offsets 44–45. Properties with
    // more than kMaxAxesPerSide axes on a side are refused and leave the current property in
    // place.
    if (length < kPropertyRecordBytes) {
        GetErrorLog().LogError("refuse hardware property record of %zu bytes\n", length);
        return;
    }
    const std::uint16_t axesX = U16(record + 24);
    const std::uint16_t axesY = U16(record + 26);
    if (axesX > kMaxAxesPerSide || axesY > kMaxAxesPerSide) {
        GetErrorLog().LogError("refuse hardware property with %u x %u axes\n", axesX, axesY);
        return;
    }
    HardwareProperty property;
    property.axisCntX = axesX;
    property.axisCntY = axesY;
    property.lengthX = U16(record + 4);
    property.lengthY = U16(record + 6);
    property.ledCntX = U16(record + 20);
    property.ledCntY = U16(record + 22);
    property.maxPointCntX = U16(record + 28);
    property.maxPointCntY = U16(record + 30);
    // On LED-geometry models resolution equals the LED count, and the device's resolution fields
    // are ignored.
    if (IsLedGeometryModel()) {
        property.resolutionX = property.ledCntX;
        property.resolutionY = property.ledCntY;
    } else {
        property.resolutionX = U16(record + 32);
        property.resolutionY = U16(record + 34);
    }
    property.reverseX = record[36];
    property.reverseY = record[37];
    property.rMarginLengthX = record[38];
    property.eMarginLengthX = record[39];
    property.rMarginLengthY = record[40];
    property.eMarginLengthY = record[41];
    property.offsetX = I16(record + 42);
    property.offsetY = I16(record + 44);
    // Some firmware takes the serial from the HID string: the low byte of each UTF-16 unit up to
    // the size of sn, with the rest left at its default.
    if (TakesSerialFromHidString(FirmwareVersion())) {
        const std::u16string& serial = Serial();
        for (std::size_t i = 0; i < sizeof(property.sn) && i < serial.size(); ++i) {
            property.sn[i] = static_cast<std::uint8_t>(serial[i] & 0xFF);
        }
    } else {
        std::memcpy(property.sn, record + 8, sizeof(property.sn));
    }
    {
        std::lock_guard<std::mutex> guard(propertyLock_);
        property_ = property;
    }
    BuildAxisTables();
    // The serial comes from the device: only printable characters reach the trace.
    std::string serial(reinterpret_cast<const char*>(property_.sn),
                       strnlen(reinterpret_cast<const char*>(property_.sn), sizeof(property_.sn)));
    for (char& c : serial) {
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    WriteSqmTrace("common", TimeStamp() + " ReadProp Done:" + serial + "\n");
    // For firmware 0x200 to 0x2FF the reverse modes are forced to 2 and 3 after the axis tables
    // were built from the device's values, so only later readers of property_ see them.
    if (FirmwareVersion() >= 0x200 && FirmwareVersion() <= 0x2FF) {
        std::lock_guard<std::mutex> guard(propertyLock_);
        property_.reverseX = 2;
        property_.reverseY = 3;
    }
    propertyFlag_ = true;
    OnHardwareProperty(property_);
    if (IsLedGeometryModel()) lightReady_ = true;
}

// Empty hooks: OnRawLightData receives a complete raw light table copy, OnAnswerD6 the 0xD6
// answer, OnHardwareProperty each accepted property.
void CUsbMTScreen::OnRawLightData(const std::uint8_t*, std::size_t) {}
void CUsbMTScreen::OnPowerSupplyState(int) {}
void CUsbMTScreen::OnLightInstability() {}
void CUsbMTScreen::OnAnswerD6() {}
void CUsbMTScreen::OnExtendedBlock(const std::uint8_t*, std::size_t) {}
void CUsbMTScreen::OnBulkReadStatus(int, const std::uint8_t*, std::size_t, int) {}
// Gets the assembled records and their count, with 0 for an empty or dropped frame; the pointer
// stays valid only until the next frame is parsed.
void CUsbMTScreen::OnAxisFrame(const AxisRecord*, int) {}
void CUsbMTScreen::OnHardwareProperty(const HardwareProperty&) {}

}  // namespace KX_MT_Service
