#pragma once

#include <cstdint>
#include <vector>

#include "commonlib/device/FrameRecords.h"

namespace KX_MT_Service {

using HidReport = std::vector<std::uint8_t>;

// The frame's side of the report formats: builds the input reports a frame
// sends for a property or a frame of intervals, substitution applied.
class FrameReportEncoder {
public:
    // Firmware below 0x130: one report per frame.
    static HidReport OldFrameReport(const std::vector<std::uint32_t>& xIntervals,
                                    const std::vector<std::uint32_t>& yIntervals);
    static HidReport OldPropertyReport(const HardwareProperty& property, std::uint16_t firmware);

    // Firmware 0x130 or higher: records, then cut into a stream of reports.
    static void AppendAxisRecord(std::vector<std::uint8_t>& records, std::uint8_t axis, std::int16_t offset,
                                 const std::vector<std::uint32_t>& intervals);
    static void AppendPropertyRecord(std::vector<std::uint8_t>& records, const HardwareProperty& property);
    // Reports of at most 60 payload bytes numbered 0, 1, ..., the last one
    // 0xFF (end of frame).
    static std::vector<HidReport> StreamReports(const std::vector<std::uint8_t>& records);
};

}  // namespace KX_MT_Service
