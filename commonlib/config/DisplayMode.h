#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <tinyxml2.h>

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

// Reads every `screen` child of a `display_mode` element into `modes` (the
// first record of a serial number wins); true when `modes` is not empty.
bool ParseScreenDisplayModes(const tinyxml2::XMLElement& displayMode,
                             std::map<std::u16string, ScreenDisplayMode>& modes);

}  // namespace KX_MT_Service
