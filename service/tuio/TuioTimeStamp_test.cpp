/*
 * Checks TuioTimeStamp subtraction and millisecond rounding, and session times under a fake clock.
 */
#include "service/tuio/TuioTimeStamp.h"

#include <gtest/gtest.h>

#include "platform/clock/FakeClock.h"

namespace TUIO {
namespace {

TEST(TuioTimeStampTest, SubtractionBorrowsAndNeverGoesNegative) {
    struct Case {
        TuioTimeStamp a, b, expected;
    };
    // In order: a plain difference, a borrow, and two results below zero that come out as (0, 0).
    const Case cases[] = {
        {{5, 200000}, {3, 100000}, {2, 100000}},
        {{5, 100000}, {3, 200000}, {1, 900000}},
        {{3, 0}, {3, 1000}, {0, 0}},
        {{2, 0}, {5, 0}, {0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a - c.b, c.expected);
    // Microseconds are truncated: 999999 µs counts as 999 ms.
    EXPECT_EQ(TuioTimeStamp(2, 999999).TotalMilliseconds(), 2999);
}

TEST(TuioTimeStampTest, SessionTimeCountsFromTheSessionStartInMilliseconds) {
    // The fake clock starts at 123456789 ms.
    platform::FakeClock clock({}, 123456789);
    TuioTimeStamp::SetClock(&clock);
    EXPECT_EQ(TuioTimeStamp::Now(), TuioTimeStamp(123456, 789000));
    TuioTimeStamp::StartSession();
    clock.AdvanceMs(2345);
    EXPECT_EQ(TuioTimeStamp::SessionTime(), TuioTimeStamp(2, 345000));
    // Restores the system clock for the tests that follow.
    TuioTimeStamp::SetClock(nullptr);
}

}  // namespace
}  // namespace TUIO
