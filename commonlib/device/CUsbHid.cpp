/*
 * Opens a HID frame interface by its path, together with the first ultrasonic device found, if
 * any, and reads the interface's attributes, firmware version and serial. It then runs one reader
 * thread per handle, and each reader passes every input report to a virtual handler under
 * deviceLock_. Callers copy the shared_ptr handles under handleLock_ and use the copies outside
 * the lock, so Close can take the handles away while a command is still running. Commands take one
 * of two report formats, chosen by the USB version number. A device watch sends HID arrivals and
 * removals through a DeviceChangeWorker to the virtual arrival and removal handlers.
 */
#include "commonlib/device/CUsbHid.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "commonlib/device/HidEnumeration.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/StringHelpers.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {

namespace {

// path_ keeps at most this many code units of the path it was opened with.
constexpr std::size_t kMaxPathUnits = 259;
// These 16 code units form a 32-byte buffer for HID string 3, which becomes serial_.
constexpr std::size_t kSerialUnits = 16;
constexpr std::size_t kCommandReportLength = 64;
constexpr std::uint32_t kCommandSpacingMs = 100;
constexpr int kReportWriteTimeoutMs = 2000;
constexpr int kByteWriteTimeoutMs = 10000;

void LogError(const char* message) { GetErrorLog().LogError("%s", message); }

void LogErrorWithPath(const char* format, const std::u16string& path) {
    GetErrorLog().LogError(format, WideStringToString(path).c_str());
}

// An error code reported by the platform wins. Otherwise a timeout maps to ETIMEDOUT and any other
// failure maps to EIO.
int ErrorOf(const platform::IoResult& result) {
    if (result.error != 0) return result.error;
    return result.status == platform::IoStatus::TimedOut ? ETIMEDOUT : EIO;
}

// "%x" as the wide scanner reads it: optional spaces and "0x", then hex digits.

// Copies the first `byteCount` bytes (at most 256) of a zeroed 256-byte image
// of `text` into `buffer`.
void CopyStringBytes(const std::u16string& text, char16_t* buffer, std::size_t byteCount) {
    // The image holds 256 zeroed bytes. Text longer than 128 units is cut off, and any byteCount
    // above 256 is clamped to 256. For example, a 12-unit text copied with byteCount 32 yields
    // those 12 units followed by 4 zero units.
    char16_t image[128] = {};
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 128), image);
    std::memcpy(buffer, image, std::min<std::size_t>(byteCount, sizeof(image)));
}

}  // namespace

CUsbHid::CUsbHid(platform::HidSystem& system, platform::Clock& clock) : clock_(clock), system_(system) {}

// The watch is stopped before the handles and readers are torn down.
CUsbHid::~CUsbHid() {
    StopDeviceWatch();
    Close();
}

// Close undoes whatever steps OpenSteps finished. lastError_ is set after Close because stopping a
// running reader resets it to 0.
int CUsbHid::Open(const std::u16string& path) {
    const int result = OpenSteps(path);
    if (result != 0) {
        Close();
        lastError_ = result;
    }
    return result;
}

