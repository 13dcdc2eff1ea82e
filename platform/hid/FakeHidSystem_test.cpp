/*
 * Exercises the fake HID system end to end through a small device tree. It covers enumeration and
 * opening, scripted open failures, input delivery to each open handle, and blocking reads and
 * their cancellation. It also covers removal of a device or a whole subtree with its events, tree
 * walks, and the scripted output, feature and string answers of FakeHidDevice. FrameTree builds
 * the tree fresh for each test. Read wraps a handle read so that only the bytes received are left
 * in the vector.
 */
#include "platform/hid/FakeHidSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <thread>

#include "platform/hid/DevicePath.h"

namespace platform {
namespace {

constexpr char16_t kBulkClass[] = u"{07243A85-E5A0-4CEC-8A32-EB3A1B30ADD8}";
constexpr char16_t kFramePath[] =
    u"\\\\?\\hid#vid_7eb4&pid_8e73&mi_00&col01#3&1.4&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr char16_t kBulkPath[] =
    u"\\\\?\\usb#vid_7eb4&pid_8e73&mi_01#3&1.4&1#{07243a85-e5a0-4cec-8a32-eb3a1b30add8}";

using Report = std::vector<std::uint8_t>;

// HID info for the frame; the path defaults to kFramePath and can be replaced to test duplicate
// paths and unknown parents.
HidDeviceInfo FrameInfo(std::u16string path = kFramePath) {
    HidDeviceInfo info;
    info.path = std::move(path);
    info.description = u"Touch frame";
    info.attributes = {0x7EB4, 0x8E73, 0x0300};
    info.caps = {0x8C, 0xC1, 64, 64, 8};
    info.interfaceNumber = 0;
    info.collectionNumber = 1;
    info.serial = u"rv1234abcdefgh";
    return info;
}

// A composite USB device: interface 0 carries the HID frame, interface 1 the
// bulk interface.
struct FrameTree {
    FakeHidSystem system;
    std::shared_ptr<FakeHidDevice> frame = std::make_shared<FakeHidDevice>(FrameInfo());
    DeviceNodeId usbDevice = 0;
    DeviceNodeId hidInterface = 0;
    DeviceNodeId bulkInterface = 0;
    DeviceNodeId hidNode = 0;

    // Node 0 is passed as the parent of the top USB node; the HID device is attached under
    // interface 0's node and the bulk interface is registered under interface 1's node.
    FrameTree() {
        usbDevice = system.AddNode(0, {u"USB Composite Device", u"usb\\vid_7eb4&pid_8e73\\rv1234"});
        hidInterface = system.AddNode(usbDevice, {u"USB Input Device", u"usb\\vid_7eb4&pid_8e73&mi_00\\3&1.4&0"});
        bulkInterface = system.AddNode(usbDevice, {u"Frame bulk interface", u"usb\\vid_7eb4&pid_8e73&mi_01\\3&1.4&1"});
        hidNode = system.AddHidDevice(hidInterface, frame);
        system.AddInterface(bulkInterface, kBulkClass, {kBulkPath, u"Frame bulk interface"});
    }

    std::unique_ptr<HidDevice> Open() {
        // Starts at -1 so that the check below proves Open writes 0 on success.
        int error = -1;
        auto device = system.Open(kFramePath, error);
        EXPECT_EQ(error, 0);
        return device;
    }
};

IoResult Read(HidDevice& device, Report& out, int timeoutMs) {
    // Reads into a 64-byte buffer, then shrinks the vector to the length received, so a report
    // shorter than 64 bytes compares exactly.
    out.assign(64, 0);
    IoResult result = device.ReadInputReport(out, timeoutMs);
    out.resize(result.length);
    return result;
}

TEST(FakeHidSystemTest, EnumeratesWithTreeIdsAndOpensIgnoringCase) {
    FrameTree tree;
    // The bulk interface is not listed, and the one entry carries its own node id and the id of
    // the interface node above it.
    auto list = tree.system.Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, kFramePath);
    EXPECT_EQ(list[0].node, tree.hidNode);
    EXPECT_EQ(list[0].parent, tree.hidInterface);
    EXPECT_EQ(list[0].caps.usagePage, 0x8C);

