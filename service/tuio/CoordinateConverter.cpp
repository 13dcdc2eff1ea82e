#include "service/tuio/CoordinateConverter.h"

namespace KX_MT_Service {
namespace {

void Scale(float x, float y, std::int32_t& touchX, std::int32_t& touchY) {
    touchX = static_cast<std::int32_t>(x * CoordinateConverter::kTouchExtent);
    touchY = static_cast<std::int32_t>(y * CoordinateConverter::kTouchExtent);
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
