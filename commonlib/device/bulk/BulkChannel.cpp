/*
 * Runs a device's bulk USB channel: Open finds the sibling bulk interface and opens a link; if
 * that fails, a retry thread tries again every 500 ms until it succeeds or is stopped. Once the
 * link is open, a proc thread reads blocks and checks light frames for tag, length, power supply,
 * ambient light and auto scale, then puts them into a ring of slots. A data thread takes the slots
 * out in order, decodes them into input reports, interval lists, extended blocks or detector
 * output, and hands them to the owning screen under its device lock. For go models, a check thread
 * resets the link when a second passes without data. The stop flags, the ring counters and the
 * wake and go signals all share lock_ and the condition variable changed_, while linkLock_ guards
 * the link pointer. Stop ends the retry first, then the threads, then closes the link.
 */
#include "commonlib/device/bulk/BulkChannel.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "commonlib/device/CUsbMTScreen.h"
#include "commonlib/device/FrameModels.h"
#include "commonlib/device/SqmTrace.h"
#include "commonlib/event/EventBuilder.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/StateFolder.h"
#include "commonlib/text/StringHelpers.h"
#include "platform/files/FolderStream.h"
#include "platform/files/ProgramFolder.h"
#include "platform/registry/Registry.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {

namespace {

constexpr std::int32_t kEventCategory = 1;
// Retry cadence; it is also the gap between tries inside Reopen.
constexpr std::uint64_t kRetryMs = 500;
// The timeout event fires on the 60th failed retry and is not repeated within one retry thread.
constexpr int kRetryNoticeTries = 60;
constexpr std::uint64_t kOpenFailureLogPeriodMs = 5 * 60 * 1000;
// Number of accepted light frames kept in the lastBlocks_ ring for lastlog.log.
constexpr std::size_t kLastBlocks = 100;
// Read size for devices without LED geometry, capped by the read buffer length.
constexpr std::size_t kPlainReadBytes = 2048;
// Size of each input report cut from a block when the firmware is below 0x200.
constexpr std::size_t kReportBytes = 64;
// Power check: readings in the first 4000 ms of a window are ignored, and the rest are averaged
// until 5000 ms.
constexpr std::uint64_t kPowerSettleMs = 4000;
constexpr std::uint64_t kPowerWindowMs = 5000;
// Minimum gap between link resets while a max-light skip is pending.
constexpr std::uint64_t kResetEveryMs = 1000;
// Both the check thread's period and the longest data silence it allows.
constexpr std::uint64_t kCheckMs = 1000;
// Gives intervals_ 8192 32-bit entries.
constexpr std::size_t kIntervalBufferBytes = 32768;
constexpr std::uint32_t kWaitSliceMs = 2;

// Classifies a power reading by two bounds: 736 gives 2, 737 gives 1, 2320 gives 1 and 2321 gives
// 0. It is applied both to single readings and to window averages.
int PowerClass(std::uint32_t v) {
    if (v <= 736) return 2;
    if (v > 2320) return 0;
    return 1;
}

// Go models wait for SignalGo before reading, run the check thread, follow blocked neighbours in
// detection and get periodic resets.
bool IsGoModel(std::uint16_t firmware) {
    const std::uint8_t m = ModelOf(firmware);
    return m == 0x10 || m == 0x13 || m == 0x18;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// parsercfg.xml beside the program: element "interpolating" with the text "true".
bool ReadInterpolatingSetting() {
    tinyxml2::XMLDocument document;
    if (document.LoadFile((platform::ProgramFolder() + "parsercfg.xml").c_str()) != tinyxml2::XML_SUCCESS) {
        return false;
    }
    // Depth-first walk over every element. Children are pushed in order, so the last sibling is
    // popped first, and the first matching element popped decides the result.
    std::vector<const tinyxml2::XMLElement*> pending;
    if (document.RootElement()) pending.push_back(document.RootElement());
    while (!pending.empty()) {
        const tinyxml2::XMLElement* element = pending.back();
        pending.pop_back();
        if (std::strcmp(element->Name(), "interpolating") == 0) {
            const char* text = element->GetText();
            std::string value = text ? text : "";
            // The comparison ignores case, so "TRUE" also counts.
            for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return value == "true";
        }
        for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
            pending.push_back(child);
        }
    }
    // A missing file, a missing root and a missing element all leave interpolation off.
    return false;
}

// "rawdata.log" in the user's log folder (made when missing), started empty;
// null when the folder is refused (said once) or the file cannot be made.
platform::FileStream OpenRawDataLog() {
    const std::optional<platform::ConfinedFolder> folder =
        OpenStateFolder(kLogFolder, platform::ConfinedFolder::Make::Yes);
    return folder ? platform::OpenStream(*folder, "rawdata.log", "wb") : nullptr;
}

}  // namespace

// Settings are read first because ReadSettings sizes the ring and the buffers. records_ holds the
// axis records for the model 0x07 detector.
BulkChannel::BulkChannel(CUsbMTScreen& owner, platform::Clock& clock)
    : owner_(owner), clock_(clock), openFailures_(clock, kOpenFailureLogPeriodMs) {
    ReadSettings(platform::Registry());
    interpolating_ = ReadInterpolatingSetting();
    intervals_.assign(kIntervalBufferBytes / 4, 0);
    records_.resize(kMaxAxisRecords);
}

