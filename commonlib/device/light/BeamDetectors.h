#pragma once

#include <cstddef>
#include <cstdint>

#include "commonlib/device/light/LightLayout.h"
#include "commonlib/device/light/MaxLightTable.h"

namespace KX_MT_Service {

// Room for the packed intervals of one frame.
constexpr std::size_t kMaxFrameIntervals = 8192;

// What a detector compares a light frame with.
struct DetectorContext {
    LightLayout layout;
    const MaxLightTable* table = nullptr;
    std::uint32_t threshold = 8;
    bool edgeReflection = false;
    // Models 0x10, 0x13, 0x18: a beam dimmed to half its blocked neighbour's
    // max light continues the neighbour's interval.
    bool followsBlockedNeighbour = false;
};

// The first and end LED of an axis whose beams stay inside the frame.
void AxisRange(int axis, int axes, int step, int leds, int& first, int& end);

// Both detectors judge the samples of `current` (the frame after its header;
// 16-bit little-endian values when the layout's width is 2, else bytes)
// against the max-light table and the same samples of `previous`;
// `current` keeps the samples after hysteresis, for the next frame. They write
// at most `capacity` packed intervals and return how many.
//
// The plain detector counts in LEDs and shifts the direction history `flags`
// (bits 0-15 darker frames, 16-31 brighter frames).
std::size_t DetectPlain(const DetectorContext& context, std::uint8_t* current, const std::uint8_t* previous,
                        std::uint32_t* out, std::size_t capacity, std::uint32_t& flags);
// The interpolating detector counts in half LEDs and leaves the history alone.
std::size_t DetectInterpolated(const DetectorContext& context, std::uint8_t* current, const std::uint8_t* previous,
                               std::uint32_t* out, std::size_t capacity);

// The model-0x07 detector reads the four-group layout (first half of the Y
// LEDs, first half of the X LEDs, second half of the Y LEDs, second half of the
// X LEDs) and writes axis records with edge beams into `records` (at most
// `capacity`, each zeroed before use); returns how many it used.
std::size_t DetectModel07(const DetectorContext& context, std::uint8_t* current, const std::uint8_t* previous,
                          AxisRecord* records, std::size_t capacity, std::uint32_t& flags);

// Decides when the light of a frame has been unstable for long enough to tell
// the screen: 1000 frames, after the first 10 s, whose last 16 frames were all
// far brighter or all far darker than their max light.
class LightInstabilityCheck {
public:
    static constexpr std::uint64_t kSettleMs = 10000;
    static constexpr int kFrames = 1000;

    void Reset();
    // After each detection; true when the screen is to be told (the caller
    // still checks the power state). Clears `flags` when the count completes.
    bool OnFrame(std::uint32_t& flags, std::uint64_t nowMs);
    int Count() const { return count_; }
    // Frames checked since the reset.
    int Frames() const { return frames_; }

private:
    bool started_ = false;
    std::uint64_t startMs_ = 0;
    std::uint64_t lastMs_ = 0;
    int count_ = 0;
    int frames_ = 0;
};

}  // namespace KX_MT_Service
