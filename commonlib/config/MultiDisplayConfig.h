#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "commonlib/config/UiCalibration.h"
#include "commonlib/text/TextPattern.h"

namespace platform {
class Notifier;
}

namespace KX_MT_Service {

// One display cell of the grid a frame is spread over; points the file does not
// give are zero.
struct SubDisplayScreen {
    std::int32_t row = 0;
    std::int32_t col = 0;
    ReferencePoints points{};
    bool operator==(const SubDisplayScreen&) const = default;
};

// Four zero points: no calibration kept for the cell (its calibration element
// absent or empty).
bool IsUnsetSubDisplay(const SubDisplayScreen& screen);

using GridCell = std::pair<std::int32_t, std::int32_t>;
using SubDisplayMap = std::map<GridCell, SubDisplayScreen>;

struct MultiDisplayScreenConfig {
    std::int32_t totalRows = 0;
    std::int32_t totalCols = 0;
    std::u16string name;
    SubDisplayMap subDisplays;
    std::int32_t respective = 0;
    std::int32_t reserved = 0;
    bool operator==(const MultiDisplayScreenConfig&) const = default;
};

// Ordered by name, so the set finds a configuration by it.
struct MultiDisplayConfigByName {
    using is_transparent = void;
    bool operator()(const MultiDisplayScreenConfig& a, const MultiDisplayScreenConfig& b) const {
        return a.name < b.name;
    }
    bool operator()(const MultiDisplayScreenConfig& a, const std::u16string& b) const { return a.name < b; }
    bool operator()(const std::u16string& a, const MultiDisplayScreenConfig& b) const { return a < b.name; }
};

class MultiDisplayScreenConfigSet {
public:
    // Serial numbers of plain text, and serial-number patterns in file order;
    // a pattern that cannot be taken stays in its place and matches nothing.
    std::map<std::u16string, std::u16string> exact;
    std::vector<std::pair<TextPattern, std::u16string>> patterns;
    std::set<MultiDisplayScreenConfig, MultiDisplayConfigByName> configurations;

    // True when the serial is an exact entry or matches a pattern as a whole,
    // without regard to case.
    bool ContainsSerial(const std::u16string& serial) const;
    // The exact entry's name, else the first matching pattern's.
    bool FindConfigName(const std::u16string& serial, std::u16string& name) const;
    static bool FindBySerial(MultiDisplayScreenConfig& out, const MultiDisplayScreenConfigSet& set,
                             const std::u16string& serial);
    // Replaces the sub-displays of the serial's configuration whose cells exist in
    // it; cells it lacks are ignored. False when the serial has no configuration.
    static bool UpdateSubDisplays(MultiDisplayScreenConfigSet& set, const SubDisplayMap& subDisplays,
                                  const std::u16string& serial);

    void Clear();
    bool operator==(const MultiDisplayScreenConfigSet&) const = default;
};

// Reads the `multi_display_screen_manager` section of a file; true when the set
// then holds at least one screen entry.
bool LoadMultiDisplayConfig(MultiDisplayScreenConfigSet& set, const std::string& path,
                            platform::Notifier* notifier = nullptr);
bool ParseMultiDisplayManager(MultiDisplayScreenConfigSet& set, const tinyxml2::XMLElement& manager,
                              platform::Notifier* notifier = nullptr);
// Writes row, column and the four points into a `sub_display_screen` element,
// creating its `calibration` child when it has none.
void WriteSubDisplayScreen(tinyxml2::XMLElement& element, const SubDisplayScreen& screen);

}  // namespace KX_MT_Service
