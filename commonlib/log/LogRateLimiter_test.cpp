#include "commonlib/log/LogRateLimiter.h"

#include <gtest/gtest.h>

#include <string>

#include "commonlib/log/ErrorLog.h"
#include "platform/clock/FakeClock.h"
#include "testing/LogCapture.h"

namespace KX_MT_Service {
namespace {

TEST(LogRateLimiterTest, OneLinePerKeyAndPeriodWithTheCountLeftOut) {
    platform::FakeClock clock;
    LogRateLimiter limiter(clock, 1000);
    std::uint64_t skipped = 99;
    EXPECT_TRUE(limiter.Allow("peer 1", skipped));
    EXPECT_EQ(skipped, 0u);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(limiter.Allow("peer 1", skipped));
    EXPECT_TRUE(limiter.Allow("peer 2", skipped)) << "keys are limited apart";
    clock.AdvanceMs(999);
    EXPECT_FALSE(limiter.Allow("peer 1", skipped));
    clock.AdvanceMs(1);
    EXPECT_TRUE(limiter.Allow("peer 1", skipped));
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
    EXPECT_LE(written, static_cast<int>(LogRateLimiter::kMaxKeys) + 1);
    clock.AdvanceMs(1000);
    EXPECT_TRUE(limiter.Allow("fresh", skipped)) << "old keys make room once their period is over";
}

TEST(LogRateLimiterTest, TheLoggerWritesAllowedLinesWithTheirCount) {
    platform::FakeClock clock;
    LogRateLimiter limiter(clock, 1000);
    testing_support::LogCapture log;
    for (int i = 0; i < 10; ++i) GetErrorLog().LogErrorLimited(limiter, "7", " invalid request:%d\n", 7);
    clock.AdvanceMs(1000);
    GetErrorLog().LogErrorLimited(limiter, "7", " invalid request:%d\n", 7);
    const std::string text = log.Text();
    EXPECT_EQ(log.Count(text, "invalid request:7"), 2) << text;
    EXPECT_TRUE(log.HasError(text, " invalid request:7 (9 like it not logged)\n")) << text;
}

}  // namespace
}  // namespace KX_MT_Service
