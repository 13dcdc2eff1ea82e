#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/hid/HidTypes.h"

namespace platform {

// What a HID report descriptor says about the interface as a whole: the usage
// page and usage of its first top-level collection, and the longest input,
// output and feature report (report id byte counted). Empty when the
// descriptor is malformed: truncated items, unbalanced collections, no
// top-level collection, or reports longer than a HID report can be.
struct ReportDescriptorSummary {
    HidCaps caps;
    int topLevelCollections = 0;
};

std::optional<ReportDescriptorSummary> ParseReportDescriptor(std::span<const std::uint8_t> descriptor);

}  // namespace platform
