#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/device/FrameRecords.h"
#include "commonlib/device/light/MaxLightTable.h"

namespace KX_MT_Service {

// The board layout of a frame, as the board probe reports it.
struct HwProbeRecord {
    std::int32_t xBoards = 0;
    std::int32_t yBoards = 0;
    std::int32_t xLeds[256] = {};
    std::int32_t yLeds[256] = {};
    std::uint8_t unused[16] = {};
};
static_assert(sizeof(HwProbeRecord) == 2072);

// Added to every byte of a masked text; no character of the texts becomes 0.
constexpr std::uint8_t kMaskedTextAddend = 0x35;

std::string FormatDeviceSummary(const HardwareProperty& property, const HwProbeRecord& boards,
                                std::uint16_t usbVersion, std::uint16_t firmware, std::uint16_t build);
std::string FormatLedTables(const std::vector<std::int32_t>& references, const std::vector<std::int32_t>& samples,
                            const HardwareProperty& property);
std::string FormatScaleData(const MaxLightTable& table, const HardwareProperty& property, int width);
// Writes the text with every byte raised by the addend, up to the first byte that became 0.
void WriteMaskedText(gzFile file, const std::string& text);
bool IsExceptionFrame(const std::vector<std::int32_t>& references, const std::vector<std::int32_t>& samples,
                      const HardwareProperty& property, std::int32_t threshold);

}  // namespace KX_MT_Service
