/*
 * Simulates the light data of a light-model frame. Each sample is one beam; its centre line comes
 * from the LED positions, and Coverage measures how much of it the discs hide. LightBlock writes
 * either each sample's max light darkened by that coverage plus ambient light and hash-based
 * noise, or, for the interval models, the blocked runs packed. For model 0x07 the constructor
 * precomputes every sample's line, ends and ambient reference, which LineOf, EndsOf and AmbientOf
 * use when filled; other models derive them through Locate from the sample order. The max-light
 * table and its chunks reuse MaxLight.
 */
#include "commonlib/device/sim/LightFrameEncoder.h"

#include <algorithm>
#include <cmath>

#include "commonlib/device/FrameModels.h"
#include "commonlib/device/light/Model07Layout.h"

namespace KX_MT_Service {

namespace {

// Disc positions run from 0 to 32768 across the frame's width and height.
constexpr double kTouchSpace = 32768.0;
constexpr std::uint16_t kPowerGood = 3000;

// Mixes two values into 32 bits, so a level or a noise value depends only on its inputs, such as
// frame number and sample, and every run repeats it.
std::uint32_t Hash(std::uint64_t a, std::uint64_t b) {
    std::uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2));
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<std::uint32_t>(h);
}

// The projection t is clamped to 0..1 so points beyond an end measure to that end, and a
// zero-length segment measures to A. A(0,0), B(10,0), P(15,3): t = 1.5 becomes 1, distance
// hypot(5, 3) = 5.83.
double SegmentDistance(double ax, double ay, double bx, double by, double px, double py) {
    const double dx = bx - ax;
    const double dy = by - ay;
    const double lengthSquared = dx * dx + dy * dy;
    double t = lengthSquared > 0 ? ((px - ax) * dx + (py - ay) * dy) / lengthSquared : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(ax + t * dx - px, ay + t * dy - py);
}

// Values above the field's maximum saturate instead of wrapping: 300 in a one-byte sample is
// written as 255.
void Put(BulkBlock& block, std::size_t at, std::uint32_t value, int width) {
    if (width == 2) {
        WriteU16(&block[at], static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 0xFFFF)));
    } else {
        block[at] = static_cast<std::uint8_t>(std::min<std::uint32_t>(value, 0xFF));
    }
}

