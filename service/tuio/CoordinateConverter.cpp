/*
 * Converts points between TUIO's normalised floats and the integer touch space, applying any
 * display rotation in touch units. Towards touch, a point is scaled and then turned back from the
 * display; the other way, it is turned towards the display and then scaled. SetMode stores the
 * chosen pair of conversions as function objects, which ToTouch and ToNormalised call. The
 * constructor installs mode 0, so neither conversion is empty once an object exists.
 */
#include "service/tuio/CoordinateConverter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace KX_MT_Service {
namespace {

// A peer may send any float: beyond the int range the value saturates, and
// NaN reads as 0, rather than converting out of range.
std::int32_t ToTouchUnits(float value) {
    // The product is a double, so 0.25 gives 8192.0 exactly; the cast below truncates, so 0.99999
    // (32767.67) gives 32767.
    const double scaled = value * CoordinateConverter::kTouchExtent;
    if (std::isnan(scaled)) return 0;
    constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(scaled, kLowest, kHighest));
}

void Scale(float x, float y, std::int32_t& touchX, std::int32_t& touchY) {
    touchX = ToTouchUnits(x);
    touchY = ToTouchUnits(y);
}

void Normalise(std::int32_t x, std::int32_t y, float& normalX, float& normalY) {
    normalX = static_cast<float>(x * (1.0 / CoordinateConverter::kTouchExtent));
    normalY = static_cast<float>(y * (1.0 / CoordinateConverter::kTouchExtent));
}

}  // namespace

CoordinateConverter::CoordinateConverter(DisplayRotation rotation) : rotation_(std::move(rotation)) { SetMode(0); }

void CoordinateConverter::SetMode(int mode) {
    if (mode == 0) {
        toTouch_ = [this](float x, float y, std::int32_t& touchX, std::int32_t& touchY) {
            Scale(x, y, touchX, touchY);
            if (rotation_.fromDisplay) rotation_.fromDisplay(touchX, touchY);
        };
        toNormalised_ = [this](std::int32_t x, std::int32_t y, float& normalX, float& normalY) {
            if (rotation_.toDisplay) rotation_.toDisplay(x, y);
            Normalise(x, y, normalX, normalY);
        };
    } else if (mode == 1) {
        toTouch_ = Scale;
        toNormalised_ = Normalise;
    }
}

void CoordinateConverter::SetCoordinateMode(int mode) {
    if (mode == mode_) return;
    SetMode(mode);
    mode_ = mode;
}

}  // namespace KX_MT_Service
