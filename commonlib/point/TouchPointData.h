#pragma once

#include <cstdint>
#include <memory>

namespace KX_MT_Service {

class IDigitizerDevice;

// Record types of TouchPointData::type.
enum TouchPointType : std::int32_t {
    kTouchDown = 0,
    kTouchMove = 1,
    kTouchUp = 2,
    kFrameBegin = 4,
    kFrameEnd = 5,
};

// One tracked contact, or a frame marker, as it crosses the touch pipeline.
// For frame markers id carries the frame counter and, in a frame begin, x the
// frame time in milliseconds. Copying a record takes its own digitizer reference.
struct TouchPointData {
    std::int32_t id = 0;
    std::int32_t type = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::shared_ptr<IDigitizerDevice> digitizer;
};

}  // namespace KX_MT_Service