    int error = 0;
    // An upper-case spelling of the path opens the same device, which then counts one open handle.
    auto device = tree.system.Open(
        u"\\\\?\\HID#VID_7EB4&PID_8E73&MI_00&COL01#3&1.4&0#{4D1E55B2-F16F-11CF-88CB-001111000030}", error);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetAttributes()->versionNumber, 0x0300);
    EXPECT_EQ(device->GetCaps()->inputReportLength, 64);
    EXPECT_EQ(tree.frame->OpenHandleCount(), 1u);

    // An unknown path fails with ENOENT from the base open, and OpenCount counts both attempts.
    EXPECT_EQ(tree.system.Open(u"\\\\?\\hid#vid_7eb4&pid_0000#x#{c}", error), nullptr);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(tree.system.OpenCount(), 2u);
}

TEST(FakeHidSystemTest, ScriptedOpenErrorUntilCleared) {
    FrameTree tree;
    int error = 0;
    tree.system.SetOpenError(LowerAscii(kFramePath), EACCES);
    EXPECT_EQ(tree.system.Open(kFramePath, error), nullptr);
    EXPECT_EQ(error, EACCES);
    tree.system.SetOpenError(kFramePath, 0);
    EXPECT_NE(tree.system.Open(kFramePath, error), nullptr);
    EXPECT_EQ(error, 0);
}

TEST(FakeHidSystemTest, EveryOpenHandleReceivesEachReportInOrder) {
    FrameTree tree;
    auto a = tree.Open();
    auto b = tree.Open();
    tree.frame->DeliverInputReport(Report{0x03, 1, 2, 3});
    tree.frame->DeliverInputReport(Report{0x06, 9});
    Report got;
    // Each handle has its own queue: both see the same two reports in order, and a third read with
    // timeout 0 times out instead of waiting.
    for (HidDevice* device : {a.get(), b.get()}) {
        ASSERT_TRUE(Read(*device, got, 0).ok());
        EXPECT_EQ(got, (Report{0x03, 1, 2, 3}));
        ASSERT_TRUE(Read(*device, got, 0).ok());
        EXPECT_EQ(got, (Report{0x06, 9}));
        EXPECT_EQ(Read(*device, got, 0).status, IoStatus::TimedOut);
    }
}

// A frame's reports delivered together reach a reader blocked on the handle,
// all of them and in order.
TEST(FakeHidSystemTest, ReportsDeliveredTogetherWakeABlockedReaderInOrder) {
    FrameTree tree;
    auto device = tree.Open();
    auto reader = std::async(std::launch::async, [&] {
        std::vector<Report> got(3);
        for (Report& r : got) {
            // A failed read clears its slot, so the comparison below shows which report was
            // missing.
            if (!Read(*device, r, 5000).ok()) r.clear();
        }
        return got;
    });
    // A 20 ms wait that times out shows the reader is still blocked, with nothing queued before
    // delivery.
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    const std::vector<Report> frame = {Report{0x03, 1}, Report{0x03, 2}, Report{0x03, 3}};
    tree.frame->DeliverInputReports(frame);
    EXPECT_EQ(reader.get(), frame);
    // Delivering an empty list queues nothing, so a read with timeout 0 times out.
    tree.frame->DeliverInputReports({});
    Report got;
    EXPECT_EQ(Read(*device, got, 0).status, IoStatus::TimedOut);
}

TEST(FakeHidSystemTest, ReadCopiesAtMostTheBufferAndQueueDropsOldest) {
    FrameTree tree;
    auto device = tree.Open();
    tree.frame->DeliverInputReport(Report(100, 0x5A));
    std::uint8_t small[4] = {};
    // A 100-byte report read into a 4-byte buffer still succeeds, with length 4.
    IoResult result = device->ReadInputReport(small, 0);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.length, 4u);

    // With queue limit L, the loop delivers L + 10 reports numbered 0 to L + 9; the 10 oldest are
    // dropped, so the first report read carries 10.
    for (int i = 0; i < static_cast<int>(MemoryHidDevice::kQueuedReportLimit) + 10; ++i) {
        tree.frame->DeliverInputReport(Report{0x03, static_cast<std::uint8_t>(i)});
    }
    Report got;
    ASSERT_TRUE(Read(*device, got, 0).ok());
    EXPECT_EQ(got[1], 10);
}

