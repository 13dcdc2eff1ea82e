/*
 * Builds one table entry per axis, X axes first and then Y axes, each holding a signed offset from
 * its side's centre axis, a kind that marks the centre axis as main, and a span limit. Build sizes
 * all three tables to axisCntX + axisCntY, zeroes them, and then fills each side in turn with
 * BuildSide.
 */
#include "commonlib/device/AxisTables.h"

namespace KX_MT_Service {

namespace {

// One direction's entries for axes [first, first + count).
void BuildSide(AxisTables& tables, int first, int count, int step, int reverse, int leds, int resolution) {
    // The centre is the middle axis, or the lower of the two middle axes when the count is even.
    // For example, first 0 and count 5 give centre 2, and step 3 then gives offsets -6, -3, 0, 3,
    // 6.
    const int centre = first + (count - 1) / 2;
    const bool negate = reverse == 1 || reverse == 2;
    for (int i = first; i < first + count; ++i) {
        int offset = (i - centre) * step;
        if (negate) offset = -offset;
        tables.offset[i] = offset;
        const bool isX = first == 0;
        if (i == centre) {
            tables.kind[i] = isX ? kMainXAxis : kMainYAxis;
        } else {
            tables.kind[i] = isX ? kOtherXAxis : kOtherYAxis;
        }
        if (i < centre || leds == 0) {
            tables.spanLimit[i] = resolution - 1;
        } else {
            // The product is formed in 64 bits so that it cannot overflow before the division. For
            // example, leds 100, resolution 4096, distance 1 and step 3 give 97 * 4096 / 100 - 1 =
            // 3972. Reverse flips only the offset and never the span.
            const std::int64_t span = (static_cast<std::int64_t>(leds) - static_cast<std::int64_t>(i - centre) * step) *
                                     resolution / leds - 1;
            tables.spanLimit[i] = static_cast<std::int32_t>(span);
        }
    }
}

}  // namespace

void AxisTables::Build(const HardwareProperty& property) {
    const int nx = property.axisCntX;
    const int ny = property.axisCntY;
    offset.assign(nx + ny, 0);
    kind.assign(nx + ny, 0);
    spanLimit.assign(nx + ny, 0);
    BuildSide(*this, 0, nx, property.offsetX, property.reverseX, property.ledCntX, property.resolutionX);
    BuildSide(*this, nx, ny, property.offsetY, property.reverseY, property.ledCntY, property.resolutionY);
}

}  // namespace KX_MT_Service
