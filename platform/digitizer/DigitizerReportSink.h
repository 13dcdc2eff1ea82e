#pragma once

#include <cstdint>
#include <span>

namespace platform {

// Where a virtual digitizer delivers the feature reports it accepted (already
// checked with DecodeDigitizerReport). Calls may come from several threads.
class DigitizerReportSink {
public:
    virtual ~DigitizerReportSink() = default;
    // False when the report could not be passed on; the host then sees a failed write.
    virtual bool OnFeatureReport(std::span<const std::uint8_t> report) = 0;
};

}  // namespace platform