BulkChannel::~BulkChannel() { Stop(); }

// Sizes every block buffer to maxBufferLength and the ring to maxBufferQueueLength slots, then
// empties the ring positions. lastBlocks_ slots start with length 0, so WriteLastBlocks skips the
// ones not yet used. The raw log is opened at most once here, and only when its flag is set.
void BulkChannel::ReadSettings(const platform::RegistryStore& registry) {
    settings_ = ReadBulkSettings(registry);
    const std::size_t length = settings_.maxBufferLength;
    queue_.assign(settings_.maxBufferQueueLength, Slot{0, std::vector<std::uint8_t>(length, 0), false});
    lastBlocks_.assign(kLastBlocks, Slot{0, std::vector<std::uint8_t>(length, 0xFF), false});
    readBuffer_.assign(length, 0);
    current_.assign(length, 0);
    previous_.assign(length, 0);
    readIndex_ = writeIndex_ = queued_ = 0;
    if (settings_.logRawDataFlag != 0 && !rawDataLog_) rawDataLog_ = OpenRawDataLog();
}

bool BulkChannel::IsOpen() const {
    std::lock_guard<std::mutex> guard(linkLock_);
    return link_ != nullptr;
}

// Copies the serial number field only up to its first NUL or its full size, so a field without a
// terminator still gives a bounded name.
std::string BulkChannel::TraceName() const {
    const HardwareProperty& property = owner_.PropertyCopy();
    return std::string(reinterpret_cast<const char*>(property.sn),
                       strnlen(reinterpret_cast<const char*>(property.sn), sizeof(property.sn)));
}

// Returns true when stop became true first and false when the relative deadline passed.
bool BulkChannel::WaitMs(std::uint64_t ms, const bool& stop) { return WaitUntilMs(clock_.NowMs() + ms, stop); }

std::chrono::milliseconds BulkChannel::WaitSlice(std::uint64_t deadline) const {
    // The wait is measured on the clock. On the system clock real time is the
    // clock's time, so the wait sleeps what is left; another clock (a test's)
    // may jump, so it is looked at in short slices.
    const std::uint64_t now = clock_.NowMs();
    if (&clock_ != &platform::SystemClock() || deadline <= now) return std::chrono::milliseconds(kWaitSliceMs);
    return std::chrono::milliseconds(deadline - now);
}

// stop is read under lock_, so whoever sets it must do so under lock_ and notify changed_, as
// StopRetry, StopThreads and SignalGo do. Returns true only when stop became true before the
// deadline.
bool BulkChannel::WaitUntilMs(std::uint64_t deadline, const bool& stop) {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stop) {
        if (clock_.NowMs() >= deadline) return false;
        changed_.wait_for(guard, WaitSlice(deadline));
    }
    return true;
}

// Returns 0 when the first try opens the link. Otherwise it returns the error left by the failed
// try, or by thread creation, while the retry thread keeps trying.
int BulkChannel::Open(bool startDataThread) {
    // A new open replaces a retry or a link that is still running.
    StopRetry();
    StopThreads();
    {
        std::lock_guard<std::mutex> guard(linkLock_);
        if (link_) link_->Close();
        link_.reset();
    }
    // -1 marks "no result yet" until a try sets an error or success.
    lastError_ = -1;
    startDataThread_ = startDataThread;
    retryStopped_ = false;
    if (TryOpen()) {
        GetEventBuilder().MakeWideTextEvent(kEventCategory, 0, owner_.Serial());
        GetErrorLog().LogWide(u" open bulk device of %s ok\n", owner_.Serial().c_str());
        lastError_ = 0;
        return 0;
    }
    GetErrorLog().LogError("open bulk device fail, retry...\n");
    GetEventBuilder().MakeWideTextEvent(kEventCategory, 2, owner_.Serial());
    {
        std::lock_guard<std::mutex> guard(lock_);
        // retryStop_ is cleared under lock_ because the retry thread's WaitUntilMs reads it there.
        retryStop_ = false;
    }
    retryTries_ = 0;
    try {
        // Retries keep their cadence from this moment. A failure at 10000 ms gives tries at 10500,
        // 11000 and so on, so the 60th try lands at 40000.
        const std::uint64_t start = clock_.NowMs();
        retryThread_ = std::thread([this, start] {
            platform::NameCurrentThread("bulk-retry");
            RetryThread(start);
        });
    } catch (const std::system_error& error) {
        lastError_ = error.code().value();
        GetErrorLog().LogError("create retry thread fail:%d\n", lastError_.load());
    }
    return lastError_;
}

