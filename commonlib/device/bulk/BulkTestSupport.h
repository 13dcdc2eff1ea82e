#pragma once

// A frame with a HID and a bulk interface that a test drives block by block.

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/device/bulk/BulkChannel.h"
#include "commonlib/device/sim/FrameReportEncoder.h"
#include "commonlib/device/sim/LightFrameEncoder.h"
#include "commonlib/log/StateFolder.h"
#include "platform/bulk/MemoryBulkSystem.h"
#include "platform/clock/FakeClock.h"
#include "platform/files/ProgramFolder.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service::testing_bulk {

class RigSystem final : public platform::InMemoryHidSystem, public platform::MemoryBulkSystem {
public:
    platform::BulkSystem* BulkInterfaces() override { return this; }
};

inline std::u16string BulkPath() {
    platform::DevicePathParts parts;
    parts.bus = u"usb";
    parts.vendorId = kFrameVendorId;
    parts.productId = kFrameProductId;
    parts.interfaceNumber = 1;
    parts.instance = u"3&1.4&1";
    parts.interfaceClass = kBulkInterfaceClass;
    return platform::BuildDevicePath(parts);
}

// Records what the light path reports besides frames.
class LightScreen : public testing_device::RecordingScreen {
public:
    using RecordingScreen::RecordingScreen;
    ~LightScreen() override { Close(); }

    void OnPowerSupplyState(int state) override {
        std::lock_guard<std::mutex> guard(lock_);
        powerStates_.push_back(state);
    }
    void OnLightInstability() override { ++instabilities_; }
    void OnRawLightData(const std::uint8_t* data, std::size_t length) override {
        RecordingScreen::OnRawLightData(data, length);
        ++rawLightCount_;
    }
    void OnExtendedBlock(const std::uint8_t* data, std::size_t count) override {
        std::lock_guard<std::mutex> guard(lock_);
        extendedBlocks_.emplace_back(count, std::vector<std::uint8_t>(data, data + count));
    }

    std::vector<int> PowerStates() const {
        std::lock_guard<std::mutex> guard(lock_);
        return powerStates_;
    }
    // Each extended block's count and its first `count` bytes.
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> ExtendedBlocks() const {
        std::lock_guard<std::mutex> guard(lock_);
        return extendedBlocks_;
    }
    int Instabilities() const { return instabilities_; }
    int RawLightCount() const { return rawLightCount_; }

private:
    mutable std::mutex lock_;
    std::vector<int> powerStates_;
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> extendedBlocks_;
    std::atomic<int> instabilities_{0};
    std::atomic<int> rawLightCount_{0};
};

using testing_support::WaitUntil;

// A program folder of the test's own, and the user's log folder made in the
// state folder in effect, for the files the bulk channel writes.
struct ProgramFolderScope {
    testing_support::TempDir dir;
    ProgramFolderScope() {
        OpenStateFolder(kLogFolder, platform::ConfinedFolder::Make::Yes);
        platform::OverrideProgramFolder(dir.str());
    }
    ~ProgramFolderScope() { platform::OverrideProgramFolder(""); }
    // The user's log folder, with a trailing '/'.
    static std::string LogFolder() { return StateFolderPath(kLogFolder) + "/"; }
};

// One light frame on a fake clock: the HID side answers strings, the test
// pushes bulk blocks and applies the property.
struct BulkRig {
    ProgramFolderScope folder;
    platform::FakeClock clock;
    RigSystem system;
    std::shared_ptr<platform::FakeHidDevice> device;
    std::shared_ptr<platform::MemoryBulkDevice> bulk = std::make_shared<platform::MemoryBulkDevice>();
    SimFrameConfig config;
    std::unique_ptr<LightScreen> screen;

    // `version` is HID string 4 ("MM.mm.bb"); `serial` HID string 3.
    BulkRig(const std::string& version, const std::u16string& serial, SimFrameConfig frame,
            const std::string& parserConfig = "")
        : config(std::move(frame)) {
        if (!parserConfig.empty()) folder.dir.WriteFile("parsercfg.xml", parserConfig);
        device = std::make_shared<platform::FakeHidDevice>(testing_device::FrameInfo(0x200));
        device->SetIndexedString(3, serial);
        device->SetIndexedString(4, std::u16string(version.begin(), version.end()));
        const platform::DeviceNodeId usb = system.AddNode(0, {u"USB Composite Device", u"usb\\1"});
        const platform::DeviceNodeId hid = system.AddNode(usb, {u"USB Input Device", u"usb\\1&mi_00"});
        system.AddHidDevice(hid, device);
        const platform::DeviceNodeId bulkNode = system.AddNode(usb, {u"Bulk", u"usb\\1&mi_01"});
        system.AddInterface(bulkNode, kBulkInterfaceClass, {BulkPath(), u"Bulk"});
        system.AddBulkDevice(BulkPath(), bulk);
        // Commands are spaced out by sleeps on the clock; those move it by themselves.
        clock.SetAutoAdvance(true);
        screen = std::make_unique<LightScreen>(system, clock);
    }
    ~BulkRig() { screen.reset(); }

    HardwareProperty Property() const {
        HardwareProperty p;
        p.axisCntX = config.axesX;
        p.axisCntY = config.axesY;
        p.lengthX = config.widthMm;
        p.lengthY = config.heightMm;
        p.ledCntX = config.ledsX;
        p.ledCntY = config.ledsY;
        p.maxPointCntX = 32;
        p.maxPointCntY = 32;
        std::memcpy(p.sn, config.serial.data(), std::min<std::size_t>(config.serial.size(), 12));
        p.offsetX = config.offsetX;
        p.offsetY = config.offsetY;
        return p;
    }

    void ApplyProperty(const HardwareProperty& property) {
        const std::size_t before = screen->Properties().size();
        std::vector<std::uint8_t> records;
        FrameReportEncoder::AppendPropertyRecord(records, property);
        for (const HidReport& report : FrameReportEncoder::StreamReports(records)) device->DeliverInputReport(report);
        ASSERT_TRUE(screen->WaitForProperties(before + 1));
        // The light model is ready a moment after its property handler ran.
        ASSERT_TRUE(WaitUntil([&] { return screen->IsLightReady(); }));
    }
    void OpenWithProperty() {
        ASSERT_EQ(screen->Open(testing_device::FramePath()), 0);
        ApplyProperty(Property());
    }
    // Pushes a block and waits until the proc thread has read it.
    void Push(std::vector<std::uint8_t> block) {
        bulk->Push(std::move(block));
        ASSERT_TRUE(WaitUntil([&] { return bulk->Pending() == 0; }));
    }
    // Pushes a light frame and waits until it passed the light preparation.
    void PushLight(std::vector<std::uint8_t> block) {
        const int before = screen->RawLightCount();
        bulk->Push(std::move(block));
        ASSERT_TRUE(WaitUntil([&] { return screen->RawLightCount() > before; }));
    }
};

}  // namespace KX_MT_Service::testing_bulk
