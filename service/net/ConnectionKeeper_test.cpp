/*
 * Drives the keeper against a connection made of atomics and a fake clock, so the retry interval
 * passes only when a test advances the clock, while real sleeps give the keeper's thread time to
 * look. What must happen is awaited with WaitFor; what must not happen is checked after LetItLook
 * has let the keeper look several times.
 */
#include "service/net/ConnectionKeeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock/FakeClock.h"
#include "service/net/NetTestSupport.h"

namespace KX_MT_Service {
namespace {

using net_test::WaitFor;

// A connection that is up while the test says so, and attempts that succeed
// when the test lets them.
struct Link {
    platform::FakeClock clock;
    std::atomic<bool> up{false};
    std::atomic<bool> reachable{false};
    std::atomic<int> attempts{0};
    std::atomic<int> losses{0};
    // The connect link counts each attempt and comes up only when the test has made the source
    // reachable, returning a nonzero value otherwise.
    ConnectionKeeper keeper{clock,
                            {[this] {
                                 ++attempts;
                                 up = reachable.load();
                                 return up ? 0 : 111;
                             },
                             [this] { return up.load(); }, [this] { ++losses; }},
                            "keeper-test"};

    // Long enough for the keeper to look several times.
    static void LetItLook() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }
};

TEST(ConnectionKeeperTest, ASourceThatIsNotThereIsTriedOnceASecond) {
    Link link;
    link.keeper.Start(false);
    link.LetItLook();
    // Start takes the clock's now as the last attempt, so nothing is tried until a full kRetryMs
    // has passed on the fake clock.
    EXPECT_EQ(link.attempts, 0) << "the owner has just tried";
    for (int second = 1; second <= 3; ++second) {
        // 999 ms keeps the time since the last attempt under 1000, so the count holds; the next 1
        // ms makes an attempt due.
        link.clock.AdvanceMs(999);
        link.LetItLook();
        EXPECT_EQ(link.attempts, second - 1);
        link.clock.AdvanceMs(1);
        ASSERT_TRUE(WaitFor([&] { return link.attempts == second; })) << second;
    }
    link.reachable = true;
    link.clock.AdvanceMs(1000);
    ASSERT_TRUE(WaitFor([&] { return link.up.load(); }));
    link.clock.AdvanceMs(5000);
    link.LetItLook();
    // Attempt 4 came at 4000 ms and succeeded; an up connection is never tried, so 5000 ms more
    // add none.
    EXPECT_EQ(link.attempts, 4) << "a connection that is up is left alone";
    EXPECT_EQ(link.losses, 0) << "failed attempts of an outage are not told";
}

TEST(ConnectionKeeperTest, EachLossIsToldOnceAndTheSourceIsConnectedAgain) {
    Link link;
    link.up = true;
    link.keeper.Start(true);
    // Started at 0 ms and moved to 10000, so the first loss finds more than a second since the
    // last attempt.
    link.clock.AdvanceMs(10000);
    for (int outage = 1; outage <= 2; ++outage) {
        // The source restarts: gone for two attempts, there again at the third.
        link.reachable = false;
        link.up = false;
        const int before = link.attempts;
        ASSERT_TRUE(WaitFor([&] { return link.losses == outage && link.attempts == before + 1; }))
            << "the first attempt comes at once after a connection that was up a while";
        // Each outage takes three attempts, the third succeeding, so two outages end with six.
        link.clock.AdvanceMs(1000);
        ASSERT_TRUE(WaitFor([&] { return link.attempts == before + 2; }));
        link.reachable = true;
        link.clock.AdvanceMs(1000);
        ASSERT_TRUE(WaitFor([&] { return link.up.load(); }));
        EXPECT_EQ(link.losses, outage);
        link.clock.AdvanceMs(5000);
    }
    // A connection lost at once is tried again only when a second has passed since the last attempt.
    link.up = false;
    // Reachable is still true, so attempt 7 comes at once and succeeds; the clock does not move
    // after it.
    ASSERT_TRUE(WaitFor([&] { return link.attempts == 7; }));
    link.reachable = true;
    // The loss is noticed, but no time has passed since attempt 7, so no attempt is made until the
    // clock moves a second.
    link.up = false;
    link.LetItLook();
    EXPECT_EQ(link.attempts, 7);
    link.clock.AdvanceMs(1000);
    ASSERT_TRUE(WaitFor([&] { return link.attempts == 8 && link.up; }));
}

TEST(ConnectionKeeperTest, StopEndsTheKeepingAtOnce) {
    Link link;
    link.keeper.Start(false);
    const auto start = std::chrono::steady_clock::now();
    // Stop wakes the keeper's 50 ms wait through the condition variable and joins it.
    link.keeper.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    link.clock.AdvanceMs(5000);
    link.LetItLook();
    EXPECT_EQ(link.attempts, 0);
    // Kept again after a stop.
    link.keeper.Start(false);
    link.clock.AdvanceMs(1000);
    ASSERT_TRUE(WaitFor([&] { return link.attempts == 1; }));
}

}  // namespace
}  // namespace KX_MT_Service
