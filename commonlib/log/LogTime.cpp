#include "commonlib/log/LogTime.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace KX_MT_Service {
namespace {

// One "%d" (width 0, no limit) or "%02d" (width 2) conversion as scanf does it:
// leading white space skipped, then an optional sign and digits, the sign
// counting towards the width. Numbers outside int fail instead of wrapping.
bool ReadNumber(const char*& cursor, int width, long long& value) {
    while (std::isspace(static_cast<unsigned char>(*cursor))) {
        ++cursor;
    }
    const char* p = cursor;
    int used = 0;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
        ++used;
    }
    long long magnitude = 0;
    bool any = false;
    while ((width == 0 || used < width) && std::isdigit(static_cast<unsigned char>(*p))) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > static_cast<long long>(INT_MAX) + 1) {
            return false;
        }
        any = true;
        ++p;
        ++used;
    }
    if (!any) {
        return false;
    }
    value = negative ? -magnitude : magnitude;
    if (value > INT_MAX || value < INT_MIN) {
        return false;
    }
    cursor = p;
    return true;
}

long long FloorDiv(long long a, long long b) {
    return (a >= 0) ? a / b : -((-a + b - 1) / b);
}

// Days since 1970-01-01 of a proleptic Gregorian date; month 1 to 12.
long long DaysFromCivil(long long year, long long month, long long day) {
    year -= month <= 2 ? 1 : 0;
    const long long era = FloorDiv(year, 400);
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// Day number of a calendar record. Day fields past the month's end count on
// into the following days, as the month-by-month sum does; months outside 0..11
// roll into the neighbouring years.
long long DayNumber(const std::tm& when) {
    const long long monthIndex = when.tm_mon;
    const long long year = static_cast<long long>(when.tm_year) + 1900 + FloorDiv(monthIndex, 12);
    const long long month = monthIndex - FloorDiv(monthIndex, 12) * 12 + 1;
    return DaysFromCivil(year, month, 1) + when.tm_mday - 1;
}

}  // namespace

std::string MakeTimeStampName(std::time_t when) {
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        return {};
    }
    char text[96];
    std::snprintf(text, sizeof(text), "%d_%02d_%02d_%02d_%02d_%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

bool ParseTimeStampName(const std::string& text, std::tm& out) {
    const char* cursor = text.c_str();
    long long numbers[6] = {};
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (*cursor != '_') {
                return false;
            }
            ++cursor;
        }
        if (!ReadNumber(cursor, i == 0 ? 0 : 2, numbers[i])) {
            return false;
        }
    }
    if (numbers[0] - 1900 < INT_MIN) {
        return false;
    }
    out = std::tm{};
    out.tm_year = static_cast<int>(numbers[0] - 1900);
    out.tm_mon = static_cast<int>(numbers[1] - 1);
    out.tm_mday = static_cast<int>(numbers[2]);
    out.tm_hour = static_cast<int>(numbers[3]);
    out.tm_min = static_cast<int>(numbers[4]);
    out.tm_sec = static_cast<int>(numbers[5]);
    out.tm_isdst = -1;
    return true;
}

int HoursBetween(const std::tm& first, const std::tm& second) {
    const long long days = DayNumber(second) - DayNumber(first);
    const long long hours =
        days * 24 + (static_cast<long long>(second.tm_hour) - first.tm_hour);
    if (hours > INT_MAX) {
        return INT_MAX;
    }
    if (hours < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(hours);
}

}  // namespace KX_MT_Service