// Order: serial from the owner, sibling interface lookup, path rewrite, one link open, ring reset,
// optional data thread, scanning, proc thread. Any failure goes through fail, which records the
// error, reports it, stops the threads and drops the link, so a partial open leaves nothing
// running.
bool BulkChannel::TryOpen() {
    const auto fail = [this](const char* message, int error) {
        lastError_ = error;
        openFailures_.Report(message, "%s", message);
        StopThreads();
        std::lock_guard<std::mutex> guard(linkLock_);
        if (link_) link_->Close();
        link_.reset();
        return false;
    };
    char16_t serial[15] = {};
    if (!owner_.GetDeviceSerial(serial)) return fail("get dev serial from parent fail\n", EIO);
    // The fourteenth serial character (index 13) is kept as the hardware revision.
    owner_.hardwareRevision_ = serial[13];
    DeviceListEntry entry;
    if (!FindSiblingInterface(owner_.System(), kBulkInterfaceClass, entry, owner_.ParentNode()) ||
        entry.path.empty()) {
        return fail("search guid by sn fail\n", ENODEV);
    }
    entry_ = entry;
    entry_.path = platform::StripBulkSuffix(entry.path) + platform::kBulkPathSuffix;
    // Passes on Reopen's own error when it is positive, and ENODEV otherwise.
    if (!Reopen(1)) return fail("reconnect server fail\n", lastError_ > 0 ? lastError_.load() : ENODEV);
    {
        std::lock_guard<std::mutex> guard(lock_);
        procStop_ = false;
        dataStop_ = false;
        // The ring is emptied before the threads start, so blocks from an earlier link are never
        // delivered.
        queued_ = readIndex_ = writeIndex_ = 0;
    }
    try {
        if (startDataThread_) {
            // The old thread object is joined first, because assigning to a joinable std::thread
            // terminates the program.
            if (dataThread_.joinable()) dataThread_.join();
            dataThread_ = std::thread([this] {
                platform::NameCurrentThread("bulk-data");
                DataThread();
            });
        }
    } catch (const std::system_error& error) {
        return fail("create data thread fail\n", error.code().value());
    }
    // stop_ is cleared before the proc thread starts, since its read loop ends as soon as stop_ is
    // set.
    stop_ = false;
    owner_.StartScanning();
    try {
        if (procThread_.joinable()) procThread_.join();
        procThread_ = std::thread([this] {
            platform::NameCurrentThread("bulk-proc");
            ProcThread();
        });
    } catch (const std::system_error& error) {
        return fail("create proc thread fail\n", error.code().value());
    }
    owner_.SetBulkPath(entry_.path);
    openFailures_.Reset();
    return true;
}

// Closes any current link, then makes up to tries attempts (at least one), 500 ms apart. The stop
// flag passed to WaitMs is always false, so the waits run to their full length. On failure
// lastError_ holds the last attempt's error.
bool BulkChannel::Reopen(int tries) {
    {
        std::lock_guard<std::mutex> guard(linkLock_);
        if (link_) link_->Close();
        link_.reset();
    }
    const bool never = false;
    for (int i = 0; i < std::max(1, tries); ++i) {
        if (i > 0) WaitMs(kRetryMs, never);
        int error = 0;
        std::unique_ptr<platform::BulkLink> link = platform::BulkSystemFor(owner_.System()).OpenBulk(entry_.path, error);
        if (link) {
            std::lock_guard<std::mutex> guard(linkLock_);
            link_ = std::move(link);
            return true;
        }
        lastError_ = error;
    }
    return false;
}

void BulkChannel::RetryThread(std::uint64_t next) {
    bool timeoutReported = false;
    // Tries keep a fixed cadence from the failed open, however long one try takes.
    while (!retryStopped_) {
        next += kRetryMs;
        // A true result means StopRetry was called; it is reported as event 3 before the thread
        // ends.
        if (WaitUntilMs(next, retryStop_)) {
            GetEventBuilder().MakeWideTextEvent(kEventCategory, 3, owner_.Serial());
            return;
        }
        // On success it raises the open event, then a list event with the serial and the sibling
        // node's problem code, and logs the success before the thread ends.
        if (TryOpen()) {
            lastError_ = 0;
            const std::u16string serial = owner_.Serial();
            GetEventBuilder().MakeWideTextEvent(kEventCategory, 0, serial);
            const auto problem = GetSiblingDevNodeProblem(owner_.System(), owner_.ParentNode());
            EventItem number = EventItem::Int(problem);
            number.type |= 0x100;
            GetEventBuilder().MakeListEvent(kEventCategory, 0, {EventItem::WideText(serial), number});
            GetErrorLog().LogWide(u" open bulk device of %s ok\n", serial.c_str());
            ++retryTries_;
            return;
        }
        const int tries = ++retryTries_;
        // Only the first multiple of 60 fires, because timeoutReported stays set for the rest of
        // this thread's life.
        if (tries % kRetryNoticeTries == 0 && !timeoutReported) {
            timeoutReported = true;
            const std::u16string serial = owner_.Serial();
            const auto problem = GetSiblingDevNodeProblem(owner_.System(), owner_.ParentNode());
            EventItem number = EventItem::Int(problem);
            number.type |= 0x100;
            GetEventBuilder().MakeListEvent(kEventCategory, 1, {EventItem::WideText(serial), number});
            GetErrorLog().LogError(" open bulk device of %s timeout\n", WideStringToString(serial).c_str());
        }
    }
}

