/*
 * Turns the `multi_display_screen_manager` section of an XML file into a
 * `MultiDisplayScreenConfigSet` and writes grid cells back. `mds_configure` elements become named
 * grid configurations, and `multi_display_screen` elements map a serial number, either as exact
 * text or as a pattern, to one of those names. A lookup goes from serial to name, first through
 * `exact` and then through `patterns` in file order, and from name to configuration in
 * `configurations`. All configurations are read before any serial entry, wherever they stand in
 * the file, because a serial entry naming an unknown configuration is dropped.
 */
#include "commonlib/config/MultiDisplayConfig.h"

#include <cstdio>

#include "commonlib/detect/settings/XmlValues.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/StringHelpers.h"
#include "commonlib/config/CompositeScreenConfig.h"
#include "commonlib/config/ConfigRefusal.h"
#include "commonlib/config/ConfigValues.h"
#include "commonlib/config/ConfigWarning.h"

namespace KX_MT_Service {
namespace {

// Checks name, row count and column count before writing anything, so on false `config` is left as
// it came. On true, each sub-display is handled on its own. One lacking an index is skipped
// silently, one outside the grid is refused in the log, and a repeated cell raises a warning, with
// the first one kept.
bool ReadMdsConfigure(const tinyxml2::XMLElement& element, MultiDisplayScreenConfig& config,
                      platform::Notifier* notifier) {
    const char* name = element.Attribute("name");
    if (name == nullptr) {
        GetErrorLog().LogError(" get the name of multi display screen ele fail\n");
        return false;
    }
    const auto rows = ReadIntAttribute(element, "total_row");
    const auto cols = ReadIntAttribute(element, "total_col");
    if (!rows || !cols) {
        GetErrorLog().LogError(" get the total row/col of multi display screen ele fail\n");
        return false;
    }
    // The limit is the same for both axes: total_row="100" with a 1-column grid is refused as
    // "grid 100x1 is outside 1..64".
    if (*rows < 1 || *rows > kMaxGridSize || *cols < 1 || *cols > kMaxGridSize) {
        RefuseConfigValue("multi display screen %s grid %dx%d is outside 1..%d, skipped", name, *rows, *cols,
                          kMaxGridSize);
        return false;
    }
    config.name = StringToWideString(name);
    config.totalRows = *rows;
    config.totalCols = *cols;
    config.respective = ReadDisplayMonitorMode(element);

    for (const tinyxml2::XMLElement* child = element.FirstChildElement("sub_display_screen"); child != nullptr;
         child = child->NextSiblingElement("sub_display_screen")) {
        const auto row = ReadIntAttribute(*child, "row_in_matrix");
        const auto col = ReadIntAttribute(*child, "col_in_matrix");
        // A child without both `row_in_matrix` and `col_in_matrix` is dropped without any message.
        if (!row || !col) {
            continue;
        }
        if (*row < 0 || *row >= config.totalRows || *col < 0 || *col >= config.totalCols) {
            RefuseConfigValue("sub_display_screen at [%d,%d] is outside the %dx%d grid of %s, skipped", *row, *col,
                              config.totalRows, config.totalCols, name);
            continue;
        }
        SubDisplayScreen screen;
        screen.row = *row;
        screen.col = *col;
        // Without a `calibration` child, all four points stay zero, which `IsUnsetSubDisplay`
        // reads as no calibration.
        if (const tinyxml2::XMLElement* calibration = child->FirstChildElement("calibration")) {
            ReadReferencePoints(*calibration, screen.points);
        }
        // The duplicate check comes after the points are read, but the later cell is never stored:
        // the first cell at [row,col] wins.
        if (config.subDisplays.count({*row, *col}) != 0) {
            char text[128];
            std::snprintf(text, sizeof(text),
                          "The sub_display_screen at [%d,%d] already exists.\nThe later one will not be added.", *row,
                          *col);
            ShowConfigWarning(notifier, text);
            continue;
        }
        config.subDisplays.emplace(GridCell{*row, *col}, screen);
    }
    return true;
}

}  // namespace

void MultiDisplayScreenConfigSet::Clear() {
    exact.clear();
    patterns.clear();
    configurations.clear();
}

// An exact entry wins over every pattern, so "1A2B" finds its own entry even though the pattern
// "1A2.*" also matches it. On false, `name` is left unchanged.
bool MultiDisplayScreenConfigSet::FindConfigName(const std::u16string& serial, std::u16string& name) const {
    if (const auto found = exact.find(serial); found != exact.end()) {
        name = found->second;
        return true;
    }
    for (const auto& [pattern, configName] : patterns) {
        if (pattern.MatchesWhole(serial)) {
            name = configName;
            return true;
        }
    }
    return false;
}

bool MultiDisplayScreenConfigSet::ContainsSerial(const std::u16string& serial) const {
    std::u16string name;
    return FindConfigName(serial, name);
}

// Lookup takes two steps, and each can fail: the serial may map to no name, or the name may be
// absent from `configurations`.
bool MultiDisplayScreenConfigSet::FindBySerial(MultiDisplayScreenConfig& out, const MultiDisplayScreenConfigSet& set,
                                               const std::u16string& serial) {
    std::u16string name;
    if (!set.FindConfigName(serial, name)) {
        return false;
    }
    const auto found = set.configurations.find(name);
    if (found == set.configurations.end()) {
        return false;
    }
    out = *found;
    return true;
}

// The configuration is edited as a copy because elements of a `std::set` are const. It is then
// swapped in by erasing the stored one and inserting the copy. The `find` in the erase cannot
// miss, because `FindBySerial` has just found that very name.
bool MultiDisplayScreenConfigSet::UpdateSubDisplays(MultiDisplayScreenConfigSet& set,
                                                    const SubDisplayMap& subDisplays, const std::u16string& serial) {
    MultiDisplayScreenConfig config;
    if (!FindBySerial(config, set, serial)) {
        return false;
    }
    // Only cells already in the configuration are replaced, so an update never grows or shrinks
    // the grid's cell map.
    for (const auto& [cell, screen] : subDisplays) {
        if (const auto held = config.subDisplays.find(cell); held != config.subDisplays.end()) {
            held->second = screen;
        }
    }
    set.configurations.erase(set.configurations.find(config.name));
    set.configurations.insert(std::move(config));
    return true;
}

bool ParseMultiDisplayManager(MultiDisplayScreenConfigSet& set, const tinyxml2::XMLElement& manager,
                              platform::Notifier* notifier) {
    for (const tinyxml2::XMLElement* child = manager.FirstChildElement("mds_configure"); child != nullptr;
         child = child->NextSiblingElement("mds_configure")) {
        MultiDisplayScreenConfig config;
        if (ReadMdsConfigure(*child, config, notifier)) {
            // `std::set::insert` keeps an existing element, so a second `mds_configure` with the
            // same name is dropped and the first one stays.
            set.configurations.insert(std::move(config));
        }
    }
    for (const tinyxml2::XMLElement* child = manager.FirstChildElement("multi_display_screen"); child != nullptr;
         child = child->NextSiblingElement("multi_display_screen")) {
        const char* serial = child->Attribute("serial_number");
        const char* configName = child->Attribute("configure_name");
        // An entry missing either attribute is skipped without a message.
        if (serial == nullptr || configName == nullptr) {
            continue;
        }
        const std::u16string name = StringToWideString(configName);
        // A serial mapped to a configuration that was not read (for example "undefined") is
        // dropped.
        if (set.configurations.find(name) == set.configurations.end()) {
            continue;
        }
        // Serials with regex special characters become patterns, for example "1A2.*". Plain text
        // such as "1A2B" goes to `exact`.
        if (ContainsRegexSpecialChar(serial)) {
            TextPattern pattern(StringToWideString(serial));
            if (!pattern.Valid()) {
                // Both cut: a pattern from the file may be of any length.
                RefuseConfigValue("multi_display_screen serial_number %.100s is no usable pattern (%.100s), "
                                  "it matches no frame",
                                  serial, pattern.Error().c_str());
            }
            // A refused pattern is still stored, so it keeps its place in file order and later
            // patterns are checked after it as before.
            set.patterns.emplace_back(std::move(pattern), name);
        } else {
            // `emplace` keeps the first mapping for a serial, so a later "1A2B" pointing to
            // another name is ignored silently.
            set.exact.emplace(StringToWideString(serial), name);
        }
    }
    // Configurations alone do not count; the result is true only when at least one serial entry
    // was stored.
    return !set.exact.empty() || !set.patterns.empty();
}

// Load errors and a missing root are logged; a missing manager section returns false silently.
bool LoadMultiDisplayConfig(MultiDisplayScreenConfigSet& set, const std::string& path,
                            platform::Notifier* notifier) {
    tinyxml2::XMLDocument document;
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        const XmlErrorPlace place = ErrorPlaceOf(document);
        GetErrorLog().LogError("fail to load cfg file:%s, error:%s,at (%d,%d)\n", path.c_str(), document.ErrorStr(),
                               place.row, place.column);
        return false;
    }
    // The root element is taken whatever its name.
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (root == nullptr) {
        GetErrorLog().LogError(" get the root ele of %s fail\n", path.c_str());
        return false;
    }
    const tinyxml2::XMLElement* manager = root->FirstChildElement("multi_display_screen_manager");
    if (manager == nullptr) {
        return false;
    }
    return ParseMultiDisplayManager(set, *manager, notifier);
}

// A single nonzero coordinate in any of the four points marks the cell as set.
bool IsUnsetSubDisplay(const SubDisplayScreen& screen) {
    for (const ReferencePoint& point : screen.points) {
        if (point.x != 0 || point.y != 0) return false;
    }
    return true;
}

// All four points are written, zeros included, so the element ends up holding every coordinate
// attribute.
void WriteSubDisplayScreen(tinyxml2::XMLElement& element, const SubDisplayScreen& screen) {
    element.SetAttribute("row_in_matrix", screen.row);
    element.SetAttribute("col_in_matrix", screen.col);
    tinyxml2::XMLElement& calibration = ChildElementOrNew(element, "calibration");
    for (int i = 0; i < 4; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "point_%d_x", i);
        calibration.SetAttribute(name, screen.points[i].x);
        std::snprintf(name, sizeof(name), "point_%d_y", i);
        calibration.SetAttribute(name, screen.points[i].y);
    }
}

}  // namespace KX_MT_Service
