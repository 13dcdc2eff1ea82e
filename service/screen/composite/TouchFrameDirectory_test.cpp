/*
 * Checks HidTouchFrameDirectory against a fake HID system: only interfaces matching the frame
 * vendor, usage page and usage are listed, in the order they were added, and ReadSerial returns 0
 * with the serial or else a nonzero error.
 */
#include "service/screen/composite/TouchFrameDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "platform/hid/DevicePath.h"
#include "platform/hid/FakeHidSystem.h"

namespace KX_MT_Service {
namespace {

// Registers one fake interface whose path is built from the vendor and instance, and returns that
// path for the assertions.
std::u16string AddInterface(platform::FakeHidSystem& system, std::uint16_t vendorId, std::uint16_t usagePage,
                            std::uint16_t usage, const std::u16string& instance, const std::u16string& serial) {
    platform::HidDeviceInfo info;
    info.path = platform::BuildDevicePath(
        {u"hid", vendorId, 0x0011, 0, 1, instance, std::u16string(platform::kHidInterfaceClass)});
    info.attributes = {vendorId, 0x0011, 1};
    info.caps.usagePage = usagePage;
    info.caps.usage = usage;
    info.serial = serial;
    system.AddHidDevice(0, std::make_shared<platform::FakeHidDevice>(info));
    return info.path;
}

TEST(HidTouchFrameDirectoryTest, ListsTheTouchFramesAndReadsTheirSerialNumbers) {
    platform::FakeHidSystem system;
    const std::u16string frame = AddInterface(system, 0x7EB4, 0x8C, 0xC1, u"1", u"SN-1");
    AddInterface(system, 0x7EB4, 0xFF00, 0x01, u"2", u"SN-2");  // a digitizer interface
    AddInterface(system, 0x1234, 0x8C, 0xC1, u"3", u"SN-3");    // another maker's
    const std::u16string bare = AddInterface(system, 0x7EB4, 0x8C, 0xC1, u"4", u"");

    HidTouchFrameDirectory directory(system);
    const std::vector<DeviceListEntry> list = directory.ListTouchFrames();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, frame);
    EXPECT_EQ(list[1].path, bare);

    std::u16string serial;
    EXPECT_EQ(directory.ReadSerial(frame, serial), 0);
    EXPECT_EQ(serial, u"SN-1");
    // The interface is listed, yet its empty serial string makes ReadSerial fail.
    EXPECT_NE(directory.ReadSerial(bare, serial), 0);  // no serial string
    system.SetOpenError(frame, EACCES);
    EXPECT_EQ(directory.ReadSerial(frame, serial), EACCES);
    EXPECT_NE(directory.ReadSerial(u"\\\\?\\hid#gone", serial), 0);
    // Each failed read leaves serial as the last successful read set it.
    EXPECT_EQ(serial, u"SN-1");
}

}  // namespace
}  // namespace KX_MT_Service
