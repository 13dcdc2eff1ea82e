/*
 * Tests the parsing of USB interface names, the stripping of the bulk suffix, and that the
 * libusb-backed system refuses paths naming no usable interface.
 */
#include "platform/bulk/UsbBulkSystem.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/hid/FakeHidSystem.h"

namespace platform {
namespace {

TEST(UsbInterfaceName, ParsesBusPortsConfigurationAndInterface) {
    // Three ports in the chain; the interface is the number after the dot that follows the colon.
    const auto nested = ParseUsbInterfaceName(u"3-1.4.2:1.1");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->bus, 3);
    EXPECT_EQ(nested->ports, (std::vector<std::uint8_t>{1, 4, 2}));
    EXPECT_EQ(nested->configuration, 1);
    EXPECT_EQ(nested->interfaceNumber, 1);

    const auto direct = ParseUsbInterfaceName(u"1-2:1.0");
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->ports, (std::vector<std::uint8_t>{2}));
    EXPECT_EQ(direct->interfaceNumber, 0);
}

TEST(UsbInterfaceName, RefusesMalformedNames) {
    // In order: no colon, no dash, no colon, no dot after the colon, a letter in the bus, an empty
    // port, an empty port between dots, interface over 255, bus over 255, eight ports, and a dash
    // after the colon.
    for (const char16_t* name : {u"", u"usb1", u"1-2", u"1-2:1", u"x-2:1.0", u"1-:1.0", u"1-2..3:1.0",
                                 u"1-2:1.300", u"300-2:1.0", u"1-1.1.1.1.1.1.1.1:1.0", u"1:2-1.0"}) {
        // Streams the length, because a u16string has no stream output.
        EXPECT_FALSE(ParseUsbInterfaceName(name)) << std::u16string(name).size();
    }
}

TEST(BulkPath, StripsTheDriverSuffixInAnyCase) {
    EXPECT_EQ(StripBulkSuffix(u"\\\\?\\usb#x\\Korvex"), u"\\\\?\\usb#x");
    EXPECT_EQ(StripBulkSuffix(u"\\\\?\\usb#x\\KORVEX"), u"\\\\?\\usb#x");
    EXPECT_EQ(StripBulkSuffix(u"\\\\?\\usb#x"), u"\\\\?\\usb#x");
    // Without a leading backslash the word is not a suffix and stays.
    EXPECT_EQ(StripBulkSuffix(u"Korvex"), u"Korvex");
}

TEST(UsbBulkSystem, PathsThatNameNoUsbInterfaceOpenNothing) {
    // An empty path, a HID path, an instance name whose interface 0 differs from the path's, and a
    // well-formed path that reaches the device search; each must give null.
    for (const char16_t* path :
         {u"", u"\\\\?\\hid#vid_7eb4&pid_8e73&mi_00#1-2:1.0#{4d1e55b2-f16f-11cf-88cb-001111000030}",
          u"\\\\?\\usb#vid_7eb4&pid_8e73&mi_01#1-2:1.0#{07243a85-e5a0-4cec-8a32-eb3a1b30add8}\\Korvex",
          u"\\\\?\\usb#vid_7eb4&pid_8e73&mi_01#250-9.9:1.1#{07243a85-e5a0-4cec-8a32-eb3a1b30add8}\\Korvex"}) {
        int error = 0;
        EXPECT_EQ(UsbBulkSystem().OpenBulk(path, error), nullptr);
        // OpenBulk sets ENODEV before anything else, so every refusal leaves a non-zero error.
        EXPECT_NE(error, 0);
    }
}

TEST(UsbBulkSystem, IsTheBulkSystemOfAPlainHidSystem) {
    FakeHidSystem system;
    EXPECT_EQ(&BulkSystemFor(system), &UsbBulkSystem());
}

}  // namespace
}  // namespace platform
