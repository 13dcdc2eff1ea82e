#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "commonlib/device/FrameRecords.h"
#include "commonlib/device/record/RecordTexts.h"

namespace KX_MT_Service {

// How a raw light table is laid out.
enum class LightTableLayout {
    // A bulk light frame: 6 bytes, one reference per LED, 6 bytes, the samples
    // LED by LED with the axes of one LED together, X before Y.
    Bulk,
    // A model 0x03 table over HID: the references, then the samples axis by
    // axis (all LEDs of one axis together), X before Y; in units of 1/16.
    Model03,
};

// One reference per LED and one sample per LED and axis, zero-filled.
void SizeLightVectors(const HardwareProperty& property, std::vector<std::int32_t>& references,
                      std::vector<std::int32_t>& samples);

// Reads a table into vectors sized by SizeLightVectors, samples LED by LED.
// Wide tables (model 0x16) hold 16-bit values in units of 1/16 and are
// scaled to the byte range. False, with the vectors untouched, when the table
// is shorter than the layout needs.
bool ParseLightTable(LightTableLayout layout, bool wide, std::uint16_t build, const HardwareProperty& property,
                     const std::uint8_t* data, std::size_t length, std::vector<std::int32_t>& references,
                     std::vector<std::int32_t>& samples);

// The models whose boards are never probed.
bool SkipsBoardProbe(std::uint16_t firmware, std::uint16_t build);
// The board record taken when no probe answers: one board per side holding all its LEDs.
HwProbeRecord FallbackBoardRecord(const HardwareProperty& property);

}  // namespace KX_MT_Service
