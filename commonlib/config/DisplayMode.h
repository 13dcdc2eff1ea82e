#pragma once

#include <cstdint>
#include <string>

#include "commonlib/config/UiCalibration.h"

namespace KX_MT_Service {

// Which area a frame's calibration, SDK resolution and mouse input refer to:
// 1 the primary display, 0 the virtual desktop.
struct ScreenDisplayMode {
    std::u16string serialNumber;
    std::int32_t calibration = 0;
    std::int32_t resolution = 0;
    std::int32_t mouseInput = 0;
    ReferencePoints referencePoints = DefaultReferencePoints();
    bool operator==(const ScreenDisplayMode&) const = default;
};

}  // namespace KX_MT_Service
