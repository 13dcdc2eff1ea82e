/*
 * Test helpers for the device layer: a path and HID info for the standard frame, a fake HID system
 * holding one such frame with serial and firmware strings, and a screen that records what the
 * protocol delivers under a mutex. Tests build a FakeFrame, hand its system to the code under
 * test, and wait on RecordingScreen until enough frames or properties arrive, using wall time only
 * as a timeout.
 */
#pragma once

// Helpers shared by the device layer's tests.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commonlib/device/CUsbMTScreen.h"
#include "platform/hid/DevicePath.h"
#include "platform/hid/FakeHidSystem.h"

namespace KX_MT_Service::testing_device {

// Built from parts, so different instance strings give distinct paths with the same ids.
inline std::u16string FramePath(const std::u16string& instance = u"3&1.4&0") {
    platform::DevicePathParts parts;
    parts.bus = u"hid";
    parts.vendorId = kFrameVendorId;
    parts.productId = kFrameProductId;
    parts.interfaceNumber = 0;
    parts.instance = instance;
    parts.interfaceClass = platform::kHidInterfaceClass;
    return platform::BuildDevicePath(parts);
}

inline platform::HidDeviceInfo FrameInfo(std::uint16_t usbVersion, const std::u16string& path = FramePath()) {
    platform::HidDeviceInfo info;
    info.path = path;
    info.description = u"Touch frame";
    info.attributes = {kFrameVendorId, kFrameProductId, usbVersion};
    // The usage page and usage are the ones ListTouchFrames filters on, so enumeration finds this
    // interface.
    info.caps = {kFrameUsagePage, kFrameUsage, 64, 64, 0};
    info.interfaceNumber = 0;
    return info;
}

// A fake HID system holding one frame under a USB device node, with the
// strings a frame of `firmware` has.
struct FakeFrame {
    platform::FakeHidSystem system;
    std::shared_ptr<platform::FakeHidDevice> device;
    platform::DeviceNodeId usbNode = 0;
    platform::DeviceNodeId interfaceNode = 0;

    explicit FakeFrame(std::uint16_t firmware, const std::u16string& serial = u"ABC123456789") {
        // The USB version follows the firmware up to 0x200: 0x0150 reports 0x0150, while 0x0250
        // reports 0x0200. Only frames with firmware below 0x200 fall below kWholeReportUsbVersion.
        const std::uint16_t usbVersion = firmware < 0x200 ? firmware : 0x200;
        device = std::make_shared<platform::FakeHidDevice>(FrameInfo(usbVersion));
        device->SetIndexedString(3, serial);
        char version[16];
        // 0x0250 gives "02.50.00"; both fields always take two digits, so the eight chars are
        // copied one by one into UTF-16, and the build parses as 0.
        std::snprintf(version, sizeof(version), "%02x.%02x.00", firmware >> 8, firmware & 0xFF);
        device->SetIndexedString(4, std::u16string(version, version + 8));
        // The HID device hangs off interfaceNode, whose parent is usbNode, giving the parent and
        // sibling lookups a tree to walk.
        usbNode = system.AddNode(0, {u"USB Composite Device", u"usb\\vid_7eb4&pid_8e73\\1"});
        interfaceNode = system.AddNode(usbNode, {u"USB Input Device", u"usb\\vid_7eb4&pid_8e73&mi_00\\1"});
        system.AddHidDevice(interfaceNode, device);
    }
};

// A copy of one delivered frame.
struct RecordedFrame {
    std::vector<AxisRecord> records;
};

// Records what the protocol delivers; waits use real time as a bound only.
class RecordingScreen : public CUsbMTScreen {
public:
    using CUsbMTScreen::CUsbMTScreen;
    // Close runs here, while the recorded vectors and the mutex still exist; in the base
    // destructor they would already be destroyed.
    ~RecordingScreen() override { Close(); }

    void OnAxisFrame(const AxisRecord* records, int count) override {
        std::lock_guard<std::mutex> guard(lock_);
        frames_.push_back({std::vector<AxisRecord>(records, records + count)});
        changed_.notify_all();
    }
    void OnHardwareProperty(const HardwareProperty& property) override {
        std::lock_guard<std::mutex> guard(lock_);
        properties_.push_back(property);
        changed_.notify_all();
    }
    void OnRawLightData(const std::uint8_t* data, std::size_t length) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Stored without notifying, so neither wait wakes for raw light data.
        rawLight_.emplace_back(data, data + length);
    }

    std::vector<RecordedFrame> Frames() const {
        std::lock_guard<std::mutex> guard(lock_);
        // Returns a copy taken under the lock, so callers can read it while deliveries continue.
        return frames_;
    }
    std::vector<HardwareProperty> Properties() const {
        std::lock_guard<std::mutex> guard(lock_);
        return properties_;
    }
    std::vector<std::vector<std::uint8_t>> RawLight() const {
        std::lock_guard<std::mutex> guard(lock_);
        return rawLight_;
    }
    void ClearFrames() {
        std::lock_guard<std::mutex> guard(lock_);
        frames_.clear();
    }
    // Non-empty frames only.
    bool WaitForFrames(std::size_t count, int timeoutMs = 20000) {
        // Only frames with records count, so empty deliveries never satisfy the wait; the
        // predicate is rechecked on each notify and spurious wakeup.
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
            std::size_t full = 0;
            for (const RecordedFrame& f : frames_) full += f.records.empty() ? 0 : 1;
            return full >= count;
        });
    }
    bool WaitForProperties(std::size_t count, int timeoutMs = 20000) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [&] { return properties_.size() >= count; });
    }

private:
    // mutable so the const accessors can lock it.
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<RecordedFrame> frames_;
    std::vector<HardwareProperty> properties_;
    std::vector<std::vector<std::uint8_t>> rawLight_;
};

}  // namespace KX_MT_Service::testing_device
