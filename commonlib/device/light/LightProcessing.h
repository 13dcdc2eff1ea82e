#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/device/light/LightLayout.h"
#include "commonlib/device/light/MaxLightTable.h"

namespace KX_MT_Service {

constexpr std::size_t kReferenceRingEntries = 128;

// The last 128 frames' references, for the running mean of each LED's ambient light.
class ReferenceRing {
public:
    // Sized for `layout`; every entry zero, position 0, reset pending.
    void Allocate(const LightLayout& layout);
    bool Allocated() const { return !entries_.empty(); }
    // The next frame seeds every entry instead of being averaged.
    void Restart();

    // Stores the frame's references (at byte 6) and, unless the ring was just
    // restarted, replaces them by their mean over the ring.
    void AverageReferences(std::uint8_t* block, const LightLayout& layout);

private:
    std::size_t entryBytes_ = 0;
    std::vector<std::uint8_t> entries_;
    std::size_t position_ = 0;
    bool reset_ = true;
};

// Each sample loses the ambient light of the LED at the far end of its beam.
void SubtractAmbientLight8(std::uint8_t* block, const LightLayout& layout);
void SubtractAmbientLight16(std::uint8_t* block, const LightLayout& layout);
// The ring layout of model 0x07: references around the frame, samples in four groups.
void SubtractAmbientLightModel07(std::uint8_t* block, const LightLayout& layout);

// Raises max-light entries to the mean light seen over 128-frame cycles during
// the first five minutes after the first frame.
class AutoScale {
public:
    static constexpr int kCycleFrames = 128;
    static constexpr std::uint64_t kActiveMs = 300000;

    AutoScale();
    // Collecting again from the next frame on, unless done.
    void Restart();
    bool Done() const { return done_; }

    // One frame's samples (after ambient subtraction) at `nowMs`; `trace` names
    // the device trace of the evaluation lines.
    void Step(const std::uint8_t* samples, const LightLayout& layout, MaxLightTable& table, std::uint32_t threshold,
              std::uint64_t nowMs, const std::string& trace);

private:
    void Evaluate(const LightLayout& layout, MaxLightTable& table, std::uint32_t threshold, const std::string& trace);

    std::vector<std::int32_t> sums_;
    int counter_ = kCycleFrames;
    bool started_ = false;
    std::uint64_t startMs_ = 0;
    bool done_ = false;
};

}  // namespace KX_MT_Service
