/*
 * Fills a LightLayout from the hardware counts and offsets, and decides whether its samples fit
 * the fixed-size tables.
 */
#include "commonlib/device/light/LightLayout.h"

namespace KX_MT_Service {

LightLayout LightLayout::From(const HardwareProperty& property, bool wideSamples) {
    LightLayout layout;
    layout.ledsX = property.ledCntX;
    layout.ledsY = property.ledCntY;
    layout.axesX = property.axisCntX;
    layout.axesY = property.axisCntY;
    layout.offsetX = property.offsetX;
    layout.offsetY = property.offsetY;
    // 16-bit samples make both the references and the samples two bytes wide.
    layout.width = wideSamples ? 2 : 1;
    return layout;
}

bool LightLayout::Fits() const {
    // Zero axes on either side are rejected. The sample count is checked against the auto-scale
    // sums, and the byte size against the max-light table.
    return axesX > 0 && axesY > 0 && Samples() <= kMaxLightSamples && SampleBytes() <= kMaxLightTableBytes;
}

}  // namespace KX_MT_Service
