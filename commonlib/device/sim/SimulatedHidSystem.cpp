/*
 * Builds the simulated device tree for a scenario. Each frame gets a SimulatedFrameDevice, plus a
 * memory bulk device when it has a bulk interface and a virtual digitizer HID for models 0x04 to
 * 0x07. Frames with no arrival time are plugged in by the constructor. Arrivals and departures are
 * sorted by time and carried out by one plug thread that waits on the shared clock. PlugIn
 * publishes the USB node and its interface children and then starts the frame's thread; PlugOut
 * stops it and removes the node. lock_ guards usbNode and stopping_, which the plug thread shares
 * with UsbNode and the destructor.
 */
#include "commonlib/device/sim/SimulatedHidSystem.h"

#include <algorithm>
#include <chrono>

#include "commonlib/device/CUsbHid.h"
#include "commonlib/device/bulk/BulkChannel.h"
#include "commonlib/text/StringHelpers.h"
#include "commonlib/device/FrameModels.h"
#include "platform/digitizer/DigitizerReports.h"
#include "platform/digitizer/VirtualDigitizerHid.h"
#include "platform/digitizer/VirtualDigitizerHidSystem.h"
#include "platform/hid/DevicePath.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {

namespace {

// Where a frame's own digitizer shows its contacts: the same back end as the
// virtual digitizers (the report log or uinput); with neither, a frame that no
// desktop listens to takes the reports and drops them.
class DroppingDigitizerSink final : public platform::DigitizerReportSink {
public:
    // Accepts every feature report and stores nothing.
    bool OnFeatureReport(std::span<const std::uint8_t>) override { return true; }
};

// Asks the back end configured by the environment for exactly one sink. When it yields none, the
// problem text is ignored and the frame gets a sink that drops reports, so the digitizer interface
// is still made.
std::shared_ptr<platform::DigitizerReportSink> FrameDigitizerSink() {
    platform::VirtualDigitizerSettings settings = platform::VirtualDigitizerSettingsFromEnvironment();
    settings.count = 1;
    std::string problem;
    std::vector<std::shared_ptr<platform::DigitizerReportSink>> sinks =
        platform::MakeVirtualDigitizerSinks(settings, problem);
    if (sinks.empty()) return std::make_shared<DroppingDigitizerSink>();
    return sinks.front();
}

bool HasOwnDigitizer(std::uint16_t firmware) {
    const std::uint8_t model = ModelOf(firmware);
    // The model taken from the firmware decides, over the inclusive range 0x04 to 0x07, whether
    // the frame gets a digitizer interface.
    return model >= 0x04 && model <= 0x07;
}

}  // namespace

SimulatedHidSystem::SimulatedHidSystem(const Scenario& scenario, platform::Clock& clock,
                                       std::optional<std::uint64_t> originMs)
    : clock_(clock), origin_(originMs.value_or(clock.NowMs())) {
    // One immutable copy of the scenario is shared by every frame device, so the caller's scenario
    // need not outlive the system.
    const auto shared = std::make_shared<const Scenario>(scenario);
    for (const SimFrameConfig& config : scenario.frames) {
        const std::u16string serial = StringToWideString(config.serial);
        Entry entry;
        entry.serial = config.serial;
        // Each device gets origin_, so its reports follow the same scenario time as the plug
        // events.
        entry.device = std::make_shared<SimulatedFrameDevice>(config, shared, clock, origin_);
        if (entry.device->HasBulkInterface()) {
            platform::DevicePathParts parts;
            parts.bus = u"usb";
            parts.vendorId = kFrameVendorId;
            parts.productId = kFrameProductId;
            parts.interfaceNumber = 1;
            // The lowercased serial in the instance keeps each frame's bulk path distinct.
            parts.instance = u"7&sim&1&" + platform::LowerAscii(serial);
            parts.interfaceClass = kBulkInterfaceClass;
            entry.bulkPath = platform::BuildDevicePath(parts);
            entry.bulk = std::make_shared<platform::MemoryBulkDevice>();
            // The bulk device is attached before any plugging, so blocks have a destination from
            // the first scan on.
            entry.device->AttachBulk(entry.bulk);
        }
        if (HasOwnDigitizer(config.firmware)) {
            platform::DevicePathParts parts;
            parts.bus = u"hid";
            parts.vendorId = platform::kDigitizerVendorId;
            parts.productId = platform::kFrameDigitizerProductId;
            parts.interfaceNumber = 2;
            parts.instance = u"7&sim&2&" + platform::LowerAscii(serial);
            parts.interfaceClass = platform::kHidInterfaceClass;
            // Starts from virtual digitizer 0's info and overrides its path, description, product
            // id and serial, so this interface carries the frame's own identity.
            platform::HidDeviceInfo info = platform::VirtualDigitizerHid::InfoFor(0);
            info.path = platform::BuildDevicePath(parts);
            info.description = u"Touch frame digitizer";
            info.attributes.productId = platform::kFrameDigitizerProductId;
            info.serial = serial;
            entry.digitizer = std::make_shared<platform::VirtualDigitizerHid>(info, FrameDigitizerSink());
        }
        frames_.push_back(std::move(entry));
        const std::size_t index = frames_.size() - 1;
        // An arrival time of 0 means present from the start, so the frame is plugged in at once
        // rather than through the thread. That way an Enumerate made right after construction
        // already sees it.
        if (config.arriveMs == 0) {
            PlugIn(index);
        } else {
            events_.push_back({config.arriveMs, index, true});
        }
        // A leave time is queued even for a frame that was present from the start.
        if (config.leaveMs) events_.push_back({*config.leaveMs, index, false});
    }
    // stable_sort keeps insertion order among equal times, so a frame's arrival stays ahead of its
    // departure when both fall on the same millisecond.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const PlugEvent& a, const PlugEvent& b) { return a.atMs < b.atMs; });
    // The thread exists only when there are events. events_ is complete before the thread starts
    // and is not changed afterwards.
    if (!events_.empty()) plugThread_ = std::thread([this] { RunPlugEvents(); });
}

