/*
 * Opens the frame digitizer interface whose HID serial matches the one asked for, ignoring case,
 * and hands it to the shared digitizer start-up. When no interface matches, a retry thread tries
 * again after each interval of the device's clock until it succeeds or Close stops it. Events of
 * category 2 report the outcome with the serial as text: opened, retrying, and once, timed out.
 * Close always stops the retry thread before the base class closes the interface.
 */
#include "service/screen/digitizer/PhysicalDigitizerDevice.h"

#include <system_error>
#include <vector>

#include "commonlib/device/HidEnumeration.h"
#include "commonlib/event/EventBuilder.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/OutsideText.h"
#include "commonlib/text/StringHelpers.h"
#include "platform/digitizer/DigitizerReports.h"
#include "platform/hid/DevicePath.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {

namespace {

// Event category and codes posted with the serial text.
constexpr std::int32_t kPhysicalDigitizerEvent = 2;
constexpr std::int32_t kOpened = 0;
constexpr std::int32_t kTimedOut = 1;
constexpr std::int32_t kRetrying = 2;
// The retry wait is cut into steps so that Close never waits a whole interval.
constexpr std::uint32_t kWaitStepMs = 10;
// Bytes of serial read from the interface, 16 UTF-16 units.
constexpr std::size_t kSerialBytes = 32;

void PostEvent(std::int32_t code, const std::u16string& serial) {
    GetEventBuilder().MakeWideTextEvent(kPhysicalDigitizerEvent, code, serial);
}

}  // namespace

PhysicalDigitizerDevice::PhysicalDigitizerDevice(platform::HidSystem& system, platform::Clock& clock)
    : DigitizerDevice(system, clock) {}

// The retry thread uses this object, so it is stopped and joined before the object goes.
PhysicalDigitizerDevice::~PhysicalDigitizerDevice() { StopRetrying(); }

std::u16string PhysicalDigitizerDevice::Serial() const {
    std::lock_guard guard(serialLock_);
    return serial_;
}

DigitizerOpenResult PhysicalDigitizerDevice::OpenBySerial(const std::u16string& serial) {
    // Closing first also joins any earlier retry thread; assigning to a thread that is still
    // joinable would call std::terminate.
    if (IsOpen() || retryThread_.joinable()) Close();
    {
        std::lock_guard guard(serialLock_);
        // Stored under the lock because the retry thread reads it through Serial.
        serial_ = serial;
    }
    if (TryOpen(serial)) {
        PostEvent(kOpened, serial);
        GetErrorLog().Log("open physical digitizer ok:%s\n", OutsideText(WideStringToString(serial)).c_str());
        return DigitizerOpenResult::Opened;
    }
    PostEvent(kRetrying, serial);
    // An earlier Close leaves the flag set, and the new thread would stop at once.
    stopRetry_ = false;
    try {
        retryThread_ = std::thread([this] {
            platform::NameCurrentThread("digitizer-retry");
            RetryThread();
        });
    } catch (const std::system_error&) {
        GetErrorLog().LogError(" create send data thread fail\n");
        return DigitizerOpenResult::Failed;
    }
    return DigitizerOpenResult::Retrying;
}

// Enumerates interfaces by vendor, product and usage, and opens each in turn. The first one whose
// serial matches is started, and StartWith's result is returned without trying the rest. An
// interface whose serial read fails or differs is closed.
bool PhysicalDigitizerDevice::TryOpen(const std::u16string& serial) {
    std::vector<DeviceListEntry> list;
    EnumerateHidDevices(System(), platform::kDigitizerVendorId, platform::kFrameDigitizerProductId, list,
                        platform::kDigitizerUsagePage, platform::kDigitizerUsage);
    for (const DeviceListEntry& entry : list) {
        std::unique_ptr<platform::HidDevice> device = OpenInterface(entry.path);
        if (!device) continue;
        // One unit more than the bytes read keeps the text terminated.
        char16_t read[kSerialBytes / sizeof(char16_t) + 1] = {};
        if (GetHidSerialByHandle(device.get(), read, kSerialBytes) &&
            platform::EqualsIgnoringCase(std::u16string(read), serial)) {
            return StartWith(std::move(device));
        }
        device->Close();
    }
    GetErrorLog().LogError(" fail to find digitizer device\n");
    return false;
}

// Measures from the start on the device's clock and checks the stop flag every 10 ms, so a stop is
// seen within one step. With 500 ms that is about 50 sleeps per interval.
bool PhysicalDigitizerDevice::WaitRetryInterval() {
    const std::uint64_t start = Clock().NowMs();
    while (!stopRetry_) {
        if (Clock().NowMs() - start >= kRetryIntervalMs) return true;
        Clock().SleepMs(kWaitStepMs);
    }
    return false;
}

void PhysicalDigitizerDevice::RetryThread() {
    // Read once, since OpenBySerial sets it before starting this thread.
    const std::u16string serial = Serial();
    int failures = 0;
    while (WaitRetryInterval()) {
        if (TryOpen(serial)) {
            PostEvent(kOpened, serial);
            GetErrorLog().Log("open physical digitizer ok:%s\n", OutsideText(WideStringToString(serial)).c_str());
            return;
        }
        // The equality holds only at the 60th failure, so the time-out is posted once, 30 s of
        // clock time after the first try, and the retries go on.
        if (++failures == kRetriesBeforeTimeOut) {
            PostEvent(kTimedOut, serial);
            GetErrorLog().LogError("open physical digitizer time out:%s\n",
                                   OutsideText(WideStringToString(serial)).c_str());
        }
    }
}

void PhysicalDigitizerDevice::StopRetrying() {
    // Setting the flag before joining lets the thread leave its wait; without a thread nothing is
    // joined.
    stopRetry_ = true;
    if (retryThread_.joinable()) retryThread_.join();
}

void PhysicalDigitizerDevice::Close() {
    // Stopping the retries first keeps the retry thread from opening an interface after
    // StopAndClose.
    StopRetrying();
    StopAndClose();
}

}  // namespace KX_MT_Service
