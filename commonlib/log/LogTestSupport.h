/*
 * Test helpers for time: a scoped override of TZ that puts the former value back, and builders of
 * std::tm records and UTC time points from plain calendar numbers.
 */
#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace KX_MT_Service::test_support {

// Sets the local time zone for one test (UTC unless told), so that local-time
// rules do not depend on the machine.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone = "UTC") {
        // The value is copied now, since setting TZ may leave the pointer from getenv no longer
        // valid.
        if (const char* current = std::getenv("TZ")) {
            saved_ = current;
        }
        setenv("TZ", zone, 1);
        // tzset makes later localtime_r calls read the new TZ.
        tzset();
    }
    ~ScopedTimeZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            // TZ was not set before, so it is removed again rather than left with the test's zone.
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

inline std::tm Date(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    std::tm when{};
    // std::tm counts years from 1900 and months from 0: Date(2013, 9, 25, 3) gives tm_year 113 and
    // tm_mon 8.
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    return when;
}

inline std::chrono::system_clock::time_point UtcTime(int year, int month, int day, int hour, int minute,
                                                     int second) {
    std::tm when = Date(year, month, day, hour, minute, second);
    // timegm reads the fields as UTC, so the time point does not depend on the TZ in force.
    return std::chrono::system_clock::from_time_t(timegm(&when));
}

}  // namespace KX_MT_Service::test_support