TEST(FakeHidSystemTest, CancelEndsBlockedReadFromAnotherThread) {
    FrameTree tree;
    auto device = tree.Open();
    auto reader = std::async(std::launch::async, [&] {
        Report got;
        // Timeout -1 waits without limit and nothing is delivered, so the read ends only through
        // the cancel below.
        return Read(*device, got, -1).status;
    });
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    device->CancelRead();
    EXPECT_EQ(reader.get(), IoStatus::Stopped);
}

TEST(FakeHidSystemTest, CancelBeforeReadStopsOnlyTheNextRead) {
    FrameTree tree;
    auto device = tree.Open();
    tree.frame->DeliverInputReport(Report{0x03, 7});
    // A cancel with no read pending arms the next read, which returns Stopped even though a report
    // is queued; the report stays queued and the read after it returns it.
    device->CancelRead();
    Report got;
    EXPECT_EQ(Read(*device, got, -1).status, IoStatus::Stopped);
    ASSERT_TRUE(Read(*device, got, -1).ok());
    EXPECT_EQ(got, (Report{0x03, 7}));
}

TEST(FakeHidSystemTest, RemovedDeviceEndsReadsFiresRemovalAndDisappears) {
    FrameTree tree;
    std::vector<DeviceEvent> events;
    auto sub = tree.system.Subscribe([&](const DeviceEvent& e) { events.push_back(e); });
    auto device = tree.Open();
    auto reader = std::async(std::launch::async, [&] {
        Report got;
        return Read(*device, got, -1).status;
    });
    // Removal by the lower-cased path ends the blocked read with Gone; afterwards the handle
    // reports Gone, ENODEV or no attributes, and the refused write is not recorded.
    ASSERT_TRUE(tree.system.RemoveHidDevice(LowerAscii(kFramePath)));
    EXPECT_EQ(reader.get(), IoStatus::Gone);

    const Report command{0x11, 0xBC, 1};
    EXPECT_EQ(device->WriteOutputReport(command, 2000).status, IoStatus::Gone);
    EXPECT_EQ(device->SetFeature(command).status, IoStatus::Gone);
    EXPECT_EQ(device->GetIndexedString(3).error, ENODEV);
    EXPECT_FALSE(device->GetAttributes().has_value());
    EXPECT_TRUE(tree.frame->OutputReports().empty());

    // Removal fires one event with the HID class and path, and the device leaves enumeration; a
    // second removal finds nothing and returns false.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DeviceEventKind::Removal);
    EXPECT_EQ(events[0].interfaceClass, kHidInterfaceClass);
    EXPECT_EQ(events[0].path, kFramePath);
    EXPECT_TRUE(tree.system.Enumerate().empty());
    int error = 0;
    EXPECT_EQ(tree.system.Open(kFramePath, error), nullptr);
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(tree.system.RemoveHidDevice(kFramePath));
}

TEST(FakeHidSystemTest, ArrivalEventsAndDuplicatePaths) {
    FakeHidSystem system;
    std::vector<DeviceEvent> events;
    auto sub = system.Subscribe([&](const DeviceEvent& e) { events.push_back(e); });
    const DeviceNodeId usb = system.AddNode(0, {u"USB device", u"usb\\1"});
    // AddHidDevice returns a nonzero node id on success and 0 for a path already present or for
    // the unknown parent 999; AddInterface returns false for a repeated class and path.
    EXPECT_NE(system.AddHidDevice(usb, std::make_shared<FakeHidDevice>(FrameInfo())), 0u);
    EXPECT_EQ(system.AddHidDevice(usb, std::make_shared<FakeHidDevice>(FrameInfo(LowerAscii(kFramePath)))), 0u);
    EXPECT_EQ(system.AddHidDevice(999, std::make_shared<FakeHidDevice>(FrameInfo(u"\\\\?\\other"))), 0u);
    EXPECT_TRUE(system.AddInterface(usb, kBulkClass, {kBulkPath, u"bulk"}));
    EXPECT_FALSE(system.AddInterface(usb, kBulkClass, {kBulkPath, u"bulk"}));

    // Only the two successful additions fire events; the interface event carries its class
    // lower-cased.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, DeviceEventKind::Arrival);
    EXPECT_EQ(events[0].path, kFramePath);
    EXPECT_EQ(events[1].interfaceClass, LowerAscii(kBulkClass));
    EXPECT_EQ(events[1].path, kBulkPath);
    EXPECT_EQ(system.Enumerate().size(), 1u);
}

