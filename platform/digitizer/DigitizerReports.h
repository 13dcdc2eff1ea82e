#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// Identifiers of the virtual digitizers and of a frame's own digitizer interface.
inline constexpr std::uint16_t kDigitizerVendorId = 0x7EB4;
inline constexpr std::uint16_t kVirtualDigitizerProductId = 0x8E74;
inline constexpr std::uint16_t kFrameDigitizerProductId = 0x0001;
inline constexpr std::uint16_t kDigitizerUsagePage = 0xFF00;
inline constexpr std::uint16_t kDigitizerUsage = 0x01;

// Feature reports a digitizer accepts; every one is 64 bytes, report id first.
inline constexpr std::size_t kDigitizerReportLength = 64;
inline constexpr std::uint8_t kOpenReportId = 0x07;
inline constexpr std::uint8_t kOpenReportMode = 0x02;
inline constexpr std::uint8_t kContactReportId = 0x11;
inline constexpr std::uint8_t kContactReportMode = 0x03;
inline constexpr std::size_t kContactsPerReport = 6;
inline constexpr std::size_t kContactSlotSize = 10;
inline constexpr std::size_t kContactSlotsOffset = 2;
inline constexpr std::size_t kContactCountOffset = 62;
inline constexpr std::uint16_t kDigitizerMaxCoordinate = 0x7FFF;

enum class ContactStatus : std::uint8_t {
    Released = 4,  // the second entry of a lifted contact
    Lifted = 6,    // the up, at its position
    Touching = 7,  // down or move
};

// One contact slot of a contact report. `contactId` is the point's id plus one.
struct ReportedContact {
    ContactStatus status = ContactStatus::Touching;
    std::uint8_t contactId = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    bool operator==(const ReportedContact&) const = default;
};

enum class DigitizerReportKind { Invalid, Open, Contacts };

struct DecodedDigitizerReport {
    DigitizerReportKind kind = DigitizerReportKind::Invalid;
    std::vector<ReportedContact> contacts;  // the first `count` slots of a contact report
};

// Checks the length, the report id and mode, the count (1 to 6) and every
// status of the counted slots; anything else decodes as Invalid.
DecodedDigitizerReport DecodeDigitizerReport(std::span<const std::uint8_t> report);

}  // namespace platform
