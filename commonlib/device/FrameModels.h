#pragma once

#include <cstdint>

namespace KX_MT_Service {

// Protocol variants chosen by the firmware version (model code in the high
// byte) and build. Shared by the host, the simulated frames and the scenario
// reader, which links nothing of the other two: whole in this header.
constexpr std::uint8_t ModelOf(std::uint16_t firmware) { return static_cast<std::uint8_t>(firmware >> 8); }

constexpr bool ModelInRange(std::uint8_t model, std::uint8_t low, std::uint8_t high) {
    return model >= low && model <= high;
}

constexpr bool IsModel07(std::uint16_t firmware) { return ModelOf(firmware) == 0x07; }

constexpr bool IsModel10Or13(std::uint16_t firmware) {
    const std::uint8_t m = ModelOf(firmware);
    return m == 0x10 || m == 0x13;
}

constexpr bool IsLedGeometryModel(std::uint16_t firmware, std::uint16_t build) {
    const std::uint8_t m = ModelOf(firmware);
    return ModelInRange(m, 0x04, 0x09) || ModelInRange(m, 0x10, 0x14) || ModelInRange(m, 0x16, 0x18) ||
           (m == 0x03 && build >= 18);
}

constexpr bool HasFrameTimestamp(std::uint16_t firmware, std::uint16_t build) {
    const std::uint8_t m = ModelOf(firmware);
    return m == 0x09 || ModelInRange(m, 0x11, 0x14) || ModelInRange(m, 0x16, 0x18) || (m == 0x10 && build >= 24);
}

constexpr bool IsMaxLightModel(std::uint16_t firmware, std::uint16_t build) {
    const std::uint8_t m = ModelOf(firmware);
    return (m == 0x03 && build >= 16) || ModelInRange(m, 0x04, 0x09) || m == 0x10 || m == 0x11 || m == 0x13 ||
           m == 0x14;
}

constexpr bool IsPowerCheckModel(std::uint16_t firmware, std::uint16_t build, std::uint16_t hardwareRevision) {
    const std::uint8_t m = ModelOf(firmware);
    return (m == 0x04 && hardwareRevision >= 0x221 && build >= 4) ||
           (m == 0x03 && hardwareRevision >= 0x211 && build >= 20) || m == 0x11;
}

constexpr bool IsTableFillModel(std::uint16_t firmware) { return ModelInRange(ModelOf(firmware), 0x16, 0x18); }

// Models that take a scan rate from the host.
constexpr bool QueryOpenCapability(std::uint16_t firmware, std::uint16_t build) {
    const std::uint8_t m = ModelOf(firmware);
    return (m == 0x04 && build >= 8) || ((m == 0x06 || m == 0x10) && build >= 18) || m == 0x09 ||
           ModelInRange(m, 0x11, 0x14) || m == 0x18;
}

// Models asked for their property through HID string 14 after a reset pulse.
constexpr bool IsString14PropertyModel(std::uint16_t firmware) {
    const std::uint8_t m = ModelOf(firmware);
    return m == 0x10 || m == 0x13 || m == 0x18;
}

// Models whose property serial comes from the HID serial string.
constexpr bool TakesSerialFromHidString(std::uint16_t firmware) {
    const std::uint8_t m = ModelOf(firmware);
    return m == 0x10 || m == 0x13 || m == 0x16 || m == 0x17 || m == 0x18;
}

// Frames below this firmware send one report per frame; from it on a stream.
constexpr std::uint16_t kStreamFirmware = 0x130;
// Commands go byte by byte to devices whose USB version is below this.
constexpr std::uint16_t kWholeReportUsbVersion = 0x200;

}  // namespace KX_MT_Service
