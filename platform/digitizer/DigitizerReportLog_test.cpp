/*
 * Tests that the report log appends to an existing file, writes each report as one lowercase hex
 * line, and gives the errno when the file cannot be opened.
 */
#include "platform/digitizer/DigitizerReportLog.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/digitizer/DigitizerTestSupport.h"
#include "testing/TempDir.h"

namespace platform {
namespace {

using testing_digitizer::ContactReport;
using testing_digitizer::OpenReport;

TEST(DigitizerReportLog, WritesOneLowercaseHexLinePerReportAndAppends) {
    testing_support::TempDir dir;
    dir.WriteFile("reports.log", "earlier\n");
    int error = -1;
    auto log = DigitizerReportLog::Open(dir.str() + "reports.log", error);
    ASSERT_TRUE(log);
    EXPECT_EQ(error, 0);
    const auto contact = ContactReport({{ContactStatus::Touching, 0xAB, 0x0102, 0x7FFF, 0x00FE, 0x1000}});
    EXPECT_TRUE(log->OnFeatureReport(OpenReport()));
    EXPECT_TRUE(log->OnFeatureReport(contact));

    // An open report is id 07 and mode 02 followed by 62 zero bytes, which is 124 hex digits.
    const std::string expectedOpen = "0702" + std::string(124, '0');
    // The slot holds status 07, id ab, then x, y, width and height, each little-endian (0x0102
    // becomes 0201). Then come 50 zero bytes of unused slots, the count 01 at byte 62 and a final
    // zero byte.
    const std::string expectedContact = "1103" "07ab" "0201" "ff7f" "fe00" "0010" + std::string(2 * 50, '0') + "01" "00";
    ASSERT_EQ(expectedContact.size(), 128u);
    EXPECT_EQ(dir.ReadFile("reports.log"), "earlier\n" + expectedOpen + "\n" + expectedContact + "\n");
}

TEST(DigitizerReportLog, OpenFailsWithTheReason) {
    testing_support::TempDir dir;
    int error = 0;
    // The missing folder makes fopen fail, and Open passes on its ENOENT.
    EXPECT_FALSE(DigitizerReportLog::Open(dir.str() + "missing/reports.log", error));
    EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace platform
