/*
 * Tests CUsbHid against a fake HID system in which FakeFrame supplies a frame device with a path,
 * a node and string 3. Covers opening and its version fields, failed opens, report delivery by
 * both readers, the two command formats, serial bounds, and the device watch. CountingHid and
 * WatchingHid record handler calls under a mutex, and their WaitFor methods wait up to 5 s on a
 * condition variable, so a missed call fails the test instead of hanging it. The fake clock
 * advances on its own, and the write test expects NowMs to have moved at least 100 ms across a
 * command.
 */
#include "commonlib/device/CUsbHid.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>

#include "commonlib/device/DeviceTestSupport.h"
#include "platform/clock/FakeClock.h"

namespace KX_MT_Service {
namespace {

using testing_device::FakeFrame;
using testing_device::FramePath;
using Bytes = std::vector<std::uint8_t>;

// Counts the reports its read threads hand over.
class CountingHid : public CUsbHid {
public:
    using CUsbHid::CUsbHid;
    // By the time the base destructor runs, this object's lists and lock are already gone. Closing
    // here joins the readers while the overrides they call still work.
    ~CountingHid() override { Close(); }

    void OnInputReport(const std::uint8_t* report, std::size_t length) override { Add(frame_, report, length); }
    void OnSecondDeviceReport(const std::uint8_t* report, std::size_t length) override {
        Add(second_, report, length);
    }
    bool WaitFor(std::size_t count, bool second = false) {
        std::unique_lock<std::mutex> guard(lock_);
        const std::vector<Bytes>& list = second ? second_ : frame_;
        return changed_.wait_for(guard, std::chrono::seconds(5), [&] { return list.size() >= count; });
    }
    std::vector<Bytes> Frame() {
        std::lock_guard<std::mutex> guard(lock_);
        return frame_;
    }
    std::vector<Bytes> Second() {
        std::lock_guard<std::mutex> guard(lock_);
        return second_;
    }

private:
    // Notifying while holding the lock means a waiter sees the new entry as soon as it wakes.
    void Add(std::vector<Bytes>& list, const std::uint8_t* report, std::size_t length) {
        std::lock_guard<std::mutex> guard(lock_);
        list.emplace_back(report, report + length);
        changed_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Bytes> frame_;
    std::vector<Bytes> second_;
};

class UsbHidTest : public ::testing::Test {
protected:
    UsbHidTest() { clock.SetAutoAdvance(true); }
    platform::FakeClock clock;
};

// 0x0123 is below 0x200, so the firmware equals the USB version and the build is 0. In the second
// block, string 4 "10.04.0a" supplies firmware 0x1004 and build 0x0A.
TEST_F(UsbHidTest, VersionNumbersFromAttributesOrString4) {
    {
        FakeFrame frame(0x0123);
        CountingHid hid(frame.system, clock);
        ASSERT_EQ(hid.Open(FramePath()), 0);
        EXPECT_EQ(hid.UsbVersion(), 0x0123);
        EXPECT_EQ(hid.FirmwareVersion(), 0x0123);
        EXPECT_EQ(hid.BuildNumber(), 0);
        EXPECT_EQ(hid.Serial(), u"ABC123456789");
        EXPECT_EQ(hid.DevicePath(), FramePath());
        EXPECT_EQ(hid.ParentNode(), frame.interfaceNode);
    }
    {
        FakeFrame frame(0x0300);
        frame.device->SetIndexedString(4, u"10.04.0a");
        CountingHid hid(frame.system, clock);
        ASSERT_EQ(hid.Open(FramePath()), 0);
        EXPECT_EQ(hid.UsbVersion(), 0x0200);
        EXPECT_EQ(hid.FirmwareVersion(), 0x1004);
        EXPECT_EQ(hid.BuildNumber(), 0x0A);
    }
}

TEST_F(UsbHidTest, FailedOpensLeaveTheObjectClosed) {
    {
        // Listed nowhere: the file opens but has no place in the device tree.
        FakeFrame frame(0x0123);
        // The loose device is added under node 0. Its open gets past the handle but fails at the
        // parent-node step with -1, and Close leaves FirmwareVersion at 0.
        auto loose = std::make_shared<platform::FakeHidDevice>(
            testing_device::FrameInfo(0x0123, FramePath(u"loose")));
        loose->SetIndexedString(3, u"X");
        frame.system.AddHidDevice(0, loose);
        CountingHid hid(frame.system, clock);
        EXPECT_EQ(hid.Open(FramePath(u"loose")), -1);
        EXPECT_FALSE(hid.IsOpen());
        EXPECT_EQ(hid.FirmwareVersion(), 0);
    }
    {
        FakeFrame frame(0x0300);
        // The error code passes through Open and remains in LastError after the cleanup Close.
        frame.system.SetOpenError(FramePath(), EACCES);
        CountingHid hid(frame.system, clock);
        EXPECT_EQ(hid.Open(FramePath()), EACCES);
        EXPECT_EQ(hid.LastError(), EACCES);
    }
    {
        // USB version 0x200 or higher needs string 4.
        FakeFrame frame(0x0300);
        // Only string 3 is set, so a version of 0x0300 fails when string 4 is read. A handle count
        // of 0 shows that the cleanup released the handle.
        auto device = std::make_shared<platform::FakeHidDevice>(testing_device::FrameInfo(0x0300, FramePath(u"b")));
        device->SetIndexedString(3, u"S");
        frame.system.AddHidDevice(frame.interfaceNode, device);
        CountingHid hid(frame.system, clock);
        EXPECT_EQ(hid.Open(FramePath(u"b")), -1);
        EXPECT_FALSE(hid.IsOpen());
        EXPECT_EQ(device->OpenHandleCount(), 0u);
    }
}

TEST_F(UsbHidTest, ReadThreadDeliversReportsUntilClosed) {
    FakeFrame frame(0x0123);
    CountingHid hid(frame.system, clock);
    ASSERT_EQ(hid.Open(FramePath()), 0);
    // Opening again replaces the first handle and its reader.
    ASSERT_EQ(hid.Open(FramePath()), 0);
    // A single open handle shows that the first open's handle was closed.
    EXPECT_EQ(frame.device->OpenHandleCount(), 1u);
    // A full 64-byte report and a 3-byte report each arrive at their own length, in delivery
    // order.
    const Bytes a(64, 0x11);
    const Bytes b = {3, 1, 2};
    frame.device->DeliverInputReport(a);
    frame.device->DeliverInputReport(b);
    ASSERT_TRUE(hid.WaitFor(2));
    ASSERT_EQ(hid.Frame().size(), 2u);
    EXPECT_EQ(hid.Frame()[0], a);
    EXPECT_EQ(hid.Frame()[1], b);
    hid.Close();
    EXPECT_FALSE(hid.IsOpen());
    EXPECT_EQ(frame.device->OpenHandleCount(), 0u);
    // A second Close on an object that is already closed changes nothing and leaves every field
    // empty.
    hid.Close();
    EXPECT_EQ(hid.UsbVersion(), 0);
    EXPECT_TRUE(hid.Serial().empty());
    EXPECT_TRUE(hid.DevicePath().empty());
}

TEST_F(UsbHidTest, NeverOpenedObjectClosesHarmlessly) {
    FakeFrame frame(0x0123);
    CountingHid hid(frame.system, clock);
    hid.Close();
    EXPECT_FALSE(hid.IsOpen());
    EXPECT_EQ(hid.LastError(), 0);
    const std::uint8_t command[] = {0x11, 0xBC};
    // With no handle, commands fail with EBADF before the length check, and the attribute and
    // string queries return false.
    EXPECT_EQ(hid.WriteCommand(command, 2, nullptr), EBADF);
    std::uint16_t vid, pid, version;
    EXPECT_FALSE(hid.GetAttributes(vid, pid, version));
    char16_t serial[8];
    EXPECT_FALSE(hid.GetSerialString(serial, sizeof(serial)));
}

TEST_F(UsbHidTest, UltrasonicUnitIsReadBesideTheFrameOrLeftOut) {
    // In the failing case, opening the ultrasonic device fails with EBUSY. Open still returns 0,
    // but without a second device.
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        FakeFrame frame(0x0123);
        platform::HidDeviceInfo info = testing_device::FrameInfo(0x0100, FramePath(u"sonic"));
        info.path = u"\\\\?\\hid#vid_5ea3&pid_0101#sonic#{4d1e55b2-f16f-11cf-88cb-001111000030}";
        auto sonic = std::make_shared<platform::FakeHidDevice>(info);
        frame.system.AddHidDevice(frame.usbNode, sonic);
        if (failing) frame.system.SetOpenError(info.path, EBUSY);
        CountingHid hid(frame.system, clock);
        ASSERT_EQ(hid.Open(FramePath()), 0);
        EXPECT_TRUE(hid.IsOpen());
        EXPECT_EQ(hid.HasSecondDevice(), !failing);
        if (!failing) {
            sonic->DeliverInputReport(Bytes{9, 9});
            ASSERT_TRUE(hid.WaitFor(1, true));
            EXPECT_EQ(hid.Second()[0], (Bytes{9, 9}));
        }
        hid.Close();
        // In both cases, Close leaves no ultrasonic handle open.
        EXPECT_EQ(sonic->OpenHandleCount(), 0u);
    }
}

TEST_F(UsbHidTest, CommandsTakeThePathOfTheUsbVersion) {
    const std::uint8_t command[] = {0x55, 0xD3, 0x0B};
    {
        FakeFrame frame(0x0300);
        CountingHid hid(frame.system, clock);
        ASSERT_EQ(hid.Open(FramePath()), 0);
        const std::uint64_t before = clock.NowMs();
        std::size_t written = 0;
        EXPECT_EQ(hid.WriteCommand(command, sizeof(command), &written), 0);
        EXPECT_EQ(written, 3u);
        // The fake clock must have moved at least the 100 ms spacing across the command.
        EXPECT_GE(clock.NowMs() - before, 100u);
        Bytes expected(64, 0);
        expected[0] = 0x11;
        expected[1] = 0xD3;
        expected[2] = 0x0B;
        ASSERT_EQ(frame.device->OutputReports().size(), 1u);
        EXPECT_EQ(frame.device->OutputReports()[0], expected);
        const std::uint8_t tooLong[65] = {0x11};
        EXPECT_EQ(hid.WriteCommand(tooLong, sizeof(tooLong), nullptr), EINVAL);
        frame.device->SetWriteStatus(platform::IoStatus::TimedOut, 0);
        // A timeout with error 0 is turned into ETIMEDOUT by the write path and also kept in
        // LastError.
        EXPECT_EQ(hid.WriteCommand(command, sizeof(command), nullptr), ETIMEDOUT);
        EXPECT_EQ(hid.LastError(), ETIMEDOUT);
    }
    {
        FakeFrame frame(0x0123);
        CountingHid hid(frame.system, clock);
        ASSERT_EQ(hid.Open(FramePath()), 0);
        std::size_t written = 0;
        EXPECT_EQ(hid.WriteCommand(command, sizeof(command), &written), 0);
        EXPECT_EQ(written, 3u);
        const auto outputs = frame.device->OutputReports();
        ASSERT_EQ(outputs.size(), 3u);
        EXPECT_EQ(outputs[0], (Bytes{0x01, 0x55}));
        EXPECT_EQ(outputs[1], (Bytes{0x01, 0xD3}));
        EXPECT_EQ(outputs[2], (Bytes{0x01, 0x0B}));
        int writes = 0;
        // The hook marks writes as failing once the second byte has gone out, so the third byte
        // fails and written reports the two bytes sent.
        frame.device->SetOutputHook([&writes](platform::FakeHidDevice& device, const Bytes&) {
            if (++writes == 2) device.SetWriteStatus(platform::IoStatus::Failed, EIO);
        });
        EXPECT_EQ(hid.WriteCommand(command, sizeof(command), &written), EIO);
        EXPECT_EQ(written, 2u);
    }
}

TEST_F(UsbHidTest, SerialStringsAreBoundedAndDeviceSerialCarriesTheRevision) {
    // A 26-letter string 3 shows each bound. serial_ keeps 16 units. GetSerialString is asked for
    // 600 bytes but fills only units 0 to 127: 26 letters followed by zeros, with unit 128 left
    // untouched. GetDeviceSerial shows 12 letters, then units 13 and 14 of the string.
    FakeFrame frame(0x0123, u"ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    CountingHid hid(frame.system, clock);
    ASSERT_EQ(hid.Open(FramePath()), 0);
    EXPECT_EQ(hid.Serial(), u"ABCDEFGHIJKLMNOP");  // 32 bytes, terminated
    char16_t big[300];
    std::fill(std::begin(big), std::end(big), u'#');
    ASSERT_TRUE(hid.GetSerialString(big, sizeof(big)));
    EXPECT_EQ(big[25], u'Z');
    EXPECT_EQ(big[26], u'\0');
    EXPECT_EQ(big[127], u'\0');
    EXPECT_EQ(big[128], u'#');  // never more than 256 bytes
    char16_t serial[15];
    ASSERT_TRUE(hid.GetDeviceSerial(serial));
    EXPECT_EQ(std::u16string(serial), u"ABCDEFGHIJKL");
    EXPECT_EQ(serial[13], u'N');
    EXPECT_EQ(serial[14], u'O');
}

}  // namespace
}  // namespace KX_MT_Service

namespace KX_MT_Service {
namespace {

// Keeps the device events the watch hands over, as "arrival PATH" and so on.
class WatchingHid : public CUsbHid {
public:
    using CUsbHid::CUsbHid;
    // Stopping the watch here keeps the worker from calling the overrides after this object's
    // members are gone.
    ~WatchingHid() override { StopDeviceWatch(); }