int CUsbHid::OpenSteps(const std::u16string& path) {
    // A second open must not leave the first device's reader behind.
    if (IsOpen()) Close();
    path_.clear();
    serial_.clear();

    int error = 0;
    // When the open fails without an error code, the failure is reported as ENODEV.
    std::unique_ptr<platform::HidDevice> frame = system_.Open(path, error);
    if (!frame) {
        lastError_ = error != 0 ? error : ENODEV;
        LogError("open device failed!\n");
        return lastError_;
    }
    {
        // The handle is published before the later steps run, because GetAttributes and
        // ReadIndexedString fetch it through handleLock_.
        std::lock_guard<std::mutex> guard(handleLock_);
        frame_ = std::move(frame);
    }

    std::vector<DeviceListEntry> sonic;
    // Only the first match is used. If it fails to open, the failure is logged and the open goes
    // on without the ultrasonic device.
    if (EnumerateHidDevices(system_, kUltrasonicVendorId, kUltrasonicProductId, sonic, 0, 0) > 0) {
        std::unique_ptr<platform::HidDevice> second = system_.Open(sonic.front().path, error);
        if (second) {
            std::lock_guard<std::mutex> guard(handleLock_);
            second_ = std::move(second);
        } else {
            LogError("open ultra-sonic failed!\n");
        }
    }

    // A parent node of 0 means the path has no place in the device tree, and the open fails with
    // -1.
    parentNode_ = GetParentDevNode(system_, path);
    if (parentNode_ == 0) {
        LogErrorWithPath("GetDevInstFromPath failed:%s\n", path);
        return -1;
    }

    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t version = 0;
    if (!GetAttributes(vendorId, productId, version)) {
        LogErrorWithPath("GetAttributes failed:%s\n", path);
        return -1;
    }
    usbVersion_ = version;

    // Below 0x200 the attribute version doubles as the firmware version and the build is 0. For
    // example, 0x0123 gives firmware 0x0123. From 0x200 upward, string 4 must be readable.
    if (usbVersion_ < 0x200) {
        firmware_ = usbVersion_;
        build_ = 0;
    } else if (!ReadFirmwareVersion()) {
        LogErrorWithPath("HidD_GetIndexedString 4 failed:%s\n", path);
        return -1;
    }

    char16_t serial[kSerialUnits] = {};
    // The buffer is 32 bytes, so serial_ gets the units before the first zero and never more than
    // 16 of them.
    if (!GetSerialString(serial, sizeof(serial))) {
        LogErrorWithPath("GetSerialString failed:%s\n", path);
        return -1;
    }
    serial_.assign(serial, std::find(serial, serial + kSerialUnits, u'\0'));

    lastError_ = StartReadThread();
    if (lastError_ != 0) {
        LogError("startListener failed!\n");
        return lastError_;
    }
    // The path is recorded only once the reader has started.
    path_ = path.substr(0, kMaxPathUnits);

    // The ultrasonic unit is optional: when its reader cannot start, the frame
    // goes on without it.
    if (HasSecondDevice() && StartSecondDeviceReadThread() != 0) {
        LogError("startSonicListener failed!\n");
        StopSecondDeviceReadThread();
        lastError_ = 0;
    }
    return lastError_;
}

// The packed value carries the firmware in its high 16 bits and the build in its low 16 bits. The
// tests expect "10.04.0a" to give 0x1004 and 0x0A.
bool CUsbHid::ReadFirmwareVersion() {
    const platform::StringResult version = ReadIndexedString(4);
    if (!version.ok()) return false;
    const std::uint32_t packed = PackFirmwareString(version.text);
    firmware_ = static_cast<std::uint16_t>(packed >> 16);
    build_ = static_cast<std::uint16_t>(packed & 0xFFFF);
    return true;
}

// The readers are joined first. The second reader's stop also closes and drops second_. Only then
// is the frame handle moved out under the lock and closed outside it. Each step does nothing when
// there is no thread or handle, so a closed object passes through without effect.
void CUsbHid::Close() {
    StopSecondDeviceReadThread();
    StopReadThread();
    std::shared_ptr<platform::HidDevice> frame;
    {
        std::lock_guard<std::mutex> guard(handleLock_);
        frame = std::move(frame_);
    }
    if (frame) frame->Close();
    usbVersion_ = 0;
    firmware_ = 0;
    build_ = 0;
    parentNode_ = 0;
    path_.clear();
    serial_.clear();
}

bool CUsbHid::IsOpen() const {
    std::lock_guard<std::mutex> guard(handleLock_);
    return frame_ != nullptr;
}

bool CUsbHid::HasSecondDevice() const {
    std::lock_guard<std::mutex> guard(handleLock_);
    return second_ != nullptr;
}

