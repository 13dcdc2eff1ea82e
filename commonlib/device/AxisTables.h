#pragma once

#include <cstdint>
#include <vector>

#include "commonlib/device/FrameRecords.h"

namespace KX_MT_Service {

// Per-axis offset, kind and span limit of a frame, X axes first.
class AxisTables {
public:
    void Build(const HardwareProperty& property);

    std::vector<std::int32_t> offset;
    std::vector<std::int32_t> kind;
    std::vector<std::int32_t> spanLimit;
};

}  // namespace KX_MT_Service
