#pragma once

#include <cstdint>

namespace KX_MT_Service {

// Tracking algorithm codes of the `tracker` element's algorithm names.
enum TrackerAlgorithm : std::int32_t {
    kTrackGreedy = 0,
    kTrackRecursive = 1,
    kTrackRecursiveWithGreedy = 2,
    kTrackKm = 3,
    kTrackPalm = 4,
};

// The tracker's tunables, copied into the blob tracker by its set-up; fields are
// named by their parser keys.
struct TrackerSettings {
    std::int32_t algorithm = kTrackKm;
    std::int32_t max_match_closest_count = 0;
    std::int32_t max_blob_count_of_recursive = 0;
    bool intersect_check = false;
    std::int32_t partial_down_wait_count = 1;
    double palm_group_radius = 200.0;
    double screen_edge_ratio = 0.2;
    std::int32_t palm_up_smooth = 10;
    double min_blob_gap = 30.0;
    std::int32_t palm_confirm_num = 3;
    double max_finger_dis = 90.0;
};

}  // namespace KX_MT_Service