void PutU32(BulkBlock& block, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

LightFrameEncoder::LightFrameEncoder(const SimFrameConfig& config, std::vector<SimFault> faults)
    : config_(config), faults_(std::move(faults)), layout_(LightLayoutOf(config)), model_(ModelOf(config.firmware)) {
    // Only model 0x07 fills the precomputed tables; for other models they stay empty, which sends
    // the lookups to Locate.
    if (model_ == 0x07) LayOutModel07();
}

void LightFrameEncoder::LayOutModel07() {
    const double width = config_.widthMm;
    const double height = config_.heightMm;
    const double pitchX = width / layout_.ledsX;
    const double pitchY = height / layout_.ledsY;
    // Edge values -1 and the LED count are the frame's edges; a position is
    // the LED cell, whose middle the beam's centre line passes.
    const auto along = [](int value, int leds, double pitch, double size) {
        // With a 10 mm pitch, value 3 lands at 35 mm, -1 at 0 and the LED count itself at the full
        // size.
        if (value <= -1) return 0.0;
        if (value >= leds) return size;
        return (value + 0.5) * pitch;
    };
    // Both tables are sized to every sample first, so the walk below can fill them by index in any
    // order.
    model07Lines_.assign(layout_.Samples(), BeamLine{});
    model07Ends_.assign(layout_.Samples(), BeamEnds{});
    for (const bool x : {true, false}) {
        const int axes = x ? layout_.axesX : layout_.axesY;
        const int leds = x ? layout_.ledsX : layout_.ledsY;
        for (int i = 0; i < axes; ++i) {
            const int o = Model07Slant(i, axes, x ? layout_.offsetX : layout_.offsetY);
            WalkModel07Axis(layout_, x, i, [&](std::size_t index, int k) {
                // Unlike EndsOf for other models, an LED off the side is stored as -1 here, so no
                // fault on a real LED can match it.
                const auto onSide = [leds](int led) { return led >= 0 && led < leds ? led : -1; };
                model07Ends_[index] = {x, onSide(k - o), onSide(k + o)};
                BeamLine& line = model07Lines_[index];
                if (Model07Inside(o, k, leds)) {
                    line = x ? BeamLine{(k - o + 0.5) * pitchX, 0.0, (k + o + 0.5) * pitchX, height, pitchX}
                             : BeamLine{0.0, (k + o + 0.5) * pitchY, width, (k - o + 0.5) * pitchY, pitchY};
                    return;
                }
                int item[4];
                Model07EdgeItem(layout_, x, o, k, item);
                // item[0] and item[2] are X positions and item[1] and item[3] Y positions, each
                // mapped with its own side's pitch; the beam's width stays the pitch of its own
                // side.
                line = {along(item[0], layout_.ledsX, pitchX, width), along(item[1], layout_.ledsY, pitchY, height),
                        along(item[2], layout_.ledsX, pitchX, width), along(item[3], layout_.ledsY, pitchY, height),
                        x ? pitchX : pitchY};
            });
        }
    }
    // -1 by default, so a sample that ForEachModel07Reference does not visit gets no ambient light
    // in AmbientOf.
    model07References_.assign(layout_.Samples(), -1);
    ForEachModel07Reference(layout_, [this](std::size_t sample, std::size_t reference) {
        model07References_[sample] = static_cast<int>(reference);
    });
}

bool LightFrameEncoder::SendsIntervals() const { return model_ == 0x12 || model_ == 0x17; }

bool LightFrameEncoder::HasTimestamp() const { return KX_MT_Service::HasFrameTimestamp(config_.firmware, 0); }

// The base level is 120 to 179, from the sample index alone. A fault replaces it when its side
// matches and its LED is the beam's emitter or receiver, as the fault says; with several matches
// the last one in the list wins.
std::uint16_t LightFrameEncoder::MaxLight(std::size_t index) const {
    std::uint32_t level = 120 + Hash(0, index) % 60;
    if (!faults_.empty()) {
        const BeamEnds ends = EndsOf(index);
        for (const SimFault& fault : faults_) {
            if (fault.xSide == ends.x && (fault.emitter ? ends.emitter : ends.receiver) == fault.led) level = fault.level;
        }
    }
    // Two-byte layouts scale by 16: a level of 150 becomes 2400, and 179 * 16 still fits 16 bits.
    return static_cast<std::uint16_t>(layout_.width == 2 ? level * 16 : level);
}

// With three X axes, X sample 10 has local axis 1 and LED 3; its slant is (1 - 1) * offsetX = 0. Y
// axes are numbered after the X axes.
void LightFrameEncoder::Locate(std::size_t index, int& axis, int& led, int& slant, bool& x) const {
    x = index < layout_.SamplesX();
    const std::size_t k = x ? index : index - layout_.SamplesX();
    const int axes = x ? layout_.axesX : layout_.axesY;
    const int local = static_cast<int>(k % axes);
    led = static_cast<int>(k / axes);
    slant = (local - axes / 2) * (x ? layout_.offsetX : layout_.offsetY);
    axis = x ? local : layout_.axesX + local;
}

LightFrameEncoder::BeamEnds LightFrameEncoder::EndsOf(std::size_t index) const {
    if (!model07Ends_.empty()) return model07Ends_[index];
    int axis = 0;
    int led = 0;
    int slant = 0;
    bool x = true;
    Locate(index, axis, led, slant, x);
    // The receiver is led + slant and may lie off the side here.
    return {x, led, led + slant};
}

LightFrameEncoder::BeamLine LightFrameEncoder::LineOf(std::size_t index) const {
    if (!model07Lines_.empty()) return model07Lines_[index];
    int axis = 0;
    int led = 0;
    int slant = 0;
    bool x = true;
    Locate(index, axis, led, slant, x);
    const double width = config_.widthMm;
    const double height = config_.heightMm;
    const double pitch = x ? width / layout_.ledsX : height / layout_.ledsY;
    // An X beam runs from LED led on the top edge to LED led + slant on the bottom edge; a Y beam
    // runs from the left edge to the right.
    return x ? BeamLine{(led + 0.5) * pitch, 0.0, (led + slant + 0.5) * pitch, height, pitch}
             : BeamLine{0.0, (led + 0.5) * pitch, width, (led + slant + 0.5) * pitch, pitch};
}

std::uint32_t LightFrameEncoder::AmbientOf(std::size_t index, const std::vector<std::uint32_t>& ambient) const {
    if (!model07References_.empty()) {
        const int reference = model07References_[index];
        return reference < 0 ? 0 : ambient[static_cast<std::size_t>(reference)];
    }
    int axis = 0;
    int led = 0;
    int slant = 0;
    bool x = true;
    Locate(index, axis, led, slant, x);
    const int partner = led + slant;
    const int leds = x ? layout_.ledsX : layout_.ledsY;
    // Ambient holds the X LEDs first, then the Y LEDs; a beam takes the ambient light of the LED
    // it reaches, and none when that LED is off the side.
    return partner >= 0 && partner < leds ? ambient[(x ? 0 : layout_.ledsX) + partner] : 0;
}

double LightFrameEncoder::Coverage(std::size_t index, const std::vector<SimDisc>& discs) const {
    const double width = config_.widthMm;
    const double height = config_.heightMm;
    const BeamLine line = LineOf(index);
    const double pitch = line.pitch;
    double covered = 0;
    for (const SimDisc& disc : discs) {
        const double cx = disc.x * width / kTouchSpace;
        const double cy = disc.y * height / kTouchSpace;
        const double d = SegmentDistance(line.ax, line.ay, line.bx, line.by, cx, cy);
        // A beam as wide as the LED pitch: half covered when it grazes the disc's edge.
        covered = std::max(covered, std::clamp((disc.diameterMm / 2.0 - d) / pitch + 0.5, 0.0, 1.0));
    }
    return covered;
}

std::vector<std::uint32_t> LightFrameEncoder::Intervals(const std::vector<SimDisc>& discs) const {
    std::vector<std::uint32_t> intervals;
    const std::size_t samples = layout_.Samples();
    for (int axis = 0; axis < layout_.axesX + layout_.axesY; ++axis) {
        const bool x = axis < layout_.axesX;
        const int local = x ? axis : axis - layout_.axesX;
        const int axes = x ? layout_.axesX : layout_.axesY;
        const int leds = x ? layout_.ledsX : layout_.ledsY;
        const int slant = (local - axes / 2) * (x ? layout_.offsetX : layout_.offsetY);
        const std::size_t base = x ? 0 : layout_.SamplesX();
        int start = -1;
        // The range keeps both led and led + slant on the side and goes one LED further, forced
        // unblocked, so a run that reaches the end closes. With 10 LEDs and slant -2 the loop runs
        // over LEDs 2 to 10, LED 10 being that extra step.
        for (int led = std::max(0, -slant); led <= std::min(leds, leds - slant); ++led) {
            const std::size_t index = base + static_cast<std::size_t>(led) * axes + local;
            const bool blocked = led < std::min(leds, leds - slant) && index < samples && Coverage(index, discs) >= 0.5;
            if (blocked && start < 0) start = led;
            if (!blocked && start >= 0) {
                // The end is exclusive: blocked LEDs 18 to 21 become PackInterval(axis, 18, 22).
                intervals.push_back(PackInterval(axis, start, led));
                start = -1;
            }
        }
    }
    return intervals;
}

BulkBlock LightFrameEncoder::LightBlock(const std::vector<SimDisc>& discs, std::uint64_t frame,
                                        std::uint64_t ms) const {
    const int w = layout_.width;
    BulkBlock block(layout_.FrameBytes() + (HasTimestamp() ? 2 : 0), 0);
    PutU32(block, 0, kLightFrameTag);
    // Model 0x11 reports a power word of 0, every other model kPowerGood.
    WriteU16(&block[4], model_ == 0x11 ? 0 : kPowerGood);
    const std::size_t header = layout_.HeaderBytes();
    if (SendsIntervals()) {
        const std::vector<std::uint32_t> intervals = Intervals(discs);
        // The payload is a 16-bit count, two spare bytes, then the intervals from offset 4; 60
        // sample bytes leave room for 14.
        const std::size_t room = layout_.SampleBytes() >= 4 ? (layout_.SampleBytes() - 4) / 4 : 0;
        const std::size_t n = std::min({intervals.size(), room, std::size_t{0xFFFF}});
        WriteU16(&block[header], static_cast<std::uint16_t>(n));
        for (std::size_t i = 0; i < n; ++i) PutU32(block, header + 4 + 4 * i, intervals[i]);
    } else {
        const std::uint32_t scale = w == 2 ? 16 : 1;
        std::vector<std::uint32_t> ambient(layout_.References());
        for (std::size_t j = 0; j < ambient.size(); ++j) {
            // Each reference gets 4 to 6 times the scale per frame; the 100000 offset keeps its
            // hash inputs apart from those of the first 100000 samples' noise.
            ambient[j] = (4 + Hash(frame, 100000 + j) % 3) * scale;
            Put(block, 6 + j * w, ambient[j], w);
        }
        for (std::size_t i = 0; i < layout_.Samples(); ++i) {
            const std::uint32_t extra = AmbientOf(i, ambient);
            const double light = MaxLight(i) * (1.0 - Coverage(i, discs));
            const int noise = static_cast<int>(Hash(frame, i) % 5) - 2;
            // Max light 150 at coverage 0.25 gives 112.5, rounded to 113, plus ambient 5 and noise
            // -1: 117. Negative sums become 0 before Put saturates the top.
            const long value = std::lround(light) + static_cast<long>(extra) + noise * static_cast<long>(scale);
            Put(block, header + i * w, static_cast<std::uint32_t>(std::max(0L, value)), w);
        }
    }
    // Only the low 16 bits of ms fit: 0x12345 is written as 0x2345.
    if (HasTimestamp()) WriteU16(&block[layout_.FrameBytes()], static_cast<std::uint16_t>(ms));
    return block;
}

BulkBlock LightFrameEncoder::MaxLightBlock() const {
    BulkBlock block(4 + layout_.SampleBytes(), 0);
    PutU32(block, 0, kMaxLightTag);
    for (std::size_t i = 0; i < layout_.Samples(); ++i) Put(block, 4 + i * layout_.width, MaxLight(i), layout_.width);
    return block;
}

std::vector<std::vector<std::uint8_t>> LightFrameEncoder::MaxLightChunks() const {
    const BulkBlock table = MaxLightBlock();
    const std::size_t bytes = table.size() - 4;
    std::vector<std::vector<std::uint8_t>> reports;
    // The c == 0 test keeps at least one report even for an empty table. 130 sample bytes give
    // chunks 0, 1 and 2 with 60, 60 and 10 bytes, the rest of the last one zero.
    for (std::size_t c = 0; c == 0 || c * 60 < bytes; ++c) {
        std::vector<std::uint8_t> report(64, 0);
        report[0] = 6;
        report[1] = 6;
        WriteU16(&report[2], static_cast<std::uint16_t>(c));
        const std::size_t from = 4 + c * 60;
        const std::size_t to = std::min(from + 60, table.size());
        if (from < to) std::copy(table.begin() + from, table.begin() + to, report.begin() + 4);
        reports.push_back(std::move(report));
    }
    return reports;
}

}  // namespace KX_MT_Service
