/*
 * Applies the byte substitution to whole reports in place, starting at index 1 so the report id
 * keeps its value; lengths 0 and 1 change nothing.
 */
#include "commonlib/device/ReportSubstitution.h"

namespace KX_MT_Service {

void DescrambleReport(std::uint8_t* report, std::size_t length) {
    for (std::size_t i = 1; i < length; ++i) report[i] = ReportSubstitution::Descramble(report[i]);
}

void ScrambleReport(std::uint8_t* report, std::size_t length) {
    for (std::size_t i = 1; i < length; ++i) report[i] = ReportSubstitution::Scramble(report[i]);
}

}  // namespace KX_MT_Service
