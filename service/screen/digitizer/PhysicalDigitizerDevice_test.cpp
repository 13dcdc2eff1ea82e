/*
 * Tests PhysicalDigitizerDevice against an in-memory HID system of fake frame digitizers and a
 * fake clock, recording the category 2 events. Retries run on the device's own thread, so the
 * tests step the clock and then wait in real time, bounded by Eventually, for that thread's
 * effects: a sleeper on the clock, a new enumeration, an open interface or a posted event.
 */
#include "service/screen/digitizer/PhysicalDigitizerDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock/FakeClock.h"
#include "platform/hid/FakeHidSystem.h"
#include "service/screen/digitizer/DigitizerTestSupport.h"

namespace KX_MT_Service {
namespace {

using namespace digitizer_test;

// Builds a fake frame digitizer interface with the given instance in its path and the serial as
// indexed string 3, which the tests show is what OpenBySerial matches.
std::shared_ptr<platform::FakeHidDevice> FrameDigitizer(const std::u16string& instance, const std::u16string& serial) {
    platform::HidDeviceInfo info;
    info.path = u"\\\\?\\hid#vid_7eb4&pid_0001&mi_01#" + instance + u"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    info.attributes = {0x7EB4, 0x0001, 0x0100};
    info.caps = {0xFF00, 0x01, 0, 0, 64};
    auto device = std::make_shared<platform::FakeHidDevice>(info);
    device->SetIndexedString(3, serial);
    return device;
}

// Waits in real time, bounded, for a condition another thread brings about.
template <typename Condition>
bool Eventually(Condition condition) {
    // Bounded at 10 s of real time, polling every millisecond; false means the condition never
    // came about.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Counts enumerations, so a test can tell when a retry has run.
class CountingHidSystem final : public platform::InMemoryHidSystem {
public:
    std::vector<platform::HidDeviceInfo> Enumerate() override {
        // Atomic because the retry thread enumerates while the test thread reads the count.
        ++enumerations_;
        return InMemoryHidSystem::Enumerate();
    }
    int Enumerations() const { return enumerations_; }

private:
    std::atomic<int> enumerations_{0};
};

// Lets a retry thread blocked on the clock run free, so that a device can
// always be closed, also when a test ends early.
struct ReleaseClock {
    platform::FakeClock& clock;
    // Auto-advance keeps later sleeps from blocking, and one more interval wakes a thread already
    // asleep. Declared after the device, this object is destroyed first, so the device's join can
    // finish.
    ~ReleaseClock() {
        clock.SetAutoAdvance(true);
        clock.AdvanceMs(PhysicalDigitizerDevice::kRetryIntervalMs);
    }
};

struct PhysicalTest : ::testing::Test {
    CountingHidSystem system;
    platform::FakeClock clock;
    // Category 2 holds the physical digitizer's events.
    EventRecorder events{2};
};

TEST_F(PhysicalTest, OpensTheInterfaceWhoseSerialMatchesWithoutRegardToCase) {
    auto other = FrameDigitizer(u"7&1&0", u"OTHER00000000");
    auto mine = FrameDigitizer(u"7&2&0", u"RV1234ABCD");
    system.AddHidDevice(system.AddNode(0, {u"a", u"USB\\1"}), other);
    system.AddHidDevice(system.AddNode(0, {u"b", u"USB\\2"}), mine);
    PhysicalDigitizerDevice device(system, clock);
    EXPECT_EQ(device.OpenBySerial(u"rv1234abcd"), DigitizerOpenResult::Opened);
    EXPECT_TRUE(device.IsOpen());
    // The event carries the serial as it was asked for, not as the interface reports it.
    EXPECT_EQ(events.Events(), (std::vector<PostedEvent>{{2, 0, 0, u"rv1234abcd"}}));

    device.OnTouch(0, kTouchDown, 10, 20, 3, 4);
    device.OnTouch(0, kFrameEnd, 0, 0, 0, 0);
    device.Close();
    // The interface whose serial differed was closed without a report.
    EXPECT_TRUE(other->FeatureReports().empty());
    EXPECT_EQ(mine->FeatureReports(),
              (std::vector<Report>{OpenReport(), ContactReport({{ContactStatus::Touching, 1, 10, 20, 3, 4}}),
                                   ContactReport({{ContactStatus::Lifted, 1, 10, 20, 3, 4}}),
                                   ContactReport({{ContactStatus::Released, 1, 10, 20, 3, 4}})}));
}

TEST_F(PhysicalTest, AnAbsentInterfaceIsRetriedEveryHalfSecondUntilItAppears) {
    PhysicalDigitizerDevice device(system, clock);
    ReleaseClock release{clock};
    EXPECT_EQ(device.OpenBySerial(u"SN1"), DigitizerOpenResult::Retrying);
    EXPECT_FALSE(device.IsOpen());
    EXPECT_FALSE(device.OnTouch(0, kTouchDown, 1, 1, 1, 1));
    const std::uint64_t start = clock.NowMs();
    // Two retries fail.
    for (int i = 0; i < 2; ++i) {
        // The retry thread is asleep on the clock, so advancing the clock starts exactly one
        // retry.
        ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
        const int before = system.Enumerations();
        clock.AdvanceMs(PhysicalDigitizerDevice::kRetryIntervalMs);
        // A new enumeration shows that the retry ran.
        ASSERT_TRUE(Eventually([&] { return system.Enumerations() > before; }));
    }
    ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
    auto frame = FrameDigitizer(u"7&1&0", u"SN1");
    system.AddHidDevice(system.AddNode(0, {u"a", u"USB\\1"}), frame);
    EXPECT_FALSE(device.IsOpen());
    clock.AdvanceMs(PhysicalDigitizerDevice::kRetryIntervalMs);
    // The device opens on the retry thread, which then posts the event.
    ASSERT_TRUE(Eventually([&] { return device.IsOpen() && events.Events().size() >= 2; }));
    // Two failed retries and the successful third, each one interval apart.
    EXPECT_EQ(clock.NowMs() - start, 3 * PhysicalDigitizerDevice::kRetryIntervalMs);
    EXPECT_EQ(events.Events(), (std::vector<PostedEvent>{{2, 2, 0, u"SN1"}, {2, 0, 0, u"SN1"}}));
    // Only the open report reached the interface; nothing was sent before it opened.
    EXPECT_EQ(frame->FeatureReports(), std::vector<Report>{OpenReport()});
    device.Close();
}

TEST_F(PhysicalTest, TimeOutIsPostedOnceAfterSixtyFailuresAndRetryingGoesOn) {
    EventRecorder timed(2, &clock);
    // Auto-advance lets the retry loop run through its intervals without steps from the test.
    clock.SetAutoAdvance(true);
    PhysicalDigitizerDevice device(system, clock);
    const std::uint64_t start = clock.NowMs();
    ASSERT_EQ(device.OpenBySerial(u"SN2"), DigitizerOpenResult::Retrying);
    ASSERT_TRUE(Eventually([&] { return timed.Events().size() >= 2; }));
    // Keep going well past the time-out.
    ASSERT_TRUE(Eventually([&] { return clock.NowMs() - start > 100 * PhysicalDigitizerDevice::kRetryIntervalMs; }));
    device.Close();
    // Over 100 intervals passed, yet the time-out was posted just once.
    EXPECT_EQ(events.Events(), (std::vector<PostedEvent>{{2, 2, 0, u"SN2"}, {2, 1, 0, u"SN2"}}));
    // The time-out comes with the 60th failed retry, 60 intervals after the first try.
    ASSERT_EQ(timed.Times().size(), 2u);
    EXPECT_EQ(timed.Times()[1] - start, 60 * PhysicalDigitizerDevice::kRetryIntervalMs);
    EXPECT_FALSE(device.IsOpen());
}

}  // namespace
}  // namespace KX_MT_Service
