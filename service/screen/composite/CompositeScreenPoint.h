#pragma once

#include <cstdint>
#include <memory>

#include "service/screen/digitizer/IDigitizerDevice.h"

namespace KX_MT_Service {

// One merged record of a composite screen. x .. height are what the record's
// digitizer gets, x2 .. height2 the whole-surface coordinates. Markers carry
// the frame counter as id and their time in milliseconds in x and x2.
struct CompositeScreenPoint {
    std::int32_t id = -1;
    std::int32_t type = -1;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::shared_ptr<IDigitizerDevice> digitizer;
    std::int32_t x2 = 0;
    std::int32_t y2 = 0;
    std::int32_t width2 = 0;
    std::int32_t height2 = 0;

    bool operator==(const CompositeScreenPoint&) const = default;
};

// Called on the composite's queue thread for every merged record.
using CompositePointCallback = void (*)(const CompositeScreenPoint& point, void* user);

}  // namespace KX_MT_Service
