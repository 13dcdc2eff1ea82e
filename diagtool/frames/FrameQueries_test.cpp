/*
 * Checks the frame queries against a fake HID system whose device-node tree puts frames behind a
 * mainboard hub, and against the simulated demo scenario. The tests cover listing and identity
 * reading, the display-name rules, touch-point decoding and the USB tree written to the report
 * log, which the fixture's Log() returns.
 */
#include "diagtool/frames/FrameQueries.h"

#include <gtest/gtest.h>

#include "commonlib/device/CUsbHid.h"
#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"
#include "commonlib/text/StringHelpers.h"
#include "diagtool/testing/ToolFixture.h"
#include "platform/hid/DevicePath.h"
#include "platform/hid/FakeHidSystem.h"

namespace scopewell {
namespace {

using KX_MT_Service::testing_device::FrameInfo;
using KX_MT_Service::testing_device::FramePath;

class FrameQueriesTest : public testing_tool::ToolFixture {
protected:
    // A frame on a hub on the mainboard's controller.
    std::shared_ptr<platform::FakeHidDevice> AddFrame(const std::u16string& instance, const std::u16string& serial,
                                                      const std::u16string& version) {
        // Controller and hub are made once, on the first frame, so every frame of a test hangs
        // under the same hub, whose id carries a pair TreeLine marks as the mainboard hub.
        if (controller_ == 0) {
            controller_ = system_.AddNode(0, {u"USB xHCI Host Controller", u"PCI\\VEN_8086&DEV_A36D\\0000:00:14.0"});
            hub_ = system_.AddNode(controller_, {u"", u"USB\\VID_8087&PID_0024\\1-1"});
        }
        auto device = std::make_shared<platform::FakeHidDevice>(FrameInfo(0x200, FramePath(instance)));
        // Indexed strings 3 and 4 hold the serial and the version string that QueryFrame reads.
        device->SetIndexedString(3, serial);
        device->SetIndexedString(4, version);
        // Each frame gets its own composite and input nodes, and its HID interface hangs on the
        // input node, so the chain runs controller, hub, composite, input.
        const auto usb = system_.AddNode(hub_, {u"USB Composite Device", u"USB\\VID_7EB4&PID_8E73\\" + serial});
        const auto input = system_.AddNode(usb, {u"USB Input Device", {}});
        system_.AddHidDevice(input, device);
        return device;
    }

    platform::FakeHidSystem system_;
    platform::DeviceNodeId controller_ = 0;
    platform::DeviceNodeId hub_ = 0;
};

TEST_F(FrameQueriesTest, ListsFramesAndReadsTheirIdentity) {
    // The serial string holds the serial, a NUL and the revision 0x0230; the serial read stops at
    // the NUL, so the record shows "KX0000000042" with revision 0x0230.
    AddFrame(u"1", std::u16string(u"KX0000000042") + u'\0' + char16_t{0x0230}, u"04.10.001F");
    // Nothing follows this serial, so its revision stays 0; "16.01.0" gives firmware 0x1601.
    AddFrame(u"2", u"rv1234ab", u"16.01.0");
    AddFrame(u"3", u"KX0000000099", u"04");
    // Another vendor's device is not a frame.
    platform::DevicePathParts parts;
    parts.bus = u"hid";
    parts.vendorId = 0x1234;
    parts.productId = KX_MT_Service::kFrameProductId;
    parts.instance = u"4";
    parts.interfaceClass = platform::kHidInterfaceClass;
    platform::HidDeviceInfo other = FrameInfo(0x200, platform::BuildDevicePath(parts));
    other.attributes.vendorId = 0x1234;
    // Attached to node 0 with vendor 0x1234, this device shares the frame's product id but fails
    // the vendor filter, so ListFrames still finds 3.
    system_.AddHidDevice(0, std::make_shared<platform::FakeHidDevice>(other));

    const std::vector<std::u16string> frames = ListFrames(system_);
    ASSERT_EQ(frames.size(), 3u);
    // The test expects enumeration to return the frames in the order they were added.
    const auto first = QueryFrame(system_, frames[0]);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->serial, u"KX0000000042");
    EXPECT_EQ(first->firmware, 0x0410);
    EXPECT_EQ(first->build, 0x1F);
    EXPECT_EQ(first->hardwareRevision, 0x0230);
    const auto second = QueryFrame(system_, frames[1]);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->serial, u"rv1234ab");
    EXPECT_EQ(second->firmware, 0x1601);
    EXPECT_EQ(second->hardwareRevision, 0);
    // A version string too short for its numbers, and a path that is gone.
    EXPECT_FALSE(QueryFrame(system_, frames[2]).has_value());
    // An instance that was never added, so the open fails.
    EXPECT_FALSE(QueryFrame(system_, FramePath(u"9")).has_value());
}

