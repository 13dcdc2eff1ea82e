#pragma once

#include <cstddef>
#include <cstdint>

#include "commonlib/device/FrameRecords.h"

namespace KX_MT_Service {

// Tags of bulk blocks (the first 32-bit value, little-endian).
constexpr std::uint32_t kLightFrameTag = 0x11223344;
constexpr std::uint32_t kLightFrameTagAlt = 0x31303135;
constexpr std::uint32_t kMaxLightTag = 0xAABBCCDD;
constexpr std::uint32_t kRawBlockTag = 0x425A0001;
// The packed interval list that says the frame became empty.
constexpr std::uint32_t kReleaseMarker = 0xFFFFFFFF;

constexpr std::size_t kMaxLightTableBytes = 131072;
constexpr std::size_t kMaxLightSamples = 65536;

// The shape of a light frame: samples LED by LED with all axes of one LED
// together, X before Y; one reference per LED.
struct LightLayout {
    int ledsX = 0;
    int ledsY = 0;
    int axesX = 1;
    int axesY = 1;
    int offsetX = 0;
    int offsetY = 0;
    int width = 1;  // bytes per sample and reference

    static LightLayout From(const HardwareProperty& property, bool wideSamples);

    std::size_t SamplesX() const { return static_cast<std::size_t>(ledsX) * axesX; }
    std::size_t Samples() const { return SamplesX() + static_cast<std::size_t>(ledsY) * axesY; }
    std::size_t References() const { return static_cast<std::size_t>(ledsX) + ledsY; }
    std::size_t HeaderBytes() const { return 12 + References() * width; }
    std::size_t SampleBytes() const { return Samples() * width; }
    std::size_t FrameBytes() const { return HeaderBytes() + SampleBytes(); }
    // The max-light table and the auto-scale sums hold every sample.
    bool Fits() const;
};

// Packed interval: axis in bits 0-7, start in bits 8-19, exclusive end in bits 20-31.
constexpr std::uint32_t PackInterval(int axis, int start, int end) {
    return static_cast<std::uint32_t>(axis & 0xFF) | (static_cast<std::uint32_t>(start & 0xFFF) << 8) |
           (static_cast<std::uint32_t>(end & 0xFFF) << 20);
}
constexpr int PackedAxis(std::uint32_t packed) { return static_cast<int>(packed & 0xFF); }
constexpr int PackedStart(std::uint32_t packed) { return static_cast<int>((packed >> 8) & 0xFFF); }
constexpr int PackedEnd(std::uint32_t packed) { return static_cast<int>(packed >> 20); }

inline std::uint16_t ReadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t ReadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void WriteU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The samples of a light frame: bytes, or little-endian 16-bit values (model 0x16).
template <int Width>
struct ConstSamples {
    const std::uint8_t* bytes;
    int operator[](std::size_t i) const {
        if constexpr (Width == 2) {
            return ReadU16(bytes + 2 * i);
        } else {
            return bytes[i];
        }
    }
};

template <int Width>
struct Samples {
    std::uint8_t* bytes;
    int operator[](std::size_t i) const { return ConstSamples<Width>{bytes}[i]; }
    void Set(std::size_t i, int value) const {
        if constexpr (Width == 2) {
            WriteU16(bytes + 2 * i, static_cast<std::uint16_t>(value));
        } else {
            bytes[i] = static_cast<std::uint8_t>(value);
        }
    }
};

}  // namespace KX_MT_Service