// Only lengths from 1 to 64 are accepted. Any other length returns EINVAL, and that failure is not
// stored in lastError_.
int CUsbHid::WriteCommand(const std::uint8_t* bytes, std::size_t length, std::size_t* written) {
    std::shared_ptr<platform::HidDevice> frame;
    {
        std::lock_guard<std::mutex> guard(handleLock_);
        frame = frame_;
    }
    if (!frame) return EBADF;
    if (length == 0 || length > kCommandReportLength) {
        LogError("usb command length out of range\n");
        return EINVAL;
    }
    // Both paths hold the write lock, so commands from several threads never
    // interleave byte by byte.
    std::lock_guard<std::mutex> guard(writeLock_);
    if (usbVersion_ >= 0x200) {
        // Each command on this path waits 100 ms first. The command is then zero-padded to 64
        // bytes and sent as one report with a 2 s timeout. A leading 0x55 is sent as 0x11.
        clock_.SleepMs(kCommandSpacingMs);
        std::uint8_t report[kCommandReportLength] = {};
        std::memcpy(report, bytes, length);
        if (report[0] == 0x55) report[0] = 0x11;
        const platform::IoResult result = frame->WriteOutputReport(report, kReportWriteTimeoutMs);
        if (!result.ok()) {
            lastError_ = ErrorOf(result);
            LogError("write usb command timeout\n");
            return lastError_;
        }
        if (written != nullptr) *written = length;
        return 0;
    }
    // On this path each byte is sent as its own two-byte report, with id 0x01 and a 10 s timeout.
    // For example, {0x55, 0xD3} becomes {0x01, 0x55} and then {0x01, 0xD3}. When byte i fails,
    // *written is set to i, the number of bytes already sent.
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t report[2] = {0x01, bytes[i]};
        const platform::IoResult result = frame->WriteOutputReport(report, kByteWriteTimeoutMs);
        if (!result.ok()) {
            if (written != nullptr) *written = i;
            lastError_ = ErrorOf(result);
            return lastError_;
        }
    }
    if (written != nullptr) *written = length;
    return 0;
}

void CUsbHid::SetFeature(const std::uint8_t* report, std::size_t length) {
    std::shared_ptr<platform::HidDevice> frame;
    {
        std::lock_guard<std::mutex> guard(handleLock_);
        frame = frame_;
    }
    // On a closed object nothing is sent, and the result of the call is ignored.
    if (frame) frame->SetFeature({report, length});
}

bool CUsbHid::GetAttributes(std::uint16_t& vendorId, std::uint16_t& productId, std::uint16_t& version) {
    std::shared_ptr<platform::HidDevice> frame;
    {
        std::lock_guard<std::mutex> guard(handleLock_);
        frame = frame_;
    }
    // A closed object leads to the same false result and log entry as a failed query.
    const std::optional<platform::HidAttributes> attributes = frame ? frame->GetAttributes() : std::nullopt;
    if (!attributes) {
        LogError("get attributes failed!\n");
        return false;
    }
    vendorId = attributes->vendorId;
    productId = attributes->productId;
    version = attributes->versionNumber;
    return true;
}

platform::StringResult CUsbHid::ReadIndexedString(std::uint8_t index) {
    std::shared_ptr<platform::HidDevice> frame;
    {
        std::lock_guard<std::mutex> guard(handleLock_);
        frame = frame_;
    }
    if (!frame) return {EBADF, {}};
    return frame->GetIndexedString(index);
}

bool CUsbHid::GetSerialString(char16_t* buffer, std::size_t byteCount) {
    if (!IsOpen()) {
        LogError("get serial string failed!\n");
        return false;
    }
    const platform::StringResult serial = ReadIndexedString(3);
    if (!serial.ok()) return false;
    CopyStringBytes(serial.text, buffer, byteCount);
    return true;
}

bool CUsbHid::GetDeviceSerial(char16_t (&buffer)[15]) {
    if (!IsOpen()) {
        LogError("get device serial failed!\n");
        return false;
    }
    const platform::StringResult serial = ReadIndexedString(3);
    if (!serial.ok()) return false;
    // sizeof(buffer) is 30 bytes, so units 0 to 14 are copied. Unit 12 is then overwritten with a
    // terminator, which makes the string read as the first 12 units while units 13 and 14 keep the
    // string's characters.
    CopyStringBytes(serial.text, buffer, sizeof(buffer));
    buffer[12] = u'\0';
    return true;
}

