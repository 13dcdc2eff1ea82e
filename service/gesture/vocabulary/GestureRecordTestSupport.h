/*
 * Builds gesture records for tests: MakeGesture sizes param_count from the given parameters and
 * then moves those parameters in, so the count and the vector agree.
 */
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "service/gesture/vocabulary/GestureRecord.h"

namespace KX_MT_Service::vocabulary_testing {

inline GestureRecord MakeGesture(GestureCode code, std::vector<double> params, std::uint8_t keep = 0) {
    GestureRecord record(static_cast<std::uint16_t>(params.size()));
    record.code = code;
    record.params = std::move(params);
    record.keep = keep;
    return record;
}

}  // namespace KX_MT_Service::vocabulary_testing
