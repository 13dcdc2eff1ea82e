/*
 * Corrects light frames in place before they are scaled. ReferenceRing keeps the references of the
 * last 128 frames and replaces each frame's references by their mean. The SubtractAmbientLight
 * functions then take a reference from each sample and clamp the result at zero. AutoScale sums
 * the corrected samples over 128-frame cycles and, for five minutes from the first frame, raises
 * max-light table entries to the cycle means. Every function expects `block` to hold at least
 * FrameBytes() of the layout it is given.
 */
#include "commonlib/device/light/LightProcessing.h"

#include <algorithm>
#include <cstring>

#include "commonlib/device/SqmTrace.h"
#include "commonlib/device/light/Model07Layout.h"
#include "commonlib/log/ErrorLog.h"

namespace KX_MT_Service {

namespace {

// References begin at byte 6 of a block, while samples begin after HeaderBytes(), which is 12 plus
// the reference bytes.
constexpr std::size_t kReferenceOffset = 6;

std::uint32_t ReferenceAt(const std::uint8_t* block, std::size_t index, int width) {
    const std::uint8_t* p = block + kReferenceOffset + index * width;
    return width == 2 ? ReadU16(p) : *p;
}

// One side's samples: LED l, axis a loses the reference of LED l + (a - axes / 2) * step.
template <int Width>
void SubtractSide(Samples<Width> samples, const std::uint8_t* block, int leds, int axes, int step,
                  std::size_t referenceBase) {
    for (int l = 0; l < leds; ++l) {
        for (int a = 0; a < axes; ++a) {
            // The middle axis pairs with the LED itself, and the others slant by `step` LEDs per
            // axis. For example, with 3 axes and step 1, axes 0, 1 and 2 use LEDs l-1, l and l+1.
            const int m = l + (a - axes / 2) * step;
            // Beams whose partner LED lies off the edge of the side keep their raw value.
            if (m < 0 || m >= leds) continue;
            const int reference = static_cast<int>(ReferenceAt(block, referenceBase + m, Width));
            const std::size_t i = static_cast<std::size_t>(l) * axes + a;
            // The sample is clamped at 0, so a reference larger than the sample gives 0 rather
            // than wrapping around.
            samples.Set(i, std::max(0, samples[i] - reference));
        }
    }
}

template <int Width>
void SubtractAmbientLight(std::uint8_t* block, const LightLayout& layout) {
    std::uint8_t* samples = block + layout.HeaderBytes();
    SubtractSide(Samples<Width>{samples}, block, layout.ledsX, layout.axesX, layout.offsetX, 0);
    // The Y references follow the ledsX X references, and the Y samples start after SamplesX()
    // samples of Width bytes each.
    SubtractSide(Samples<Width>{samples + layout.SamplesX() * Width}, block, layout.ledsY, layout.axesY,
                 layout.offsetY, layout.ledsX);
}

}  // namespace

void ReferenceRing::Allocate(const LightLayout& layout) {
    entryBytes_ = layout.References() * layout.width;
    // All 128 entries are allocated at once and zeroed. Restart then makes the next frame
    // overwrite them, so the zeros never enter a mean.
    entries_.assign(entryBytes_ * kReferenceRingEntries, 0);
    Restart();
}

void ReferenceRing::Restart() {
    position_ = 0;
    reset_ = true;
}

void ReferenceRing::AverageReferences(std::uint8_t* block, const LightLayout& layout) {
    const std::size_t bytes = layout.References() * layout.width;
    // If the layout's reference size differs from the allocated size, or nothing is allocated, the
    // block is left untouched.
    if (bytes != entryBytes_ || entries_.empty()) return;
    const std::uint8_t* references = block + kReferenceOffset;
    std::memcpy(entries_.data() + position_ * bytes, references, bytes);
    // The frame's own references are stored before the mean is taken, so the mean includes the
    // current frame.
    position_ = (position_ + 1) % kReferenceRingEntries;
    if (reset_) {
        // After Restart, position_ is 1 at this point, so entries 1 to 127 get copies of this
        // frame and the whole ring holds it. The seeding frame itself returns with its references
        // unchanged.
        for (std::size_t e = position_; e < kReferenceRingEntries && position_ != 0; ++e) {
            std::memcpy(entries_.data() + e * bytes, references, bytes);
        }
        reset_ = false;
        return;
    }
    const std::size_t count = layout.References();
    for (std::size_t j = 0; j < count; ++j) {
        std::uint32_t sum = 0;
        for (std::size_t e = 0; e < kReferenceRingEntries; ++e) {
            const std::uint8_t* p = entries_.data() + e * bytes + j * layout.width;
            sum += layout.width == 2 ? ReadU16(p) : *p;
        }
        // Shifting by 7 divides by the 128 entries. The sum fits easily, since 128 × 65535 is well
        // below 2^32.
        const std::uint32_t mean = sum >> 7;
        std::uint8_t* out = block + kReferenceOffset + j * layout.width;
        if (layout.width == 2) {
            WriteU16(out, static_cast<std::uint16_t>(mean));
        } else {
            *out = static_cast<std::uint8_t>(mean);
        }
    }
}

void SubtractAmbientLight8(std::uint8_t* block, const LightLayout& layout) { SubtractAmbientLight<1>(block, layout); }

void SubtractAmbientLight16(std::uint8_t* block, const LightLayout& layout) { SubtractAmbientLight<2>(block, layout); }

void SubtractAmbientLightModel07(std::uint8_t* block, const LightLayout& layout) {
    std::uint8_t* samples = block + layout.HeaderBytes();
    const std::uint8_t* references = block + kReferenceOffset;
    ForEachModel07Reference(layout, [&](std::size_t sample, std::size_t index) {
        std::uint8_t& s = samples[sample];
        // Model 0x07 samples are single bytes; the callback gives each sample's index and the
        // index of the reference to subtract from it.
        s = static_cast<std::uint8_t>(s > references[index] ? s - references[index] : 0);
    });
}

// The sums are sized for the largest layout that passes Fits, so Step never needs to resize them.
AutoScale::AutoScale() : sums_(kMaxLightSamples, 0) {}

void AutoScale::Restart() {
    started_ = false;
    // Clearing started_ makes the next Step restart the five-minute window, but done_ stays set,
    // so a finished AutoScale stays finished.
    counter_ = kCycleFrames;
    std::fill(sums_.begin(), sums_.end(), 0);
}

void AutoScale::Step(const std::uint8_t* samples, const LightLayout& layout, MaxLightTable& table,
                     std::uint32_t threshold, std::uint64_t nowMs, const std::string& trace) {
    // Layouts that do not fit are ignored entirely, and do not even start the timer.
    if (!layout.Fits()) return;
    if (!started_) {
        started_ = true;
        startMs_ = nowMs;
    }
    // The first 128 frames of a cycle are added to the sums. The 129th frame only triggers the
    // evaluation, and its samples are not summed.
    if (counter_ != 0) {
        const std::size_t count = layout.Samples();
        for (std::size_t i = 0; i < count; ++i) {
            sums_[i] += layout.width == 2 ? ReadU16(samples + 2 * i) : samples[i];
        }
        --counter_;
    } else {
        Evaluate(layout, table, threshold, trace);
    }
    // This check runs after the step, so the step that crosses the five-minute mark still
    // evaluates normally.
    if (nowMs - startMs_ > kActiveMs) done_ = true;
}

void AutoScale::Evaluate(const LightLayout& layout, MaxLightTable& table, std::uint32_t threshold,
                         const std::string& trace) {
    TraceFile file = OpenSqmTrace(trace);
    const auto write = [&](const std::string& line) {
        if (file) std::fputs(line.c_str(), file.get());
    };
    if (!done_) write(MakeTimeStampName() + " Auto scale Begin:\n");
    counter_ = kCycleFrames;
    const std::size_t count = layout.Samples();
    const std::size_t xSamples = layout.SamplesX();
    for (std::size_t i = 0; i < count; ++i) {
        // The sums divided by 128 give each sample's cycle mean.
        const std::uint32_t mean = static_cast<std::uint32_t>(sums_[i]) >> 7;
        const std::uint16_t old = table.Entry(i, layout.width);
        // After done, each entry is skipped and the Begin/End lines are not written, but the
        // counter and the sums are still reset.
        if (done_ || mean <= old) continue;
        // Entries still at the threshold value are raised without a trace line, and only entries
        // that already held another value are logged.
        if (old != threshold) {
            const bool x = i < xSamples;
            const std::size_t k = x ? i : i - xSamples;
            const int axes = x ? layout.axesX : layout.axesY;
            char line[96];
            // `k` counts samples within one side; dividing by that side's axis count gives the
            // LED, and the remainder gives the axis.
            std::snprintf(line, sizeof(line), "%s Led[%zu] Axis[%zu]: %u -> %u\n", x ? "X" : "Y", k / axes, k % axes,
                          static_cast<unsigned>(old), mean);
            write(line);
        }
        // The mean is capped at 0xFFFF so that it fits a 16-bit entry.
        table.SetEntry(i, layout.width, static_cast<std::uint16_t>(std::min<std::uint32_t>(mean, 0xFFFF)));
    }
    if (!done_) write("Auto scale End.\n");
    // Only the sums this layout uses are cleared; the others stay at zero because Step only adds
    // to the first Samples() of them.
    std::fill(sums_.begin(), sums_.begin() + static_cast<std::ptrdiff_t>(count), 0);
}

}  // namespace KX_MT_Service