int CUsbHid::StartReadThread() {
    std::shared_ptr<platform::HidDevice> frame;
    {
        std::lock_guard<std::mutex> guard(handleLock_);
        frame = frame_;
    }
    if (!frame) return EBADF;
    return StartThread(readThread_, readRunning_, frame.get(), false);
}

int CUsbHid::StartSecondDeviceReadThread() {
    std::shared_ptr<platform::HidDevice> second;
    {
        std::lock_guard<std::mutex> guard(handleLock_);
        second = second_;
    }
    if (!second) return EBADF;
    return StartThread(secondReadThread_, secondRunning_, second.get(), true);
}

// While the earlier thread is still running, the call returns 0 and starts no second reader. A
// thread that has finished is joined before a new one replaces it. running is set before the
// thread exists and cleared by the thread as it ends. The std::thread constructor reports a
// failure to start as a std::system_error, and its code becomes the result.
int CUsbHid::StartThread(std::thread& thread, std::atomic<bool>& running, platform::HidDevice* device, bool second) {
    if (thread.joinable()) {
        if (running) return 0;
        thread.join();
    }
    try {
        running = true;
        thread = std::thread([this, device, second, &running] {
            platform::NameCurrentThread(second ? "hid-read-second" : "hid-read");
            ReadLoop(device, second);
            running = false;
        });
    } catch (const std::system_error& e) {
        running = false;
        lastError_ = e.code().value();
        LogError("create threadProc thread failed!\n");
        return lastError_;
    }
    return 0;
}

// The loop ends on a Stopped read, on a raised stop flag, on a failed read (whose error is
// stored), or on a zero-length read. Reported lengths are clipped to the 64-byte buffer.
void CUsbHid::ReadLoop(platform::HidDevice* device, bool second) {
    const std::atomic<bool>& stop = second ? secondStop_ : stop_;
    std::uint8_t report[kInputReportLength];
    while (!stop) {
        std::memset(report, 0, sizeof(report));
        const platform::IoResult result = device->ReadInputReport(report, -1);
        if (result.status == platform::IoStatus::Stopped || stop) return;
        if (!result.ok()) {
            lastError_ = ErrorOf(result);
            return;
        }
        if (result.length == 0) return;
        const std::size_t length = std::min(result.length, sizeof(report));
        std::lock_guard<std::mutex> guard(deviceLock_);
        if (second) {
            OnSecondDeviceReport(report, length);
        } else {
            OnInputReport(report, length);
        }
    }
}

// CancelRead unblocks the read that is waiting, so join does not hang until the next report
// arrives. stop is cleared afterwards so that a later start runs its loop.
void CUsbHid::StopThread(std::thread& thread, std::atomic<bool>& stop, platform::HidDevice* device) {
    if (!thread.joinable()) return;
    stop = true;
    if (device != nullptr) device->CancelRead();
    thread.join();
    stop = false;
}

void CUsbHid::StopReadThread() {
    std::shared_ptr<platform::HidDevice> frame;
    {
        std::lock_guard<std::mutex> guard(handleLock_);
        frame = frame_;
    }
    // A stop resets lastError_ only when a reader existed, which clears any read error that reader
    // stored.
    const bool wasRunning = readThread_.joinable();
    StopThread(readThread_, stop_, frame.get());
    if (wasRunning) lastError_ = 0;
}

void CUsbHid::StopSecondDeviceReadThread() {
    std::shared_ptr<platform::HidDevice> second;
    {
        std::lock_guard<std::mutex> guard(handleLock_);
        // second_ is moved out, so HasSecondDevice is false from here on. The handle is closed
        // only after its reader is joined.
        second = std::move(second_);
    }
    const bool wasRunning = secondReadThread_.joinable();
    StopThread(secondReadThread_, secondStop_, second.get());
    if (second) second->Close();
    if (wasRunning) lastError_ = 0;
}

