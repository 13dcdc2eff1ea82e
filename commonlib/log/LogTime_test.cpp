/*
 * Tests the time-stamp helpers. HoursBetween is checked against hand-counted calendar cases and
 * against out-of-range fields. ParseTimeStampName is checked against sscanf with the same format.
 * MakeTimeStampName is checked under fixed time zones and under the error log's clock.
 */
#include "commonlib/log/LogTime.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/LogTestSupport.h"
#include "platform/clock/FakeClock.h"

namespace KX_MT_Service {
namespace {

using test_support::ScopedTimeZone;
using test_support::Date;
using test_support::UtcTime;

TEST(HoursBetweenTest, CountsOnYearMonthDayAndHour) {
    struct Case {
        const char* what;
        std::tm first;
        std::tm second;
        int hours;
    };
    // Each expected count is worked out by hand. For example, 30 January to 2 March 2013 is 1 day
    // left in January, 28 in February and 2 in March, which is 31 days or 744 hours.
    const Case cases[] = {
        {"same day", Date(2013, 9, 25, 3), Date(2013, 9, 25, 20), 17},
        {"same month", Date(2013, 9, 25, 17), Date(2013, 9, 28, 17), 72},
        {"an hour short of three days", Date(2013, 9, 25, 17), Date(2013, 9, 28, 16), 71},
        {"minutes and seconds ignored", Date(2013, 9, 25, 17, 59, 59), Date(2013, 9, 28, 17, 0, 0), 72},
        {"earlier second date", Date(2013, 9, 28, 17), Date(2013, 9, 25, 17), -72},
        {"across months", Date(2013, 1, 30, 10), Date(2013, 3, 2, 10), (1 + 28 + 2) * 24},
        {"across leap February", Date(2012, 2, 28, 0), Date(2012, 3, 1, 0), 2 * 24},
        {"century not leap", Date(1900, 2, 28, 0), Date(1900, 3, 1, 0), 24},
        {"four hundred leap", Date(2000, 2, 28, 0), Date(2000, 3, 1, 0), 2 * 24},
        {"across new year", Date(2013, 12, 31, 23), Date(2014, 1, 1, 1), 2},
        {"across new year backwards", Date(2014, 1, 1, 1), Date(2013, 12, 31, 23), -2},
        {"whole years between", Date(2010, 6, 15, 0), Date(2013, 6, 15, 0), (3 * 365 + 1) * 24},
        {"a leap year from January", Date(2012, 1, 15, 0), Date(2013, 1, 15, 0), 366 * 24},
        // The later year's February decides its own length, not the earlier year's.
        {"into a leap year past February", Date(2011, 12, 31, 0), Date(2012, 3, 1, 0), (1 + 31 + 29) * 24},
        {"out of a leap year past February", Date(2012, 12, 31, 0), Date(2013, 3, 1, 0), (1 + 31 + 28) * 24},
        {"from a leap year backwards", Date(2013, 3, 1, 0), Date(2012, 12, 31, 0), -(1 + 31 + 28) * 24},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HoursBetween(c.first, c.second), c.hours) << c.what;
    }
}

TEST(HoursBetweenTest, OutOfRangeFieldsNeitherOverflowNorReadOutOfBounds) {
    // A name such as 2013_13_40_... parses; the month rolls into the next year
    // and the day runs on, as the month-by-month sum would.
    EXPECT_EQ(HoursBetween(Date(2013, 12, 31, 0), Date(2013, 13, 1, 0)), 24);
    // Day 40 of January runs on past the month's end: 40 - 31 gives 9 days after 31 January.
    EXPECT_EQ(HoursBetween(Date(2013, 1, 31, 0), Date(2013, 1, 40, 0)), 9 * 24);
    std::tm huge{};
    // A year near INT_MAX gives an hour count far beyond int, which HoursBetween clamps to INT_MAX
    // going forward and to INT_MIN going back.
    huge.tm_year = 2147483647 - 1900;
    EXPECT_EQ(HoursBetween(Date(2013, 9, 25, 0), huge), 2147483647);
    EXPECT_EQ(HoursBetween(huge, Date(2013, 9, 25, 0)), -2147483647 - 1);
}

TEST(ParseTimeStampNameTest, ReadsSixNumbersAsScanfDoes) {
    std::tm when{};
    // The ".log" after the sixth number is ignored, as scanf would ignore it.
    ASSERT_TRUE(ParseTimeStampName("2013_09_25_17_06_22.log", when));
    EXPECT_EQ(when.tm_year, 113);
    EXPECT_EQ(when.tm_mon, 8);
    EXPECT_EQ(when.tm_mday, 25);
    EXPECT_EQ(when.tm_hour, 17);
    EXPECT_EQ(when.tm_min, 6);
    EXPECT_EQ(when.tm_sec, 22);

    // Each name's outcome is left to sscanf with the same format, so the parser must agree with
    // scanf on spaces, signs, widths, short input and empty input.
    const char* const names[] = {
        "2013_09_25_17_06_22.log", "2013_9_25_17_6_22", "2013_09_25_17_06_22", " 2013_ 9_25_17_06_22x",
        "-5_01_01_00_00_00",       "2013_09_25_17_06",  "notes.log",           "2013_123_25_17_06_22",
        "2013-09-25-17-06-22",     "",                  "2013_09_25_17_06_",   "2013_+9_25_17_06_22",
    };
    for (const char* name : names) {
        int n[6] = {};
        // Six conversions means the name is accepted, and the parsed fields must then equal
        // sscanf's numbers shifted as std::tm counts them.
        const bool expected =
            std::sscanf(name, "%d_%02d_%02d_%02d_%02d_%02d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) == 6;
        std::tm parsed{};
        ASSERT_EQ(ParseTimeStampName(name, parsed), expected) << name;
        if (expected) {
            EXPECT_EQ(parsed.tm_year, n[0] - 1900) << name;
            EXPECT_EQ(parsed.tm_mon, n[1] - 1) << name;
            EXPECT_EQ(parsed.tm_mday, n[2]) << name;
            EXPECT_EQ(parsed.tm_hour, n[3]) << name;
            EXPECT_EQ(parsed.tm_min, n[4]) << name;
            EXPECT_EQ(parsed.tm_sec, n[5]) << name;
        }
    }
}

TEST(ParseTimeStampNameTest, NumbersThatDoNotFitFail) {
    std::tm when{};
    // The year overflows int while its digits are read, so it fails instead of wrapping.
    EXPECT_FALSE(ParseTimeStampName("99999999999_01_01_00_00_00.log", when));
    // This year fits in int, but minus 1900 it falls below INT_MIN, so the year check refuses it.
    EXPECT_FALSE(ParseTimeStampName("-2147483000_01_01_00_00_00.log", when));
}

TEST(MakeTimeStampNameTest, PrintsLocalTime) {
    {
        // Under UTC the printed local time equals the UTC fields.
        ScopedTimeZone utc;
        EXPECT_EQ(MakeTimeStampName(std::chrono::system_clock::to_time_t(UtcTime(2013, 9, 25, 17, 6, 22))),
                  "2013_09_25_17_06_22");
        EXPECT_EQ(MakeTimeStampName(std::chrono::system_clock::to_time_t(UtcTime(2001, 1, 2, 3, 4, 5))),
                  "2001_01_02_03_04_05");
    }
    // In a POSIX TZ an offset of -2 means two hours ahead of UTC, so 23:00 on 31 December UTC
    // prints as 01:00 on 1 January.
    ScopedTimeZone twoHoursEast("KXT-2");
    EXPECT_EQ(MakeTimeStampName(std::chrono::system_clock::to_time_t(UtcTime(2013, 12, 31, 23, 0, 0))),
              "2014_01_01_01_00_00");
}

TEST(MakeTimeStampNameTest, WithoutArgumentReadsTheLoggerClock) {
    ScopedTimeZone utc;
    platform::FakeClock clock(UtcTime(2013, 9, 25, 17, 6, 22));
    // The clock is put on the error log, read twice and taken off again before any check runs, so
    // a failing check cannot leave the fake clock in place.
    GetErrorLog().SetClock(&clock);
    const std::string first = MakeTimeStampName();
    // 61000 ms moves 17:06:22 on to 17:07:23.
    clock.AdvanceMs(61000);
    const std::string second = MakeTimeStampName();
    GetErrorLog().SetClock(nullptr);
    EXPECT_EQ(first, "2013_09_25_17_06_22");
    EXPECT_EQ(second, "2013_09_25_17_07_23");

    std::tm parsed{};
    ASSERT_TRUE(ParseTimeStampName(second + ".log", parsed));
    // Reading the parsed name as UTC gives back the clock's wall time, so printing a name and
    // parsing it agree to the second.
    EXPECT_EQ(timegm(&parsed), std::chrono::system_clock::to_time_t(clock.WallNow()));
}

}  // namespace
}  // namespace KX_MT_Service
