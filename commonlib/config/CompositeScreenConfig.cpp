/*
 * Reads and writes composite screen layouts in a tinyxml2 config: each composite_screen gives a
 * grid size and group id, and each physical_screen child a serial number, grid cell, digitizer and
 * monitor numbers and a 16-value calibration. LoadCompositeScreenConfigs runs ParseCompositeScreen
 * per element and merges the results into the set, keeping the first group per id.
 * UncalibrateFoldingMembers is a separate pass over a loaded set that replaces refused or unset
 * matrices with the identity. Bad values are skipped with a log line or a warning rather than
 * failing the load.
 */
#include "commonlib/config/CompositeScreenConfig.h"

#include <cstdio>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/StringHelpers.h"
#include "platform/notifier/Notifier.h"
#include "commonlib/config/ConfigRefusal.h"
#include "commonlib/config/ConfigValues.h"
#include "commonlib/config/ConfigWarning.h"

namespace KX_MT_Service {
namespace {

constexpr std::int32_t kMaxVirtualDigitizerId = 255;
constexpr std::int32_t kMaxMonitorNumber = 64;

}  // namespace

void ReadPhysicalScreenCalibration(const tinyxml2::XMLElement& element, PhysicalScreenCalibration& calibration) {
    // A missing row or column reads as 0, not the struct's -1, so a screen without them lands in
    // cell [0,0] and passes the grid check.
    calibration.rowInMatrix = ReadIntAttribute(element, "row_in_matrix").value_or(0);
    calibration.colInMatrix = ReadIntAttribute(element, "col_in_matrix").value_or(0);
    // Missing monitor extents keep whatever the struct already held.
    calibration.leftInMonitor = ReadRealAttribute(element, "left_in_monitor").value_or(calibration.leftInMonitor);
    calibration.rightInMonitor = ReadRealAttribute(element, "right_in_monitor").value_or(calibration.rightInMonitor);
    calibration.topInMonitor = ReadRealAttribute(element, "top_in_monitor").value_or(calibration.topInMonitor);
    calibration.bottomInMonitor =
        ReadRealAttribute(element, "bottom_in_monitor").value_or(calibration.bottomInMonitor);
    if (const tinyxml2::XMLElement* matrix = element.FirstChildElement("calibration")) {
        for (int i = 0; i < 16; ++i) {
            char name[16];
            std::snprintf(name, sizeof(name), "param%d", i);
            // Only params present are replaced; absent ones keep the previous entry, the identity
            // for a fresh struct.
            if (const char* text = matrix->Attribute(name)) calibration.matrix[i] = ReadCalibrationParam(text);
        }
    }
}

void WriteScreenCalibration(tinyxml2::XMLElement& element, const PhysicalScreenCalibration& calibration) {
    element.SetAttribute("row_in_matrix", calibration.rowInMatrix);
    element.SetAttribute("col_in_matrix", calibration.colInMatrix);
    // Only row, column and matrix are written; the left, right, top and bottom monitor extents are
    // not.
    tinyxml2::XMLElement& matrix = ChildElementOrNew(element, "calibration");
    for (int i = 0; i < 16; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "param%d", i);
        matrix.SetAttribute(name, FormatConfigReal(calibration.matrix[i]).c_str());
    }
}

