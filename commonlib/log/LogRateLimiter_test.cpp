/*
 * Tests the limiter with a FakeClock: one line per key and period with the held count, Reset, and
 * a key table that stays bounded under many keys.
 */
#include "commonlib/log/LogRateLimiter.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock/FakeClock.h"

namespace KX_MT_Service {
namespace {

TEST(LogRateLimiterTest, OneLinePerKeyAndPeriodWithTheCountLeftOut) {
    platform::FakeClock clock;
    LogRateLimiter limiter(clock, 1000);
    // Starts at 99 to show that a key's first Allow writes 0 into it.
    std::uint64_t skipped = 99;
    EXPECT_TRUE(limiter.Allow("peer 1", skipped));
    EXPECT_EQ(skipped, 0u);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(limiter.Allow("peer 1", skipped));
    EXPECT_TRUE(limiter.Allow("peer 2", skipped)) << "keys are limited apart";
    clock.AdvanceMs(999);
    EXPECT_FALSE(limiter.Allow("peer 1", skipped));
    clock.AdvanceMs(1);
    EXPECT_TRUE(limiter.Allow("peer 1", skipped));
    // The five lines held at the start plus the one held at 999 ms make 6.
    EXPECT_EQ(skipped, 6u);
    limiter.Reset();
    EXPECT_TRUE(limiter.Allow("peer 1", skipped));
    EXPECT_EQ(skipped, 0u);
}

TEST(LogRateLimiterTest, ManyKeysStayBoundedAndLimited) {
    platform::FakeClock clock;
    LogRateLimiter limiter(clock, 1000);
    std::uint64_t skipped = 0;
    int written = 0;
    for (std::size_t i = 0; i < LogRateLimiter::kMaxKeys * 4; ++i) {
        written += limiter.Allow("key " + std::to_string(i), skipped) ? 1 : 0;
    }
    // After kMaxKeys distinct keys the table is full of fresh entries, so later keys share one
    // entry whose first line passes: at most kMaxKeys + 1 lines are written.
    EXPECT_LE(written, static_cast<int>(LogRateLimiter::kMaxKeys) + 1);
    clock.AdvanceMs(1000);
    // After 1000 ms every entry's period is over, so the erase in Allow frees room and the new key
    // gets an entry of its own.
    EXPECT_TRUE(limiter.Allow("fresh", skipped)) << "old keys make room once their period is over";
}

}  // namespace
}  // namespace KX_MT_Service
