/*
 * Converts a systemd time span into whole milliseconds. Each space-separated word is a number
 * followed by a unit, and the words are summed in microseconds using the kUnits table. The total
 * is divided by 1000, cut to an integer and capped at UINT32_MAX, the value "infinity" also maps
 * to.
 */
#include "platform/service/Timespan.h"

#include <cctype>
#include <limits>
#include <sstream>
#include <utility>

namespace platform {
namespace {

// Microseconds per unit, longest names first where one is a prefix of another.
constexpr std::pair<const char*, double> kUnits[] = {
    {"us", 1.0},          {"ms", 1e3},          {"min", 60e6},        {"months", 2629800e6}, {"month", 2629800e6},
    {"s", 1e6},           {"h", 3600e6},        {"d", 86400e6},       {"w", 604800e6},       {"y", 31557600e6},
};

}  // namespace

std::optional<std::uint32_t> TimespanToMs(const std::string& text) {
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    if (text == "infinity") return static_cast<std::uint32_t>(kMax);
    std::istringstream words(text);
    std::string word;
    double us = 0;
    bool any = false;
    while (words >> word) {
        std::size_t digits = 0;
        // The number is the leading run of digits and dots, and the rest of the word must be
        // exactly one unit name, so "5parsecs" fails.
        while (digits < word.size() && (std::isdigit(static_cast<unsigned char>(word[digits])) || word[digits] == '.')) {
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        const double value = std::stod(word.substr(0, digits));
        const std::string unit = word.substr(digits);
        // A word with no unit counts as seconds: "0" gives 0 and "90" would give 90000 ms.
        double factor = unit.empty() ? 1e6 : 0;
        for (const auto& [name, perUnit] : kUnits) {
            if (unit == name) factor = perUnit;
        }
        if (factor == 0) return std::nullopt;
        us += value * factor;
        any = true;
    }
    // Empty or all-blank text has no words and gives nothing rather than 0.
    if (!any) return std::nullopt;
    const double ms = us / 1000.0;
    // The cast drops the fraction: 1500 us is 1.5 ms and becomes 1.
    return static_cast<std::uint32_t>(ms > kMax ? kMax : ms);
}

}  // namespace platform
