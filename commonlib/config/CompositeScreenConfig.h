#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "commonlib/config/UiCalibration.h"

namespace platform {
class Notifier;
}

namespace KX_MT_Service {

// The place and calibration of one frame inside a composite screen.
struct PhysicalScreenCalibration {
    std::int32_t rowInMatrix = -1;
    std::int32_t colInMatrix = -1;
    CalibrationMatrix matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double leftInMonitor = 0.0;
    double rightInMonitor = 0.0;
    double topInMonitor = 0.0;
    double bottomInMonitor = 0.0;
    bool operator==(const PhysicalScreenCalibration&) const = default;
};

struct PhysicalScreenConfig {
    std::u16string serialNumber;
    PhysicalScreenCalibration calibration;
    std::int32_t virtualDigitizerId = -1;
    std::int32_t monitorIndex = -1;
    std::array<std::int32_t, 4> reserved{};
    bool operator==(const PhysicalScreenConfig&) const = default;
};

struct CompositeScreenConfig {
    std::int32_t groupId = 0;
    std::int32_t totalRows = 0;
    std::int32_t totalCols = 0;
    std::int32_t respective = 0;
    std::map<std::u16string, PhysicalScreenConfig> screens;
    bool operator==(const CompositeScreenConfig&) const = default;
};

struct CompositeScreenConfigSet {
    std::map<std::int32_t, CompositeScreenConfig> groups;
    // Each serial number once over all groups, with the group that holds it.
    std::map<std::u16string, std::int32_t> serialIndex;
    bool operator==(const CompositeScreenConfigSet&) const = default;
};

// Largest grid a composite or multi-display configuration may declare.
inline constexpr std::int32_t kMaxGridSize = 64;

// Reads every `composite_screen` under the document's first element into `set`;
// true when there is at least one. Warnings go to the log and, when given, to
// `notifier` (never blocking).
bool LoadCompositeScreenConfigs(const tinyxml2::XMLDocument& document, CompositeScreenConfigSet& set,
                                platform::Notifier* notifier = nullptr);
bool ParseCompositeScreen(const tinyxml2::XMLElement& element, CompositeScreenConfig& config,
                          platform::Notifier* notifier = nullptr);
// A calibration param written as "nan" or "inf" reads as such, so that the
// calibration's check refuses it.
void ReadPhysicalScreenCalibration(const tinyxml2::XMLElement& element, PhysicalScreenCalibration& calibration);
// A composite member whose configured calibration folds the screen.
struct RefusedMemberCalibration {
    std::u16string serial;
    CalibrationFault fault = CalibrationFault::None;
    bool operator==(const RefusedMemberCalibration&) const = default;
};
// Leaves every member uncalibrated (the identity) whose matrix folds the
// screen, and those with sixteen zeros (empty params, no calibration kept);
// the folding ones are returned.
std::vector<RefusedMemberCalibration> UncalibrateFoldingMembers(CompositeScreenConfigSet& set);

// Writes row, column and the matrix (full precision) into a `physical_screen`
// element, creating its `calibration` child when it has none.
void WriteScreenCalibration(tinyxml2::XMLElement& element, const PhysicalScreenCalibration& calibration);

}  // namespace KX_MT_Service
