/*
 * Tests the parser configuration reader by feeding it configuration text and checking the
 * ParserSettings record and ParserScreenKeys it fills. Config wraps a body in a `parser` element
 * inside a `multitouch` root, LoadText runs LoadParserSettingsFromText on it, and LoadBody does
 * the same with no `parser` attributes. The record's defaults, the built-in configuration, the
 * choice of frame section from the serial, failure handling and the value rules of each element
 * each get their own tests. Log text is collected through ScopedLogCapture and searched for exact
 * lines, so these tests also pin the wording and number formatting of the reader's log output.
 */
#include "commonlib/detect/settings/ParserSettingsReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commonlib/detect/settings/ScopedLogCapture.h"

namespace KX_MT_Service {
namespace {

using test_support::ScopedLogCapture;

// Appears only in the reader's log lines, which the failure tests match with this exact name
// inside them.
const char kConfigName[] = "parsercfg.xml";

// A configuration text whose `parser` element holds `body`.
std::string Config(const std::string& parserAttributes, const std::string& body) {
    // The space after `parser` keeps the tag well formed when `parserAttributes` is empty, giving
    // `<parser >`. The body is inserted as it stands, so a caller can leave elements unclosed to
    // build malformed text.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<multitouch>\n<parser " + parserAttributes + ">\n" + body +
           "</parser>\n</multitouch>\n";
}

// The result of one load. The record and screen keys start default-constructed, so a failed load
// can be checked against a fresh ParserSettings or an empty optional.
struct Loaded {
    bool ok = false;
    ParserSettings settings;
    ParserScreenKeys screen;
};

// The empty default serial makes the reader use the `parser` element alone. The serial tests show
// that an empty serial matches no frame section.
Loaded LoadText(const std::string& text, const std::string& serial = "") {
    Loaded loaded;
    loaded.ok = LoadParserSettingsFromText(text, loaded.settings, kConfigName, loaded.screen, serial);
    return loaded;
}

// For tests that set only child elements and need no attributes on the `parser` element.
Loaded LoadBody(const std::string& body, const std::string& serial = "") {
    return LoadText(Config("", body), serial);
}

// One checked key: `key` names the row in a failure message, and `get` reads the field as a
// double. This lets booleans, integers and container sizes share a single comparison loop.
struct Expected {
    const char* key;
    std::function<double(const ParserSettings&)> get;
    double value;
};

// The built-in configuration over the record's defaults, key by key.
const std::vector<Expected>& BuiltInTable() {
    using S = const ParserSettings&;
    // Built once as a function-local static and shared by every test that calls BuiltInTable.
    // Container sizes and booleans reach `double` through the std::function return conversion, so
    // a count of 0 means the container is empty.
    static const std::vector<Expected> table = {
        {"auto_scale", [](S s) { return s.auto_scale; }, 1},
        {"average_environment_light", [](S s) { return s.average_environment_light; }, 0},
        {"esd_auto_reset", [](S s) { return s.esd_auto_reset; }, 0},
        {"default_fps", [](S s) { return s.default_fps; }, 0},
        {"interpolate_count", [](S s) { return s.interpolate_count; }, 1},
        {"bezel_top", [](S s) { return s.bezel_top; }, 0},
        {"bezel_bottom", [](S s) { return s.bezel_bottom; }, 0},
        {"bezel_left", [](S s) { return s.bezel_left; }, 0},
        {"bezel_right", [](S s) { return s.bezel_right; }, 0},
        {"ratio_to_led_count", [](S s) { return s.resolution.ratio_to_led_count; }, 6},
        {"ratio_to_physical", [](S s) { return s.resolution.ratio_to_physical; }, 0.8},
        {"resolution x", [](S s) { return s.resolution.x; }, 0},
        {"resolution y", [](S s) { return s.resolution.y; }, 0},
        {"x_led_phy_length", [](S s) { return s.resolution.x_led_phy_length; }, 0},
        {"y_led_phy_length", [](S s) { return s.resolution.y_led_phy_length; }, 0},
        {"use_acceleration", [](S s) { return s.finger.use_acceleration; }, 1},
        {"physical_x", [](S s) { return s.finger.physical_x; }, 6},
        {"physical_y", [](S s) { return s.finger.physical_y; }, 3},
        {"max_move_speed", [](S s) { return s.finger.max_move_speed; }, 8000},
        {"max_move_acceleration", [](S s) { return s.finger.max_move_acceleration; }, 7200},
        {"filter_rect count", [](S s) { return s.filter_rect.size(); }, 0},
        {"filter_margin distance_to_left", [](S s) { return s.filter_margin.distance_to_left; }, 0},
        {"filter_margin distance_to_bottom", [](S s) { return s.filter_margin.distance_to_bottom; }, 0},
        {"tracker algorithm", [](S s) { return s.tracker.algorithm; }, 3},
        {"max_match_closest_count", [](S s) { return s.tracker.max_match_closest_count; }, 3},
        {"max_blob_count_of_recursive", [](S s) { return s.tracker.max_blob_count_of_recursive; }, 16},
        {"intersect_check", [](S s) { return s.tracker.intersect_check; }, 0},
        {"partial_down_wait_count", [](S s) { return s.tracker.partial_down_wait_count; }, 1},
        {"palm_group_radius", [](S s) { return s.tracker.palm_group_radius; }, 100},
        {"screen_edge_ratio", [](S s) { return s.tracker.screen_edge_ratio; }, 0.15},
        {"palm_up_smooth", [](S s) { return s.tracker.palm_up_smooth; }, 10},
        {"min_blob_gap", [](S s) { return s.tracker.min_blob_gap; }, 6},
        {"palm_confirm_num", [](S s) { return s.tracker.palm_confirm_num; }, 3},
        {"max_finger_dis", [](S s) { return s.tracker.max_finger_dis; }, 70},
        {"parse_with_main_axis use", [](S s) { return s.parse_with_main_axis.use; }, 1},
        {"threshold_distance_of_merging_axis",
         [](S s) { return s.parse_with_main_axis.threshold_distance_of_merging_axis; }, 5.4},
        {"two_points_optimize use", [](S s) { return s.two_points_optimize.use; }, 1},
        {"blob_confirm algorithm", [](S s) { return s.blob_confirm.algorithm; }, 2},
        {"rescue_two_close_blobs use", [](S s) { return s.rescue_two_close_blobs.use; }, 0},
        {"distance_two_blob_close", [](S s) { return s.rescue_two_close_blobs.distance_two_blob_close; }, 10},
        {"min_area_ratio_for_one_large_blob",
         [](S s) { return s.rescue_two_close_blobs.min_area_ratio_for_one_large_blob; }, 0.7},
        {"merge_broken_blobs use", [](S s) { return s.merge_broken_blobs.use; }, 0},
        {"distance_blobs_near", [](S s) { return s.merge_broken_blobs.distance_blobs_near; }, 10},
        {"smooth algorithm", [](S s) { return s.smooth.algorithm; }, 4},
        {"distance_of_sawtooth", [](S s) { return s.smooth.distance_of_sawtooth; }, 3},
        {"fitting_ratio_for_most_smooth", [](S s) { return s.smooth.fitting_ratio_for_most_smooth; }, 10},
        {"distance_for_fitting_upper", [](S s) { return s.smooth.distance_for_fitting_upper; }, 8},
        {"distance_for_fitting_lower", [](S s) { return s.smooth.distance_for_fitting_lower; }, 4},
        {"angle_for_fitting", [](S s) { return s.smooth.angle_for_fitting; }, 20},
        {"wait_distance", [](S s) { return s.smooth.wait_distance; }, 3.0},
        {"curve_segment_length", [](S s) { return s.smooth.curve_segment_length; }, 0.5},
        {"max_segment_count", [](S s) { return s.smooth.max_segment_count; }, 5},
        {"anti_jitter use", [](S s) { return s.anti_jitter.use; }, 0},
        {"wait_time_of_click", [](S s) { return s.anti_jitter.wait_time_of_click; }, 300},
        {"distance_to_click", [](S s) { return s.anti_jitter.distance_to_click; }, 5},
        {"wait_time_of_init", [](S s) { return s.anti_jitter.wait_time_of_init; }, 2100},
        {"interval_of_speed", [](S s) { return s.anti_jitter.interval_of_speed; }, 100},
        {"interval_of_immove", [](S s) { return s.anti_jitter.interval_of_immove; }, 300},
        {"speed_of_move", [](S s) { return s.anti_jitter.speed_of_move; }, 0.01},
        {"speed_of_immove", [](S s) { return s.anti_jitter.speed_of_immove; }, 0.003},
        {"distance_to_move", [](S s) { return s.anti_jitter.distance_to_move; }, 5},
        {"cover_ratio_to_start_moving", [](S s) { return s.anti_jitter.cover_ratio_to_start_moving; }, 1.0},
        {"cover_ratio_to_keep_moving", [](S s) { return s.anti_jitter.cover_ratio_to_keep_moving; }, 0.0},
        {"single_point_optimize use", [](S s) { return s.single_point_optimize.use; }, 0},
        {"max_blobs_per_iteration", [](S s) { return s.single_point_optimize.max_blobs_per_iteration; }, 2},
        {"max_iteration_count", [](S s) { return s.single_point_optimize.max_iteration_count; }, 2},
        {"min_x_axis_count", [](S s) { return s.single_point_optimize.min_x_axis_count; }, 1},
        {"min_y_axis_count", [](S s) { return s.single_point_optimize.min_y_axis_count; }, 1},
        {"threshold_axis_count", [](S s) { return s.single_point_optimize.threshold_axis_count; }, 6},
        {"blob_cluster_radius", [](S s) { return s.single_point_optimize.blob_cluster_radius; }, 10},
        {"palm_rejector use", [](S s) { return s.palm_rejector.use; }, 0},
        {"palm_rest_area", [](S s) { return s.palm_rejector.palm_rest_area; }, 600},
        {"palm_width", [](S s) { return s.palm_rejector.palm_width; }, 150},
        {"distance_near_palm", [](S s) { return s.palm_rejector.distance_near_palm; }, 10},
        {"time_wait_palm", [](S s) { return s.palm_rejector.time_wait_palm; }, 200},
        {"to_send_palm_itself", [](S s) { return s.palm_rejector.to_send_palm_itself; }, 0},
        {"margin blob_class_radius", [](S s) { return s.margin.blob_class_radius; }, 30},
        {"blob_class_radius2", [](S s) { return s.margin.blob_class_radius2; }, 150},
        {"blob_count_per_class", [](S s) { return s.margin.blob_count_per_class; }, 2},
        {"blob_count_per_class2", [](S s) { return s.margin.blob_count_per_class2; }, 5},
        {"margin_ratio", [](S s) { return s.margin.margin_ratio; }, 0.125},
        {"assembly_margin distance_to_top", [](S s) { return s.assembly_margin.distance_to_top; }, 0},
        {"width_height_smooth use", [](S s) { return s.width_height_smooth.use; }, 0},
        {"average_count", [](S s) { return s.width_height_smooth.average_count; }, 20},
        {"strategy_on_application count", [](S s) { return s.strategy_on_application.size(); }, 0},
        {"retrieve_two_fingers use", [](S s) { return s.retrieve_two_fingers.use; }, 0},
        {"max_finger_height", [](S s) { return s.retrieve_two_fingers.max_finger_height; }, 20},
        {"min_two_fingers_height", [](S s) { return s.retrieve_two_fingers.min_two_fingers_height; }, 30},
        {"max_two_fingers_height", [](S s) { return s.retrieve_two_fingers.max_two_fingers_height; }, 60},
        {"delta_tolerance", [](S s) { return s.retrieve_two_fingers.delta_tolerance; }, 5},
        {"distance_of_not_retrieve", [](S s) { return s.retrieve_two_fingers.distance_of_not_retrieve; }, 200},
        {"time_to_enter_single_finger", [](S s) { return s.retrieve_two_fingers.time_to_enter_single_finger; }, 200},
        {"rescue_from_burned_lamps use", [](S s) { return s.rescue_from_burned_lamps.use; }, 0},
        {"idle_state use", [](S s) { return s.idle_state.use; }, 0},
        {"scan_interval", [](S s) { return s.idle_state.scan_interval; }, 500},
        {"ignore_idle_frame_count", [](S s) { return s.idle_state.ignore_idle_frame_count; }, 0},
        {"idle level count", [](S s) { return s.idle_state.levels.size(); }, 0},
        {"digitizer_calibration use", [](S s) { return s.digitizer_calibration.use; }, 0},
        {"param0", [](S s) { return s.digitizer_calibration.param[0]; }, 0},
        {"param15", [](S s) { return s.digitizer_calibration.param[15]; }, 0},
        {"digitizer_inject use", [](S s) { return s.digitizer_inject.use; }, 0},
        {"port", [](S s) { return s.digitizer_inject.port; }, 21777},
    };
    return table;
}

// The record's own defaults of the keys the built-in text sets; they stand when
// the configuration cannot be read.
TEST(ParserSettingsRecord, DefaultsBeforeReading) {
    using S = const ParserSettings&;
    // Set beside BuiltInTable, this shows which keys the built-in text changes. For example,
    // ratio_to_led_count is -1 in the record and 6 after the built-in text is read, while tracker
    // algorithm is 3 in both.
    const std::vector<Expected> table = {
        {"auto_scale", [](S s) { return s.auto_scale; }, 0},
        {"interpolate_count", [](S s) { return s.interpolate_count; }, 0},
        {"ratio_to_led_count", [](S s) { return s.resolution.ratio_to_led_count; }, -1},
        {"ratio_to_physical", [](S s) { return s.resolution.ratio_to_physical; }, -1.0},
        {"resolution x", [](S s) { return s.resolution.x; }, -1},
        {"resolution y", [](S s) { return s.resolution.y; }, -1},
        {"tracker algorithm", [](S s) { return s.tracker.algorithm; }, 3},
        {"max_match_closest_count", [](S s) { return s.tracker.max_match_closest_count; }, 0},
        {"max_blob_count_of_recursive", [](S s) { return s.tracker.max_blob_count_of_recursive; }, 0},
        {"partial_down_wait_count", [](S s) { return s.tracker.partial_down_wait_count; }, 1},
        {"palm_group_radius", [](S s) { return s.tracker.palm_group_radius; }, 200.0},
        {"screen_edge_ratio", [](S s) { return s.tracker.screen_edge_ratio; }, 0.2},
        {"palm_up_smooth", [](S s) { return s.tracker.palm_up_smooth; }, 10},
        {"min_blob_gap", [](S s) { return s.tracker.min_blob_gap; }, 30.0},
        {"palm_confirm_num", [](S s) { return s.tracker.palm_confirm_num; }, 3},
        {"max_finger_dis", [](S s) { return s.tracker.max_finger_dis; }, 90.0},
        {"parse_with_main_axis use", [](S s) { return s.parse_with_main_axis.use; }, 0},
        {"threshold_distance_of_merging_axis",
         [](S s) { return s.parse_with_main_axis.threshold_distance_of_merging_axis; }, 5.4},
        {"two_points_optimize use", [](S s) { return s.two_points_optimize.use; }, 0},
        {"blob_confirm algorithm", [](S s) { return s.blob_confirm.algorithm; }, 0},
        {"distance_two_blob_close", [](S s) { return s.rescue_two_close_blobs.distance_two_blob_close; }, 0},
        {"min_area_ratio_for_one_large_blob",
         [](S s) { return s.rescue_two_close_blobs.min_area_ratio_for_one_large_blob; }, 0},
        {"distance_blobs_near", [](S s) { return s.merge_broken_blobs.distance_blobs_near; }, 0},
        {"smooth algorithm", [](S s) { return s.smooth.algorithm; }, 0},
        {"distance_of_sawtooth", [](S s) { return s.smooth.distance_of_sawtooth; }, 0},
        {"angle_for_fitting", [](S s) { return s.smooth.angle_for_fitting; }, 0},
        {"distance_to_click", [](S s) { return s.anti_jitter.distance_to_click; }, 10.0},
        {"speed_of_immove", [](S s) { return s.anti_jitter.speed_of_immove; }, 0.02},
        {"cover_ratio_to_keep_moving", [](S s) { return s.anti_jitter.cover_ratio_to_keep_moving; }, 0.5},
        {"threshold_axis_count", [](S s) { return s.single_point_optimize.threshold_axis_count; }, 3},
        {"blob_cluster_radius", [](S s) { return s.single_point_optimize.blob_cluster_radius; }, 6.0},
        {"margin blob_class_radius2", [](S s) { return s.margin.blob_class_radius2; }, 0},
        {"blob_count_per_class", [](S s) { return s.margin.blob_count_per_class; }, 0},
        {"blob_count_per_class2", [](S s) { return s.margin.blob_count_per_class2; }, 0},
        {"finger use_acceleration", [](S s) { return s.finger.use_acceleration; }, 0},
        {"palm_rest_area", [](S s) { return s.palm_rejector.palm_rest_area; }, 0},
    };
    // Default-constructed, so this checks the values set in the record's own declaration, with no
    // reader involved.
    const ParserSettings settings;
    for (const Expected& e : table) {
        // EXPECT_DOUBLE_EQ allows a few ULPs of difference, so fractional defaults such as 0.2 or
        // 0.02 compare equal to their declared literals. The streamed key names the failing row.
        EXPECT_DOUBLE_EQ(e.get(settings), e.value) << e.key;
    }
}

// The whole built-in table must hold with this serial. Whatever frame section the lookup finds for
// it, none of the listed keys may differ from the table.
TEST(ParserSettingsBuiltIn, RecordHoldsTheShippedValues) {
    ParserSettings settings;
    ParserScreenKeys screen;
    // ASSERT stops the test here, so a failed load does not add one failure per table row.
    ASSERT_TRUE(LoadParserSettings(settings, kConfigName, screen, "IR5512345"));
    for (const Expected& e : BuiltInTable()) {
        EXPECT_DOUBLE_EQ(e.get(settings), e.value) << e.key;
    }
}

// An empty serial reads only the `parser` element. The nullopt results mark screen keys the
// built-in text does not set, which the caller then leaves at its own defaults.
TEST(ParserSettingsBuiltIn, ScreenKeysOfTheShippedText) {
    ParserSettings settings;
    ParserScreenKeys screen;
    ASSERT_TRUE(LoadParserSettings(settings, kConfigName, screen, ""));
    EXPECT_EQ(screen.smooth, std::optional<bool>(true));
    EXPECT_EQ(screen.upWaitFrameCount, std::optional<std::int32_t>(0));
    EXPECT_EQ(screen.orientation, std::optional<std::int32_t>(kOrientationLandscape));
    EXPECT_EQ(screen.reverse, std::optional<std::int32_t>(kReverseNone));
    EXPECT_EQ(screen.maxLengthWidthRatio, std::optional<double>(4.0));
    EXPECT_EQ(screen.blobBoxAlgorithm, std::nullopt);
    EXPECT_EQ(screen.frogCapture, std::nullopt);
    EXPECT_EQ(screen.minAxisCount, std::optional<std::int32_t>(0));
    EXPECT_EQ(screen.useAcceptRange, std::optional<bool>(false));
    // The built-in text sets use_accept_range to false, and with that flag false the accept range
    // is never read (see AxisIgnorerAndAcceptRange).
    EXPECT_EQ(screen.acceptRange.has_value(), false);
    EXPECT_EQ(screen.xAll, std::optional<bool>(false));
    EXPECT_EQ(screen.yAll, std::optional<bool>(false));
    EXPECT_EQ(screen.xOnlyMain, std::optional<bool>(false));
    EXPECT_EQ(screen.yOnlyMain, std::optional<bool>(false));
    EXPECT_EQ(screen.dispatchPeriod, std::nullopt);
    EXPECT_EQ(screen.dispatchInterpolateCount, std::nullopt);
    EXPECT_EQ(screen.optimizeEdgeReflection, std::optional<bool>(true));
}

// The capture lasts for the whole test scope, so every log line the load writes is in `log`.
TEST(ParserSettingsBuiltIn, LogsResolutionAndFingerLines) {
    ScopedLogCapture capture;
    ParserSettings settings;
    ParserScreenKeys screen;
    ASSERT_TRUE(LoadParserSettings(settings, kConfigName, screen, ""));
    const std::string log = capture.Text();
    // Matched character for character, including the spelling "resoultion" and the six-decimal
    // formatting of 0.8 as 0.800000. Changing the log format breaks this test.
    EXPECT_NE(log.find("resoultion:6,0.800000,0,0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("finger physical:6.000000,3.000000,8000.000000\n"), std::string::npos) << log;
    // A successful built-in load must write no error line.
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
}

// The `parser` element sets resolution 800x600 and a greedy tracker with max_match_closest_count
// 4. Each section sets a different default_fps, so the value read back shows which section was
// chosen. ab1234 also overrides the tracker algorithm and the resolution, and ab12 also sets
// interpolate_count.
const char kFrameSections[] =
    R"(<resolution x="800" y="600" />
<tracker algorithm="greedy" max_match_closest_count="4" />
<ab1234 default_fps="1"><tracker algorithm="palm" /><resolution x="1024" y="768" /></ab1234>
<ab12 default_fps="2" interpolate_count="7" />
<ab1 default_fps="3" />
<ab default_fps="4" />
<cd default_fps="5" />
)";

// Worked lookups on the lower-cased serial. "AB1299" has no exact section, and its first four
// characters "ab12" give 2. "AB1999" fails at "ab19" and then "ab1" gives 3. "AB9999" fails at 4
// and 3 characters, and "ab" gives 4. "CD" matches "cd" exactly. "ZZ0000", "A" and "" match
// nothing and keep the parser element's 0.
TEST(ParserSettingsSerial, ExactNameThenFirstFourThreeAndTwoCharacters) {
    struct Case {
        const char* serial;
        std::int32_t defaultFps;
    };
    const Case cases[] = {
        {"AB1234", 1}, {"ab1234", 1}, {"AB1299", 2}, {"AB1999", 3}, {"AB9999", 4},
        {"CD", 5},     {"ZZ0000", 0}, {"A", 0},      {"", 0},
    };
    for (const Case& c : cases) {
        // The `parser` attributes give values that no section shares, so an unmatched serial is
        // easy to tell apart from a matched one.
        const Loaded loaded = LoadText(Config("default_fps=\"0\" interpolate_count=\"9\"", kFrameSections), c.serial);
        ASSERT_TRUE(loaded.ok);
        EXPECT_EQ(loaded.settings.default_fps, c.defaultFps) << c.serial;
        // Only the section found is read: ab12's interpolate_count never leaks
        // into the exact match or the shorter prefixes.
        EXPECT_EQ(loaded.settings.interpolate_count, std::string(c.serial) == "AB1299" ? 7 : 9) << c.serial;
    }
}

// The tracker algorithm comes from ab1234 while max_match_closest_count stays 4 from the `parser`
// element. This shows the section replaces only the attributes it names, not the whole tracker
// element.
TEST(ParserSettingsSerial, FrameSectionOverridesKeyByKey) {
    const Loaded exact = LoadBody(kFrameSections, "AB1234");
    ASSERT_TRUE(exact.ok);
    EXPECT_EQ(exact.settings.tracker.algorithm, kTrackPalm);
    EXPECT_EQ(exact.settings.tracker.max_match_closest_count, 4);
    EXPECT_EQ(exact.settings.resolution.x, 1024);
    EXPECT_EQ(exact.settings.resolution.y, 768);

    // A section without a resolution element leaves x and y at 0 although the
    // parser element set them.
    const Loaded prefix = LoadBody(kFrameSections, "AB1299");
    ASSERT_TRUE(prefix.ok);
    // ab12 has no tracker element, so the parser element's greedy algorithm stands.
    EXPECT_EQ(prefix.settings.tracker.algorithm, kTrackGreedy);
    EXPECT_EQ(prefix.settings.resolution.x, 0);
    EXPECT_EQ(prefix.settings.resolution.y, 0);

    // No section matches, so only the `parser` element applies.
    const Loaded none = LoadBody(kFrameSections, "ZZ0000");
    EXPECT_EQ(none.settings.tracker.algorithm, kTrackGreedy);
    EXPECT_EQ(none.settings.resolution.x, 0);
}

// The `parser` element is never closed, so the text does not parse. The screen key the element
// would set stays empty and the record keeps its declared defaults, which shows nothing is filled
// before the parse succeeds.
TEST(ParserSettingsFailure, MalformedTextLogsAndFillsNothing) {
    ScopedLogCapture capture;
    const Loaded loaded = LoadText("<?xml version=\"1.0\"?>\n<multitouch>\n<parser smooth=\"true\">\n</multitouch>\n");
    EXPECT_FALSE(loaded.ok);
    EXPECT_FALSE(loaded.screen.smooth.has_value());
    EXPECT_EQ(loaded.settings.resolution.ratio_to_led_count, -1);
    EXPECT_EQ(loaded.settings.tracker.algorithm, kTrackKm);
    const std::string log = capture.Text();
    // The error is logged with the configuration name and a row and column position.
    EXPECT_NE(log.find("[ERROR]:"), std::string::npos) << log;
    // The row is the line of the element left open, counted from 1.
    EXPECT_NE(log.find(" load cfg file error:parsercfg.xml, error pos:(3, 0) \n"), std::string::npos) << log;
}

// The first text has a root element but no `parser` child. The second has no element at all. Both
// fail with the same log line and leave the tracker algorithm at the record's default.
TEST(ParserSettingsFailure, MissingParserElementLogsAndFillsNothing) {
    for (const char* text : {"<multitouch><tracker algorithm=\"palm\" /></multitouch>", "<!-- nothing -->"}) {
        ScopedLogCapture capture;
        const Loaded loaded = LoadText(text);
        EXPECT_FALSE(loaded.ok) << text;
        EXPECT_EQ(loaded.settings.tracker.algorithm, kTrackKm) << text;
        const std::string log = capture.Text();
        EXPECT_NE(log.find(" get the parser ele in cfg file error: parsercfg.xml \n"), std::string::npos) << log;
    }
}

// One element per rule. Values that break a stated condition leave the field at its default or the
// screen key empty. Numeric text is read leniently: "4x" gives 4, "1e2" gives 100, and "abc" gives
// 0 because nothing checks physical_x.
TEST(ParserSettingsValues, BadValuesKeepTheDefaultsWhereAConditionIsStated) {
    const Loaded loaded = LoadBody(
        R"(<finger max_move_speed="-5" physical_x="abc" />
<single_point_optimize threshold_axis_count="0" blob_cluster_radius="-1" max_iteration_count="4x" />
<blob_check max_blob_length_width_ratio="0" blob_box_algorithm="oval" />
<tracker algorithm="fast" palm_group_radius="1e2" />
<blob_confirm algorithm="maybe" />
<smooth algorithm="silky" />
<width_height_smooth average_count="0" />
<frog_capture max_blob_count="0" min_cover_axis_count="-2" blob_class_radius="0" />
<two_points_optimize use="yes" />
)");
    ASSERT_TRUE(loaded.ok);
    const ParserSettings defaults;
    EXPECT_EQ(loaded.settings.finger.max_move_speed, defaults.finger.max_move_speed);
    // Unlike max_move_speed, physical_x has no condition, so the unparsable text is stored as the
    // 0 it converts to.
    EXPECT_EQ(loaded.settings.finger.physical_x, 0.0);  // as atof reads "abc"
    // threshold_axis_count 0 and blob_cluster_radius -1 are rejected, so the declared defaults 3
    // and 6.0 stay.
    EXPECT_EQ(loaded.settings.single_point_optimize.threshold_axis_count, 3);
    EXPECT_EQ(loaded.settings.single_point_optimize.blob_cluster_radius, 6.0);
    EXPECT_EQ(loaded.settings.single_point_optimize.max_iteration_count, 4);
    // A ratio of 0 and the unknown box name "oval" both leave their screen keys unset.
    EXPECT_FALSE(loaded.screen.maxLengthWidthRatio.has_value());
    EXPECT_FALSE(loaded.screen.blobBoxAlgorithm.has_value());
    // The unknown tracker name "fast" leaves the algorithm at the record's default. An unknown
    // confirm or smooth name behaves the same way.
    EXPECT_EQ(loaded.settings.tracker.algorithm, kTrackKm);
    EXPECT_EQ(loaded.settings.tracker.palm_group_radius, 100.0);
    EXPECT_EQ(loaded.settings.blob_confirm.algorithm, kConfirmNone);
    EXPECT_EQ(loaded.settings.smooth.algorithm, kSmoothNotSet);
    // An average_count of 0 is rejected and the count stays 20.
    EXPECT_EQ(loaded.settings.width_height_smooth.average_count, 20);
    // Zero or negative frog_capture counts and radius leave all three screen keys unset.
    EXPECT_FALSE(loaded.screen.frogBlobLimit.has_value());
    EXPECT_FALSE(loaded.screen.minCoverAxisCount.has_value());
    EXPECT_FALSE(loaded.screen.frogBlobClassRadius.has_value());
    // Booleans accept only true and false, in any case, so "yes" leaves use false.
    EXPECT_FALSE(loaded.settings.two_points_optimize.use);
}

// Some attributes are stored even when absent, which writes 0 over the default. Others are stored
// only when present. ratio_to_physical is of the second kind and keeps -1.0.
TEST(ParserSettingsValues, AlwaysStoredAttributesStoreZeroWhenAbsent) {
    const Loaded loaded = LoadBody(
        R"(<resolution ratio_to_led_count="4" x="" />
<filter_margin distance_to_left="7" />
<palm_rejector palm_width="150" />
)");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.settings.resolution.ratio_to_led_count, 4);
    EXPECT_EQ(loaded.settings.resolution.ratio_to_physical, -1.0);
    EXPECT_EQ(loaded.settings.filter_margin.distance_to_left, 7);
    // distance_to_top is absent from filter_margin but still becomes 0.
    EXPECT_EQ(loaded.settings.filter_margin.distance_to_top, 0);
    EXPECT_EQ(loaded.settings.palm_rejector.palm_width, 150);
    EXPECT_EQ(loaded.settings.palm_rejector.palm_rest_area, 0);
}

// Orientation, reverse and boolean values match in any case. An unknown name, or a boolean other
// than true or false, leaves the screen key empty, as does an absent attribute, like smooth in the
// third case.
TEST(ParserSettingsValues, NamesAndBooleansIgnoreCase) {
    struct Case {
        const char* attributes;
        std::optional<std::int32_t> orientation;
        std::optional<std::int32_t> reverse;
        std::optional<bool> smooth;
    };
    const Case cases[] = {
        {R"(orientation="Portrait" reverse="Both_XY" smooth="TRUE")", kOrientationPortrait, kReverseBothXY, true},
        {R"(orientation="PORTRAIT" reverse="only_y" smooth="False")", kOrientationPortrait, kReverseOnlyY, false},
        {R"(orientation="portrait_flipped" reverse="ONLY_X")", kOrientationPortraitFlipped, kReverseOnlyX, {}},
        {R"(orientation="sideways" reverse="mirror" smooth="yes")", {}, {}, {}},
    };
    for (const Case& c : cases) {
        const Loaded loaded = LoadText(Config(c.attributes, ""));
        ASSERT_TRUE(loaded.ok);
        EXPECT_EQ(loaded.screen.orientation, c.orientation) << c.attributes;
        EXPECT_EQ(loaded.screen.reverse, c.reverse) << c.attributes;
        EXPECT_EQ(loaded.screen.smooth, c.smooth) << c.attributes;
    }
}

// Algorithm names match in any case, including mixed-case forms such as "HitTestEx" and
// "BaryCenter".
TEST(ParserSettingsValues, AlgorithmNames) {
    const Loaded loaded = LoadBody(
        R"(<tracker algorithm="Recursive_With_Greedy" />
<blob_confirm algorithm="HitTestEx" />
<smooth algorithm="Less_Latency" angle_for_fitting="20.9" />
<blob_check blob_box_algorithm="BaryCenter" />
)");
    EXPECT_EQ(loaded.settings.tracker.algorithm, kTrackRecursiveWithGreedy);
    EXPECT_EQ(loaded.settings.blob_confirm.algorithm, kConfirmHitTestEx);
    EXPECT_EQ(loaded.settings.smooth.algorithm, kSmoothLessLatency);
    // angle_for_fitting is read as an integer, so 20.9 becomes 20 rather than rounding up to 21.
    EXPECT_EQ(loaded.settings.smooth.angle_for_fitting, 20.0);
    EXPECT_EQ(loaded.screen.blobBoxAlgorithm, BlobBoxAlgorithm::Barycenter);

    struct Name {
        const char* text;
        std::int32_t code;
    };
    // The full name-to-code mapping of ParseSmoothAlgorithmName. "fast" stands for any unknown
    // name and gives 0.
    for (const Name& n : {Name{"none", 1}, Name{"more_smooth", 2}, Name{"less_latency", 3}, Name{"MOST_SMOOTH", 4},
                          Name{"balanced", 5}, Name{"fast", 0}}) {
        EXPECT_EQ(ParseSmoothAlgorithmName(n.text), n.code) << n.text;
    }
}

// The first rectangle has left equal to right. The third sets only right, so top and bottom are
// both 0. Both therefore have zero width or height and are dropped. The fourth has negative
// corners but a positive size, so it is kept, and the kept rectangles stay in document order.
TEST(ParserSettingsElements, FilterRectanglesKeepOnlyNonEmptyOnes) {
    const Loaded loaded = LoadBody(
        R"(<filter_rect left="10" top="10" right="10" bottom="20" />
<filter_rect left="10" top="10" right="30" bottom="20" />
<filter_rect right="5" />
<filter_rect left="-4" top="-3" right="2" bottom="1" />
)");
    ASSERT_EQ(loaded.settings.filter_rect.size(), 2u);
    EXPECT_EQ(loaded.settings.filter_rect[0].right, 30);
    EXPECT_EQ(loaded.settings.filter_rect[1].left, -4);
    EXPECT_EQ(loaded.settings.filter_rect[1].top, -3);
}

TEST(ParserSettingsElements, IdleLevels) {
    // use="true" alone does not turn idle handling on: with no idle_level children, use is read
    // back as false.
    const Loaded empty = LoadBody(R"(<idle_state use="true" scan_interval="250" />)");
    EXPECT_FALSE(empty.settings.idle_state.use);
    EXPECT_EQ(empty.settings.idle_state.scan_interval, 250);

    // Worked levels. A timeout of 2 becomes 2 × 60000 = 120000 ms, and fps 30 becomes 1000 / 30 =
    // 33 after truncation. The first 0.5 entry (30000 ms) maps to 1000, and the later 0.5 entry
    // with fps 10 does not replace it. The level with no fps and the 1e12 timeout produce no
    // entry.
    const Loaded levels = LoadBody(
        R"(<idle_state use="true" ignore_idle_frame_count="3">
<idle_level timeout="0.5" fps="0" />
<idle_level timeout="2" fps="30" />
<idle_level timeout="0.5" fps="10" />
<idle_level timeout="5" />
<idle_level timeout="1e12" fps="10" />
</idle_state>)");
    EXPECT_TRUE(levels.settings.idle_state.use);
    EXPECT_EQ(levels.settings.idle_state.ignore_idle_frame_count, 3);
    const std::map<std::int32_t, std::int32_t> expected = {{30000, 1000}, {120000, 33}};
    EXPECT_EQ(levels.settings.idle_state.levels, expected);
}

// Application names are lower-cased before storing, so "Paint.EXE" and "paint.exe" share one key
// and the first entry wins. An unknown smooth name is stored as 0. An entry with no
// smooth_algorithm attribute is not stored.
TEST(ParserSettingsElements, StrategiesByLowerCaseApplicationName) {
    const Loaded loaded = LoadBody(
        R"(<strategy_on_application>
<strategy appname="Paint.EXE" smooth_algorithm="less_latency" />
<strategy appname="paint.exe" smooth_algorithm="balanced" />
<strategy appname="Draw.exe" smooth_algorithm="wobbly" />
<strategy appname="missing.exe" />
</strategy_on_application>)");
    const std::map<std::string, std::int32_t> expected = {{"paint.exe", kSmoothLessLatency}, {"draw.exe", 0}};
    EXPECT_EQ(loaded.settings.strategy_on_application, expected);
}

// Builds param0 to param14 with values i + 1.5, so param0 is 1.5 and param14 is 15.5.
TEST(ParserSettingsElements, DigitizerCalibrationNeedsAllSixteenParameters) {
    std::string fifteen;
    for (int i = 0; i < 15; ++i) {
        fifteen += " param" + std::to_string(i) + "=\"" + std::to_string(i + 1) + ".5\"";
    }
    // With only fifteen parameters, use stays false, but the fifteen values that are present are
    // still stored. param15 keeps 0.
    const Loaded partial = LoadBody("<digitizer_calibration use=\"true\"" + fifteen + " />");
    EXPECT_FALSE(partial.settings.digitizer_calibration.use);
    EXPECT_EQ(partial.settings.digitizer_calibration.param[0], 1.5);
    EXPECT_EQ(partial.settings.digitizer_calibration.param[14], 15.5);
    EXPECT_EQ(partial.settings.digitizer_calibration.param[15], 0.0);

    // Adding param15 completes the set, and only then does use="true" take effect.
    const Loaded full = LoadBody("<digitizer_calibration use=\"true\"" + fifteen + " param15=\"-2\" />");
    EXPECT_TRUE(full.settings.digitizer_calibration.use);
    EXPECT_EQ(full.settings.digitizer_calibration.param[15], -2.0);

    const Loaded inject = LoadBody(R"(<digitizer_inject use="true" port="3333" />)");
    EXPECT_TRUE(inject.settings.digitizer_inject.use);
    EXPECT_EQ(inject.settings.digitizer_inject.port, 3333);
}

// The period is 1000 / fps with truncation, so 60 gives 16 and 1000 gives 1. 2000 would give 0 but
// yields 1, so the period is at least 1. Zero, negative or unparsable rates leave the period
// unset. interpolate_count is stored in every case.
TEST(ParserSettingsElements, DispatcherPeriod) {
    struct Case {
        const char* fps;
        std::optional<std::int32_t> period;
    };
    const Case cases[] = {{"0", {}}, {"-5", {}}, {"60", 16}, {"1000", 1}, {"2000", 1}, {"x", {}}};
    for (const Case& c : cases) {
        const Loaded loaded =
            LoadBody(std::string("<dispatcher interpolate_count=\"3\" frame_per_second=\"") + c.fps + "\" />");
        EXPECT_EQ(loaded.screen.dispatchPeriod, c.period) << c.fps;
        EXPECT_EQ(loaded.screen.dispatchInterpolateCount, std::optional<std::int32_t>(3)) << c.fps;
    }
}

// With use_accept_range true, the accept_range child is read into the screen keys and x_all is not
// read. min_axis_count is read either way.
TEST(ParserSettingsElements, AxisIgnorerAndAcceptRange) {
    const Loaded range = LoadBody(
        R"(<axis_ignorer use_accept_range="true" x_all="true" min_axis_count="2">
<accept_range x_min="1" x_max="40" y_min="2" y_max="30" /></axis_ignorer>)");
    EXPECT_EQ(range.screen.useAcceptRange, std::optional<bool>(true));
    ASSERT_TRUE(range.screen.acceptRange.has_value());
    EXPECT_EQ(range.screen.acceptRange->xMin, 1);
    EXPECT_EQ(range.screen.acceptRange->xMax, 40);
    EXPECT_EQ(range.screen.acceptRange->yMin, 2);
    EXPECT_EQ(range.screen.acceptRange->yMax, 30);
    EXPECT_FALSE(range.screen.xAll.has_value());
    EXPECT_EQ(range.screen.minAxisCount, std::optional<std::int32_t>(2));

    // If any of the four bounds is missing, no accept range is stored, even though the flag is
    // still recorded as true.
    const Loaded incomplete = LoadBody(
        R"(<axis_ignorer use_accept_range="true"><accept_range x_min="1" x_max="40" y_min="2" /></axis_ignorer>)");
    EXPECT_EQ(incomplete.screen.useAcceptRange, std::optional<bool>(true));
    EXPECT_FALSE(incomplete.screen.acceptRange.has_value());

    // Without use_accept_range, the flag is stored as false and the accept_range child is ignored
    // even though it is complete. The flags are read instead. y_all and min_axis_count are absent
    // and stay unset, since these optionals are filled only when their attribute is present.
    const Loaded flags = LoadBody(R"(<axis_ignorer x_all="true" y_only_main="TRUE"><accept_range x_min="1"
x_max="2" y_min="3" y_max="4" /></axis_ignorer>)");
    EXPECT_EQ(flags.screen.useAcceptRange, std::optional<bool>(false));
    EXPECT_FALSE(flags.screen.acceptRange.has_value());
    EXPECT_EQ(flags.screen.xAll, std::optional<bool>(true));
    EXPECT_EQ(flags.screen.yOnlyMain, std::optional<bool>(true));
    EXPECT_FALSE(flags.screen.yAll.has_value());
    EXPECT_FALSE(flags.screen.minAxisCount.has_value());
}

// min_cover_axis_count is kept in a single byte, so 300 becomes 300 − 256 = 44. The other
// frog_capture values are stored as given.
TEST(ParserSettingsElements, FrogCaptureKeepsTheCoverCountInOneByte) {
    const Loaded loaded = LoadBody(
        R"(<frog_capture use="true" max_blob_count="6" min_cover_axis_count="300" blob_class_radius="25" />)");
    EXPECT_EQ(loaded.screen.frogCapture, std::optional<bool>(true));
    EXPECT_EQ(loaded.screen.frogBlobLimit, std::optional<std::int32_t>(6));
    EXPECT_EQ(loaded.screen.minCoverAxisCount, std::optional<std::uint8_t>(44));
    EXPECT_EQ(loaded.screen.frogBlobClassRadius, std::optional<std::int32_t>(25));
}

// "AB77" finds no section at "ab77" or "ab7", and the two-character prefix selects `ab`. That
// section's anti_jitter has no use attribute, so the parser element's use="true" stands while
// wait_time_of_click is overridden. rescue_from_burned_lamps is turned on only by the section.
TEST(ParserSettingsElements, UseAttributeMissingLeavesUseUnchanged) {
    const Loaded loaded = LoadText(Config("", R"(<anti_jitter use="true" />
<ab><anti_jitter wait_time_of_click="150" /><rescue_from_burned_lamps use="true" /></ab>)"),
                                   "AB77");
    EXPECT_TRUE(loaded.settings.anti_jitter.use);
    EXPECT_EQ(loaded.settings.anti_jitter.wait_time_of_click, 150);
    EXPECT_TRUE(loaded.settings.rescue_from_burned_lamps.use);
}

}  // namespace
}  // namespace KX_MT_Service
