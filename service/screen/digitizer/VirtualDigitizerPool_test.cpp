/*
 * Tests how the pool fills slots and counts users, how it handles failures, the installed probe,
 * the single-touch contact filter, and two output paths: a report log file and a uinput multitouch
 * event stream. VirtualMachine builds a fake HID system with the given number of virtual
 * digitizers and one report sink each. EventRecorder captures the integer events posted on open.
 */
#include "service/screen/digitizer/VirtualDigitizerPool.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include "platform/clock/FakeClock.h"
#include "platform/digitizer/DigitizerReportLog.h"
#include "platform/digitizer/UinputDigitizerSink.h"
#include "testing/TempDir.h"
#include "platform/hid/FakeHidSystem.h"
#include "service/screen/digitizer/DigitizerTestSupport.h"

namespace KX_MT_Service {
namespace {

using namespace digitizer_test;

TEST(VirtualDigitizerPool, AcquireFillsTheSlotOfItsIndexAndCountsUsers) {
    // Three digitizers, so indexes 0 to 2 can open.
    VirtualMachine machine(3);
    VirtualDigitizerPool pool(*machine.system);
    EventRecorder events(3);

    std::shared_ptr<IDigitizerDevice> two;
    ASSERT_TRUE(VirtualDigitizerPool::Acquire(2, pool, two));
    // Acquiring index 2 first sizes the pool to three slots, with 0 and 1 still empty.
    EXPECT_EQ(pool.SlotCount(), 3u);
    EXPECT_EQ(pool.DeviceAt(0), nullptr);
    EXPECT_EQ(pool.DeviceAt(1), nullptr);
    ASSERT_NE(pool.DeviceAt(2), nullptr);
    // The handed-out pointer is the pool's own object.
    EXPECT_EQ(two, std::static_pointer_cast<IDigitizerDevice>(pool.DeviceAt(2)));

    std::shared_ptr<IDigitizerDevice> zero;
    ASSERT_TRUE(VirtualDigitizerPool::Acquire(0, pool, zero));
    EXPECT_EQ(pool.SlotCount(), 3u);
    EXPECT_NE(pool.DeviceAt(2), nullptr);

    std::shared_ptr<IDigitizerDevice> twoAgain;
    // A second acquire of index 2 returns the same object and only raises its count to 2.
    ASSERT_TRUE(VirtualDigitizerPool::Acquire(2, pool, twoAgain));
    EXPECT_EQ(twoAgain, two);
    EXPECT_EQ(pool.DeviceAt(2)->OpenCount(), 2);
    // The open report went once, to the third digitizer only.
    EXPECT_EQ(machine.sinks[2]->Reports(), std::vector<Report>{OpenReport()});
    // Index 1 was never acquired, so its sink saw nothing.
    EXPECT_EQ(machine.sinks[1]->Reports(), std::vector<Report>{});
    // Each first open posts event 3 with result 0 and its index, once for 2 and once for 0; the
    // repeat open of 2 posts nothing.
    EXPECT_EQ(events.Events(), (std::vector<PostedEvent>{{3, 0, 2, u""}, {3, 0, 0, u""}}));

    // The last user's Close stops it; a surplus Close leaves the count at 0.
    two->Close();
    // One of two users closing leaves the device open.
    EXPECT_TRUE(pool.DeviceAt(2)->IsOpen());
    twoAgain->Close();
    EXPECT_FALSE(pool.DeviceAt(2)->IsOpen());
    // A Close with no user left must not push the count below 0.
    twoAgain->Close();
    EXPECT_EQ(pool.DeviceAt(2)->OpenCount(), 0);
    // It opens again for a new user.
    ASSERT_TRUE(VirtualDigitizerPool::Acquire(2, pool, two));
    EXPECT_EQ(pool.DeviceAt(2)->OpenCount(), 1);
    EXPECT_EQ(machine.sinks[2]->Reports(), (std::vector<Report>{OpenReport(), OpenReport()}));
}

TEST(VirtualDigitizerPool, MissingDigitizerFailsAndStaysInThePool) {
    // One digitizer only, so index 1 is past the enumerated list.
    VirtualMachine machine(1);
    VirtualDigitizerPool pool(*machine.system);
    EventRecorder events(3);
    std::shared_ptr<IDigitizerDevice> out;
    // A negative index is refused before the pool grows or any event is posted.
    EXPECT_FALSE(VirtualDigitizerPool::Acquire(-1, pool, out));
    EXPECT_EQ(pool.SlotCount(), 0u);
    EXPECT_FALSE(VirtualDigitizerPool::Acquire(1, pool, out));
    EXPECT_EQ(out, nullptr);
    // The failed object still fills slot 1, but closed.
    ASSERT_NE(pool.DeviceAt(1), nullptr);
    EXPECT_FALSE(pool.DeviceAt(1)->IsOpen());
    // Only the index-1 attempt posts, with result 1.
    EXPECT_EQ(events.Events(), (std::vector<PostedEvent>{{3, 1, 1, u""}}));
}

TEST(VirtualDigitizerPool, InstalledWhenAVirtualOrAFrameDigitizerIsPresent) {
    VirtualMachine none(0);
    // No virtual digitizer and no frame device: not installed.
    EXPECT_FALSE(IsDigitizerInstalled(*none.system));
    VirtualMachine one(1);
    EXPECT_TRUE(IsDigitizerInstalled(*one.system));

    platform::HidDeviceInfo info;
    info.path = u"\\\\?\\hid#vid_7eb4&pid_0001&mi_01#7&1&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    info.attributes = {0x7EB4, 0x0001, 0x0100};
    info.caps = {0xFF00, 0x01, 0, 0, 64};
    // Adding this device under a new node makes the probe true on the machine that had nothing.
    none.base.AddHidDevice(none.base.AddNode(0, {u"frame", u"USB\\1"}),
                           std::make_shared<platform::FakeHidDevice>(info));
    EXPECT_TRUE(IsDigitizerInstalled(*none.system));
    bool flag = true;
    // The single-contact query succeeds and clears the flag it was given.
    EXPECT_TRUE(IsWindowsVersion60(flag));
    EXPECT_FALSE(flag);
}

// Three fingers go down 5 ms apart, then move and lift in a mixed order; the sink must see only
// the open report and the primary contact's down, move and end.
TEST(VirtualSingleTouchDigitizer, ForwardsOnePrimaryContactAsContactZero) {
    VirtualMachine machine(1);
    platform::FakeClock clock;
    VirtualSingleTouchDigitizerDevice device(0, *machine.system, clock);
    ASSERT_TRUE(device.Open(0x8E74, 0x7EB4));
    // Each touch is wrapped in frame markers, which the device passes through unchanged.
    const auto frame = [&](int id, int type, int x, int y) {
        device.OnTouch(1, kFrameBegin, 0, 0, 0, 0);
        EXPECT_TRUE(device.OnTouch(id, type, x, y, 5, 5));
        device.OnTouch(1, kFrameEnd, 0, 0, 0, 0);
    };
    // Finger 1 is first down, becomes primary and is forwarded as contact 0.
    frame(1, kTouchDown, 100, 100);
    clock.AdvanceMs(5);
    // Finger 2 down is only recorded.
    frame(2, kTouchDown, 200, 200);
    clock.AdvanceMs(5);
    frame(3, kTouchDown, 300, 300);
    frame(2, kTouchMove, 205, 205);  // not the primary: nothing
    frame(1, kTouchUp, 110, 110);    // the earliest remaining (2) takes over silently
    // Finger 2 is primary now, so this move is the second contact report.
    frame(2, kTouchMove, 210, 210);
    // Finger 3 is not primary: dropped.
    frame(3, kTouchMove, 310, 310);
    // Finger 2 lifts with 3 still down: nothing sent, and 3 becomes primary.
    frame(2, kTouchUp, 220, 220);
    frame(3, kTouchUp, 320, 320);  // the last contact up ends the forwarded contact
    // Five reports: the open, the down at 100, the move at 210, then lifted and released at the
    // last finger's position.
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
    // Once closed, the device refuses touches.
    EXPECT_FALSE(device.OnTouch(1, kTouchDown, 1, 1, 1, 1));
}

// Touch point records as the point handlers deliver them: a frame begin, the
// contacts, a frame end, each to the digitizer the record names.
void Deliver(const std::vector<TouchPointData>& records) {
    // Each record goes straight to the digitizer it names, with no grid mapping in between.
    for (const TouchPointData& record : records) {
        record.digitizer->OnTouch(record.id, record.type, record.x, record.y, record.w, record.h);
    }
}

// Sinks made from settings with a log path write each report as one line of that file.
TEST(VirtualDigitizerOutput, WithTheReportLogEveryReportIsOneHexLine) {
    testing_support::TempDir dir;
    platform::VirtualDigitizerSettings settings;
    settings.logPath = dir.str() + "digitizer.log";
    std::string problem;
    platform::InMemoryHidSystem machine;
    platform::VirtualDigitizerHidSystem system(machine, platform::MakeVirtualDigitizerSinks(settings, problem));
    // An empty problem string means the sinks were made.
    ASSERT_TRUE(problem.empty());
    VirtualDigitizerPool pool(system);
    std::shared_ptr<IDigitizerDevice> digitizer;
    ASSERT_TRUE(VirtualDigitizerPool::Acquire(0, pool, digitizer));
    // One frame with contact 0 down, then one with it up.
    Deliver({{9, kFrameBegin, 0, 0, 0, 0, digitizer},
             {0, kTouchDown, 0x1234, 0x0100, 0x20, 0x30, digitizer},
             {9, kFrameEnd, 0, 0, 0, 0, digitizer}});
    Deliver({{10, kFrameBegin, 0, 0, 0, 0, digitizer},
             {0, kTouchUp, 0x1234, 0x0100, 0x20, 0x30, digitizer},
             {10, kFrameEnd, 0, 0, 0, 0, digitizer}});
    digitizer->Close();
    const std::string zeros50(100, '0');
    // Four lines: the open report, then the down, and the single up frame yields two lines, lifted
    // then released.
    EXPECT_EQ(dir.ReadFile("digitizer.log"),
              "0702" + std::string(124, '0') + "\n" +                         // open
                  "1103" "0701" "3412" "0001" "2000" "3000" + zeros50 + "0100\n" +  // down
                  "1103" "0601" "3412" "0001" "2000" "3000" + zeros50 + "0100\n" +  // lifted
                  "1103" "0401" "3412" "0001" "2000" "3000" + zeros50 + "0100\n");  // released
}

// The uinput sink writes through a recording writer, so every input event it emits lands in
// written.
TEST(VirtualDigitizerOutput, ThroughUinputTheFramesBecomeAMultitouchStream) {
    std::vector<platform::InputEventRecord> written;
    auto sink = std::make_shared<platform::UinputDigitizerSink>(
        [&] { return std::make_unique<platform::testing_digitizer::RecordingWriter>(written); });
    platform::InMemoryHidSystem machine;
    platform::VirtualDigitizerHidSystem system(machine, {sink});
    VirtualDigitizerPool pool(system);
    std::shared_ptr<IDigitizerDevice> digitizer;
    ASSERT_TRUE(VirtualDigitizerPool::Acquire(0, pool, digitizer));
    // Frame 1 puts contacts 0 and 1 down, sized 30 by 50 and 20 by 10.
    Deliver({{1, kFrameBegin, 0, 0, 0, 0, digitizer},
             {0, kTouchDown, 100, 200, 30, 50, digitizer},
             {1, kTouchDown, 300, 400, 20, 10, digitizer},
             {1, kFrameEnd, 0, 0, 0, 0, digitizer}});
    // Frame 2 lifts contact 0 and moves contact 1.
    Deliver({{2, kFrameBegin, 0, 0, 0, 0, digitizer},
             {0, kTouchUp, 110, 210, 30, 50, digitizer},
             {1, kTouchMove, 310, 410, 20, 10, digitizer},
             {2, kFrameEnd, 0, 0, 0, 0, digitizer}});
    // Closing lifts contact 1, which is still down.
    digitizer->Close();
    using E = platform::InputEventRecord;
    // Touch major and minor take the larger and smaller of width and height in both contacts here:
    // 30 by 50 gives 50 and 30, 20 by 10 gives 20 and 10. ABS_X and ABS_Y follow contact 0 in
    // frame 1 and contact 1 once contact 0 has lifted.
    const std::vector<E> expected{
        // frame 1: two new contacts
        {EV_ABS, ABS_MT_TRACKING_ID, 0}, {EV_ABS, ABS_MT_POSITION_X, 100}, {EV_ABS, ABS_MT_POSITION_Y, 200},
        {EV_ABS, ABS_MT_TOUCH_MAJOR, 50}, {EV_ABS, ABS_MT_TOUCH_MINOR, 30}, {EV_ABS, ABS_MT_SLOT, 1},
        {EV_ABS, ABS_MT_TRACKING_ID, 1}, {EV_ABS, ABS_MT_POSITION_X, 300}, {EV_ABS, ABS_MT_POSITION_Y, 400},
        {EV_ABS, ABS_MT_TOUCH_MAJOR, 20}, {EV_ABS, ABS_MT_TOUCH_MINOR, 10}, {EV_KEY, BTN_TOUCH, 1},
        {EV_ABS, ABS_X, 100}, {EV_ABS, ABS_Y, 200}, {EV_SYN, SYN_REPORT, 0},
        // frame 2: contact 0 lifts, contact 1 moves
        {EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_ABS, ABS_MT_SLOT, 1},
        {EV_ABS, ABS_MT_POSITION_X, 310}, {EV_ABS, ABS_MT_POSITION_Y, 410}, {EV_ABS, ABS_MT_TOUCH_MAJOR, 20},
        {EV_ABS, ABS_MT_TOUCH_MINOR, 10}, {EV_ABS, ABS_X, 310}, {EV_ABS, ABS_Y, 410}, {EV_SYN, SYN_REPORT, 0},
        // close: contact 1 lifts
        {EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0},
    };
    EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace KX_MT_Service
