/*
 * Gives touch coordinates, changed in place, the display-orientation rotation and its inverse, by
 * passing them to the screen geometry's own transforms.
 */
#include "service/wiring/TouchRotation.h"

#include "commonlib/system/ScreenGeometry.h"

namespace KX_MT_Service {

void RotateTouchToDisplay(std::int32_t& x, std::int32_t& y) {
    RotateToDisplayOrientation(x, y);
}

void RotateTouchFromDisplay(std::int32_t& x, std::int32_t& y) {
    RotateFromDisplayOrientation(x, y);
}

}  // namespace KX_MT_Service