TEST(FakeHidSystemTest, WalksParentSiblingAndInterfaces) {
    FrameTree tree;
    auto& sys = tree.system;
    // Parents lead up to 0 above the top node; SiblingOf gives bulkInterface for hidInterface, and
    // 0 for bulkInterface, the last child, and for an unknown id.
    EXPECT_EQ(sys.ParentOf(tree.hidNode), tree.hidInterface);
    EXPECT_EQ(sys.ParentOf(tree.hidInterface), tree.usbDevice);
    EXPECT_EQ(sys.ParentOf(tree.usbDevice), 0u);
    EXPECT_EQ(sys.SiblingOf(tree.hidInterface), tree.bulkInterface);
    EXPECT_EQ(sys.SiblingOf(tree.bulkInterface), 0u);
    EXPECT_EQ(sys.SiblingOf(12345), 0u);

    // Interface lookups match the class in any letter case but only on the given node; the HID
    // device's own node lists its path together with the info description.
    auto bulk = sys.InterfacesOfNode(LowerAscii(kBulkClass), tree.bulkInterface);
    ASSERT_EQ(bulk.size(), 1u);
    EXPECT_EQ(bulk[0].path, kBulkPath);
    EXPECT_TRUE(sys.InterfacesOfNode(kBulkClass, tree.hidInterface).empty());
    auto hid = sys.InterfacesOfNode(u"{4D1E55B2-F16F-11CF-88CB-001111000030}", tree.hidNode);
    ASSERT_EQ(hid.size(), 1u);
    EXPECT_EQ(hid[0].path, kFramePath);
    EXPECT_EQ(hid[0].description, u"Touch frame");

    EXPECT_EQ(sys.NodeText(tree.usbDevice)->description, u"USB Composite Device");
    EXPECT_FALSE(sys.NodeText(12345).has_value());
    EXPECT_FALSE(sys.NodeStatus(tree.bulkInterface)->hasProblem);
    // SetNodeProblem sets a problem code and nullopt clears it; an unknown node gives no status
    // and no text.
    sys.SetNodeProblem(tree.bulkInterface, 28u);
    EXPECT_TRUE(sys.NodeStatus(tree.bulkInterface)->hasProblem);
    EXPECT_EQ(sys.NodeStatus(tree.bulkInterface)->problem, 28u);
    sys.SetNodeProblem(tree.bulkInterface, std::nullopt);
    EXPECT_FALSE(sys.NodeStatus(tree.bulkInterface)->hasProblem);
    EXPECT_FALSE(sys.NodeStatus(12345).has_value());
}

TEST(FakeHidSystemTest, RemovingDeviceNodeRemovesSubtreeDeepestFirst) {
    FrameTree tree;
    std::vector<DeviceEvent> events;
    auto sub = tree.system.Subscribe([&](const DeviceEvent& e) { events.push_back(e); });
    auto device = tree.Open();
    // Removing the top node takes its whole subtree: the deeper HID device fires its removal
    // before the bulk interface, the open handle reads Gone, and the removed nodes leave the tree.
    tree.system.RemoveNode(tree.usbDevice);

    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].path, kFramePath);
    EXPECT_EQ(events[1].path, kBulkPath);
    for (const auto& e : events) EXPECT_EQ(e.kind, DeviceEventKind::Removal);
    EXPECT_TRUE(tree.frame->Vanished());
    Report got;
    EXPECT_EQ(Read(*device, got, 0).status, IoStatus::Gone);
    EXPECT_FALSE(tree.system.NodeText(tree.bulkInterface).has_value());
    EXPECT_EQ(tree.system.ParentOf(tree.hidNode), 0u);
}