// The tool lists the built-in demo frame by its serial, with the firmware
// and revision of its strings.
TEST_F(FrameQueriesTest, TheDemoFrameIsListedWithItsIdentity) {
    // The scenario's single frame must read back with the serial, firmware and revision of its
    // configuration.
    const KX_MT_Service::Scenario demo = KX_MT_Service::DemoScenario();
    ASSERT_EQ(demo.frames.size(), 1u);
    const KX_MT_Service::SimFrameConfig& config = demo.frames[0];
    KX_MT_Service::SimulatedHidSystem frames(demo);
    const std::vector<std::u16string> paths = ListFrames(frames);
    ASSERT_EQ(paths.size(), 1u);
    const auto record = QueryFrame(frames, paths[0]);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->serial, KX_MT_Service::StringToWideString(config.serial));
    EXPECT_EQ(record->firmware, config.firmware);
    ASSERT_TRUE(config.revision);
    EXPECT_EQ(record->hardwareRevision, *config.revision);
}

TEST_F(FrameQueriesTest, DisplayNamesDropTwoCharactersAndStayDistinct) {
    EXPECT_EQ(FrameDisplayName(u"rv1234ab"), u"1234AB");
    EXPECT_EQ(FrameDisplayName(u"ab"), u"AB");
    EXPECT_EQ(FrameDisplayName(u"abc"), u"C");
    // 300 characters lose two, then are cut to 255.
    EXPECT_EQ(FrameDisplayName(std::u16string(300, u'x')), std::u16string(255, u'X'));
    DisplayNames names;
    EXPECT_EQ(names.NameOf(u"KX00000001"), u"00000001");
    EXPECT_EQ(names.NameOf(u"KX00000001"), u"00000001");
    // Its short name "00000001" is already taken by the KX serial, so it is listed under its whole
    // serial.
    EXPECT_EQ(names.NameOf(u"rv00000001"), u"RV00000001");
    EXPECT_EQ(names.SerialOf(u"00000001"), u"KX00000001");
    EXPECT_EQ(names.SerialOf(u"RV00000001"), u"rv00000001");
    EXPECT_FALSE(names.SerialOf(u"NONE").has_value());
}

TEST_F(FrameQueriesTest, SupportedTouchPointsReadTheLowByteAsDecimal) {
    EXPECT_EQ(SupportedTouchPoints(0x0406), 6);
    EXPECT_EQ(SupportedTouchPoints(0x0432), 32);
    EXPECT_EQ(SupportedTouchPoints(0x0400), 32);
    EXPECT_EQ(SupportedTouchPoints(0x0480), 128);
    // 0x10 reads as decimal 10, not 16.
    EXPECT_EQ(SupportedTouchPoints(0x0410), 10);
}

TEST_F(FrameQueriesTest, UsbTreeRunsFromTheTopToTheFrameAndMarksTheMainboardHub) {
    AddFrame(u"1", u"KX0000000042", u"04.10.0");
    WriteUsbTree(system_, FramePath(u"1"));
    // An unknown path writes only the header line.
    WriteUsbTree(system_, FramePath(u"9"));
    // The hub's empty description and the input node's empty instance id show as the fallback
    // texts.
    EXPECT_EQ(Log(),
              "[USB Tree: ]\n"
              "-USB xHCI Host Controller ## PCI\\VEN_8086&DEV_A36D\\0000:00:14.0\n"
              "--Unknown Product ## (HUB on Mainboard)USB\\VID_8087&PID_0024\\1-1\n"
              "---USB Composite Device ## USB\\VID_7EB4&PID_8E73\\KX0000000042\n"
              "----USB Input Device ## Unknown Device ID\n"
              "[USB Tree: ]\n");
}

}  // namespace
}  // namespace scopewell