    void OnDeviceArrival(const std::u16string& path) override { Add("arrival", path); }
    void OnCollectionArrival(const std::u16string& path) override { Add("collection", path); }
    void OnDeviceRemoval(const std::u16string& path) override { Add("removal", path); }

    bool WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(5), [&] { return events_.size() >= count; });
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }

private:
    void Add(const char* kind, const std::u16string& path) {
        std::lock_guard<std::mutex> guard(lock_);
        // Each code unit is narrowed to a char, which keeps the ASCII paths used in these tests as
        // they are.
        events_.push_back(std::string(kind) + " " + std::string(path.begin(), path.end()));
        changed_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// The product id is always the frame's and the version is 0x200. Only the vendor and the top-level
// usage page and usage vary between calls.
platform::HidDeviceInfo WatchedInfo(const std::u16string& path, std::uint16_t vendorId, std::uint16_t usagePage,
                                    std::uint16_t usage) {
    platform::HidDeviceInfo info;
    info.path = path;
    info.attributes = {vendorId, kFrameProductId, 0x200};
    info.caps = {usagePage, usage, 64, 64, 0};
    return info;
}

// The filter asks for vendor 0x7EB4 with any product and the frame's usage. keyboard fails on its
// vendor and otherUsage fails on its usage, so only frame causes an arrival. Its usage matches
// neither collection check, so it causes no collection call. Both removals pass unfiltered, with
// upper-cased paths.
TEST(CUsbHidDeviceWatch, FramesComeAndGoInOrderWhileOtherDevicesChangeNothing) {
    platform::FakeHidSystem system;
    WatchingHid hid(system);
    hid.StartDeviceWatch(kFrameVendorId, 0, kFrameUsagePage, kFrameUsage);

    const std::u16string frame = u"\\\\?\\hid#vid_7eb4&pid_8e73&mi_00#1#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    const std::u16string keyboard = u"\\\\?\\hid#vid_1234&pid_0001#2#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    const std::u16string otherUsage = u"\\\\?\\hid#vid_7eb4&pid_8e73&mi_01#3#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    // Another vendor with the frame's usages, and the frame's vendor with another usage.
    system.AddHidDevice(
        0, std::make_shared<platform::FakeHidDevice>(WatchedInfo(keyboard, 0x1234, kFrameUsagePage, kFrameUsage)));
    system.AddHidDevice(0,
                        std::make_shared<platform::FakeHidDevice>(WatchedInfo(otherUsage, kFrameVendorId, 0x01, 0x06)));
    system.AddHidDevice(
        0, std::make_shared<platform::FakeHidDevice>(WatchedInfo(frame, kFrameVendorId, kFrameUsagePage, kFrameUsage)));
    ASSERT_TRUE(hid.WaitFor(1));
    system.RemoveHidDevice(frame);
    ASSERT_TRUE(hid.WaitFor(2));
    // A non-frame removal still reaches the removal handler, which ignores
    // paths it does not hold; the order is kept.
    system.RemoveHidDevice(keyboard);
    ASSERT_TRUE(hid.WaitFor(3));
    const std::vector<std::string> expected{
        "arrival \\\\?\\HID#VID_7EB4&PID_8E73&MI_00#1#{4D1E55B2-F16F-11CF-88CB-001111000030}",
        "removal \\\\?\\HID#VID_7EB4&PID_8E73&MI_00#1#{4D1E55B2-F16F-11CF-88CB-001111000030}",
        "removal \\\\?\\HID#VID_1234&PID_0001#2#{4D1E55B2-F16F-11CF-88CB-001111000030}",
    };
    EXPECT_EQ(hid.Events(), expected);
}

// elsewhere is on MI_02, so it matches no collection check, and its usage fails the filter.
// digitizer matches 0x0D/0x04 on MI_00. vendor matches 0x8C/0xB7 through its COL04 path but fails
// the filter's vendor, so it gives a collection call and no arrival.
TEST(CUsbHidDeviceWatch, DigitizerAndVendorCollectionsOfTheFirstInterfaceAreReported) {
    platform::FakeHidSystem system;
    WatchingHid hid(system);
    hid.StartDeviceWatch(kFrameVendorId, 0, kFrameUsagePage, kFrameUsage);
    const std::u16string digitizer =
        u"\\\\?\\hid#vid_7eb4&pid_8e73&mi_00&col02#1#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    const std::u16string elsewhere =
        u"\\\\?\\hid#vid_7eb4&pid_8e73&mi_02&col02#1#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    const std::u16string vendor = u"\\\\?\\hid#vid_5ea3&pid_7d70&col04#1#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    system.AddHidDevice(0,
                        std::make_shared<platform::FakeHidDevice>(WatchedInfo(elsewhere, kFrameVendorId, 0x0D, 0x04)));
    system.AddHidDevice(0,
                        std::make_shared<platform::FakeHidDevice>(WatchedInfo(digitizer, kFrameVendorId, 0x0D, 0x04)));
    system.AddHidDevice(0, std::make_shared<platform::FakeHidDevice>(WatchedInfo(vendor, 0x5EA3, 0x8C, 0xB7)));
    ASSERT_TRUE(hid.WaitFor(2));
    const std::vector<std::string> expected{
        "collection \\\\?\\HID#VID_7EB4&PID_8E73&MI_00&COL02#1#{4D1E55B2-F16F-11CF-88CB-001111000030}",
        "collection \\\\?\\HID#VID_5EA3&PID_7D70&COL04#1#{4D1E55B2-F16F-11CF-88CB-001111000030}",
    };
    EXPECT_EQ(hid.Events(), expected);
}

// The device added while the watch is stopped goes unnoticed, so the only event recorded is the
// removal seen after the restart.
TEST(CUsbHidDeviceWatch, NothingArrivesOnceTheWatchIsStopped) {
    platform::FakeHidSystem system;
    WatchingHid hid(system);
    hid.StartDeviceWatch(kFrameVendorId, 0, kFrameUsagePage, kFrameUsage);
    hid.StopDeviceWatch();
    const std::u16string frame = u"\\\\?\\hid#vid_7eb4&pid_8e73&mi_00#1#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    system.AddHidDevice(
        0, std::make_shared<platform::FakeHidDevice>(WatchedInfo(frame, kFrameVendorId, kFrameUsagePage, kFrameUsage)));
    // Restarted, it sees the next change.
    hid.StartDeviceWatch(kFrameVendorId, 0, kFrameUsagePage, kFrameUsage);
    system.RemoveHidDevice(frame);
    ASSERT_TRUE(hid.WaitFor(1));
    EXPECT_EQ(hid.Events(),
              (std::vector<std::string>{
                  "removal \\\\?\\HID#VID_7EB4&PID_8E73&MI_00#1#{4D1E55B2-F16F-11CF-88CB-001111000030}"}));
}

}  // namespace
}  // namespace KX_MT_Service
