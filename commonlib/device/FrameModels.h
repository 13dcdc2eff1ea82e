#pragma once

#include <cstdint>

namespace KX_MT_Service {

// Protocol variants chosen by the firmware version (model code in the high
// byte) and build. Shared by the host and the simulated frames.
constexpr std::uint8_t ModelOf(std::uint16_t firmware) { return static_cast<std::uint8_t>(firmware >> 8); }

bool IsModel07(std::uint16_t firmware);
bool IsModel10Or13(std::uint16_t firmware);
bool IsLedGeometryModel(std::uint16_t firmware, std::uint16_t build);
bool HasFrameTimestamp(std::uint16_t firmware, std::uint16_t build);
bool IsMaxLightModel(std::uint16_t firmware, std::uint16_t build);
bool IsPowerCheckModel(std::uint16_t firmware, std::uint16_t build, std::uint16_t hardwareRevision);
bool IsTableFillModel(std::uint16_t firmware);
// Models that take a scan rate from the host.
bool QueryOpenCapability(std::uint16_t firmware, std::uint16_t build);
// Models asked for their property through HID string 14 after a reset pulse.
bool IsString14PropertyModel(std::uint16_t firmware);
// Models whose property serial comes from the HID serial string.
bool TakesSerialFromHidString(std::uint16_t firmware);

// Frames below this firmware send one report per frame; from it on a stream.
constexpr std::uint16_t kStreamFirmware = 0x130;
// Commands go byte by byte to devices whose USB version is below this.
constexpr std::uint16_t kWholeReportUsbVersion = 0x200;

}  // namespace KX_MT_Service
