/*
 * Presents a SimulatedFrame as an in-memory HID device, driven by its own producer thread. The
 * thread started by Start runs a loop: it notes cues whose files exist, ticks the frame at
 * scenario time (clock minus origin), and flushes HID reports to the input queue and bulk blocks
 * to any attached bulk device. Host calls such as output reports and string reads run on the
 * caller's thread. They take the same mutex, so the frame is touched by one side at a time. An
 * output report wakes the producer so a new scan or rate takes effect at once. Feature reports
 * always fail with EPIPE.
 */
#include "commonlib/device/sim/SimulatedFrameDevice.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>

#include "commonlib/device/CUsbHid.h"
#include "commonlib/text/StringHelpers.h"
#include "platform/hid/DevicePath.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {

namespace {

// Longest real-time wait between two looks at the clock, so that a fake
// clock moved by a test is noticed quickly.
constexpr std::int64_t kMaxWaitMs = 5;

}  // namespace

SimulatedFrameDevice::SimulatedFrameDevice(const SimFrameConfig& config, std::shared_ptr<const Scenario> scenario,
                                           platform::Clock& clock, std::uint64_t originMs)
    : MemoryHidDevice(MakeInfo(config)), clock_(clock), originMs_(originMs), frame_(config, std::move(scenario)) {}

// Stopping here joins the thread before frame_ and the lock are destroyed.
SimulatedFrameDevice::~SimulatedFrameDevice() { Stop(); }

platform::HidDeviceInfo SimulatedFrameDevice::MakeInfo(const SimFrameConfig& config) {
    platform::HidDeviceInfo info;
    platform::DevicePathParts parts;
    parts.bus = u"hid";
    parts.vendorId = kFrameVendorId;
    parts.productId = kFrameProductId;
    parts.interfaceNumber = 0;
    // The lowercased serial forms the instance part, so the device path depends on the serial.
    parts.instance = u"7&sim&0&" + platform::LowerAscii(StringToWideString(config.serial));
    parts.interfaceClass = platform::kHidInterfaceClass;
    info.path = platform::BuildDevicePath(parts);
    info.description = u"Simulated touch frame";
    // The USB version attribute is the one the frame itself reports for its firmware.
    info.attributes = {kFrameVendorId, kFrameProductId, SimulatedFrame::UsbVersionOf(config.firmware)};
    info.caps = {kFrameUsagePage, kFrameUsage, 64, 64, 0};
    info.interfaceNumber = 0;
    info.serial = StringToWideString(config.serial);
    return info;
}

void SimulatedFrameDevice::Start() {
    std::lock_guard<std::mutex> guard(lock_);
    // A second Start while the thread runs does nothing.
    if (thread_.joinable()) return;
    // Clearing stop_ lets a Start after Stop run the loop again, since the joined thread is no
    // longer joinable.
    stop_ = false;
    thread_ = std::thread([this] {
        platform::NameCurrentThread("sim-frame");
        Run();
    });
}

void SimulatedFrameDevice::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    // The flag is set under the lock, so the thread either sees it before waiting or is woken by
    // this notify.
    wake_.notify_all();
    // The join happens outside the lock because Run holds the lock except while waiting.
    if (thread_.joinable()) thread_.join();
}

std::uint64_t SimulatedFrameDevice::Now() const {
    const std::uint64_t now = clock_.NowMs();
    // Clock times before the origin count as scenario time 0 rather than wrapping the unsigned
    // difference.
    return now > originMs_ ? now - originMs_ : 0;
}

// Called with the lock held, so the reports of one frame are never interleaved
// with those of another; delivering only queues them for the host.
void SimulatedFrameDevice::Flush() {
    DeliverInputReports(frame_.TakeReports());
    for (BulkBlock& block : frame_.TakeBulkBlocks()) {
        // Blocks produced while no bulk device is attached are dropped.
        if (bulk_) bulk_->Push(std::move(block));
    }
}