void CUsbHid::OnInputReport(const std::uint8_t*, std::size_t) {}
// Any earlier watch is stopped first. The subscription passes only HID-class events, and the
// worker then hands them one by one to OnHidDeviceChange.
void CUsbHid::StartDeviceWatch(std::uint16_t vendorId, std::uint16_t productId, std::uint16_t usagePage,
                               std::uint16_t usage) {
    StopDeviceWatch();
    std::lock_guard<std::mutex> guard(watchLock_);
    watchFilter_ = {vendorId, productId, usagePage, usage};
    watchWorker_ = std::make_unique<DeviceChangeWorker>([this](const platform::DeviceEvent& event) {
        OnHidDeviceChange(event);
    });
    DeviceChangeWorker* worker = watchWorker_.get();
    watch_ = system_.Subscribe([worker](const platform::DeviceEvent& event) {
        if (event.interfaceClass == platform::kHidInterfaceClass) worker->Push(event);
    });
}

// The subscription is reset before the worker is taken, so no event can be pushed to a worker that
// is stopping. Stop runs after watchLock_ is released.
void CUsbHid::StopDeviceWatch() {
    std::unique_ptr<DeviceChangeWorker> worker;
    {
        std::lock_guard<std::mutex> guard(watchLock_);
        watch_.Reset();
        worker = std::move(watchWorker_);
    }
    if (worker) worker->Stop();
}

void CUsbHid::OnHidDeviceChange(const platform::DeviceEvent& event) {
    // Paths are upper-cased so that they compare the same way whatever their case.
    const std::u16string path = ToUpperAscii(event.path);
    // Removals skip the filter. Every HID removal reaches OnDeviceRemoval.
    if (event.kind == platform::DeviceEventKind::Removal) {
        OnDeviceRemoval(path);
        return;
    }
    std::optional<platform::HidDeviceInfo> found;
    // An arrival is looked up among the devices present now. If the device is already gone, the
    // event is logged and dropped.
    for (platform::HidDeviceInfo& info : system_.Enumerate()) {
        if (ToUpperAscii(info.path) == path) {
            found = std::move(info);
            break;
        }
    }
    if (!found) {
        GetErrorLog().LogError("check usage failed!\n");
        return;
    }
    const WatchFilter& filter = watchFilter_;
    const platform::HidCaps& caps = found->caps;
    // A zero field in the filter matches any value. For example, the filter (0x7EB4, 0, 0x8C,
    // 0xC1) accepts product 0x8E73.
    const bool frame = (filter.vendorId == 0 || found->attributes.vendorId == filter.vendorId) &&
                       (filter.productId == 0 || found->attributes.productId == filter.productId) &&
                       (filter.usagePage == 0 || caps.usagePage == filter.usagePage) &&
                       (filter.usage == 0 || caps.usage == filter.usage);
    if (frame) OnDeviceArrival(path);
    // The collection checks run independently of the filter, so one event can produce both an
    // arrival and a collection call.
    const bool firstInterface = path.find(u"MI_00") != std::u16string::npos;
    if (caps.usagePage == 0x0D && caps.usage == 0x04 &&
        (firstInterface || path.find(u"VID_5EA3&PID_7D70&COL01") != std::u16string::npos)) {
        OnCollectionArrival(path);
    }
    if (caps.usagePage == 0x8C && caps.usage == 0xB7 &&
        (firstInterface || path.find(u"VID_5EA3&PID_7D70&COL04") != std::u16string::npos)) {
        OnCollectionArrival(path);
    }
}

// The default handlers do nothing. Derived classes override the ones they need.
void CUsbHid::OnDeviceArrival(const std::u16string&) {}
void CUsbHid::OnCollectionArrival(const std::u16string&) {}
void CUsbHid::OnDeviceRemoval(const std::u16string&) {}
void CUsbHid::OnBulkData(const std::uint8_t*, std::size_t) {}
void CUsbHid::OnBulkDeviceArrival(const std::u16string&) {}
void CUsbHid::OnBulkDeviceRemoval(const std::u16string&) {}
void CUsbHid::OnSecondDeviceReport(const std::uint8_t*, std::size_t) {}

}  // namespace KX_MT_Service
