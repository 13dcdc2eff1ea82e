/*
 * Exercises the layered HID system over a fake base that holds one frame interface. It covers the
 * listing order and ids, tree queries on both kinds of node, and the routing of opens and feature
 * reports to the right sink or device. It also covers the bulk interfaces handed on from the base,
 * and how the sink builder and the environment settings behave.
 */
#include "platform/digitizer/VirtualDigitizerHidSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "platform/bulk/BulkLink.h"
#include "platform/bulk/MemoryBulkSystem.h"
#include "platform/digitizer/DigitizerTestSupport.h"
#include "platform/hid/DevicePath.h"
#include "platform/hid/FakeHidSystem.h"
#include "platform/hid/InMemoryHidSystem.h"
#include "testing/TempDir.h"

namespace platform {
namespace {

using namespace testing_digitizer;

constexpr char16_t kFramePath[] =
    u"\\\\?\\hid#vid_7eb4&pid_8e73&mi_00&col01#3&1.4&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// A base system with the frame interface under one USB node, plus count recording sinks handed to
// the layered system in order.
struct Machine {
    Machine(int count) {
        HidDeviceInfo info;
        info.path = kFramePath;
        info.attributes = {0x7EB4, 0x8E73, 0x0300};
        info.caps = {0x8C, 0xC1, 64, 64, 8};
        frame = std::make_shared<FakeHidDevice>(info);
        base.AddHidDevice(base.AddNode(0, {u"USB device", u"USB\\1"}), frame);
        for (int i = 0; i < count; ++i) sinks.push_back(std::make_shared<RecordingSink>());
        system = std::make_unique<VirtualDigitizerHidSystem>(
            base, std::vector<std::shared_ptr<DigitizerReportSink>>(sinks.begin(), sinks.end()));
    }
    FakeHidSystem base;
    std::shared_ptr<FakeHidDevice> frame;
    std::vector<std::shared_ptr<RecordingSink>> sinks;
    std::unique_ptr<VirtualDigitizerHidSystem> system;
};

TEST(VirtualDigitizerHidSystem, ListsTheDigitizersAfterTheMachinesInterfaces) {
    Machine machine(2);
    const std::vector<HidDeviceInfo> list = machine.system->Enumerate();
    // One frame interface plus two digitizers.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].path, kFramePath);
    for (int i = 1; i <= 2; ++i) {
        const HidDeviceInfo& info = list[i];
        // The ids and caps are pinned to the digitizer constants, and the path must parse back to
        // the same ids.
        EXPECT_EQ(info.attributes.vendorId, 0x7EB4);
        EXPECT_EQ(info.attributes.productId, 0x8E74);
        EXPECT_EQ(info.caps.usagePage, 0xFF00);
        EXPECT_EQ(info.caps.usage, 0x01);
        EXPECT_EQ(info.caps.featureReportLength, 64);
        const auto parts = ParseDevicePath(info.path);
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->vendorId, 0x7EB4);
        EXPECT_EQ(parts->productId, 0x8E74);
        // Tree queries on a digitizer's nodes reach the digitizer's own tree.
        EXPECT_NE(info.node, list[0].node);
        // ParentOf on a tagged node must return the tagged parent that Enumerate gave.
        EXPECT_EQ(machine.system->ParentOf(info.node), info.parent);
        ASSERT_TRUE(machine.system->NodeText(info.parent));
        EXPECT_EQ(machine.system->NodeText(info.parent)->description, u"Korvex Virtual Digitizer");
    }
    // Different indices give different paths.
    EXPECT_NE(list[1].path, list[2].path);
    // Base nodes still reach the base tree.
    EXPECT_EQ(machine.system->ParentOf(list[0].node), list[0].parent);
    EXPECT_EQ(machine.system->NodeText(list[0].parent)->description, u"USB device");
}

TEST(VirtualDigitizerHidSystem, EachDigitizerHandsValidFeatureReportsToItsOwnSink) {
    Machine machine(2);
    const std::vector<HidDeviceInfo> list = machine.system->Enumerate();
    int error = 0;
    // The lowercased path shows that Open matches its own paths regardless of case.
    auto second = machine.system->Open(LowerAscii(list[2].path), error);
    ASSERT_TRUE(second);
    const Report contact = ContactReport({{ContactStatus::Touching, 1, 2, 3, 4, 5}});
    EXPECT_TRUE(second->SetFeature(OpenReport()).ok());
    EXPECT_TRUE(second->SetFeature(contact).ok());
    // A rejected report is not forwarded, so the sink holds only the open report and the contact.
    const IoResult bad = second->SetFeature(Report(64, 0));
    EXPECT_EQ(bad.status, IoStatus::Failed);
    EXPECT_EQ(bad.error, EINVAL);
    // Output reports always fail with EINVAL.
    EXPECT_EQ(second->WriteOutputReport(contact, 100).error, EINVAL);
    EXPECT_EQ(machine.sinks[1]->Reports(), (std::vector<Report>{OpenReport(), contact}));
    // The first digitizer's sink saw nothing.
    EXPECT_TRUE(machine.sinks[0]->Reports().empty());

    // A sink that refuses a valid report turns the write into EIO.
    machine.sinks[1]->SetAccept(false);
    EXPECT_EQ(second->SetFeature(contact).error, EIO);

    // The machine's own interfaces open through the base system.
    auto frame = machine.system->Open(kFramePath, error);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->SetFeature(Report{0x11, 1}).ok());
    EXPECT_EQ(machine.frame->FeatureReports(), (std::vector<Report>{{0x11, 1}}));
}