void SimulatedFrameDevice::AttachBulk(std::shared_ptr<platform::MemoryBulkDevice> bulk) {
    std::lock_guard<std::mutex> guard(lock_);
    bulk_ = std::move(bulk);
}

bool SimulatedFrameDevice::HasBulkInterface() const {
    std::lock_guard<std::mutex> guard(lock_);
    return frame_.HasBulkInterface();
}

void SimulatedFrameDevice::Run() {
    // Named so that a load run can tell the simulated frame's cost from the service's.
    platform::NameCurrentThread("sim frame");
    std::unique_lock<std::mutex> guard(lock_);
    // A cue counts as found once its path exists on the file system.
    const auto exists = [](const std::string& path) { return ::access(path.c_str(), F_OK) == 0; };
    while (!stop_) {
        frame_.FindCues(exists, Now());
        frame_.Tick(Now());
        Flush();
        std::int64_t wait = kMaxWaitMs;
        // While scanning, the wait ends at the next frame's due time, capped at 5 ms. For example,
        // with the next frame due at 120 and now at 117, the wait is 3 ms. A due or late frame
        // gives zero, and the loop runs again at once.
        if (frame_.Scanning()) {
            wait = std::clamp<std::int64_t>(static_cast<std::int64_t>(frame_.NextFrameMs()) -
                                                static_cast<std::int64_t>(Now()),
                                            0, kMaxWaitMs);
        }
        // wait_for releases the lock while waiting, letting host calls in, and ends early on Stop
        // or an output report.
        if (wait > 0) wake_.wait_for(guard, std::chrono::milliseconds(wait));
    }
}

platform::IoResult SimulatedFrameDevice::OnOutputReport(std::span<const std::uint8_t> report) {
    std::unique_lock<std::mutex> guard(lock_);
    // Raw reports are kept for OutputReports before the frame parses them.
    outputs_.emplace_back(report.begin(), report.end());
    frame_.OnOutputReport(report.data(), report.size(), Now());
    // Replies such as property reports are queued for the host before this call returns.
    Flush();
    guard.unlock();
    // A scan started or its rate changed: the producer recomputes its wait.
    wake_.notify_all();
    return {platform::IoStatus::Ok, report.size(), 0};
}

platform::IoResult SimulatedFrameDevice::OnSetFeature(std::span<const std::uint8_t>) {
    // Feature reports are not supported; both directions fail with EPIPE.
    return {platform::IoStatus::Failed, 0, EPIPE};
}

platform::IoResult SimulatedFrameDevice::OnGetFeature(std::uint8_t, std::span<std::uint8_t>) {
    return {platform::IoStatus::Failed, 0, EPIPE};
}

platform::StringResult SimulatedFrameDevice::OnGetIndexedString(std::uint8_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    std::u16string text;
    // Unsupported indexes fail with EPIPE. Flush delivers any property queued by a read of string
    // 14.
    if (!frame_.ReadString(index, text)) return {EPIPE, {}};
    Flush();
    return {0, text};
}

std::vector<std::vector<std::uint8_t>> SimulatedFrameDevice::OutputReports() const {
    std::lock_guard<std::mutex> guard(lock_);
    // The copy is made under the lock, so callers can read it while the thread runs.
    return outputs_;
}

std::vector<std::vector<std::uint8_t>> SimulatedFrameDevice::Commands() const {
    std::lock_guard<std::mutex> guard(lock_);
    // As with OutputReports, the command list is copied under the lock.
    return frame_.Commands();
}

bool SimulatedFrameDevice::Scanning() const {
    std::lock_guard<std::mutex> guard(lock_);
    return frame_.Scanning();
}

std::uint32_t SimulatedFrameDevice::Rate() const {
    std::lock_guard<std::mutex> guard(lock_);
    return frame_.Rate();
}

}  // namespace KX_MT_Service