// Sets both flags: retryStopped_ ends the loop, and retryStop_ under lock_ cuts short a pending
// wait. The join also waits out a TryOpen that is already running on the retry thread.
void BulkChannel::StopRetry() {
    retryStopped_ = true;
    {
        std::lock_guard<std::mutex> guard(lock_);
        retryStop_ = true;
    }
    changed_.notify_all();
    if (retryThread_.joinable()) {
        GetErrorLog().Log("wait when stop the device here\n");
        retryThread_.join();
    }
}

// stop_ ends the proc loop, and the two stop flags wake every waiter on changed_. CancelRead
// unblocks a Read waiting with no timeout. A call made on the data or proc thread skips joining
// itself.
void BulkChannel::StopThreads() {
    stop_ = true;
    {
        std::lock_guard<std::mutex> guard(lock_);
        procStop_ = true;
        dataStop_ = true;
    }
    changed_.notify_all();
    {
        std::lock_guard<std::mutex> guard(linkLock_);
        if (link_) link_->CancelRead();
    }
    if (dataThread_.joinable() && dataThread_.get_id() != std::this_thread::get_id()) dataThread_.join();
    if (procThread_.joinable() && procThread_.get_id() != std::this_thread::get_id()) procThread_.join();
}

// The retry is stopped before the threads so it cannot reopen the link after they are gone.
// Scanning is stopped only while a link exists, and lastlog.log is written only for LED geometry
// models with a property. Always returns 0.
int BulkChannel::Stop() {
    {
        std::lock_guard<std::mutex> guard(checkLock_);
        instability_.Reset();
    }
    StopRetry();
    startDataThread_ = false;
    if (IsOpen()) owner_.StopScanning();
    StopThreads();
    {
        std::lock_guard<std::mutex> guard(linkLock_);
        if (link_) link_->Close();
        link_.reset();
    }
    if (owner_.IsLedGeometryModel() && owner_.HasProperty()) WriteLastBlocks();
    lastError_ = 0;
    return 0;
}

// Writes the used slots in array order. Because lastBlocks_ is a ring, the oldest frame need not
// come first.
void BulkChannel::WriteLastBlocks() {
    // Only into the user's own log folder (made when missing); a refused one is said once.
    const std::optional<platform::ConfinedFolder> folder =
        OpenStateFolder(kLogFolder, platform::ConfinedFolder::Make::Yes);
    if (!folder) return;
    const platform::FileStream file = platform::OpenStream(*folder, "lastlog.log", "wb");
    if (!file) {
        GetErrorLog().LogError("open %s failed\n", folder->PathOf("lastlog.log").c_str());
        return;
    }
    for (const Slot& slot : lastBlocks_) {
        if (slot.length != 0) std::fwrite(slot.buffer.data(), 1, slot.length, file.get());
    }
}

void BulkChannel::SetIdle(bool idle) {
    // The previous value decides below whether waiters need a notify.
    const bool wasIdle = idle_.exchange(idle);
    if (!idle) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // wake_ ends at most one idle wait in Queue, which clears it afterwards.
            wake_ = true;
        }
        // Only an idle channel has a block waiting out its interval; every
        // frame with a touch says "not idle", and the other waiters on the
        // channel have nothing to look at then.
        if (wasIdle) changed_.notify_all();
    }
}

bool BulkChannel::ResetLink() {
    std::lock_guard<std::mutex> guard(linkLock_);
    // Returns false when no link is open.
    return link_ && link_->Reset();
}

// Releases the go-model wait at the start of ProcThread.
void BulkChannel::SignalGo() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        go_ = true;
    }
    changed_.notify_all();
}

int BulkChannel::InstabilityCount() const {
    std::lock_guard<std::mutex> guard(checkLock_);
    return instability_.Count();
}

int BulkChannel::CheckedLightFrames() const {
    std::lock_guard<std::mutex> guard(checkLock_);
    return instability_.Frames();
}

// Returns 0 while skips remain or when a block is too short, and 1 once a block is handled. With
// auto scale on, the table is filled with the threshold and auto scale restarts only while it has
// not finished; once it has finished, nothing is written but the block still counts as received.
int BulkChannel::OnMaxLightBlock(const std::uint8_t* block, std::size_t length) {
    if (maxLightSkip_ > 0) {
        --maxLightSkip_;
        return 0;
    }
    const LightLayout layout = LightLayout::From(owner_.PropertyCopy(), ModelOf(owner_.FirmwareVersion()) == 0x16);
    // Model 0x07's light frames are never auto scaled: a table filled for auto
    // scale to raise would keep the fill value, so it takes the frame's own.
    if (owner_.IsAutoScaleOn() && !owner_.IsModel07()) {
        if (!autoScale_.Done()) {
            if (layout.width == 2) {
                owner_.maxLight_.FillEntries(layout.Samples(), static_cast<std::uint16_t>(settings_.lightThreshold));
            } else {
                owner_.maxLight_.FillBytes(static_cast<std::uint8_t>(settings_.lightThreshold));
            }
            autoScale_.Restart();
        }
    } else if (length >= 4 + layout.SampleBytes()) {
        owner_.maxLight_.WriteBytes(0, block + 4, layout.SampleBytes());
    } else {
        GetErrorLog().LogError("drop max-light block of %zu bytes\n", length);
        return 0;
    }
    WriteSqmTrace(TraceName(), MakeTimeStampName() + " getMaxLightComplete\n");
    owner_.SendMaxLightReceived();
    // Clearing the skip count stops PrepareLightBlock from holding back frames and resetting the
    // link.
    maxLightSkip_ = 0;
    return 1;
}

