/*
 * Checks DeviceInstanceId against a table of USB, USB interface, PCI and other-bus identities.
 */
#include "platform/hid/DeviceInstanceId.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DeviceInstanceIdTest, NamesNodesAsTheDeviceTreeDoes) {
    using Bus = NodeIdentity::Bus;
    struct Case {
        NodeIdentity node;
        std::u16string id;
    };
    // The first case carries a devpath that USB ignores, and hex given in lower case comes out in
    // upper case.
    const Case cases[] = {
        {{Bus::Usb, 0x8087, 0x0024, std::nullopt, "1-1", "/devices/x"}, u"USB\\VID_8087&PID_0024\\1-1"},
        {{Bus::Usb, 0x7eb4, 0x8e73, std::nullopt, "KX0000000042", ""}, u"USB\\VID_7EB4&PID_8E73\\KX0000000042"},
        {{Bus::Usb, 0x7eb4, 0x8e73, 1, "1-1.4:1.1", ""}, u"USB\\VID_7EB4&PID_8E73&MI_01\\1-1.4:1.1"},
        {{Bus::Pci, 0x8086, 0xa36d, std::nullopt, "0000:00:14.0", ""}, u"PCI\\VEN_8086&DEV_A36D\\0000:00:14.0"},
        {{Bus::Other, 0, 0, std::nullopt, "", "/devices/platform/x"}, u"/devices/platform/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(DeviceInstanceId(c.node), c.id);
}

}  // namespace
}  // namespace platform
