/*
 * Builds the input reports, report id 3, that a simulated frame sends. The old formats put one
 * frame's intervals, or its property, into a single 64-byte report; the newer one appends axis and
 * property records to one byte buffer that StreamReports cuts into numbered reports. Multi-byte
 * fields are little-endian. Interval and stream reports pass through ScrambleReport once filled,
 * while the old property report keeps its fields as they are and substitutes only its marker.
 */
#include "commonlib/device/sim/FrameReportEncoder.h"

#include <algorithm>
#include <cstring>

#include "commonlib/device/ReportSubstitution.h"

namespace KX_MT_Service {

namespace {

// A stream report spends 4 of its 64 bytes on id, sequence number and 16-bit length, which leaves
// 60 for records.
constexpr std::size_t kReportLength = 64;
constexpr std::size_t kStreamPayload = 60;
constexpr std::uint8_t kFrameDataReport = 3;

// Low byte first: 0x1234 is stored as 0x34, 0x12.
void PutU16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

HidReport FrameReportEncoder::OldFrameReport(const std::vector<std::uint32_t>& xIntervals,
                                             const std::vector<std::uint32_t>& yIntervals) {
    HidReport report(kReportLength, 0);
    report[0] = kFrameDataReport;
    // The report holds at most 15 intervals after its three leading bytes.
    const std::size_t x = std::min<std::size_t>(xIntervals.size(), 15);
    const std::size_t y = std::min<std::size_t>(yIntervals.size(), 15 - x);
    report[1] = static_cast<std::uint8_t>(x);
    report[2] = static_cast<std::uint8_t>(y);
    for (std::size_t i = 0; i < x; ++i) PutU32(&report[3 + 4 * i], xIntervals[i]);
    for (std::size_t i = 0; i < y; ++i) PutU32(&report[3 + 4 * (x + i)], yIntervals[i]);
    // Called only after every field is written, so the counts and intervals all go through the
    // substitution.
    ScrambleReport(report.data(), report.size());
    return report;
}

HidReport FrameReportEncoder::OldPropertyReport(const HardwareProperty& property, std::uint16_t firmware) {
    HidReport report(kReportLength, 0);
    report[0] = kFrameDataReport;
    // Only the marker goes through the substitution; the fields travel as they are.
    report[1] = ReportSubstitution::Scramble(0xFF);
    report[2] = ReportSubstitution::Scramble(0xFF);
    PutU16(&report[4], property.lengthX);
    PutU16(&report[6], property.lengthY);
    std::memcpy(&report[8], property.sn, sizeof(property.sn));
    // The fields grow with the firmware: below 0x110 only lengths and serial, 0x110 adds the LED
    // counts, 0x120 adds the 0xABCD word, the resolutions and the reverse flags, one bit each in
    // byte 34.
    if (firmware >= 0x110) {
        PutU16(&report[20], property.ledCntX);
        PutU16(&report[22], property.ledCntY);
    }
    if (firmware >= 0x120) {
        PutU16(&report[28], 0xABCD);
        PutU16(&report[30], property.resolutionX);
        PutU16(&report[32], property.resolutionY);
        report[34] = static_cast<std::uint8_t>((property.reverseX & 1) | ((property.reverseY & 1) << 1));
    }
    return report;
}

void FrameReportEncoder::AppendAxisRecord(std::vector<std::uint8_t>& records, std::uint8_t axis,
                                          std::int16_t offset, const std::vector<std::uint32_t>& intervals) {
    // A record is axis, count, 16-bit offset (negative offsets as two's complement) and count
    // 32-bit intervals; the count must fit in one byte, so intervals past 63 are dropped.
    const std::size_t count = std::min<std::size_t>(intervals.size(), 63);
    const std::size_t at = records.size();
    // Grows from the old end, so records already in the buffer stay in front.
    records.resize(at + 4 + 4 * count);
    records[at] = axis;
    records[at + 1] = static_cast<std::uint8_t>(count);
    PutU16(&records[at + 2], static_cast<std::uint16_t>(offset));
    for (std::size_t i = 0; i < count; ++i) PutU32(&records[at + 4 + 4 * i], intervals[i]);
}

void FrameReportEncoder::AppendPropertyRecord(std::vector<std::uint8_t>& records, const HardwareProperty& property) {
    constexpr std::size_t kFields = 42;
    const std::size_t at = records.size();
    // The 0xFF 0xFF marker stands where an axis record has axis and count; the length word gives
    // 42 field bytes, which run from offset 4 to 45.
    records.resize(at + 4 + kFields, 0);
    std::uint8_t* r = &records[at];
    r[0] = 0xFF;
    r[1] = 0xFF;
    PutU16(r + 2, kFields);
    PutU16(r + 4, property.lengthX);
    PutU16(r + 6, property.lengthY);
    std::memcpy(r + 8, property.sn, sizeof(property.sn));
    PutU16(r + 20, property.ledCntX);
    PutU16(r + 22, property.ledCntY);
    PutU16(r + 24, property.axisCntX);
    PutU16(r + 26, property.axisCntY);
    PutU16(r + 28, property.maxPointCntX);
    PutU16(r + 30, property.maxPointCntY);
    PutU16(r + 32, property.resolutionX);
    PutU16(r + 34, property.resolutionY);
    r[36] = property.reverseX;
    r[37] = property.reverseY;
    r[38] = property.rMarginLengthX;
    r[39] = property.eMarginLengthX;
    r[40] = property.rMarginLengthY;
    r[41] = property.eMarginLengthY;
    PutU16(r + 42, static_cast<std::uint16_t>(property.offsetX));
    PutU16(r + 44, static_cast<std::uint16_t>(property.offsetY));
}

std::vector<HidReport> FrameReportEncoder::StreamReports(const std::vector<std::uint8_t>& records) {
    std::vector<HidReport> reports;
    std::size_t at = 0;
    std::uint8_t sequence = 0;
    // The do-while gives even empty records one report, of length 0 and marked 0xFF. 130 bytes
    // become chunks of 60, 60 and 10, numbered 0, 1 and 0xFF.
    do {
        const std::size_t n = std::min(kStreamPayload, records.size() - at);
        // Decided before the sequence is written, so the final chunk carries 0xFF instead of its
        // number and the counter is not advanced for it.
        const bool last = at + n == records.size();
        HidReport report(kReportLength, 0);
        report[0] = kFrameDataReport;
        report[1] = last ? 0xFF : sequence++;
        PutU16(&report[2], static_cast<std::uint16_t>(n));
        std::copy_n(records.begin() + static_cast<std::ptrdiff_t>(at), n, report.begin() + 4);
        ScrambleReport(report.data(), report.size());
        reports.push_back(std::move(report));
        at += n;
    } while (at < records.size());
    return reports;
}

}  // namespace KX_MT_Service