// Model 0x16 gets 16-bit threshold entries, one per layout sample; every other model gets
// kMaxLightSamples threshold bytes.
void BulkChannel::FillMaxLightTable() {
    if (ModelOf(owner_.FirmwareVersion()) == 0x16) {
        const LightLayout layout = LightLayout::From(owner_.PropertyCopy(), true);
        owner_.maxLight_.FillEntries(layout.Samples(), static_cast<std::uint16_t>(settings_.lightThreshold));
    } else {
        owner_.maxLight_.FillBytes(static_cast<std::uint8_t>(settings_.lightThreshold), kMaxLightSamples);
    }
}

void BulkChannel::LogRawBlock(const std::uint8_t* block, std::size_t length) {
    // The flag is checked on every block: the file opens when the flag is on, each write is
    // flushed, and the file closes when the flag turns off.
    if (settings_.logRawDataFlag != 0) {
        if (!rawDataLog_) rawDataLog_ = OpenRawDataLog();
        if (rawDataLog_) {
            std::fwrite(block, 1, length, rawDataLog_.get());
            std::fflush(rawDataLog_.get());
        }
    } else if (rawDataLog_) {
        rawDataLog_.reset();
    }
}

void BulkChannel::ProcThread() {
    // Power state starts at class 2, and a new window starts on the first checked frame.
    powerState_ = 2;
    lastPowerState_ = 2;
    powerCount_ = 0;
    powerSum_ = 0;
    powerStarted_ = false;
    lastDataMs_ = 0;
    const std::uint16_t firmware = owner_.FirmwareVersion();
    const bool goModel = IsGoModel(firmware);
    if (goModel) {
        // A go model reads nothing until SignalGo or a stop. If it was stopped it returns before
        // the check thread exists.
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return go_ || procStop_; });
        if (procStop_) return;
        go_ = false;
        guard.unlock();
        try {
            const std::uint64_t start = clock_.NowMs();
            checkThread_ = std::thread([this, start] {
                platform::NameCurrentThread("bulk-check");
                CheckThread(start);
            });
        } catch (const std::system_error&) {
            GetErrorLog().LogError("create check bulk thread fail\n");
        }
    }
    const bool light = owner_.IsLedGeometryModel();
    const std::size_t readSize = light ? readBuffer_.size() : std::min(kPlainReadBytes, readBuffer_.size());
    while (!stop_) {
        std::size_t queued;
        {
            std::lock_guard<std::mutex> guard(lock_);
            queued = queued_;
        }
        // Reading pauses while at most two slots are free. With 8 slots, it pauses once 6 are
        // queued.
        if (queued + 2 >= queue_.size()) {
            Pause(10);
            continue;
        }
        // The link is copied under linkLock_, so Read runs without that lock and Stop can still
        // close the link.
        std::shared_ptr<platform::BulkLink> link;
        {
            std::lock_guard<std::mutex> guard(linkLock_);
            link = link_;
        }
        if (!link) break;
        const platform::IoResult result = link->Read(std::span<std::uint8_t>(readBuffer_.data(), readSize), -1);
        // A cancelled read loops back to check stop_.
        if (result.status == platform::IoStatus::Stopped) continue;
        if (!result.ok()) {
            owner_.OnBulkReadStatus(0, readBuffer_.data(), readSize, result.error);
            std::unique_lock<std::mutex> guard(lock_);
            // After a read error, the thread parks until procStop_ instead of retrying the failed
            // link.
            changed_.wait(guard, [this] { return procStop_; });
            break;
        }
        owner_.OnBulkReadStatus(1, readBuffer_.data(), readSize, static_cast<int>(result.length));
        // Every successful read, even one of zero length, counts as data for CheckThread.
        lastDataMs_ = clock_.NowMs();
        if (result.length == 0) {
            Pause(1);
            continue;
        }
        LogRawBlock(readBuffer_.data(), result.length);
        if (light) {
            if (!PrepareLightBlock(readBuffer_.data(), result.length)) continue;
            const LightLayout layout = LightLayout::From(owner_.PropertyCopy(), ModelOf(firmware) == 0x16);
            // The layout header is stripped from the queued block and is clamped to the block
            // length.
            const std::size_t header = std::min(layout.HeaderBytes(), result.length);
            Queue(readBuffer_.data() + header, result.length - header);
        } else {
            Queue(readBuffer_.data(), result.length);
        }
    }
    // procStop_ is also set here because the loop can end through stop_ or a missing link without
    // it, and the check thread waits on procStop_.
    if (checkThread_.joinable()) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            procStop_ = true;
        }
        changed_.notify_all();
        checkThread_.join();
    }
}