// A machine whose frames bring their own bulk interfaces (the simulated frames).
class BulkCarryingSystem final : public InMemoryHidSystem, public MemoryBulkSystem {
public:
    // Returning itself makes this machine's bulk interfaces the ones the layered system must hand
    // on.
    BulkSystem* BulkInterfaces() override { return this; }
};

TEST(VirtualDigitizerHidSystem, BulkInterfacesAreTheBaseSystems) {
    BulkCarryingSystem simulated;
    VirtualDigitizerHidSystem overSimulated(simulated, {std::make_shared<RecordingSink>()});
    // The layered system hands on the base's bulk interfaces unchanged.
    EXPECT_EQ(&BulkSystemFor(overSimulated), static_cast<BulkSystem*>(&simulated));

    Machine machine(1);
    // For the fake machine the test expects the USB bulk system.
    EXPECT_EQ(&BulkSystemFor(*machine.system), &UsbBulkSystem());
}

TEST(VirtualDigitizerHidSystem, SinksFollowTheSettings) {
    testing_support::TempDir dir;
    std::string problem;
    VirtualDigitizerSettings settings;
    settings.count = 3;
    settings.logPath = dir.str() + "digitizer.log";
    // With a log path every digitizer gets a sink, and no problem is reported.
    auto logged = MakeVirtualDigitizerSinks(settings, problem);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_TRUE(problem.empty());
    // All digitizers share one log.
    EXPECT_EQ(logged[0], logged[2]);
    EXPECT_TRUE(logged[1]->OnFeatureReport(OpenReport()));
    // The open report on digitizer 1 is expected as one line of 128 characters followed by a
    // newline.
    EXPECT_EQ(dir.ReadFile("digitizer.log"), "0702" + std::string(124, '0') + "\n");

    settings.logPath = dir.str() + "no/such/folder.log";
    // A log that cannot be opened gives no sinks and a problem naming the path.
    EXPECT_TRUE(MakeVirtualDigitizerSinks(settings, problem).empty());
    EXPECT_NE(problem.find("no/such/folder.log"), std::string::npos);

    settings.logPath.clear();
    const std::string missing = dir.str() + "uinput";
    // Without a log, a missing uinput node gives no sinks.
    EXPECT_TRUE(MakeVirtualDigitizerSinks(settings, problem, missing.c_str()).empty());
    EXPECT_EQ(problem, missing + " is not writable");

    settings.count = 0;
    settings.logPath = dir.str() + "digitizer.log";
    // A count of 0 gives no sinks even with a usable log path.
    EXPECT_TRUE(MakeVirtualDigitizerSinks(settings, problem).empty());
}

TEST(VirtualDigitizerHidSystem, SettingsFromTheEnvironment) {
    struct Case {
        const char* count;
        int expected;
    };
    // Out-of-range, signed, trailing-text and empty values all fall back to one.
    for (const Case& c : {Case{nullptr, 1}, Case{"0", 0}, Case{"4", 4}, Case{"16", 16}, Case{"17", 1},
                          Case{"-1", 1}, Case{"2x", 1}, Case{"", 1}}) {
        // The last argument of setenv, 1, overwrites the value the previous case left.
        if (c.count != nullptr) setenv("KORVEX_VIRTUAL_DIGITIZERS", c.count, 1);
        else unsetenv("KORVEX_VIRTUAL_DIGITIZERS");
        EXPECT_EQ(VirtualDigitizerSettingsFromEnvironment().count, c.expected) << (c.count ? c.count : "unset");
    }
    // Clearing the variables keeps later tests from seeing them.
    unsetenv("KORVEX_VIRTUAL_DIGITIZERS");
    setenv("KORVEX_DIGITIZER_LOG", "/tmp/reports.log", 1);
    // The log path is taken exactly as given.
    EXPECT_EQ(VirtualDigitizerSettingsFromEnvironment().logPath, "/tmp/reports.log");
    unsetenv("KORVEX_DIGITIZER_LOG");
    EXPECT_TRUE(VirtualDigitizerSettingsFromEnvironment().logPath.empty());
}

}  // namespace
}  // namespace platform
