/*
 * Turns raw light tables into one reference per LED and one sample per LED and axis, with the
 * samples ordered LED by LED and X before Y. It also picks the models whose boards are not probed
 * and builds their board record. ParseLightTable relies on vectors already sized by
 * SizeLightVectors and never resizes them. It checks the length before it writes anything, so a
 * rejected table leaves both vectors as they were.
 */
#include "commonlib/device/record/LightTable.h"

#include "commonlib/device/FrameModels.h"

namespace KX_MT_Service {

namespace {

// The bulk layout has this many header bytes before the references and this many again before the
// samples.
constexpr std::size_t kBulkGapBytes = 6;
// Wide bulk values are divided by this to bring them into the byte range.
constexpr std::int32_t kWideScale = 16;

}  // namespace

void SizeLightVectors(const HardwareProperty& p, std::vector<std::int32_t>& references,
                      std::vector<std::int32_t>& samples) {
    references.assign(static_cast<std::size_t>(p.ledCntX) + p.ledCntY, 0);
    samples.assign(static_cast<std::size_t>(p.ledCntX) * p.axisCntX + static_cast<std::size_t>(p.ledCntY) * p.axisCntY,
                   0);
}

bool ParseLightTable(LightTableLayout layout, bool wide, std::uint16_t build, const HardwareProperty& p,
                     const std::uint8_t* data, std::size_t length, std::vector<std::int32_t>& references,
                     std::vector<std::int32_t>& samples) {
    const std::size_t r = references.size();
    const std::size_t s = samples.size();
    if (layout == LightTableLayout::Bulk) {
        const std::size_t width = wide ? 2 : 1;
        // For example, 3 references and 5 narrow samples need 12 + 8 = 20 bytes; wide values
        // double the 8.
        if (length < 2 * kBulkGapBytes + (r + s) * width) return false;
        const auto value = [&](std::size_t at) {
            // The two bytes are read low first. Integer division drops the low four bits, so 100 *
            // 16 + 15 gives 100.
            return wide ? static_cast<std::int32_t>(data[at] | (data[at + 1] << 8)) / kWideScale
                        : static_cast<std::int32_t>(data[at]);
        };
        for (std::size_t i = 0; i < r; ++i) references[i] = value(kBulkGapBytes + i * width);
        const std::size_t base = 2 * kBulkGapBytes + r * width;
        for (std::size_t i = 0; i < s; ++i) samples[i] = value(base + i * width);
        return true;
    }
    const std::size_t xSamples = static_cast<std::size_t>(p.ledCntX) * p.axisCntX;
    // This layout also requires the vector sizes to match the property's LED and axis counts, not
    // just the table length.
    if (length < r + s || r != static_cast<std::size_t>(p.ledCntX) + p.ledCntY ||
        s != xSamples + static_cast<std::size_t>(p.ledCntY) * p.axisCntY) {
        return false;
    }
    // Only the references depend on the build: they are scaled by 16 from build 8 on and left
    // unscaled below. The samples are always scaled by 16.
    const int scale = build >= 8 ? 16 : 1;
    for (std::size_t i = 0; i < r; ++i) references[i] = data[i] * scale;
    // Axis by axis in the table, LED by LED in the vector.
    std::size_t at = r;
    for (int a = 0; a < p.axisCntX; ++a) {
        // The table runs axis-major, so the byte read next for axis a and LED l is stored at index
        // l * axisCntX + a.
        for (int l = 0; l < p.ledCntX; ++l) samples[static_cast<std::size_t>(l) * p.axisCntX + a] = data[at++] * 16;
    }
    for (int a = 0; a < p.axisCntY; ++a) {
        for (int l = 0; l < p.ledCntY; ++l) {
            samples[xSamples + static_cast<std::size_t>(l) * p.axisCntY + a] = data[at++] * 16;
        }
    }
    return true;
}

bool SkipsBoardProbe(std::uint16_t firmware, std::uint16_t build) {
    const std::uint8_t m = ModelOf(firmware);
    // Only the top four bits of the build take part in the checks below.
    const std::uint16_t b = build & 0xF000;
    return m == 0x08 || (m == 0x09 && (b == 0x1000 || b == 0x2000 || b == 0x3000)) ||
           (m == 0x11 && (b == 0x1000 || b == 0x2000)) || m == 0x16 || m == 0x17;
}

HwProbeRecord FallbackBoardRecord(const HardwareProperty& p) {
    HwProbeRecord record;
    record.xBoards = 1;
    record.yBoards = 1;
    record.xLeds[0] = p.ledCntX;
    record.yLeds[0] = p.ledCntY;
    return record;
}

}  // namespace KX_MT_Service