// Setting stopping_ under the lock and notifying wakes a plug thread that is waiting for a distant
// event. Joining before stopping the devices keeps the thread from plugging a frame in and
// starting it after its Stop.
SimulatedHidSystem::~SimulatedHidSystem() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (plugThread_.joinable()) plugThread_.join();
    for (Entry& entry : frames_) entry.device->Stop();
}

// Runs from the constructor or from the plug thread. It builds the USB node, then the HID
// interface, the optional bulk interface and the optional digitizer interface beneath it, with ids
// made from the serial. The device's reporting thread starts last, once every node is published.
void SimulatedHidSystem::PlugIn(std::size_t index) {
    Entry& entry = frames_[index];
    const std::u16string serial = StringToWideString(entry.serial);
    const platform::DeviceNodeId usbNode =
        AddNode(0, {u"USB Composite Device", u"USB\\VID_7EB4&PID_8E73\\" + serial});
    {
        // usbNode is written under the lock because UsbNode reads it from other threads.
        std::lock_guard<std::mutex> guard(lock_);
        entry.usbNode = usbNode;
    }
    const platform::DeviceNodeId hidInterface =
        AddNode(usbNode, {u"USB Input Device", u"USB\\VID_7EB4&PID_8E73&MI_00\\" + serial});
    AddHidDevice(hidInterface, entry.device);
    if (entry.bulk) {
        const platform::DeviceNodeId bulkInterface =
            AddNode(usbNode, {u"Touch frame bulk interface", u"USB\\VID_7EB4&PID_8E73&MI_01\\" + serial});
        // The bulk device is registered under its path before the interface naming that path is
        // added, so a listener that reacts to the interface can already open the path.
        AddBulkDevice(entry.bulkPath, entry.bulk);
        AddInterface(bulkInterface, kBulkInterfaceClass, {entry.bulkPath, u"Touch frame bulk interface"});
    }
    if (entry.digitizer) {
        const platform::DeviceNodeId digitizerInterface =
            AddNode(usbNode, {u"Touch frame digitizer", u"USB\\VID_7EB4&PID_0001&MI_02\\" + serial});
        AddHidDevice(digitizerInterface, entry.digitizer);
    }
    entry.device->Start();
}

void SimulatedHidSystem::PlugOut(std::size_t index) {
    // Swapping usbNode with 0 under the lock reads and clears it in one step. A frame that is not
    // plugged in, or already removed, returns without touching anything.
    Entry& entry = frames_[index];
    platform::DeviceNodeId usbNode = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::swap(usbNode, entry.usbNode);
    }
    if (usbNode == 0) return;
    // The device's thread is stopped before its nodes go away.
    entry.device->Stop();
    if (entry.bulk) RemoveBulkDevice(entry.bulkPath);
    RemoveNode(usbNode);
}

// Walks events_ in time order. Each event is due at origin_ plus its scenario time; for example,
// origin 9500 with arrive=2000 is due when the clock reads 11500.
void SimulatedHidSystem::RunPlugEvents() {
    platform::NameCurrentThread("sim plug");
    // Polls the clock so that a hand-driven clock moves the events too.
    constexpr std::uint64_t kPollMs = 10;
    for (const PlugEvent& event : events_) {
        const std::uint64_t due = origin_ + event.atMs;
        {
            std::unique_lock<std::mutex> guard(lock_);
            // Waits in steps of at most kPollMs and re-reads the clock each time, because a clock
            // advanced by hand sends no notification. The destructor's notify ends the wait early.
            for (std::uint64_t now = clock_.NowMs(); !stopping_ && now < due; now = clock_.NowMs()) {
                wake_.wait_for(guard, std::chrono::milliseconds(std::min(due - now, kPollMs)));
            }
            // On stopping, the remaining events are not carried out.
            if (stopping_) return;
        }
        // Plugging runs outside the lock because PlugIn and PlugOut take it themselves.
        if (event.arrival) PlugIn(event.frame);
        else PlugOut(event.frame);
    }
}

// A linear search in which the first entry with the serial wins. frames_ is not resized after
// construction, so this lookup and the next two take no lock.
std::shared_ptr<SimulatedFrameDevice> SimulatedHidSystem::Frame(const std::string& serial) const {
    for (const Entry& entry : frames_) {
        if (entry.serial == serial) return entry.device;
    }
    return nullptr;
}

std::shared_ptr<platform::MemoryBulkDevice> SimulatedHidSystem::BulkDevice(const std::string& serial) const {
    for (const Entry& entry : frames_) {
        if (entry.serial == serial) return entry.bulk;
    }
    return nullptr;
}

std::shared_ptr<platform::MemoryHidDevice> SimulatedHidSystem::FrameDigitizer(const std::string& serial) const {
    for (const Entry& entry : frames_) {
        if (entry.serial == serial) return entry.digitizer;
    }
    return nullptr;
}

platform::DeviceNodeId SimulatedHidSystem::UsbNode(const std::string& serial) const {
    // Unlike the lookups above, this one takes the lock because usbNode changes as frames come and
    // go. It returns 0 both for an unplugged frame and for an unknown serial.
    std::lock_guard<std::mutex> guard(lock_);
    for (const Entry& entry : frames_) {
        if (entry.serial == serial) return entry.usbNode;
    }
    return 0;
}

}  // namespace KX_MT_Service
