#pragma once

#include <cstdint>
#include <vector>

#include "service/gesture/vocabulary/GestureCode.h"

namespace KX_MT_Service {

// One gesture on its way from the state machine through the emitter to the
// translators and servers. Copies are deep; `keep` travels with every copy.
struct GestureRecord {
    explicit GestureRecord(std::uint16_t count = 0)
        : param_count(count), params(count, 0.0) {}

    GestureCode code = kGestureTouchEnd;
    std::uint16_t param_count = 0;
    std::vector<double> params;
    // 1: the emitter never cancels this record against its opposite.
    std::uint8_t keep = 0;

    bool operator==(const GestureRecord&) const = default;
};

}  // namespace KX_MT_Service
