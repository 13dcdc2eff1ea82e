#pragma once

#include "commonlib/detect/tracker/Blob.h"

#include <array>
#include <cstdint>
#include <vector>

namespace touchlib {

struct FloatBox {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;

    float Width() const { return right - left; }
    float Height() const { return bottom - top; }
    float CentreX() const { return (left + right) / 2; }
    float CentreY() const { return (top + bottom) / 2; }
};

// One hand group of one frame.
struct PalmGroup {
    // Blob indices while grouping, finger indices once the frame is done.
    std::vector<std::int32_t> members;
    bool palm = false;
    // Arose from two or more previous groups.
    bool merged = false;
    // Frames that showed a hand of 1..5 fingers (only 2..5 are counted).
    std::array<std::int32_t, 5> counters{};
    FloatBox box;
    float referenceX = 0;
    float referenceY = 0;
    CBlob representative;
    float velocityX = 0;
    float velocityY = 0;
    // Below 0: no blend.
    float palmBlend = -1.0f;
};

}  // namespace touchlib
