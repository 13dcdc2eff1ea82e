/*
 * The reader fills this record twice per load, first from the parser element and then from a
 * per-frame section, so a scalar ends with the last value read. filter_rect, idle levels and
 * application strategies gain entries instead of being replaced. Screen set-up converts the
 * millimetre values into pixels from the frame geometry.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "commonlib/detect/settings/TrackerSettings.h"

namespace KX_MT_Service {

// Blob confirmation codes of the `blob_confirm` algorithm names.
enum BlobConfirmAlgorithm : std::int32_t {
    // kConfirmNone is also the default of BlobConfirm::algorithm, used when no blob_confirm name
    // is read.
    kConfirmNone = 0,
    kConfirmSimple = 1,
    kConfirmHitTest = 2,
    kConfirmHitTestEx = 3,
};

// Smoothing codes of the smooth algorithm names; 0 means not set.
enum SmoothAlgorithm : std::int32_t {
    // ParseSmoothAlgorithmName returns this for an unknown name. The smooth reader then keeps its
    // previous algorithm, but application strategies store the code as returned.
    kSmoothNotSet = 0,
    kSmoothNone = 1,
    kSmoothMoreSmooth = 2,
    kSmoothLessLatency = 3,
    kSmoothMostSmooth = 4,
    kSmoothBalanced = 5,
};

// The detection's settings as read from the parser configuration for one frame.
// Fields are named by their keys; a fresh record holds the defaults. Lengths are
// in millimetres as written; set-up converts them.
struct ParserSettings {
    // ratio_to_led_count and ratio_to_physical start at -1 and change only when their attributes
    // are read. x, y and both pitch lengths are assigned whenever a resolution section is present,
    // and the loader sets x and y to 0 after the parser element.
    struct Resolution {
        std::int32_t ratio_to_led_count = -1;
        double ratio_to_physical = -1.0;
        std::int32_t x = -1;
        std::int32_t y = -1;
        // Pitch lengths in millimetres. Set-up accepts both at 0 for an LED geometry model but
        // refuses only one of them at 0. It also refuses a pitch so small that count times pitch
        // truncates to 0.
        double x_led_phy_length = 0;
        double y_led_phy_length = 0;
    };
    struct Finger {
        bool use_acceleration = false;
        double physical_x = 0;
        double physical_y = 0;
        // Only positive values replace the default of 0.
        double max_move_speed = 0;
        double max_move_acceleration = 0;
    };
    // The reader keeps a rectangle only when right > left and bottom > top, so {10, 10, 10, 20} is
    // dropped.
    struct FilterRect {
        std::int32_t left = 0;
        std::int32_t top = 0;
        std::int32_t right = 0;
        std::int32_t bottom = 0;
    };
    // Shared by filter_margin and assembly_margin, which are read differently. filter_margin
    // assigns all four distances whenever its section is present; assembly_margin assigns only
    // those written.
    struct EdgeDistances {
        std::int32_t distance_to_left = 0;
        std::int32_t distance_to_top = 0;
        std::int32_t distance_to_right = 0;
        std::int32_t distance_to_bottom = 0;
    };
    struct ParseWithMainAxis {
        bool use = false;
        // Millimetres. Set-up converts the value with the pixels per millimetre and raises results
        // under 4 to 4, so 5.4 at 10/9 gives 6.
        double threshold_distance_of_merging_axis = 5.4;
    };
    struct Switch {
        bool use = false;
    };
    struct BlobConfirm {
        std::int32_t algorithm = kConfirmNone;
    };
    struct RescueTwoCloseBlobs {
        bool use = false;
        std::int32_t distance_two_blob_close = 0;
        double min_area_ratio_for_one_large_blob = 0;
    };
    struct MergeBrokenBlobs {
        bool use = false;
        double distance_blobs_near = 0;
    };
    struct Smooth {
        std::int32_t algorithm = kSmoothNotSet;
        std::int32_t distance_of_sawtooth = 0;
        std::int32_t fitting_ratio_for_most_smooth = 10;
        std::int32_t distance_for_fitting_upper = 8;
        std::int32_t distance_for_fitting_lower = 4;
        double angle_for_fitting = 0;
        double wait_distance = 3.0;
        double curve_segment_length = 0.5;
        std::int32_t max_segment_count = 5;
    };
    struct AntiJitter {
        bool use = false;
        std::int32_t wait_time_of_click = 300;
        double distance_to_click = 10.0;
        std::int32_t wait_time_of_init = 2100;
        double interval_of_speed = 100.0;
        double interval_of_immove = 300.0;
        double speed_of_move = 0.01;
        double speed_of_immove = 0.02;
        double distance_to_move = 5.0;
        double cover_ratio_to_start_moving = 1.0;
        double cover_ratio_to_keep_moving = 0.5;
    };
    struct SinglePointOptimize {
        bool use = false;
        std::int32_t max_blobs_per_iteration = 2;
        std::int32_t max_iteration_count = 2;
        std::int32_t min_x_axis_count = 1;
        std::int32_t min_y_axis_count = 1;
        // threshold_axis_count and blob_cluster_radius are replaced only by positive values.
        std::int32_t threshold_axis_count = 3;
        double blob_cluster_radius = 6.0;
    };
    struct PalmRejector {
        bool use = false;
        std::int32_t palm_rest_area = 0;
        std::int32_t palm_width = 0;
        std::int32_t distance_near_palm = 0;
        std::int32_t time_wait_palm = 0;
        bool to_send_palm_itself = false;
    };
    struct Margin {
        double blob_class_radius = 30.0;
        double blob_class_radius2 = 0;
        std::int32_t blob_count_per_class = 0;
        std::int32_t blob_count_per_class2 = 0;
        // With the default 0.125, a 600 x 360 image is expected to get the margin rectangle 75, 45
        // to 525, 315.
        double margin_ratio = 0.125;
    };
    struct WidthHeightSmooth {
        bool use = false;
        // A read average_count of 0 is ignored and keeps 20; negative values are taken.
        std::int32_t average_count = 20;
    };
    struct RetrieveTwoFingers {
        bool use = false;
        double max_finger_height = 20.0;
        double min_two_fingers_height = 30.0;
        double max_two_fingers_height = 60.0;
        double delta_tolerance = 5.0;
        double distance_of_not_retrieve = 200.0;
        std::int32_t time_to_enter_single_finger = 200;
    };
    struct IdleState {
        bool use = false;
        std::int32_t scan_interval = 500;
        std::int32_t ignore_idle_frame_count = 0;
        // Idle timeout in milliseconds to frame interval in milliseconds.
        std::map<std::int32_t, std::int32_t> levels;
    };
    // Sets the size of param and the names read, param0 to param15. The calibration stays on only
    // when every one of them is present.
    static constexpr int kDigitizerParamCount = 16;
    struct DigitizerCalibration {
        bool use = false;
        double param[kDigitizerParamCount] = {};
    };
    struct DigitizerInject {
        bool use = false;
        // Replaced by the port attribute when it is read.
        std::int32_t port = 21777;
    };

    // Attributes of the `parser` element itself.
    bool auto_scale = false;
    bool average_environment_light = false;
    bool esd_auto_reset = false;
    // default_fps and interpolate_count come from the parser element's own attributes. The
    // dispatcher section's interpolate_count goes to the screen keys instead.
    std::int32_t default_fps = 0;
    std::int32_t interpolate_count = 0;
    double bezel_top = 0;
    double bezel_bottom = 0;
    double bezel_left = 0;
    double bezel_right = 0;

    Resolution resolution;
    Finger finger;
    // A per-frame section's rectangles are appended after the general ones.
    std::vector<FilterRect> filter_rect;
    EdgeDistances filter_margin;
    TrackerSettings tracker;
    ParseWithMainAxis parse_with_main_axis;
    // Its rescue_two_close_blobs child is read only inside two_points_optimize and fills
    // rescue_two_close_blobs below.
    Switch two_points_optimize;
    BlobConfirm blob_confirm;
    RescueTwoCloseBlobs rescue_two_close_blobs;
    MergeBrokenBlobs merge_broken_blobs;
    Smooth smooth;
    AntiJitter anti_jitter;
    SinglePointOptimize single_point_optimize;
    PalmRejector palm_rejector;
    Margin margin;
    // Only written distances change. Set-up places the LED area by them and refuses a distance
    // that pushes the area left of the image, such as -400.
    EdgeDistances assembly_margin;
    WidthHeightSmooth width_height_smooth;
    // Lower-case application name to smooth algorithm code.
    std::map<std::string, std::int32_t> strategy_on_application;
    RetrieveTwoFingers retrieve_two_fingers;
    Switch rescue_from_burned_lamps;
    // Levels from both sections merge: a timeout already present keeps its first interval, and an
    // empty map turns use off.
    IdleState idle_state;
    DigitizerCalibration digitizer_calibration;
    DigitizerInject digitizer_inject;
};

}  // namespace KX_MT_Service
