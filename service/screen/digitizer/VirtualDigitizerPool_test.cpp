#include "service/screen/digitizer/VirtualDigitizerPool.h"

#include <gtest/gtest.h>

#include "platform/clock/FakeClock.h"
#include "platform/hid/FakeHidSystem.h"
#include "service/screen/digitizer/DigitizerTestSupport.h"

namespace KX_MT_Service {
namespace {

using namespace digitizer_test;

TEST(VirtualDigitizerPool, AcquireFillsTheSlotOfItsIndexAndCountsUsers) {
    VirtualMachine machine(3);
    VirtualDigitizerPool pool(*machine.system);
    EventRecorder events(3);

    std::shared_ptr<IDigitizerDevice> two;
    ASSERT_TRUE(VirtualDigitizerPool::Acquire(2, pool, two));
    EXPECT_EQ(pool.SlotCount(), 3u);
    EXPECT_EQ(pool.DeviceAt(0), nullptr);
    EXPECT_EQ(pool.DeviceAt(1), nullptr);
    ASSERT_NE(pool.DeviceAt(2), nullptr);
    EXPECT_EQ(two, std::static_pointer_cast<IDigitizerDevice>(pool.DeviceAt(2)));

    std::shared_ptr<IDigitizerDevice> zero;
    ASSERT_TRUE(VirtualDigitizerPool::Acquire(0, pool, zero));
    EXPECT_EQ(pool.SlotCount(), 3u);
    EXPECT_NE(pool.DeviceAt(2), nullptr);

    std::shared_ptr<IDigitizerDevice> twoAgain;
    ASSERT_TRUE(VirtualDigitizerPool::Acquire(2, pool, twoAgain));
    EXPECT_EQ(twoAgain, two);
    EXPECT_EQ(pool.DeviceAt(2)->OpenCount(), 2);
    // The open report went once, to the third digitizer only.
    EXPECT_EQ(machine.sinks[2]->Reports(), std::vector<Report>{OpenReport()});
    EXPECT_EQ(machine.sinks[1]->Reports(), std::vector<Report>{});
    EXPECT_EQ(events.Events(), (std::vector<PostedEvent>{{3, 0, 2, u""}, {3, 0, 0, u""}}));

    // The last user's Close stops it; a surplus Close leaves the count at 0.
    two->Close();
    EXPECT_TRUE(pool.DeviceAt(2)->IsOpen());
    twoAgain->Close();
    EXPECT_FALSE(pool.DeviceAt(2)->IsOpen());
    twoAgain->Close();
    EXPECT_EQ(pool.DeviceAt(2)->OpenCount(), 0);
    // It opens again for a new user.
    ASSERT_TRUE(VirtualDigitizerPool::Acquire(2, pool, two));
    EXPECT_EQ(pool.DeviceAt(2)->OpenCount(), 1);
    EXPECT_EQ(machine.sinks[2]->Reports(), (std::vector<Report>{OpenReport(), OpenReport()}));
}

TEST(VirtualDigitizerPool, MissingDigitizerFailsAndStaysInThePool) {
    VirtualMachine machine(1);
    VirtualDigitizerPool pool(*machine.system);
    EventRecorder events(3);
    std::shared_ptr<IDigitizerDevice> out;
    EXPECT_FALSE(VirtualDigitizerPool::Acquire(-1, pool, out));
    EXPECT_EQ(pool.SlotCount(), 0u);
    EXPECT_FALSE(VirtualDigitizerPool::Acquire(1, pool, out));
    EXPECT_EQ(out, nullptr);
    ASSERT_NE(pool.DeviceAt(1), nullptr);
    EXPECT_FALSE(pool.DeviceAt(1)->IsOpen());
    EXPECT_EQ(events.Events(), (std::vector<PostedEvent>{{3, 1, 1, u""}}));
}

TEST(VirtualDigitizerPool, InstalledWhenAVirtualOrAFrameDigitizerIsPresent) {
    VirtualMachine none(0);
    EXPECT_FALSE(IsDigitizerInstalled(*none.system));
    VirtualMachine one(1);
    EXPECT_TRUE(IsDigitizerInstalled(*one.system));

    platform::HidDeviceInfo info;
    info.path = u"\\\\?\\hid#vid_7eb4&pid_0001&mi_01#7&1&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    info.attributes = {0x7EB4, 0x0001, 0x0100};
    info.caps = {0xFF00, 0x01, 0, 0, 64};
    none.base.AddHidDevice(none.base.AddNode(0, {u"frame", u"USB\\1"}),
                           std::make_shared<platform::FakeHidDevice>(info));
    EXPECT_TRUE(IsDigitizerInstalled(*none.system));
    bool flag = true;
    EXPECT_TRUE(IsWindowsVersion60(flag));
    EXPECT_FALSE(flag);
}

TEST(VirtualSingleTouchDigitizer, ForwardsOnePrimaryContactAsContactZero) {
    VirtualMachine machine(1);
    platform::FakeClock clock;
    VirtualSingleTouchDigitizerDevice device(0, *machine.system, clock);
    ASSERT_TRUE(device.Open(0x8E74, 0x7EB4));
    const auto frame = [&](int id, int type, int x, int y) {
        device.OnTouch(1, kFrameBegin, 0, 0, 0, 0);
        EXPECT_TRUE(device.OnTouch(id, type, x, y, 5, 5));
        device.OnTouch(1, kFrameEnd, 0, 0, 0, 0);
    };
    frame(1, kTouchDown, 100, 100);
    clock.AdvanceMs(5);
    frame(2, kTouchDown, 200, 200);
    clock.AdvanceMs(5);
    frame(3, kTouchDown, 300, 300);
    frame(2, kTouchMove, 205, 205);  // not the primary: nothing
    frame(1, kTouchUp, 110, 110);    // the earliest remaining (2) takes over silently
    frame(2, kTouchMove, 210, 210);
    frame(3, kTouchMove, 310, 310);
    frame(2, kTouchUp, 220, 220);
    frame(3, kTouchUp, 320, 320);  // the last contact up ends the forwarded contact
    EXPECT_TRUE(machine.sinks[0]->WaitForReports(5));
    const std::vector<Report> expected{
        OpenReport(),
        ContactReport({{ContactStatus::Touching, 1, 100, 100, 5, 5}}),
        ContactReport({{ContactStatus::Touching, 1, 210, 210, 5, 5}}),
        ContactReport({{ContactStatus::Lifted, 1, 320, 320, 5, 5}}),
        ContactReport({{ContactStatus::Released, 1, 320, 320, 5, 5}}),
    };
    EXPECT_EQ(machine.sinks[0]->Reports(), expected);
    device.Close();
    EXPECT_FALSE(device.OnTouch(1, kTouchDown, 1, 1, 1, 1));
}

}  // namespace
}  // namespace KX_MT_Service
