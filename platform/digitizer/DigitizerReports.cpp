/*
 * Decodes a 64-byte feature report into an open request or up to six contact slots. Anything that
 * does not match exactly is returned as Invalid.
 */
#include "platform/digitizer/DigitizerReports.h"

namespace platform {

namespace {

std::uint16_t ReadLe16(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Little-endian: bytes 0x02, 0x01 give 0x0102. The caller keeps at + 1 inside the report.
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

bool IsKnownStatus(std::uint8_t status) {
    return status == static_cast<std::uint8_t>(ContactStatus::Released) ||
           status == static_cast<std::uint8_t>(ContactStatus::Lifted) ||
           status == static_cast<std::uint8_t>(ContactStatus::Touching);
}

}  // namespace

DecodedDigitizerReport DecodeDigitizerReport(std::span<const std::uint8_t> report) {
    DecodedDigitizerReport decoded;
    // Checked first so that every later index, up to the count byte at 62, stays inside the span.
    if (report.size() != kDigitizerReportLength) return decoded;
    if (report[0] == kOpenReportId && report[1] == kOpenReportMode) {
        decoded.kind = DigitizerReportKind::Open;
        return decoded;
    }
    if (report[0] != kContactReportId || report[1] != kContactReportMode) return decoded;
    // The count byte comes after the six 10-byte slots: 2 + 6 * 10 = 62.
    const std::size_t count = report[kContactCountOffset];
    if (count == 0 || count > kContactsPerReport) return decoded;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kContactSlotsOffset + i * kContactSlotSize;
        if (!IsKnownStatus(report[at])) {
            // One unknown status rejects the whole report, and the contacts already decoded are
            // dropped so that an Invalid result carries none.
            decoded.contacts.clear();
            return decoded;
        }
        decoded.contacts.push_back({static_cast<ContactStatus>(report[at]), report[at + 1], ReadLe16(report, at + 2),
                                    ReadLe16(report, at + 4), ReadLe16(report, at + 6), ReadLe16(report, at + 8)});
    }
    decoded.kind = DigitizerReportKind::Contacts;
    return decoded;
}

}  // namespace platform