// Returns true only for a normal light frame that should be queued. Raw, max-light, misshaped,
// skipped, power-held and reset-pending frames return false. A rejected frame is often followed by
// a 1 ms pause so the reader does not spin.
bool BulkChannel::PrepareLightBlock(std::uint8_t* block, std::size_t length) {
    if (!owner_.lightReady_) {
        Pause(1);
        return false;
    }
    if (length < 4) return false;
    const std::uint32_t tag = ReadU32(block);
    // A raw block is only acknowledged in raw light mode. Otherwise it is queued as raw data
    // without its 4-byte tag.
    if (tag == kRawBlockTag) {
        if (rawLightMode_) {
            owner_.SendRawLightAck();
        } else {
            QueueRawBlock(block, length);
        }
        return false;
    }
    const std::uint16_t firmware = owner_.FirmwareVersion();
    const std::uint8_t model = ModelOf(firmware);
    const LightLayout layout = LightLayout::From(owner_.PropertyCopy(), model == 0x16);
    if (!layout.Fits()) return false;
    const std::uint64_t now = clock_.NowMs();
    // The first light frame starts the timer for periodic resets.
    if (!firstLightSeen_) {
        firstLightSeen_ = true;
        lastResetMs_ = now;
    }
    if (length < layout.SampleBytes()) {
        Pause(1);
        WriteSqmTrace(TraceName(), "invalid usb data length 1:" + std::to_string(length) + "\n");
        return false;
    }
    if (tag == kMaxLightTag) {
        OnMaxLightBlock(block, length);
        references_.Restart();
        lastResetMs_ = now;
        return false;
    }
    // On these models a pending skip is settled by filling the table with the threshold instead of
    // waiting for a max-light block.
    if (maxLightSkip_ != 0 && (model == 0x16 || model == 0x17 || model == 0x18)) {
        FillMaxLightTable();
        maxLightSkip_ = 0;
    }
    // The time stamp of the models that send one is read after the samples.
    const bool stamped = owner_.HasFrameTimestamp();
    // A frame with a time stamp must be at least FrameBytes + 2 bytes long; any other frame must
    // be exactly FrameBytes. With FrameBytes of 404, a stamped frame needs 406 or more, and an
    // unstamped one exactly 404.
    if (stamped ? length < layout.FrameBytes() + 2 : length != layout.FrameBytes()) {
        Pause(1);
        WriteSqmTrace(TraceName(), "invalid usb data length 2:" + std::to_string(length) + "\n");
        return false;
    }
    if (tag != kLightFrameTag && tag != kLightFrameTagAlt) {
        Pause(1);
        return false;
    }
    if (owner_.lightFrameSkip_ > 0) {
        --owner_.lightFrameSkip_;
        return false;
    }
    // The frame is recorded before the power check and the ambient subtraction, so lastlog.log
    // keeps frames as they were received.
    Slot& last = lastBlocks_[lastBlockIndex_];
    last.length = std::min(length, last.buffer.size());
    std::memcpy(last.buffer.data(), block, last.length);
    lastBlockIndex_ = (lastBlockIndex_ + 1) % lastBlocks_.size();
    if (!CheckPowerSupply(block, length)) return false;
    if (model == 0x07) {
        SubtractAmbientLightModel07(block, layout);
    } else {
        if (owner_.environmentLight_) {
            // The reference averager is reallocated when the reference count or the sample width
            // of the layout changes.
            if (!references_.Allocated() || ringLayout_.References() != layout.References() ||
                ringLayout_.width != layout.width) {
                references_.Allocate(layout);
                ringLayout_ = layout;
            }
            references_.AverageReferences(block, layout);
        }
        if (layout.width == 2) {
            SubtractAmbientLight16(block, layout);
        } else {
            SubtractAmbientLight8(block, layout);
        }
        if (owner_.IsAutoScaleOn()) {
            autoScale_.Step(block + layout.HeaderBytes(), layout, owner_.maxLight_, settings_.lightThreshold, now,
                            TraceName());
        }
    }
    owner_.OnRawLightData(block, length);
    // While a skip is pending, frames are not queued, and go models reset the device and link at
    // most once every 1000 ms.
    if (maxLightSkip_ != 0) {
        if (IsGoModel(firmware) && now - lastResetMs_ > kResetEveryMs) {
            owner_.SendResetOn();
            owner_.SendResetOff();
            owner_.ResetBulkLink();
            WriteSqmTrace(TraceName(), MakeTimeStampName() + " reset Mk7b here\n");
            lastResetMs_ = now;
        }
        return false;
    }
    return true;
}

