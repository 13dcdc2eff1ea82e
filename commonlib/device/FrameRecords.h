#pragma once

#include <cstddef>
#include <cstdint>

namespace KX_MT_Service {

// The frame's geometry and options record. Its byte image (little-endian, 44
// bytes) is also what raw records store, so the layout is fixed.
struct HardwareProperty {
    std::uint16_t axisCntX = 1;
    std::uint16_t axisCntY = 1;
    std::uint16_t lengthX = 0;  // millimetres
    std::uint16_t lengthY = 0;
    std::uint16_t ledCntX = 0;
    std::uint16_t ledCntY = 0;
    std::uint16_t maxPointCntX = 5;  // only the low 8 bits are used
    std::uint16_t maxPointCntY = 5;
    std::uint16_t resolutionX = 4096;
    std::uint16_t resolutionY = 4096;
    std::uint8_t sn[12] = {};
    std::uint8_t snEnd[2] = {};
    std::uint8_t reverseX = 0;
    std::uint8_t reverseY = 0;
    std::uint8_t rMarginLengthX = 0;
    std::uint8_t eMarginLengthX = 0;
    std::uint8_t rMarginLengthY = 0;
    std::uint8_t eMarginLengthY = 0;
    std::int16_t offsetX = 0;  // LED positions between neighbouring axes
    std::int16_t offsetY = 0;
};
static_assert(sizeof(HardwareProperty) == 44);
static_assert(offsetof(HardwareProperty, sn) == 20);
static_assert(offsetof(HardwareProperty, reverseX) == 34);
static_assert(offsetof(HardwareProperty, offsetX) == 40);

// Kinds of an axis record.
enum AxisKind : std::int32_t {
    kMainXAxis = 0,
    kMainYAxis = 1,
    kOtherXAxis = 2,
    kOtherYAxis = 3,
};

constexpr std::size_t kMaxIntervalsPerRecord = 128;
constexpr std::size_t kMaxEdgeItems = 256;
// One record per axis of a frame; a property with more axes is refused.
constexpr std::size_t kMaxAxisRecords = 64;

// An interval: the first blocked beam in the low 16 bits, the signed width in
// beams in the high 16 bits.
constexpr std::uint32_t MakeInterval(std::uint16_t position, std::int16_t width) {
    return static_cast<std::uint32_t>(position) |
           (static_cast<std::uint32_t>(static_cast<std::uint16_t>(width)) << 16);
}
constexpr std::uint16_t IntervalPosition(std::uint32_t interval) {
    return static_cast<std::uint16_t>(interval & 0xFFFF);
}
constexpr std::int16_t IntervalWidth(std::uint32_t interval) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(interval >> 16));
}

// The blocked intervals of one axis in one frame.
struct AxisRecord {
    std::uint8_t axis = 0;
    std::uint8_t zero = 0;
    std::int32_t kind = kMainXAxis;
    std::uint16_t count = 0;
    std::int16_t offset = 0;
    std::uint32_t intervals[kMaxIntervalsPerRecord] = {};
    std::int16_t firstEdges[kMaxEdgeItems][4] = {};
    std::int16_t firstEdgeCount = 0;
    std::int16_t secondEdges[kMaxEdgeItems][4] = {};
    std::int16_t secondEdgeCount = 0;
};

}  // namespace KX_MT_Service
