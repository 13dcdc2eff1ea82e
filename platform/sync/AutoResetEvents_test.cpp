#include "platform/sync/AutoResetEvents.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

TEST(AutoResetEventsTest, LowestSetIndexWinsAndOthersStaySet) {
    AutoResetEvents events(2);
    events.Set(1);
    events.Set(0);
    EXPECT_EQ(events.WaitAny(), 0u);
    EXPECT_EQ(events.WaitAny(), 1u);
    EXPECT_FALSE(events.WaitAnyFor(0).has_value());
}

TEST(AutoResetEventsTest, SettingTwiceWakesOnce) {
    AutoResetEvents events(1);
    events.Set(0);
    events.Set(0);
    EXPECT_EQ(events.WaitAnyFor(0), std::optional<std::size_t>(0));
    EXPECT_FALSE(events.WaitAnyFor(0).has_value());
}

TEST(AutoResetEventsTest, WakesAWaiterOnAnotherThread) {
    AutoResetEvents events(2);
    std::size_t seen = 99;
    std::thread waiter([&] { seen = events.WaitAny(); });
    events.Set(1);
    waiter.join();
    EXPECT_EQ(seen, 1u);
}

TEST(AutoResetEventsTest, ResetClearsAPendingSignal) {
    AutoResetEvents events(1);
    events.Set(0);
    events.Reset(0);
    EXPECT_FALSE(events.WaitAnyFor(0).has_value());
}

}  // namespace
}  // namespace platform
