/*
 * Tests the decoder on well-formed open and contact reports. It also runs a table of reports, each
 * broken in one way: length, count, status, mode or report id.
 */
#include "platform/digitizer/DigitizerReports.h"

#include <gtest/gtest.h>

#include "platform/digitizer/DigitizerTestSupport.h"

namespace platform {
namespace {

using testing_digitizer::ContactReport;
using testing_digitizer::OpenReport;
using testing_digitizer::Report;

TEST(DigitizerReports, DecodesOpenAndContactReports) {
    EXPECT_EQ(DecodeDigitizerReport(OpenReport()).kind, DigitizerReportKind::Open);

    const ReportedContact touching{ContactStatus::Touching, 5, 0x1234, 0x7FFF, 300, 400};
    const ReportedContact lifted{ContactStatus::Lifted, 9, 1, 2, 3, 4};
    Report report = ContactReport({touching, lifted});
    // Slots beyond the count are not read, whatever they hold.
    report[2 + 2 * kContactSlotSize] = 0xEE;
    const DecodedDigitizerReport decoded = DecodeDigitizerReport(report);
    ASSERT_EQ(decoded.kind, DigitizerReportKind::Contacts);
    EXPECT_EQ(decoded.contacts, (std::vector<ReportedContact>{touching, lifted}));
}

TEST(DigitizerReports, RejectsMalformedReports) {
    const ReportedContact c{ContactStatus::Touching, 1, 10, 10, 1, 1};
    struct Case {
        const char* name;
        Report report;
    };
    std::vector<Case> cases;
    Report shortReport = ContactReport({c});
    shortReport.pop_back();
    cases.push_back({"short", shortReport});
    Report longReport = OpenReport();
    longReport.push_back(0);
    cases.push_back({"long", longReport});
    Report noCount = ContactReport({c});
    // Each case copies a valid report and breaks one byte, so a failure names the single check
    // that let it through.
    noCount[kContactCountOffset] = 0;
    cases.push_back({"count 0", noCount});
    Report tooMany = ContactReport({c});
    tooMany[kContactCountOffset] = 7;
    cases.push_back({"count 7", tooMany});
    Report badStatus = ContactReport({c});
    // Byte 2 is the first slot's status; 5 falls between Released (4) and Lifted (6) and is not a
    // known status.
    badStatus[2] = 5;
    cases.push_back({"status 5", badStatus});
    Report badMode = ContactReport({c});
    // The open mode on a contact id must fail here, and the contact mode on an open id must fail
    // below.
    badMode[1] = 0x02;
    cases.push_back({"contact mode", badMode});
    Report badOpen = OpenReport();
    badOpen[1] = 0x03;
    cases.push_back({"open mode", badOpen});
    Report unknownId = OpenReport();
    // 0x12 is neither the open id 0x07 nor the contact id 0x11.
    unknownId[0] = 0x12;
    cases.push_back({"report id", unknownId});
    for (const Case& test : cases) {
        EXPECT_EQ(DecodeDigitizerReport(test.report).kind, DigitizerReportKind::Invalid) << test.name;
    }
}

}  // namespace
}  // namespace platform
