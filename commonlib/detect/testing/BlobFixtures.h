#pragma once

#include <cstdint>

#include "commonlib/detect/tracker/Blob.h"

namespace touchlib::blob_testing {

// A blob whose centre, hit point, box and bounds are the rectangle around
// (x, y) with the given half sizes.
inline CBlob BlobBox(float x, float y, float halfW, float halfH) {
    CBlob blob;
    blob.centerX = x;
    blob.centerY = y;
    blob.hitX = x;
    blob.hitY = y;
    blob.boxLeft = x - halfW;
    blob.boxRight = x + halfW;
    blob.boxTop = y - halfH;
    blob.boxBottom = y + halfH;
    blob.area = 4 * halfW * halfH;
    blob.boundLeft = static_cast<std::int32_t>(x - halfW);
    blob.boundRight = static_cast<std::int32_t>(x + halfW);
    blob.boundTop = static_cast<std::int32_t>(y - halfH);
    blob.boundBottom = static_cast<std::int32_t>(y + halfH);
    return blob;
}

}  // namespace touchlib::blob_testing
