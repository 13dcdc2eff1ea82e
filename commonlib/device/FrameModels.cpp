/*
 * Model predicates: each takes the model code from the firmware's high byte and tests it against
 * fixed model sets, for some models together with the build or the hardware revision.
 */
#include "commonlib/device/FrameModels.h"

namespace KX_MT_Service {

namespace {
// Inclusive at both ends: InRange(m, 0x04, 0x09) holds for 0x04 through 0x09.
bool InRange(std::uint8_t model, std::uint8_t low, std::uint8_t high) { return model >= low && model <= high; }
}  // namespace

bool IsModel07(std::uint16_t firmware) { return ModelOf(firmware) == 0x07; }

bool IsModel10Or13(std::uint16_t firmware) {
    const std::uint8_t m = ModelOf(firmware);
    return m == 0x10 || m == 0x13;
}

bool IsLedGeometryModel(std::uint16_t firmware, std::uint16_t build) {
    const std::uint8_t m = ModelOf(firmware);
    // Model 0x03 lies outside every range, so only the build test admits it: 0x0312 at build 18
    // passes, at 17 it would not.
    return InRange(m, 0x04, 0x09) || InRange(m, 0x10, 0x14) || InRange(m, 0x16, 0x18) ||
           (m == 0x03 && build >= 18);
}

bool HasFrameTimestamp(std::uint16_t firmware, std::uint16_t build) {
    const std::uint8_t m = ModelOf(firmware);
    // Model 0x10 has a timestamp only from build 24: 0x1001 at build 23 is false, at 24 true.
    return m == 0x09 || InRange(m, 0x11, 0x14) || InRange(m, 0x16, 0x18) || (m == 0x10 && build >= 24);
}

bool IsMaxLightModel(std::uint16_t firmware, std::uint16_t build) {
    const std::uint8_t m = ModelOf(firmware);
    return (m == 0x03 && build >= 16) || InRange(m, 0x04, 0x09) || m == 0x10 || m == 0x11 || m == 0x13 ||
           m == 0x14;
}

bool IsPowerCheckModel(std::uint16_t firmware, std::uint16_t build, std::uint16_t hardwareRevision) {
    const std::uint8_t m = ModelOf(firmware);
    // For models 0x04 and 0x03 both limits must hold, e.g. 0x0400 needs revision 0x221 or more and
    // build 4 or more; model 0x11 passes whatever either is.
    return (m == 0x04 && hardwareRevision >= 0x221 && build >= 4) ||
           (m == 0x03 && hardwareRevision >= 0x211 && build >= 20) || m == 0x11;
}

bool IsTableFillModel(std::uint16_t firmware) { return InRange(ModelOf(firmware), 0x16, 0x18); }

bool QueryOpenCapability(std::uint16_t firmware, std::uint16_t build) {
    const std::uint8_t m = ModelOf(firmware);
    // Models 0x06 and 0x10 share the build-18 threshold; 0x05, 0x07, 0x08 and 0x15 to 0x17 never
    // qualify whatever the build.
    return (m == 0x04 && build >= 8) || ((m == 0x06 || m == 0x10) && build >= 18) || m == 0x09 ||
           InRange(m, 0x11, 0x14) || m == 0x18;
}

bool IsString14PropertyModel(std::uint16_t firmware) {
    const std::uint8_t m = ModelOf(firmware);
    return m == 0x10 || m == 0x13 || m == 0x18;
}

bool TakesSerialFromHidString(std::uint16_t firmware) {
    const std::uint8_t m = ModelOf(firmware);
    return m == 0x10 || m == 0x13 || m == 0x16 || m == 0x17 || m == 0x18;
}

}  // namespace KX_MT_Service
