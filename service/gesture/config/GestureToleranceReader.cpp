/*
 * Turns the gesture_tolerance element of an XML configuration into a GestureToleranceConfig and
 * applies it to the shared GestureThresholds. ReadGestureConfiguration loads the source from a
 * file or parses it as text, finds root/gesture_tolerance and calls ReadGestureTolerance.
 * ReadGestureTolerance walks the three key tables and the physical element; each table row names a
 * group, a child element and an attribute, and sits at the index of its threshold enum value.
 * ApplyGestureConfiguration hands the result to GestureThresholds::Apply, and
 * SelectGesturePhysicalSize copies the chosen physical size into the screen geometry.
 */
#include "service/gesture/config/GestureToleranceReader.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "commonlib/detect/settings/XmlValues.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/OutsideText.h"
#include "commonlib/system/ScreenGeometry.h"
#include "commonlib/config/ConfigValues.h"

namespace KX_MT_Service {

namespace {

// Path of one value: the attribute on the first child element named child, under the first element
// named group, inside gesture_tolerance.
struct Key {
    const char* group;
    const char* child;
    const char* attribute;
};

// Indexed like ScaledThreshold.
constexpr Key kScaledKeys[kScaledThresholdCount] = {
    {"common", "move", "dis"},
    {"common", "move", "initial_move_dis"},
    {"singlepoint", "click", "dis"},
    {"singlepoint", "dbclick", "dis"},
    {"common", "other", "corner_width"},
    {"common", "other", "multi_corner_width"},
    {"common", "other", "dis_mouse_move_simulated"},
    {"singlepoint", "move_dir", "dis"},
    {"singlepoint", "move_to_verge", "dis"},
    {"singlepoint", "big_point", "big_point_area"},
    {"twopoints", "common", "determine_move_offset"},
    {"twopoints", "common", "near_down_dis"},
    {"twopoints", "move_track", "dis"},
    {"twopoints", "move_track", "max_immove_dis"},
    {"twopoints", "nearparallel", "dis"},
    {"twopoints", "split", "delta_dis_threshold"},
    {"twopoints", "rotate", "anchor_rect"},
    {"multipoints", "area", "min_delta_per_change"},
    {"multipoints", "pinch", "rect_tolerance"},
    {"multipoints", "pinch", "max_point_distance"},
};

// Indexed like TimeThreshold.
constexpr Key kTimeKeys[kTimeThresholdCount] = {
    {"common", "other", "wait_next_point_time"},
    {"common", "other", "primary_down_wait_time"},
    {"common", "move", "initial_move_wait_time"},
    {"singlepoint", "click", "interval"},
    {"singlepoint", "dbclick", "interval"},
    {"twopoints", "common", "move_stable_time"},
    {"multipoints", "pinch", "max_point_down_interval"},
};

// Indexed like PlainThreshold.
constexpr Key kPlainKeys[kPlainThresholdCount] = {
    {"twopoints", "rotate", "delta_angle_threshold"},
    {"multipoints", "area", "min_delta_ratio"},
    {"multipoints", "area", "min_change_count_ratio"},
    {"multipoints", "area", "min_total_count"},
    {"multipoints", "pinch", "cover_center_ratio"},
    {"multipoints", "pinch", "min_point_count"},
    {"multipoints", "pinch", "max_point_count"},
};

// Only the first element of each name is looked at, so a repeated group or child is ignored; a
// missing group or child gives null.
const tinyxml2::XMLElement* Child(const tinyxml2::XMLElement& tolerance, const Key& key) {
    const tinyxml2::XMLElement* group = tolerance.FirstChildElement(key.group);
    return group != nullptr ? group->FirstChildElement(key.child) : nullptr;
}

// Empty when the group or child element is absent; otherwise the result is whatever
// ReadRealAttribute yields for the attribute.
std::optional<double> ReadReal(const tinyxml2::XMLElement& tolerance, const Key& key) {
    const tinyxml2::XMLElement* child = Child(tolerance, key);
    return child != nullptr ? ReadRealAttribute(*child, key.attribute) : std::nullopt;
}

// Same lookup as ReadReal, but the attribute is read as a 32-bit integer.
std::optional<std::int32_t> ReadInt(const tinyxml2::XMLElement& tolerance, const Key& key) {
    const tinyxml2::XMLElement* child = Child(tolerance, key);
    return child != nullptr ? ReadIntAttribute(*child, key.attribute) : std::nullopt;
}

// The two corner widths are read as integers, although they share the millimetres array with the
// real-valued distances.
bool IsWholeMillimetres(std::size_t index) {
    return index == static_cast<std::size_t>(ScaledThreshold::CornerWidth) ||
           index == static_cast<std::size_t>(ScaledThreshold::MultiCornerWidth);
}

// The rotation threshold is written in degrees and is the only plain value converted to radians.
bool IsAngle(std::size_t index) { return index == static_cast<std::size_t>(PlainThreshold::DeltaAngleThreshold); }

// Point and sample counts are read as integers; the other plain values are read as reals.
bool IsCount(std::size_t index) {
    return index == static_cast<std::size_t>(PlainThreshold::AreaMinTotalCount) ||
           index == static_cast<std::size_t>(PlainThreshold::PinchMinPointCount) ||
           index == static_cast<std::size_t>(PlainThreshold::PinchMaxPointCount);
}

// Fills the physical size and the per-device overrides; with no physical element, config keeps its
// defaults.
void ReadPhysical(const tinyxml2::XMLElement& tolerance, GestureToleranceConfig& config) {
    const tinyxml2::XMLElement* physical = tolerance.FirstChildElement("physical");
    if (physical == nullptr) {
        return;
    }
    const auto width = ReadIntAttribute(*physical, "phy_x_length");
    const auto height = ReadIntAttribute(*physical, "phy_y_length");
    // Both lengths must be present; one without the other leaves config.physical as it was.
    if (width && height) {
        config.physical = {*width, *height};
    }
    for (const tinyxml2::XMLElement* hardware = physical->FirstChildElement("hardware"); hardware != nullptr;
         hardware = hardware->NextSiblingElement("hardware")) {
        const auto serial = ReadTextAttribute(*hardware, "serial");
        const auto x = ReadIntAttribute(*hardware, "x");
        const auto y = ReadIntAttribute(*hardware, "y");
        // A hardware entry needs a serial and a non-zero x and y; a serial repeated later in the
        // document overwrites the earlier map slot.
        if (serial && x && y && *x != 0 && *y != 0) {
            config.hardware[*serial] = {*x, *y};
        }
    }
}

}  // namespace

// Missing groups are only logged, and multipoints is not checked at all; every value is still
// read. Any value not found falls back to 0 for distances and plain values, and to -1 for times.
GestureToleranceConfig ReadGestureTolerance(const tinyxml2::XMLElement& tolerance, const std::string& source) {
    GestureToleranceConfig config;
    ReadPhysical(tolerance, config);
    constexpr std::pair<const char*, const char*> kGroupErrors[] = {
        {"common", " get the common node in cfg file: %s \n"},
        {"singlepoint", " get the singlepoint node in cfg file: %s \n"},
        {"twopoints", " get the twopoints node in cfg file error: %s \n"},
    };
    for (const auto& [group, message] : kGroupErrors) {
        if (tolerance.FirstChildElement(group) == nullptr) {
            GetErrorLog().LogError(message, OutsideText(source).c_str());
        }
    }
    for (std::size_t i = 0; i < kScaledThresholdCount; ++i) {
        if (IsWholeMillimetres(i)) {
            config.millimetres[i] = ReadInt(tolerance, kScaledKeys[i]).value_or(0);
        } else {
            config.millimetres[i] = ReadReal(tolerance, kScaledKeys[i]).value_or(0.0);
        }
    }
    // The misspelt element is read after the right one and wins.
    const auto nearParallel = ReadReal(tolerance, {"twopoints", "nearparrel", "dis"});
    if (nearParallel) {
        config.millimetres[static_cast<std::size_t>(ScaledThreshold::NearParallelDis)] = *nearParallel;
    }
    for (std::size_t i = 0; i < kTimeThresholdCount; ++i) {
        // An absent time becomes -1, which keeps it distinct from a configured 0.
        config.times[i] = ReadInt(tolerance, kTimeKeys[i]).value_or(-1);
    }
    for (std::size_t i = 0; i < kPlainThresholdCount; ++i) {
        if (IsAngle(i)) {
            // Degrees to radians: 30 becomes 30 * pi / 180 ≈ 0.5236; an absent value stays 0.
            config.plain[i] = ReadInt(tolerance, kPlainKeys[i]).value_or(0) * std::numbers::pi / 180.0;
        } else if (IsCount(i)) {
            config.plain[i] = ReadInt(tolerance, kPlainKeys[i]).value_or(0);
        } else {
            config.plain[i] = ReadReal(tolerance, kPlainKeys[i]).value_or(0.0);
        }
    }
    return config;
}

int ReadGestureConfiguration(const std::string& source, GestureToleranceConfig& config) {
    tinyxml2::XMLDocument document;
    // Only a config source path that starts with '/' is loaded from disk; anything else, including
    // a relative path, is handed to the parser as document text.
    const tinyxml2::XMLError error = IsConfigSourcePath(source) && source[0] == '/'
                                         ? LoadConfigFile(source, document)
                                         : document.Parse(source.c_str(), source.size());
    if (error != tinyxml2::XML_SUCCESS) {
        // Row and column come from the document's parse error, so the log points into the failing
        // file or text.
        const XmlErrorPlace place = ErrorPlaceOf(document);
        GetErrorLog().LogError(" load cfg doc:%s fail:%s,(%d,%d)\n", OutsideText(source).c_str(), document.ErrorStr(), place.row,
                               place.column);
        return -1;
    }
    const tinyxml2::XMLElement* root = document.RootElement();
    if (root == nullptr) {
        GetErrorLog().LogError(" get the root ele in cfg file: %s \n", OutsideText(source).c_str());
        return -1;
    }
    const tinyxml2::XMLElement* tolerance = root->FirstChildElement("gesture_tolerance");
    if (tolerance == nullptr) {
        GetErrorLog().LogError(" get the ges_tolerance ele in cfg file: %s \n", OutsideText(source).c_str());
        // Returns success without touching config, so the caller keeps whatever config held
        // before.
        return 0;
    }
    config = ReadGestureTolerance(*tolerance, source);
    return 0;
}

// A load failure returns -1 before Apply, leaving thresholds unchanged. A document without
// gesture_tolerance still returns 0 and applies the default-constructed config.
int ApplyGestureConfiguration(GestureThresholds& thresholds, const std::string& source) {
    GestureToleranceConfig config;
    if (ReadGestureConfiguration(source, config) != 0) {
        return -1;
    }
    thresholds.Apply(config);
    return 0;
}

int ApplyGestureConfiguration(const std::string& source) {
    return ApplyGestureConfiguration(GetGestureThresholds(), source);
}

// SelectPhysicalSize picks the size for serial and fills the outputs; Physical() is read back
// afterwards, so the screen geometry gets the size the thresholds now hold.
void SelectGesturePhysicalSize(const std::string& serial, std::uint16_t& widthMm, std::uint16_t& heightMm) {
    GestureThresholds& thresholds = GetGestureThresholds();
    thresholds.SelectPhysicalSize(serial, widthMm, heightMm);
    const PhysicalSize used = thresholds.Physical();
    SetPhysicalSizeMm(used.widthMm, used.heightMm);
}

void ResetGestureDelays() { GetGestureThresholds().ResetDelays(); }

}  // namespace KX_MT_Service
