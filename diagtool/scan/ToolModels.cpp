/*
 * Sorts a frame into the tool's model sets by the model byte of the firmware word, together with
 * the build and, for the power check, the hardware revision.
 */
#include "diagtool/scan/ToolModels.h"

namespace scopewell {

namespace {

// E.g. firmware 0x0410 gives model 0x04, which is a max-light model.
std::uint8_t Model(std::uint16_t firmware) { return static_cast<std::uint8_t>(firmware >> 8); }
bool InRange(std::uint8_t m, std::uint8_t low, std::uint8_t high) { return m >= low && m <= high; }

}  // namespace

bool IsMaxLightModel(std::uint16_t firmware, std::uint16_t build) {
    const std::uint8_t m = Model(firmware);
    return InRange(m, 0x04, 0x09) || InRange(m, 0x10, 0x14) || InRange(m, 0x16, 0x18) || (m == 0x03 && build > 17);
}

bool IsPowerCheckModel(std::uint16_t firmware, std::uint16_t build, std::uint16_t hardwareRevision) {
    const std::uint8_t m = Model(firmware);
    return (hardwareRevision > 544 && m == 0x04 && build > 3) || (hardwareRevision > 528 && m == 0x03 && build >= 20) ||
           m == 0x11;
}

}  // namespace scopewell
