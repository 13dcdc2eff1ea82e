/*
 * Runs LinuxHidSystem, made by its factory, against whatever hidraw nodes the machine has. Each
 * enumerated interface must have a path that parses back to its own ids, and a node that agrees
 * with its parent, status and interface listing. Unknown paths and node ids must give empty or
 * zero answers. Subscriptions must stay active on their own and must still reset after the system
 * is gone.
 */
#include "platform/hid/LinuxHidSystem.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/hid/DevicePath.h"

namespace platform {
namespace {

// Runs on any machine: with no hidraw nodes the lists are just empty.
TEST(LinuxHidSystemTest, EnumeratesPresentNodesWithConsistentPaths) {
    auto system = MakeLinuxHidSystem();
    for (const HidDeviceInfo& info : system->Enumerate()) {
        auto parts = ParseDevicePath(info.path);
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(parts->bus, u"hid");
        EXPECT_EQ(parts->vendorId, info.attributes.vendorId);
        EXPECT_EQ(parts->productId, info.attributes.productId);
        EXPECT_EQ(parts->interfaceNumber, info.interfaceNumber);
        // The test expects every path to name collection 1.
        EXPECT_EQ(parts->collectionNumber, 1);
        EXPECT_EQ(parts->interfaceClass, kHidInterfaceClass);
        EXPECT_NE(info.node, 0u);
        EXPECT_EQ(system->ParentOf(info.node), info.parent);
        EXPECT_TRUE(system->NodeStatus(info.node).has_value());
        auto own = system->InterfacesOfNode(kHidInterfaceClass, info.node);
        // A node's HID interface listing holds exactly one entry, and that entry is the enumerated
        // interface itself.
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own[0].path, info.path);
    }
}

TEST(LinuxHidSystemTest, UnknownPathsAndNodesAreRefused) {
    auto system = MakeLinuxHidSystem();
    int error = 0;
    EXPECT_EQ(system->Open(u"\\\\?\\hid#vid_0000&pid_0000&mi_00&col01#none#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                           error),
              nullptr);
    EXPECT_EQ(error, ENOENT);
    // Node 0 and a large id that no scan on an ordinary machine reaches must both get zero parents
    // and siblings, no status or text, and no interfaces.
    for (DeviceNodeId node : {DeviceNodeId{0}, DeviceNodeId{987654}}) {
        EXPECT_EQ(system->ParentOf(node), 0u);
        EXPECT_EQ(system->SiblingOf(node), 0u);
        EXPECT_FALSE(system->NodeStatus(node).has_value());
        EXPECT_FALSE(system->NodeText(node).has_value());
        EXPECT_TRUE(system->InterfacesOfNode(kHidInterfaceClass, node).empty());
    }
}

TEST(LinuxHidSystemTest, SubscriptionStartsAndStopsTheMonitor) {
    auto system = MakeLinuxHidSystem({u"{07243A85-E5A0-4CEC-8A32-EB3A1B30ADD8}"});
    auto first = system->Subscribe([](const DeviceEvent&) {});
    auto second = system->Subscribe([](const DeviceEvent&) {});
    EXPECT_TRUE(first.Active());
    EXPECT_TRUE(second.Active());
    first.Reset();
    // The system is destroyed while the second subscription is still live, so that subscription's
    // Reset must still work afterwards and leave it inactive.
    system.reset();
    second.Reset();
    EXPECT_FALSE(second.Active());
}

}  // namespace
}  // namespace platform
