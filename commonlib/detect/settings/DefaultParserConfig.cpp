/*
 * Holds the built-in parser configuration as one XML string: a multitouch root with a single
 * parser element. The settings reader turns that element's attributes and sixteen child sections
 * into a ParserSettings record and screen keys.
 */
#include "commonlib/detect/settings/DefaultParserConfig.h"

namespace KX_MT_Service {

// Sections not written here, such as filter_margin or dispatcher, keep the reader's defaults.
// idle_state has no idle_level children, so the reader ends with its use switched off.
const std::string& GetDefaultParserConfigXml() {
    // A function-local static: the language builds it once on the first call even when calls race,
    // and later calls return the same object, so callers may keep the reference. The raw string
    // with an xml delimiter lets the attribute quotes stand unescaped.
    static const std::string text = R"xml(<?xml version="1.0" encoding="utf-8"?>
<multitouch>
  <parser smooth="true" up_wait_frame_count="0" reverse="none" orientation="landscape" auto_scale="true" average_environment_light="false" default_fps="0" interpolate_count="1">
    <resolution ratio_to_led_count="6" ratio_to_physical="0.8" />
    <blob_check max_blob_length_width_ratio="4.0" />
    <blob_confirm algorithm="hittest" />
    <margin margin_ratio="0.125" blob_class_radius="30" blob_count_per_class="2" blob_class_radius2="150" blob_count_per_class2="5" />
    <finger use_acceleration="true" physical_x="6" physical_y="3" max_move_speed="8000" max_move_acceleration="7200" />
    <single_point_optimize use="false" max_blobs_per_iteration="2" max_iteration_count="2" min_x_axis_count="1" min_y_axis_count="1" threshold_axis_count="6" blob_cluster_radius="10" />
    <tracker algorithm="km" max_match_closest_count="3" max_blob_count_of_recursive="16" intersect_check="false" partial_down_wait_count="1" palm_group_radius="100" screen_edge_ratio="0.15" palm_up_smooth="10" min_blob_gap="6" palm_confirm_num="3" max_finger_dis="70" />
    <two_points_optimize use="true">
      <rescue_two_close_blobs use="false" distance_two_blob_close="10" min_area_ratio_for_one_large_blob="0.7" />
    </two_points_optimize>
    <parse_with_main_axis use="true" threshold_distance_of_merging_axis="5.4" />
    <optimize_edge_reflection use="true" />
    <palm_rejector use="false" palm_rest_area="600" palm_width="150" distance_near_palm="10" time_wait_palm="200" />
    <axis_ignorer use_accept_range="false" x_all="false" y_all="false" x_only_main="false" y_only_main="false" min_axis_count="0">
      <accept_range x_min="" x_max="" y_min="" y_max="" />
    </axis_ignorer>
    <smooth algorithm="most_smooth" distance_of_sawtooth="3" fitting_ratio_for_most_smooth="10" distance_for_fitting_lower="4" distance_for_fitting_upper="8" angle_for_fitting="20" />
    <merge_broken_blobs use="false" distance_blobs_near="10" />
    <anti_jitter use="false" wait_time_of_click="300" distance_to_click="5" wait_time_of_init="2100" interval_of_speed="100" interval_of_immove="300" speed_of_immove="0.003" speed_of_move="0.01" distance_to_move="5" cover_ratio_to_start_moving="1.0" cover_ratio_to_keep_moving="0.0" />
    <idle_state use="true" timeout_to_enter_idle="30" fps_on_idle="30" timeout_to_enter_deep_idle="120" fps_on_deep_idle="15" />
  </parser>
</multitouch>
)xml";
    return text;
}

}  // namespace KX_MT_Service
