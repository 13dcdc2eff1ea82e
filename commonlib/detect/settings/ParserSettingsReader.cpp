/*
 * Reads the parser configuration XML into two outputs: a ParserSettings record and the optional
 * screen keys. LoadParserSettingsFromText parses the text, takes the root's parser child and runs
 * ReadParserElement on it, then zeroes the resolution x and y. It then looks for a per-frame child
 * named by the lower-cased serial or its first 4, 3 or 2 characters, and runs ReadParserElement on
 * it so its values override. Each section reader returns at once when its element is missing. Most
 * attributes change a field only when read, names match case-insensitively against fixed tables,
 * and a parse error or missing parser element is logged and returns false.
 */
#include "commonlib/detect/settings/ParserSettingsReader.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "commonlib/detect/settings/DefaultParserConfig.h"
#include "commonlib/detect/settings/XmlValues.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {

namespace {

using tinyxml2::XMLElement;

// Pairs an attribute text with its code. The tables below are searched front to back, and the
// first case-insensitive match wins.
struct NamedCode {
    const char* name;
    std::int32_t code;
};

// Orientation and reverse codes end up in the screen keys as ScreenOrientation and ScreenReverse
// values.
constexpr NamedCode kOrientationNames[] = {
    {"landscape", kOrientationLandscape},
    {"portrait", kOrientationPortrait},
    {"landscape_flipped", kOrientationLandscapeFlipped},
    {"portrait_flipped", kOrientationPortraitFlipped},
};
constexpr NamedCode kReverseNames[] = {
    {"none", kReverseNone},
    {"only_x", kReverseOnlyX},
    {"only_y", kReverseOnlyY},
    {"both_xy", kReverseBothXY},
};
// Tracker algorithm names; the codes come from TrackerSettings.
constexpr NamedCode kTrackerNames[] = {
    {"greedy", kTrackGreedy},
    {"recursive", kTrackRecursive},
    {"recursive_with_greedy", kTrackRecursiveWithGreedy},
    {"km", kTrackKm},
    {"palm", kTrackPalm},
};
constexpr NamedCode kConfirmNames[] = {
    {"hittestex", kConfirmHitTestEx},
    {"hittest", kConfirmHitTest},
    {"simple", kConfirmSimple},
    {"none", kConfirmNone},
};
// none maps to kSmoothNone, which differs from kSmoothNotSet, the result when no name matches.
constexpr NamedCode kSmoothNames[] = {
    {"none", kSmoothNone},
    {"more_smooth", kSmoothMoreSmooth},
    {"less_latency", kSmoothLessLatency},
    {"most_smooth", kSmoothMostSmooth},
    {"balanced", kSmoothBalanced},
};

// Linear search of a fixed table. It returns none when no name matches, so callers keep the
// field's current value.
template <size_t N>
std::optional<std::int32_t> CodeOfName(const char* text, const NamedCode (&table)[N]) {
    for (const NamedCode& entry : table) {
        if (EqualsNoCase(text, entry.name)) {
            return entry.code;
        }
    }
    return std::nullopt;
}

template <size_t N>
std::optional<std::int32_t> NamedAttribute(const XMLElement& element, const char* name,
                                           const NamedCode (&table)[N]) {
    return CodeOfName(element.Attribute(name), table);
}

// Assigns only a read value above zero, converted to the field's type. Absent, zero and negative
// values leave the field as it is, so max_move_speed="-5" keeps the previous speed.
template <typename T, typename U>
void AssignIfPositive(const std::optional<U>& read, T& field) {
    if (read && *read > 0) {
        field = static_cast<T>(*read);
    }
}

// Only the first child with that name is returned; readers that accept repeats walk the siblings
// themselves.
const XMLElement* Child(const XMLElement& parent, const char* name) {
    return parent.FirstChildElement(name);
}

// The first four keys go to the screen keys and the rest to the settings, each only when its
// attribute was read. A per-frame parser section therefore need repeat only what differs.
void ReadParserAttributes(ParserScreenKeys& screen, const XMLElement& element, ParserSettings& settings) {
    AssignIfRead(BoolAttribute(element, "smooth"), screen.smooth);
    AssignIfRead(IntAttribute(element, "up_wait_frame_count"), screen.upWaitFrameCount);
    AssignIfRead(NamedAttribute(element, "orientation", kOrientationNames), screen.orientation);
    AssignIfRead(NamedAttribute(element, "reverse", kReverseNames), screen.reverse);

    AssignIfRead(BoolAttribute(element, "auto_scale"), settings.auto_scale);
    AssignIfRead(BoolAttribute(element, "average_environment_light"), settings.average_environment_light);
    AssignIfRead(BoolAttribute(element, "esd_auto_reset"), settings.esd_auto_reset);
    AssignIfRead(IntAttribute(element, "default_fps"), settings.default_fps);
    AssignIfRead(IntAttribute(element, "interpolate_count"), settings.interpolate_count);
    AssignIfRead(RealAttribute(element, "bezel_top"), settings.bezel_top);
    AssignIfRead(RealAttribute(element, "bezel_left"), settings.bezel_left);
    AssignIfRead(RealAttribute(element, "bezel_bottom"), settings.bezel_bottom);
    AssignIfRead(RealAttribute(element, "bezel_right"), settings.bezel_right);
}

// A ratio of 0 is ignored and negatives are taken. The box algorithm is set only for minrect or
// barycenter in any case, and other text leaves it unset.
void ReadBlobCheck(ParserScreenKeys& screen, const XMLElement& parent) {
    const XMLElement* element = Child(parent, "blob_check");
    if (element == nullptr) {
        return;
    }
    const std::optional<double> ratio = RealAttribute(*element, "max_blob_length_width_ratio");
    if (ratio && *ratio != 0) {
        screen.maxLengthWidthRatio = *ratio;
    }
    const char* box = element->Attribute("blob_box_algorithm");
    if (EqualsNoCase(box, "minrect")) {
        screen.blobBoxAlgorithm = BlobBoxAlgorithm::MinRect;
    } else if (EqualsNoCase(box, "barycenter")) {
        screen.blobBoxAlgorithm = BlobBoxAlgorithm::Barycenter;
    }
}

// Walks every filter_rect sibling and appends each non-empty rectangle, so the per-frame call adds
// to those already held. {10, 10, 10, 20} has right == left and is dropped.
void ReadFilterRects(const XMLElement& parent, std::vector<ParserSettings::FilterRect>& rects) {
    for (const XMLElement* element = Child(parent, "filter_rect"); element != nullptr;
         element = element->NextSiblingElement("filter_rect")) {
        const ParserSettings::FilterRect rect{IntAttributeOrZero(*element, "left"),
                                              IntAttributeOrZero(*element, "top"),
                                              IntAttributeOrZero(*element, "right"),
                                              IntAttributeOrZero(*element, "bottom")};
        if (rect.right > rect.left && rect.bottom > rect.top) {
            rects.push_back(rect);
        }
    }
}

// Values go to the screen keys. max_blob_count and blob_class_radius ignore zero and negative
// input.
void ReadFrogCapture(ParserScreenKeys& screen, const XMLElement& parent) {
    const XMLElement* element = Child(parent, "frog_capture");
    if (element == nullptr) {
        return;
    }
    AssignIfRead(BoolAttribute(*element, "use"), screen.frogCapture);
    AssignIfPositive(IntAttribute(*element, "max_blob_count"), screen.frogBlobLimit);
    // Only the low byte is kept: 300 is stored as 300 & 0xFF = 44, and 256 as 0.
    const std::optional<std::int32_t> cover = IntAttribute(*element, "min_cover_axis_count");
    if (cover && *cover > 0) {
        // The screen keeps the count in one byte.
        screen.minCoverAxisCount = static_cast<std::uint8_t>(*cover & 0xFF);
    }
    AssignIfPositive(IntAttribute(*element, "blob_class_radius"), screen.frogBlobClassRadius);
}

// When use_accept_range reads true, only the accept range is considered and the x_all to
// y_only_main flags are left untouched. Otherwise the flags are read and the range is left as it
// was.
void ReadAxisIgnorer(ParserScreenKeys& screen, const XMLElement& parent) {
    const XMLElement* element = Child(parent, "axis_ignorer");
    if (element == nullptr) {
        return;
    }
    AssignIfRead(IntAttribute(*element, "min_axis_count"), screen.minAxisCount);
    const bool useAcceptRange = EqualsNoCase(element->Attribute("use_accept_range"), "true");
    // Assigned whenever the section is present, replacing an earlier value.
    screen.useAcceptRange = useAcceptRange;
    if (useAcceptRange) {
        const XMLElement* range = Child(*element, "accept_range");
        if (range == nullptr) {
            return;
        }
        const std::optional<std::int32_t> xMin = IntAttribute(*range, "x_min");
        const std::optional<std::int32_t> xMax = IntAttribute(*range, "x_max");
        const std::optional<std::int32_t> yMin = IntAttribute(*range, "y_min");
        const std::optional<std::int32_t> yMax = IntAttribute(*range, "y_max");
        // All four bounds must be read; otherwise the range set earlier, if any, stays.
        if (xMin && xMax && yMin && yMax) {
            screen.acceptRange = ParserScreenKeys::AcceptRange{*xMin, *xMax, *yMin, *yMax};
        }
        return;
    }
    AssignIfRead(BoolAttribute(*element, "x_all"), screen.xAll);
    AssignIfRead(BoolAttribute(*element, "y_all"), screen.yAll);
    AssignIfRead(BoolAttribute(*element, "x_only_main"), screen.xOnlyMain);
    AssignIfRead(BoolAttribute(*element, "y_only_main"), screen.yOnlyMain);
}

// Frames per second become a period in milliseconds by integer division: 60 gives 16 and 1000
// gives 1. A zero or negative rate leaves the period unset.
void ReadDispatcher(ParserScreenKeys& screen, const XMLElement& parent) {
    const XMLElement* element = Child(parent, "dispatcher");
    if (element == nullptr) {
        return;
    }
    AssignIfRead(IntAttribute(*element, "interpolate_count"), screen.dispatchInterpolateCount);
    const std::optional<std::int32_t> fps = IntAttribute(*element, "frame_per_second");
    if (fps && *fps > 0) {
        // Above 1000 frames per second the period would be 0 and the
        // dispatcher would never wait.
        screen.dispatchPeriod = std::max(1000 / *fps, 1);
    }
}

// Names match case-insensitively, so HitTest and hittest give the same code; an unknown name keeps
// the current one.
void ReadBlobConfirm(const XMLElement& parent, ParserSettings::BlobConfirm& confirm) {
    if (const XMLElement* element = Child(parent, "blob_confirm")) {
        AssignIfRead(NamedAttribute(*element, "algorithm", kConfirmNames), confirm.algorithm);
    }
}

// rescue_two_close_blobs is read only as a child of two_points_optimize; ReadParserElement does
// not look for it at the top level.
void ReadTwoPointsOptimize(const XMLElement& parent, ParserSettings& settings) {
    const XMLElement* element = Child(parent, "two_points_optimize");
    if (element == nullptr) {
        return;
    }
    AssignIfRead(BoolAttribute(*element, "use"), settings.two_points_optimize.use);
    if (const XMLElement* rescue = Child(*element, "rescue_two_close_blobs")) {
        ParserSettings::RescueTwoCloseBlobs& target = settings.rescue_two_close_blobs;
        AssignIfRead(BoolAttribute(*rescue, "use"), target.use);
        AssignIfRead(IntAttribute(*rescue, "distance_two_blob_close"), target.distance_two_blob_close);
        AssignIfRead(RealAttribute(*rescue, "min_area_ratio_for_one_large_blob"),
                     target.min_area_ratio_for_one_large_blob);
    }
}

void ReadMainAxisAndEdgeReflection(ParserScreenKeys& screen, const XMLElement& parent,
                                   ParserSettings::ParseWithMainAxis& mainAxis) {
    if (const XMLElement* element = Child(parent, "parse_with_main_axis")) {
        AssignIfRead(BoolAttribute(*element, "use"), mainAxis.use);
        AssignIfRead(RealAttribute(*element, "threshold_distance_of_merging_axis"),
                     mainAxis.threshold_distance_of_merging_axis);
    }
    if (const XMLElement* element = Child(parent, "optimize_edge_reflection")) {
        AssignIfRead(BoolAttribute(*element, "use"), screen.optimizeEdgeReflection);
    }
}

// Changes only the distances whose attributes were read, unlike ReadFilterMarginSettings, which
// assigns all four.
void ReadEdgeDistances(const XMLElement& element, ParserSettings::EdgeDistances& distances) {
    AssignIfRead(IntAttribute(element, "distance_to_left"), distances.distance_to_left);
    AssignIfRead(IntAttribute(element, "distance_to_top"), distances.distance_to_top);
    AssignIfRead(IntAttribute(element, "distance_to_right"), distances.distance_to_right);
    AssignIfRead(IntAttribute(element, "distance_to_bottom"), distances.distance_to_bottom);
}

void ReadRescueFromBurnedLamps(const XMLElement& parent, ParserSettings::Switch& rescue) {
    if (const XMLElement* element = Child(parent, "rescue_from_burned_lamps")) {
        AssignIfRead(BoolAttribute(*element, "use"), rescue.use);
    }
}

// Minutes to whole milliseconds; none when the result leaves the 32-bit range.
std::optional<std::int32_t> MinutesToMilliseconds(double minutes) {
    // For example, 0.5 minutes gives 30000. NaN fails both comparisons of the negated test and
    // yields none, and the range check must come before the cast because converting an
    // out-of-range double to int32 is undefined behaviour.
    const double milliseconds = std::trunc(minutes * 60000.0);
    if (!(milliseconds >= std::numeric_limits<std::int32_t>::min() &&
          milliseconds <= std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(milliseconds);
}

}  // namespace

// Unknown names map to kSmoothNotSet, 0, which callers tell apart from real codes.
std::int32_t ParseSmoothAlgorithmName(const char* name) {
    return CodeOfName(name, kSmoothNames).value_or(kSmoothNotSet);
}

// The two ratios change only when read. x, y and the pitch lengths are assigned whether or not
// their attributes exist, so a per-frame resolution section replaces all four.
void ReadResolutionSettings(const XMLElement& parent, ParserSettings::Resolution& resolution) {
    const XMLElement* element = Child(parent, "resolution");
    if (element == nullptr) {
        return;
    }
    AssignIfRead(IntAttribute(*element, "ratio_to_led_count"), resolution.ratio_to_led_count);
    AssignIfRead(RealAttribute(*element, "ratio_to_physical"), resolution.ratio_to_physical);
    resolution.x = IntAttributeOrZero(*element, "x");
    resolution.y = IntAttributeOrZero(*element, "y");
    resolution.x_led_phy_length = RealAttributeOrZero(*element, "x_led_phy_length");
    resolution.y_led_phy_length = RealAttributeOrZero(*element, "y_led_phy_length");
    GetErrorLog().Log("resoultion:%d,%f,%d,%d\n", resolution.ratio_to_led_count, resolution.ratio_to_physical,
                      resolution.x, resolution.y);
}

// max_move_speed is replaced only by a positive value; the other keys take any value read.
void ReadFingerSettings(const XMLElement& parent, ParserSettings::Finger& finger) {
    const XMLElement* element = Child(parent, "finger");
    if (element == nullptr) {
        return;
    }
    AssignIfRead(BoolAttribute(*element, "use_acceleration"), finger.use_acceleration);
    AssignIfRead(RealAttribute(*element, "physical_x"), finger.physical_x);
    AssignIfRead(RealAttribute(*element, "physical_y"), finger.physical_y);
    AssignIfRead(RealAttribute(*element, "max_move_acceleration"), finger.max_move_acceleration);
    AssignIfPositive(RealAttribute(*element, "max_move_speed"), finger.max_move_speed);
    GetErrorLog().Log("finger physical:%f,%f,%f\n", finger.physical_x, finger.physical_y, finger.max_move_speed);
}

// An unknown algorithm name leaves the current tracker algorithm; every other key takes any value
// read.
void ReadTrackerSettings(const XMLElement& parent, TrackerSettings& tracker) {
    const XMLElement* element = Child(parent, "tracker");
    if (element == nullptr) {
        return;
    }
    AssignIfRead(NamedAttribute(*element, "algorithm", kTrackerNames), tracker.algorithm);
    AssignIfRead(IntAttribute(*element, "max_match_closest_count"), tracker.max_match_closest_count);
    AssignIfRead(IntAttribute(*element, "max_blob_count_of_recursive"), tracker.max_blob_count_of_recursive);
    AssignIfRead(BoolAttribute(*element, "intersect_check"), tracker.intersect_check);
    AssignIfRead(IntAttribute(*element, "partial_down_wait_count"), tracker.partial_down_wait_count);
    AssignIfRead(RealAttribute(*element, "palm_group_radius"), tracker.palm_group_radius);
    AssignIfRead(RealAttribute(*element, "screen_edge_ratio"), tracker.screen_edge_ratio);
    AssignIfRead(IntAttribute(*element, "palm_up_smooth"), tracker.palm_up_smooth);
    AssignIfRead(RealAttribute(*element, "min_blob_gap"), tracker.min_blob_gap);
    AssignIfRead(IntAttribute(*element, "palm_confirm_num"), tracker.palm_confirm_num);
    AssignIfRead(RealAttribute(*element, "max_finger_dis"), tracker.max_finger_dis);
}

// Whenever the section is present, all four distances are assigned, including those it does not
// write. Without the section the earlier values stay.
void ReadFilterMarginSettings(const XMLElement& parent, ParserSettings::EdgeDistances& margin) {
    const XMLElement* element = Child(parent, "filter_margin");
    if (element == nullptr) {
        return;
    }
    margin.distance_to_left = IntAttributeOrZero(*element, "distance_to_left");
    margin.distance_to_top = IntAttributeOrZero(*element, "distance_to_top");
    margin.distance_to_right = IntAttributeOrZero(*element, "distance_to_right");
    margin.distance_to_bottom = IntAttributeOrZero(*element, "distance_to_bottom");
}

void ReadAssemblyMarginSettings(const XMLElement& parent, ParserSettings::EdgeDistances& margin) {
    if (const XMLElement* element = Child(parent, "assembly_margin")) {
        ReadEdgeDistances(*element, margin);
    }
}

// An average_count of 0 is ignored; any other value, negative included, is taken.
void ReadWidthHeightSmoothSettings(const XMLElement& parent, ParserSettings::WidthHeightSmooth& smooth) {
    const XMLElement* element = Child(parent, "width_height_smooth");
    if (element == nullptr) {
        return;
    }
    AssignIfRead(BoolAttribute(*element, "use"), smooth.use);
    const std::optional<std::int32_t> count = IntAttribute(*element, "average_count");
    if (count && *count != 0) {
        smooth.average_count = *count;
    }
}

void ReadRetrieveTwoFingersSettings(const XMLElement& parent, ParserSettings::RetrieveTwoFingers& retrieve) {
    const XMLElement* element = Child(parent, "retrieve_two_fingers");
    if (element == nullptr) {
        return;
    }
    AssignIfRead(BoolAttribute(*element, "use"), retrieve.use);
    AssignIfRead(RealAttribute(*element, "max_finger_height"), retrieve.max_finger_height);
    AssignIfRead(RealAttribute(*element, "min_two_fingers_height"), retrieve.min_two_fingers_height);
    AssignIfRead(RealAttribute(*element, "max_two_fingers_height"), retrieve.max_two_fingers_height);
    AssignIfRead(RealAttribute(*element, "delta_tolerance"), retrieve.delta_tolerance);
    AssignIfRead(RealAttribute(*element, "distance_of_not_retrieve"), retrieve.distance_of_not_retrieve);
    AssignIfRead(IntAttribute(*element, "time_to_enter_single_finger"), retrieve.time_to_enter_single_finger);
}

// Each idle_level needs both a timeout in minutes and an fps. The timeout becomes milliseconds and
// the fps an interval of 1000 / fps, so timeout 0.5 with fps 30 gives the entry 30000 -> 33.
void ReadIdleStateSettings(const XMLElement& parent, ParserSettings::IdleState& idle) {
    const XMLElement* element = Child(parent, "idle_state");
    if (element == nullptr) {
        return;
    }
    AssignIfRead(BoolAttribute(*element, "use"), idle.use);
    AssignIfRead(IntAttribute(*element, "scan_interval"), idle.scan_interval);
    AssignIfRead(IntAttribute(*element, "ignore_idle_frame_count"), idle.ignore_idle_frame_count);
    for (const XMLElement* level = Child(*element, "idle_level"); level != nullptr;
         level = level->NextSiblingElement("idle_level")) {
        const std::optional<double> timeout = RealAttribute(*level, "timeout");
        const std::optional<std::int32_t> fps = IntAttribute(*level, "fps");
        if (!timeout || !fps) {
            continue;
        }
        const std::optional<std::int32_t> milliseconds = MinutesToMilliseconds(*timeout);
        if (!milliseconds) {
            GetErrorLog().Log(" idle level timeout out of range:%f\n", *timeout);
            continue;
        }
        // emplace keeps an existing key, so a repeated timeout, including one from the general
        // section, keeps its first interval. An fps of 0 or less counts as 1, giving 1000 ms.
        idle.levels.emplace(*milliseconds, 1000 / std::max(*fps, 1));
    }
    // With no level read, idle handling is switched off even if use reads true, which is what
    // happens with the built-in text.
    if (idle.levels.empty()) {
        idle.use = false;
    }
}

// All sixteen params must be present. At the first missing one, use turns off and reading stops,
// with the params before it already overwritten.
void ReadDigitizerCalibrationSettings(const XMLElement& parent, ParserSettings::DigitizerCalibration& calibration) {
    const XMLElement* element = Child(parent, "digitizer_calibration");
    if (element == nullptr) {
        return;
    }
    AssignIfRead(BoolAttribute(*element, "use"), calibration.use);
    for (int i = 0; i < ParserSettings::kDigitizerParamCount; ++i) {
        const std::string name = "param" + std::to_string(i);
        const std::optional<double> value = RealAttribute(*element, name.c_str());
        if (!value) {
            calibration.use = false;
            return;
        }
        calibration.param[i] = *value;
    }
}

void ReadDigitizerInjectSettings(const XMLElement& parent, ParserSettings::DigitizerInject& inject) {
    if (const XMLElement* element = Child(parent, "digitizer_inject")) {
        AssignIfRead(BoolAttribute(*element, "use"), inject.use);
        AssignIfRead(IntAttribute(*element, "port"), inject.port);
    }
}

// Application names are lower-cased. emplace keeps the first entry for an application name, and an
// unknown algorithm name is stored as kSmoothNotSet.
void ReadStrategyOnApplicationSettings(const XMLElement& parent, std::map<std::string, std::int32_t>& strategies) {
    const XMLElement* element = Child(parent, "strategy_on_application");
    if (element == nullptr) {
        return;
    }
    for (const XMLElement* strategy = Child(*element, "strategy"); strategy != nullptr;
         strategy = strategy->NextSiblingElement("strategy")) {
        const char* appName = strategy->Attribute("appname");
        const char* algorithm = strategy->Attribute("smooth_algorithm");
        // A strategy without either attribute is skipped.
        if (appName != nullptr && algorithm != nullptr) {
            strategies.emplace(ToLowerString(appName), ParseSmoothAlgorithmName(algorithm));
        }
    }
}

// threshold_axis_count and blob_cluster_radius take only positive values; the other counts take
// any value read.
void ReadSinglePointOptimizeSettings(const XMLElement& parent, ParserSettings::SinglePointOptimize& optimize) {
    const XMLElement* element = Child(parent, "single_point_optimize");
    if (element == nullptr) {
        return;
    }
    AssignIfRead(BoolAttribute(*element, "use"), optimize.use);
    AssignIfRead(IntAttribute(*element, "max_blobs_per_iteration"), optimize.max_blobs_per_iteration);
    AssignIfRead(IntAttribute(*element, "max_iteration_count"), optimize.max_iteration_count);
    AssignIfRead(IntAttribute(*element, "min_x_axis_count"), optimize.min_x_axis_count);
    AssignIfRead(IntAttribute(*element, "min_y_axis_count"), optimize.min_y_axis_count);
    AssignIfPositive(IntAttribute(*element, "threshold_axis_count"), optimize.threshold_axis_count);
    AssignIfPositive(RealAttribute(*element, "blob_cluster_radius"), optimize.blob_cluster_radius);
}

// The four sizes are assigned whenever the section is present; the two flags change only when
// read.
void ReadPalmRejectorSettings(const XMLElement& parent, ParserSettings::PalmRejector& rejector) {
    const XMLElement* element = Child(parent, "palm_rejector");
    if (element == nullptr) {
        return;
    }
    AssignIfRead(BoolAttribute(*element, "use"), rejector.use);
    rejector.palm_rest_area = IntAttributeOrZero(*element, "palm_rest_area");
    rejector.palm_width = IntAttributeOrZero(*element, "palm_width");
    rejector.distance_near_palm = IntAttributeOrZero(*element, "distance_near_palm");
    rejector.time_wait_palm = IntAttributeOrZero(*element, "time_wait_palm");
    AssignIfRead(BoolAttribute(*element, "to_send_palm_itself"), rejector.to_send_palm_itself);
}

// An unknown or absent algorithm name keeps the current algorithm.
void ReadSmoothSettings(const XMLElement& parent, ParserSettings::Smooth& smooth) {
    const XMLElement* element = Child(parent, "smooth");
    if (element == nullptr) {
        return;
    }
    const std::int32_t algorithm = ParseSmoothAlgorithmName(element->Attribute("algorithm"));
    if (algorithm != kSmoothNotSet) {
        smooth.algorithm = algorithm;
    }
    AssignIfRead(IntAttribute(*element, "distance_of_sawtooth"), smooth.distance_of_sawtooth);
    AssignIfRead(IntAttribute(*element, "fitting_ratio_for_most_smooth"), smooth.fitting_ratio_for_most_smooth);
    AssignIfRead(IntAttribute(*element, "distance_for_fitting_upper"), smooth.distance_for_fitting_upper);
    AssignIfRead(IntAttribute(*element, "distance_for_fitting_lower"), smooth.distance_for_fitting_lower);
    AssignIfRead(IntAttribute(*element, "angle_for_fitting"), smooth.angle_for_fitting);
    AssignIfRead(RealAttribute(*element, "wait_distance"), smooth.wait_distance);
    AssignIfRead(RealAttribute(*element, "curve_segment_length"), smooth.curve_segment_length);
    AssignIfRead(IntAttribute(*element, "max_segment_count"), smooth.max_segment_count);
}

// Every key takes the value as read, with no range checks.
void ReadAntiJitterSettings(const XMLElement& parent, ParserSettings::AntiJitter& antiJitter) {
    const XMLElement* element = Child(parent, "anti_jitter");
    if (element == nullptr) {
        return;
    }
    AssignIfRead(BoolAttribute(*element, "use"), antiJitter.use);
    AssignIfRead(IntAttribute(*element, "wait_time_of_click"), antiJitter.wait_time_of_click);
    AssignIfRead(RealAttribute(*element, "distance_to_click"), antiJitter.distance_to_click);
    AssignIfRead(IntAttribute(*element, "wait_time_of_init"), antiJitter.wait_time_of_init);
    AssignIfRead(RealAttribute(*element, "interval_of_speed"), antiJitter.interval_of_speed);
    AssignIfRead(RealAttribute(*element, "interval_of_immove"), antiJitter.interval_of_immove);
    AssignIfRead(RealAttribute(*element, "speed_of_move"), antiJitter.speed_of_move);
    AssignIfRead(RealAttribute(*element, "speed_of_immove"), antiJitter.speed_of_immove);
    AssignIfRead(RealAttribute(*element, "distance_to_move"), antiJitter.distance_to_move);
    AssignIfRead(RealAttribute(*element, "cover_ratio_to_start_moving"), antiJitter.cover_ratio_to_start_moving);
    AssignIfRead(RealAttribute(*element, "cover_ratio_to_keep_moving"), antiJitter.cover_ratio_to_keep_moving);
}

void ReadMergeBrokenBlobsSettings(const XMLElement& parent, ParserSettings::MergeBrokenBlobs& merge) {
    if (const XMLElement* element = Child(parent, "merge_broken_blobs")) {
        AssignIfRead(BoolAttribute(*element, "use"), merge.use);
        AssignIfRead(RealAttribute(*element, "distance_blobs_near"), merge.distance_blobs_near);
    }
}

void ReadMarginSettings(const XMLElement& parent, ParserSettings::Margin& margin) {
    const XMLElement* element = Child(parent, "margin");
    if (element == nullptr) {
        return;
    }
    AssignIfRead(RealAttribute(*element, "blob_class_radius"), margin.blob_class_radius);
    AssignIfRead(RealAttribute(*element, "blob_class_radius2"), margin.blob_class_radius2);
    AssignIfRead(IntAttribute(*element, "blob_count_per_class"), margin.blob_count_per_class);
    AssignIfRead(IntAttribute(*element, "blob_count_per_class2"), margin.blob_count_per_class2);
    AssignIfRead(RealAttribute(*element, "margin_ratio"), margin.margin_ratio);
}

// No two of these readers write the same field, so the call order only sets the order of log
// lines. Running it again on a per-frame section overwrites scalars read there and adds to
// filter_rect, idle levels and strategies.
void ReadParserElement(ParserScreenKeys& screen, const XMLElement& element, ParserSettings& settings) {
    ReadParserAttributes(screen, element, settings);
    ReadResolutionSettings(element, settings.resolution);
    ReadFingerSettings(element, settings.finger);
    ReadBlobCheck(screen, element);
    ReadFilterRects(element, settings.filter_rect);
    ReadFilterMarginSettings(element, settings.filter_margin);
    ReadFrogCapture(screen, element);
    ReadAxisIgnorer(screen, element);
    ReadDispatcher(screen, element);
    ReadBlobConfirm(element, settings.blob_confirm);
    ReadTwoPointsOptimize(element, settings);
    ReadMainAxisAndEdgeReflection(screen, element, settings.parse_with_main_axis);
    ReadSinglePointOptimizeSettings(element, settings.single_point_optimize);
    ReadTrackerSettings(element, settings.tracker);
    ReadSmoothSettings(element, settings.smooth);
    ReadAntiJitterSettings(element, settings.anti_jitter);
    ReadPalmRejectorSettings(element, settings.palm_rejector);
    ReadMergeBrokenBlobsSettings(element, settings.merge_broken_blobs);
    ReadMarginSettings(element, settings.margin);
    ReadAssemblyMarginSettings(element, settings.assembly_margin);
    ReadWidthHeightSmoothSettings(element, settings.width_height_smooth);
    ReadStrategyOnApplicationSettings(element, settings.strategy_on_application);
    ReadRetrieveTwoFingersSettings(element, settings.retrieve_two_fingers);
    ReadRescueFromBurnedLamps(element, settings.rescue_from_burned_lamps);
    ReadIdleStateSettings(element, settings.idle_state);
    ReadDigitizerCalibrationSettings(element, settings.digitizer_calibration);
    ReadDigitizerInjectSettings(element, settings.digitizer_inject);
}

// configName is used only in error messages; serial selects the per-frame section.
bool LoadParserSettingsFromText(const std::string& text, ParserSettings& settings, const std::string& configName,
                                ParserScreenKeys& screen, const std::string& serial) {
    tinyxml2::XMLDocument document;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        // Row and column of the parse error, for the log.
        const XmlErrorPlace place = ErrorPlaceOf(document);
        GetErrorLog().LogError(" load cfg file error:%s, error pos:(%d, %d) \n", configName.c_str(), place.row,
                               place.column);
        return false;
    }
    const XMLElement* root = document.RootElement();
    // The parser element is found by name, so it need not be the root's first child.
    const XMLElement* parser = root != nullptr ? root->FirstChildElement("parser") : nullptr;
    if (parser == nullptr) {
        GetErrorLog().LogError(" get the parser ele in cfg file error: %s \n", configName.c_str());
        return false;
    }

    ReadParserElement(screen, *parser, settings);
    // x and y are zeroed after the general section, so only a per-frame resolution section can
    // leave them nonzero.
    settings.resolution.x = 0;
    settings.resolution.y = 0;

    // An empty serial means no per-frame section is looked for.
    const std::string name = ToLowerString(serial);
    if (name.empty()) {
        return true;
    }
    // Element names are compared exactly, so per-frame sections must be written in lower case.
    // Serial AB12345 tries ab12345, then ab12, ab1 and ab, stopping at the first found; a serial
    // shorter than a prefix just repeats the full-name lookup.
    const XMLElement* frame = parser->FirstChildElement(name.c_str());
    for (size_t length : {4u, 3u, 2u}) {
        if (frame != nullptr) {
            break;
        }
        frame = parser->FirstChildElement(name.substr(0, length).c_str());
    }
    if (frame != nullptr) {
        ReadParserElement(screen, *frame, settings);
    }
    return true;
}

// Always reads the built-in text; configName only labels log messages.
bool LoadParserSettings(ParserSettings& settings, const std::string& configName, ParserScreenKeys& screen,
                        const std::string& serial) {
    return LoadParserSettingsFromText(GetDefaultParserConfigXml(), settings, configName, screen, serial);
}

}  // namespace KX_MT_Service