bool ParseCompositeScreen(const tinyxml2::XMLElement& element, CompositeScreenConfig& config,
                          platform::Notifier* notifier) {
    const auto rows = ReadIntAttribute(element, "total_row");
    const auto cols = ReadIntAttribute(element, "total_col");
    if (!rows || !cols) {
        GetErrorLog().LogError(" get the row and col fail\n");
        return false;
    }
    // The grid bounds are checked before anything is stored, so a refused element leaves config
    // untouched.
    if (*rows < 1 || *rows > kMaxGridSize || *cols < 1 || *cols > kMaxGridSize) {
        RefuseConfigValue("composite screen grid %dx%d is outside 1..%d, skipped", *rows, *cols, kMaxGridSize);
        return false;
    }
    config.totalRows = *rows;
    config.totalCols = *cols;
    const auto group = ReadIntAttribute(element, "group_id");
    // A missing group_id is only logged; the group then takes id 0 and can collide with another
    // group 0 in LoadCompositeScreenConfigs.
    if (!group) {
        GetErrorLog().LogError(" get group_id of composite screen fail\n");
    }
    config.groupId = group.value_or(0);
    config.respective = ReadDisplayMonitorMode(element);

    for (const tinyxml2::XMLElement* child = element.FirstChildElement("physical_screen"); child != nullptr;
         child = child->NextSiblingElement("physical_screen")) {
        const char* serial = child->Attribute("serial_number");
        // Screens without a serial are dropped silently, since the serial is the map key.
        if (serial == nullptr || *serial == '\0') {
            continue;
        }
        PhysicalScreenConfig screen;
        ReadPhysicalScreenCalibration(*child, screen.calibration);
        // Row and column must lie inside the declared grid: row 2 in a 2-row grid is refused.
        if (screen.calibration.rowInMatrix < 0 || screen.calibration.rowInMatrix >= config.totalRows ||
            screen.calibration.colInMatrix < 0 || screen.calibration.colInMatrix >= config.totalCols) {
            RefuseConfigValue("physical_screen %s at [%d,%d] is outside the %dx%d grid, skipped", serial,
                              screen.calibration.rowInMatrix, screen.calibration.colInMatrix, config.totalRows,
                              config.totalCols);
            continue;
        }
        // When the bounded read yields no value, the id stays -1.
        screen.virtualDigitizerId =
            ReadBoundedIntAttribute(*child, "virtual_digitizer_id", -1, kMaxVirtualDigitizerId, "physical_screen")
                .value_or(-1);
        if (const auto monitor =
                ReadBoundedIntAttribute(*child, "monitor_number", 0, kMaxMonitorNumber, "physical_screen")) {
            // monitor_number is one-based: 1 becomes index 0, and 0 becomes -1, the same as no
            // monitor given.
            screen.monitorIndex = *monitor - 1;
        }
        screen.serialNumber = StringToWideString(serial);
        // Within one group the first screen with a serial wins; later ones only raise a warning.
        if (config.screens.count(screen.serialNumber) != 0) {
            char text[256];
            std::snprintf(text, sizeof(text),
                          "The physical_screen with serial_number:[%s] already exist in the same composite_screen "
                          "with group_id:[%d].\nThe later one will not be added.",
                          serial, config.groupId);
            ShowConfigWarning(notifier, text);
            continue;
        }
        config.screens.emplace(screen.serialNumber, screen);
    }
    // True even when every physical_screen was skipped.
    return true;
}

std::vector<RefusedMemberCalibration> UncalibrateFoldingMembers(CompositeScreenConfigSet& set) {
    std::vector<RefusedMemberCalibration> refused;
    for (auto& [group, config] : set.groups) {
        for (auto& [serial, screen] : config.screens) {
            CalibrationMatrix& matrix = screen.calibration.matrix;
            // Unset matrices skip the check: they become the identity but are not reported.
            const bool unset = IsUnsetCalibration(matrix);
            const CalibrationFault fault = unset ? CalibrationFault::None : CheckCalibration(matrix);
            // Reporting and resetting go together, so every returned serial now holds the
            // identity; the list follows map order, by group id and then by serial.
            if (fault != CalibrationFault::None) refused.push_back({serial, fault});
            if (fault != CalibrationFault::None || unset) matrix = kIdentityCalibration;
        }
    }
    return refused;
}

bool LoadCompositeScreenConfigs(const tinyxml2::XMLDocument& document, CompositeScreenConfigSet& set,
                                platform::Notifier* notifier) {
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    // Without a root or any composite_screen the set is left untouched.
    if (root == nullptr || root->FirstChildElement("composite_screen") == nullptr) {
        return false;
    }
    for (const tinyxml2::XMLElement* element = root->FirstChildElement("composite_screen"); element != nullptr;
         element = element->NextSiblingElement("composite_screen")) {
        CompositeScreenConfig config;
        // A group whose grid is missing or out of range is skipped; the others still load.
        if (!ParseCompositeScreen(*element, config, notifier)) {
            continue;
        }
        // set may already hold groups, so an id taken before this call is refused too; the first
        // group with an id wins.
        if (set.groups.count(config.groupId) != 0) {
            char text[160];
            std::snprintf(text, sizeof(text),
                          "There are already composite_screen with group_id:[%d], \nThe later one will not be added.",
                          config.groupId);
            ShowConfigWarning(notifier, text);
            continue;
        }
        for (const auto& [serial, screen] : config.screens) {
            const auto held = set.serialIndex.find(serial);
            if (held != set.serialIndex.end()) {
                char text[384];
                std::snprintf(text, sizeof(text),
                              "The physical_screen with serial_number:[%s] already exist in another composite_screen "
                              "with group_id:[%d].\nThis one in composite_screen with group_id:[%d] will not be added.",
                              WideStringToString(serial).c_str(), held->second, config.groupId);
                ShowConfigWarning(notifier, text);
                continue;
            }
            set.serialIndex.emplace(serial, config.groupId);
        }
        set.groups.emplace(config.groupId, std::move(config));
    }
    // True once a composite_screen element exists, even if every one was skipped.
    return true;
}

}  // namespace KX_MT_Service