// Reads a 16-bit level at offset 4, and a false return keeps the frame out of the ring. Models
// without a power check report state 3 at the end of each 5000 ms window. Model 0x11 reports
// whether the level is nonzero, and on nonzero it sends a release and the raw frame itself. Other
// models skip 4000 ms, then report at once if the first reading is still in the last class;
// otherwise they average until 5000 ms, so readings of 700 and 800 average 750 and give class 1.
bool BulkChannel::CheckPowerSupply(const std::uint8_t* block, std::size_t length) {
    const std::uint32_t v = ReadU16(block + 4);
    const std::uint64_t now = clock_.NowMs();
    const std::uint16_t firmware = owner_.FirmwareVersion();
    if (!owner_.IsPowerCheckModel()) {
        if (!powerStarted_) {
            powerStarted_ = true;
            powerFirstMs_ = now;
        }
        ++powerCount_;
        if (now - powerFirstMs_ > kPowerWindowMs) {
            owner_.OnPowerSupplyState(3);
            powerStarted_ = false;
            powerCount_ = 0;
        }
        return true;
    }
    if (ModelOf(firmware) == 0x11) {
        const int state = v != 0 ? 1 : 0;
        powerState_ = state;
        owner_.OnPowerSupplyState(state);
        // On model 0x11, only state 0 lets the frame continue.
        if (state == 0) return true;
        const std::uint32_t release = kReleaseMarker;
        {
            std::lock_guard<std::mutex> guard(owner_.deviceLock_);
            owner_.OnBulkData(reinterpret_cast<const std::uint8_t*>(&release), 4);
        }
        owner_.OnRawLightData(block, length);
        return false;
    }
    if (!powerStarted_) {
        powerStarted_ = true;
        powerFirstMs_ = now;
        powerCount_ = 0;
        powerSum_ = 0;
    }
    if (now - powerFirstMs_ < kPowerSettleMs) return true;
    const auto report = [&](int state) {
        powerState_ = state;
        lastPowerState_ = state;
        owner_.OnPowerSupplyState(state);
        // Clearing powerStarted_ makes the next frame open a new window with its own 4000 ms
        // settle.
        powerStarted_ = false;
    };
    if (powerCount_ == 0 && PowerClass(v) == lastPowerState_) {
        report(lastPowerState_);
        return true;
    }
    powerSum_ += v;
    ++powerCount_;
    if (now - powerFirstMs_ >= kPowerWindowMs) report(PowerClass(static_cast<std::uint32_t>(powerSum_ / powerCount_)));
    return true;
}

// While the channel is idle, each block is held for up to idleIntervalMs_ unless SetIdle(false) or
// a stop ends the wait. It is then copied into the write slot and cut to the slot size; the count
// never grows past the ring size.
void BulkChannel::Queue(const std::uint8_t* data, std::size_t length, bool raw) {
    if (idle_) {
        const std::uint64_t deadline = clock_.NowMs() + idleIntervalMs_;
        std::unique_lock<std::mutex> guard(lock_);
        while (!wake_ && !procStop_ && clock_.NowMs() < deadline) {
            changed_.wait_for(guard, WaitSlice(deadline));
        }
        wake_ = false;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        Slot& slot = queue_[writeIndex_];
        slot.length = std::min(length, slot.buffer.size());
        if (slot.length != 0) std::memcpy(slot.buffer.data(), data, slot.length);
        slot.raw = raw;
        writeIndex_ = (writeIndex_ + 1) % queue_.size();
        queued_ = std::min(queued_ + 1, queue_.size());
    }
    changed_.notify_all();
}

// Drops the 4-byte tag; PrepareLightBlock has already checked that the block has at least 4 bytes.
void BulkChannel::QueueRawBlock(const std::uint8_t* block, std::size_t length) { Queue(block + 4, length - 4, true); }

void BulkChannel::DataThread() {
    // Both buffers start as all 0xFF, so the first frame is compared against all ones.
    std::fill(current_.begin(), current_.end(), 0xFF);
    std::fill(previous_.begin(), previous_.end(), 0xFF);
    directionFlags_ = 0;
    touched_ = false;
    for (;;) {
        std::size_t length = 0;
        bool raw = false;
        {
            std::unique_lock<std::mutex> guard(lock_);
            // The slot is copied out under lock_, so the proc thread may reuse it as soon as the
            // lock is released. A stop returns at once, even with blocks still queued.
            changed_.wait(guard, [this] { return queued_ > 0 || dataStop_; });
            if (dataStop_) return;
            const Slot& slot = queue_[readIndex_];
            length = slot.length;
            raw = slot.raw;
            std::memcpy(current_.data(), slot.buffer.data(), length);
            readIndex_ = (readIndex_ + 1) % queue_.size();
            --queued_;
        }
        HandleQueuedBlock(length, raw);
        // After the swap, previous_ holds the block just handled for the next comparison.
        current_.swap(previous_);
    }
}

// A non-empty list is sent as count*4 bytes and marks a touch. The first empty list after a touch
// sends one release marker, and later empty lists send nothing.
void BulkChannel::DeliverIntervals(const std::uint32_t* intervals, std::size_t count) {
    if (count > 0) {
        touched_ = true;
        std::lock_guard<std::mutex> guard(owner_.deviceLock_);
        owner_.OnBulkData(reinterpret_cast<const std::uint8_t*>(intervals), count * 4);
    } else if (touched_) {
        touched_ = false;
        const std::uint32_t release = kReleaseMarker;
        std::lock_guard<std::mutex> guard(owner_.deviceLock_);
        owner_.OnBulkData(reinterpret_cast<const std::uint8_t*>(&release), 4);
    }
}