TEST(FakeHidSystemTest, RecordsOutputAndFeatureReportsAndAnswers) {
    FrameTree tree;
    auto device = tree.Open();
    // The hook answers command 0x11 with input report 0x03 echoing its second byte; it runs on the
    // writing thread before WriteOutputReport returns, so the answer is already queued when the
    // read with timeout 0 runs.
    tree.frame->SetOutputHook([](FakeHidDevice& self, const Report& report) {
        if (report[0] == 0x11) self.DeliverInputReport(Report{0x03, report[1]});
    });
    const Report command{0x11, 0xBC, 1};
    IoResult written = device->WriteOutputReport(command, 2000);
    EXPECT_TRUE(written.ok());
    EXPECT_EQ(written.length, 3u);
    EXPECT_EQ(tree.frame->OutputReports(), std::vector<Report>{command});
    Report got;
    ASSERT_TRUE(Read(*device, got, 0).ok());
    EXPECT_EQ(got, (Report{0x03, 0xBC}));

    // With a scripted TimedOut status, the write fails with that status and error and is not
    // recorded, so the count stays at 1.
    tree.frame->SetWriteStatus(IoStatus::TimedOut, ETIMEDOUT);
    IoResult stalled = device->WriteOutputReport(Report{0x01, 0x55}, 10);
    EXPECT_EQ(stalled.status, IoStatus::TimedOut);
    EXPECT_EQ(stalled.error, ETIMEDOUT);
    EXPECT_EQ(tree.frame->OutputReports().size(), 1u);

    EXPECT_TRUE(device->SetFeature(Report{0x10, 1, 2}).ok());
    EXPECT_EQ(tree.frame->FeatureReports(), std::vector<Report>{(Report{0x10, 1, 2})});

    // The 4-byte answer is cut to the 3-byte buffer; an id without an answer fails with EPIPE.
    tree.frame->SetFeatureAnswer(0x10, Report{0x10, 0xAA, 0xBB, 0xCC});
    std::uint8_t feature[3] = {};
    IoResult read = device->GetFeature(0x10, feature);
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(read.length, 3u);
    EXPECT_EQ(feature[2], 0xBB);
    EXPECT_EQ(device->GetFeature(0x22, feature).error, EPIPE);
}

TEST(FakeHidSystemTest, StringsFromTablesAndInfo) {
    FrameTree tree;
    auto device = tree.Open();
    // Indexed strings come from the table, and unset index 14 fails with EPIPE. Serial and product
    // come from the device info, the product being its description. A manufacturer that was never
    // set is not ok.
    tree.frame->SetIndexedString(4, u"10.04.0a");
    EXPECT_EQ(device->GetIndexedString(4).text, u"10.04.0a");
    EXPECT_TRUE(device->GetIndexedString(4).ok());
    EXPECT_EQ(device->GetIndexedString(14).error, EPIPE);
    EXPECT_EQ(device->GetSerialNumber().text, u"rv1234abcdefgh");
    EXPECT_EQ(device->GetProduct().text, u"Touch frame");
    EXPECT_FALSE(device->GetManufacturer().ok());
}

TEST(FakeHidSystemTest, ClosedHandleRefusesEverythingAndDetaches) {
    FrameTree tree;
    auto device = tree.Open();
    // A second Close is accepted; after closing, the handle detaches (count 0), and reads, writes
    // and string calls fail with EBADF.
    device->Close();
    device->Close();
    EXPECT_EQ(tree.frame->OpenHandleCount(), 0u);
    Report got;
    const IoResult read = Read(*device, got, -1);
    EXPECT_EQ(read.status, IoStatus::Failed);
    EXPECT_EQ(read.error, EBADF);
    EXPECT_EQ(device->WriteOutputReport(Report{0x11}, 0).error, EBADF);
    EXPECT_EQ(device->GetSerialNumber().error, EBADF);
    EXPECT_FALSE(device->GetCaps().has_value());
    tree.frame->DeliverInputReport(Report{0x03});
}

TEST(FakeHidSystemTest, WaitsForOutputFromAnotherThread) {
    FrameTree tree;
    auto device = tree.Open();
    // With nothing written, a zero timeout returns false at once; the writer thread's report then
    // wakes the wait.
    EXPECT_FALSE(tree.frame->WaitForOutputReports(1, 0));
    std::thread writer([&] { device->WriteOutputReport(Report{0x11, 0xBC, 0}, 2000); });
    EXPECT_TRUE(tree.frame->WaitForOutputReports(1, 5000));
    writer.join();
}

}  // namespace
}  // namespace platform
