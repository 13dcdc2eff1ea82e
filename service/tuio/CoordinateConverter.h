#pragma once

#include <cstdint>
#include <functional>

namespace KX_MT_Service {

// Changes an integer point of the 0..32768 touch space in place.
using TouchPointTransform = std::function<void(std::int32_t& x, std::int32_t& y)>;

// The display-orientation transforms of the touch space: towards the display
// as the user sees it, and back. An empty transform is the identity.
struct DisplayRotation {
    TouchPointTransform toDisplay;
    TouchPointTransform fromDisplay;
};

// Converts between the integer touch space (0..32768) and TUIO's normalised
// space (0..1). Mode 0 rotates and scales, mode 1 only scales; other modes keep
// the current conversions.
class CoordinateConverter {
public:
    static constexpr double kTouchExtent = 32768.0;

    explicit CoordinateConverter(DisplayRotation rotation = {});
    // The conversions refer to this object's rotation.
    CoordinateConverter(const CoordinateConverter&) = delete;
    CoordinateConverter& operator=(const CoordinateConverter&) = delete;

    void SetMode(int mode);
    // The front-ends' shared body: a changed mode is applied and stored, also
    // when it leaves the conversions as they were.
    void SetCoordinateMode(int mode);
    int Mode() const { return mode_; }

    void ToTouch(float x, float y, std::int32_t& touchX, std::int32_t& touchY) const {
        toTouch_(x, y, touchX, touchY);
    }
    void ToNormalised(std::int32_t x, std::int32_t y, float& normalX, float& normalY) const {
        toNormalised_(x, y, normalX, normalY);
    }

private:
    DisplayRotation rotation_;
    std::function<void(float, float, std::int32_t&, std::int32_t&)> toTouch_;
    std::function<void(std::int32_t, std::int32_t, float&, float&)> toNormalised_;
    int mode_ = 0;
};

}  // namespace KX_MT_Service