void BulkChannel::HandleQueuedBlock(std::size_t length, bool raw) {
    const std::uint16_t firmware = owner_.FirmwareVersion();
    const std::uint8_t model = ModelOf(firmware);
    const std::uint8_t* block = current_.data();
    if (firmware < 0x200) {
        // Blocks are cut into whole 64-byte reports and a trailing partial report is dropped. A
        // 150-byte block gives two reports and 22 dropped bytes.
        for (std::size_t at = 0; at + kReportBytes <= length; at += kReportBytes) {
            std::lock_guard<std::mutex> guard(owner_.deviceLock_);
            owner_.OnInputReport(block + at, kReportBytes);
        }
        return;
    }
    const bool intervalList = model == 0x12 || (model == 0x17 && !rawLightMode_);
    // Model 0x16 light frames carry 16-bit samples for the detectors; its
    // other blocks are lists of extended data.
    const bool extended = model == 0x16 && raw;
    if (intervalList || extended) {
        if (length < 4) return;
        // The first 16 bits are the count; the units start at offset 4.
        const std::size_t n = ReadU16(block);
        if (extended) {
            // Each unit takes at least a byte: a count beyond the block is not the frame's.
            if (n > length - 4) {
                GetErrorLog().LogError("drop extended block: %zu units in %zu bytes\n", n, length);
                return;
            }
            std::lock_guard<std::mutex> guard(owner_.deviceLock_);
            owner_.OnExtendedBlock(block + 4, n);
            return;
        }
        // Each interval is 4 bytes, so n = 3 needs a block of at least 16 bytes. The copy is
        // clamped to the 8192 entries of intervals_.
        if (4 + 4 * n > length) {
            GetErrorLog().LogError("drop bulk interval list: %zu intervals in %zu bytes\n", n, length);
            return;
        }
        std::memcpy(intervals_.data(), block + 4, 4 * std::min(n, intervals_.size()));
        DeliverIntervals(intervals_.data(), std::min(n, intervals_.size()));
        return;
    }
    if (!owner_.IsLedGeometryModel()) {
        std::lock_guard<std::mutex> guard(owner_.deviceLock_);
        owner_.OnBulkData(block, length);
        return;
    }
    DetectLight(length);
}

// A model 0x07 device gets its own detector; otherwise interpolating_ picks the interpolated or
// the plain detector. Each detector compares current_ with previous_. The instability counter sees
// every frame, but instability is reported only while the power state is 0.
void BulkChannel::DetectLight(std::size_t length) {
    const LightLayout layout = LightLayout::From(owner_.PropertyCopy(), ModelOf(owner_.FirmwareVersion()) == 0x16);
    if (!layout.Fits() || length < layout.SampleBytes()) return;
    // The time stamp sits right after the samples and is read only when both of its bytes are
    // present.
    if (owner_.HasFrameTimestamp() && length >= layout.SampleBytes() + 2) {
        owner_.deviceTimestamp_ = ReadU16(current_.data() + layout.SampleBytes());
    }
    DetectorContext context;
    context.layout = layout;
    context.table = &owner_.maxLight_;
    context.threshold = settings_.lightThreshold;
    context.edgeReflection = owner_.edgeReflection_;
    context.followsBlockedNeighbour = IsGoModel(owner_.FirmwareVersion());
    std::size_t count;
    // Model 0x07 always gets its own detector: its handler reads axis records only.
    const bool model07 = owner_.IsModel07();
    if (model07) {
        count = DetectModel07(context, current_.data(), previous_.data(), records_.data(), records_.size(),
                              directionFlags_);
    } else if (interpolating_) {
        count = DetectInterpolated(context, current_.data(), previous_.data(), intervals_.data(), intervals_.size());
    } else {
        count = DetectPlain(context, current_.data(), previous_.data(), intervals_.data(), intervals_.size(),
                            directionFlags_);
    }
    bool instability;
    {
        std::lock_guard<std::mutex> guard(checkLock_);
        instability = instability_.OnFrame(directionFlags_, clock_.NowMs());
    }
    if (instability && powerState_ == 0) owner_.OnLightInstability();
    if (!model07) {
        DeliverIntervals(intervals_.data(), count);
        return;
    }
    // A model 0x07 device sends a single zeroed record once after the last touched frame, and
    // nothing on later empty frames.
    if (count == 0 && !touched_) return;
    touched_ = count > 0;
    if (count == 0) {
        // The release: one zeroed record.
        records_[0] = AxisRecord{};
        count = 1;
    }
    std::lock_guard<std::mutex> guard(owner_.deviceLock_);
    owner_.OnBulkData(reinterpret_cast<const std::uint8_t*>(records_.data()), count);
}

// Runs every 1000 ms from the proc thread's start time and resets the link when the last data is
// more than 1000 ms old. lastDataMs_ starts at 0, so a link that has sent nothing by the first
// check counts as silent. It ends on procStop_ or stop_.
void BulkChannel::CheckThread(std::uint64_t next) {
    for (;;) {
        next += kCheckMs;
        if (WaitUntilMs(next, procStop_)) return;
        if (stop_) return;
        const std::uint64_t last = lastDataMs_;
        if (clock_.NowMs() - last > kCheckMs) owner_.ResetBulkLink();
    }
}

}  // namespace KX_MT_Service
