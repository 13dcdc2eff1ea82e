/*
 * Checks the two layouts byte for byte on varied values, and checks that very large entries are
 * printed whole.
 */
#include "commonlib/appnotify/CalibrationText.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace KX_MT_Service {
namespace {

// 2.0 / 3.0 checks rounding to six places (0.666667). -0.0000004 prints as "-0.000000". 1e10
// checks that large values appear in full.
const std::array<double, 16> kMatrix = {
    1.5,  -2.25, 0.1,        2.0 / 3.0,   //
    0,    1,     -0.0000004, 12345.6789,  //
    1e10, -1,    0.25,       0,           //
    8192, 24576, 0,          1,
};

TEST(CalibrationTextTest, BothLayoutsByteForByte) {
    struct Case {
        CalibrationTextLayout layout;
        std::string expected;
    };
    const Case cases[] = {
        {CalibrationTextLayout::ControlCommand,
         "1.500000,-2.250000,0.100000,0.666667, \t\t\t\t"
         "0.000000,1.000000,-0.000000,12345.678900, \t\t\t\t"
         "10000000000.000000,-1.000000,0.250000,0.000000, \t\t\t\t"
         "8192.000000,24576.000000,0.000000,1.000000"},
        {CalibrationTextLayout::DeviceOpen,
         "1.500000,-2.250000,0.100000,0.666667, \t\t\t\t\t\t   "
         "0.000000,1.000000,-0.000000,12345.678900, \t\t\t\t\t\t   "
         "10000000000.000000,-1.000000,0.250000,0.000000, \t\t\t\t\t\t   "
         "8192.000000,24576.000000,0.000000,1.000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatCalibrationText(kMatrix, c.layout), c.expected);
    }
}

TEST(CalibrationTextTest, HugeEntriesAreNotCut) {
    std::array<double, 16> matrix{};
    matrix.fill(-1e300);
    const std::string text = FormatCalibrationText(matrix, CalibrationTextLayout::ControlCommand);
    // "-1" then 300 digits before ".000000" for each entry.
    const std::size_t entry = 1 + 301 + 7;
    // Each entry is 1 + 301 + 7 = 309 bytes; 15 commas join the entries, and each of the 3 row
    // separators adds 5 more bytes. That is 16 * 309 + 15 + 15 = 4974.
    EXPECT_EQ(text.size(), 16 * entry + 15 + 3 * 5);
    EXPECT_EQ(text.substr(text.size() - 7), ".000000");
}

}  // namespace
}  // namespace KX_MT_Service
