/*
 * Checks the group in one thread (lowest index first, a repeated Set counted once, Reset, range
 * checks, timeouts) and across threads (waking a waiter, a fast ping-pong, two sleepers sharing
 * two events). WaitAnyFor(0) serves as a check that nothing is left set.
 */
#include "platform/sync/AutoResetEvents.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(AutoResetEventsTest, LowestSetIndexWinsAndOthersStaySet) {
    AutoResetEvents events(2);
    events.Set(1);
    events.Set(0);
    // Index 0 comes first although it was set second, and index 1 stays set for the next wait.
    EXPECT_EQ(events.WaitAny(), 0u);
    EXPECT_EQ(events.WaitAny(), 1u);
    EXPECT_FALSE(events.WaitAnyFor(0).has_value());
}

TEST(AutoResetEventsTest, SettingTwiceWakesOnce) {
    AutoResetEvents events(1);
    events.Set(0);
    // ORing a bit already set changes nothing, so one wait consumes both Sets.
    events.Set(0);
    EXPECT_EQ(events.WaitAnyFor(0), std::optional<std::size_t>(0));
    EXPECT_FALSE(events.WaitAnyFor(0).has_value());
}

TEST(AutoResetEventsTest, WakesAWaiterOnAnotherThread) {
    AutoResetEvents events(2);
    // 99 is no valid index, so an unchanged value would show the waiter never returned.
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

TEST(AutoResetEventsTest, RefusesGroupsAndIndexesOutsideItsRange) {
    EXPECT_THROW(AutoResetEvents(0), std::invalid_argument);
    EXPECT_THROW(AutoResetEvents(AutoResetEvents::kMaxEvents + 1), std::invalid_argument);
    AutoResetEvents events(AutoResetEvents::kMaxEvents);
    // Index 31, the word's top bit, is the last one allowed.
    events.Set(AutoResetEvents::kMaxEvents - 1);
    EXPECT_EQ(events.WaitAny(), AutoResetEvents::kMaxEvents - 1);
    EXPECT_THROW(events.Set(AutoResetEvents::kMaxEvents), std::out_of_range);
    EXPECT_THROW(events.Reset(AutoResetEvents::kMaxEvents), std::out_of_range);
}

TEST(AutoResetEventsTest, AWaitWithATimeoutEndsEmptyWhenNothingIsSet) {
    AutoResetEvents events(1);
    EXPECT_FALSE(events.WaitAnyFor(2).has_value());
}

// Two threads hand a turn back and forth many times; a wake lost between the
// check for a set event and the sleep would leave both waiting.
TEST(AutoResetEventsTest, NoWakeIsLostInAQuickPingPong) {
    constexpr int kTurns = 20000;
    AutoResetEvents ping(2);
    AutoResetEvents pong(1);
    int answered = 0;
    std::thread partner([&] {
        // Index 1 means a turn and index 0 means stop; the partner also ends after 5 s with no
        // turn.
        while (ping.WaitAnyFor(5000) == std::optional<std::size_t>(1)) {
            ++answered;
            pong.Set(0);
        }
    });
    int completed = 0;
    for (; completed < kTurns; ++completed) {
        ping.Set(1);
        // A lost wake shows up as a 5 s timeout and a short count instead of a hang.
        if (!pong.WaitAnyFor(5000).has_value()) break;
    }
    ping.Set(0);
    partner.join();
    EXPECT_EQ(completed, kTurns);
    EXPECT_EQ(answered, kTurns);
}

TEST(AutoResetEventsTest, TwoSleepersEachTakeOneOfTwoEvents) {
    AutoResetEvents events(2);
    std::vector<std::size_t> seen(2, 99);
    std::thread first([&] { seen[0] = events.WaitAny(); });
    std::thread second([&] { seen[1] = events.WaitAny(); });
    events.Set(0);
    events.Set(1);
    first.join();
    second.join();
    // Each event goes to exactly one thread, so the two indexes are 0 and 1 in some order.
    EXPECT_EQ(seen[0] + seen[1], 1u);
    EXPECT_NE(seen[0], seen[1]);
}

}  // namespace
}  // namespace platform
