/*
 * Turns one light frame into blocked-beam intervals by comparing each sample with its max-light
 * entry and with the same sample of the previous frame. The plain and interpolating detectors walk
 * the X side and then the Y side, axis by axis, over the LEDs that AxisRange allows, and an
 * IntervalWriter packs each run of blocked LEDs. The model-0x07 detector instead fills per-axis
 * records through a RecordWriter, adding lit beams outside the frame as edge items. Each detector
 * writes the hysteresis-adjusted samples back into the current frame. The plain and model-0x07
 * detectors also shift the bright/dark history in `flags`, which LightInstabilityCheck later
 * reads.
 */
#include "commonlib/device/light/BeamDetectors.h"

#include "commonlib/device/light/Model07Layout.h"

#include <algorithm>
#include <cstdlib>

namespace KX_MT_Service {

namespace {

// A sample counts towards a bright frame when it is 10 or more above its max light, and towards a
// dark frame when it is 10 or more below; samples in between count for neither.
constexpr int kDirectionMargin = 10;

// Collects the intervals of one axis at a time.
class IntervalWriter {
public:
    // At most one interval is open at a time, and Open overwrites it without storing it, so
    // callers close a run before opening the next. Stores go into `out` only, and never past
    // `capacity`.
    IntervalWriter(std::uint32_t* out, std::size_t capacity) : out_(out), capacity_(capacity) {}

    bool IsOpen() const { return open_; }
    void Open(int axis, int start, int end) {
        axis_ = axis;
        start_ = start;
        end_ = end;
        open_ = true;
    }
    void Extend(int by) { end_ += by; }
    void Close() {
        // Closing with nothing open does nothing, so each axis can end with a Close whether or not
        // a run is pending.
        if (!open_) return;
        open_ = false;
        // Positions are 12-bit fields; the capacity bounds the frame.
        if (count_ < capacity_) out_[count_++] = PackInterval(axis_, std::min(start_, 0xFFF), std::min(end_, 0xFFF));
    }
    // Counts stored intervals; it stops at `capacity`, and any closes beyond that are dropped
    // silently.
    std::size_t Count() const { return count_; }

private:
    std::uint32_t* out_;
    std::size_t capacity_;
    std::size_t count_ = 0;
    bool open_ = false;
    int axis_ = 0;
    int start_ = 0;
    int end_ = 0;
};

// Hysteresis limit: a max light under 50 gives a fifth of it, otherwise 10. For example, 40 gives
// 8 and 25 gives 5, so a change from 96 to 103 is ignored at max 40 but kept at max 25.
int PlainLimit(int maxLight) { return maxLight < 50 ? maxLight / 5 : 10; }

// One side of the frame. Samples are stored LED by LED with the side's axes interleaved, so the
// sample of LED j on axis a sits at base + j * axes + a.
struct Side {
    int leds;
    int axes;
    int step;
    std::size_t base;      // first sample of the side
    int firstAxisIndex;    // packed axis number of its axis 0
};

// X samples come first and X axes are numbered from 0. Y samples start after all X samples, and Y
// axes are numbered after the X axes. `offsetX` and `offsetY` serve as the slant step for
// AxisRange.
Side XSide(const LightLayout& l) { return {l.ledsX, l.axesX, l.offsetX, 0, 0}; }
Side YSide(const LightLayout& l) { return {l.ledsY, l.axesY, l.offsetY, l.SamplesX(), l.axesX}; }

template <int Width>
std::size_t PlainOf(const DetectorContext& context, std::uint8_t* currentBytes, const std::uint8_t* previousBytes,
                    std::uint32_t* out, std::size_t capacity, std::uint32_t& flags) {
    Samples<Width> current{currentBytes};
    const ConstSamples<Width> previous{previousBytes};
    const LightLayout& layout = context.layout;
    const MaxLightTable& table = *context.table;
    const int thr = static_cast<int>(context.threshold);
    IntervalWriter writer(out, capacity);
    std::size_t bright = 0;
    std::size_t dark = 0;
    for (const Side& side : {XSide(layout), YSide(layout)}) {
        for (int axis = 0; axis < side.axes; ++axis) {
            int first = 0;
            int end = 0;
            AxisRange(axis, side.axes, side.step, side.leds, first, end);
            bool previousBlocked = false;
            int previousMax = 0;
            for (int j = first; j < end; ++j) {
                const std::size_t index = side.base + static_cast<std::size_t>(j) * side.axes + axis;
                const int m = table.Entry(index, Width);
                int c = current[index];
                // Hysteresis: a change smaller than PlainLimit keeps the previous sample. Writing
                // it back makes the next frame compare against that same value.
                if (std::abs(c - previous[index]) < PlainLimit(m)) {
                    c = previous[index];
                    current.Set(index, c);
                }
                if (c >= m + kDirectionMargin) ++bright;
                if (c + kDirectionMargin <= m) ++dark;
                bool blocked;
                // The rules are tried in order. First, continuing a blocked neighbour compares
                // with the previous LED's max light, not this LED's. Next, a dead beam (max under
                // the threshold) or a sample under the threshold is blocked outright. Within 10
                // LEDs of either end of the range, edge reflection raises the bar to 7/10.
                // Elsewhere, half the max light decides: max 100 blocks at 50 but not at 51.
                if (context.followsBlockedNeighbour && j > first && previousBlocked && c <= previousMax / 2) {
                    blocked = true;
                } else if (m < thr || c < thr) {
                    blocked = true;
                } else if (context.edgeReflection && (j < first + 10 || j > end - 10)) {
                    blocked = c <= m * 7 / 10;
                } else {
                    blocked = c <= m / 2;
                }
                // Consecutive blocked LEDs extend one interval of end-exclusive LED positions; the
                // first clear LED stores it.
                if (blocked) {
                    if (writer.IsOpen()) {
                        writer.Extend(1);
                    } else {
                        writer.Open(side.firstAxisIndex + axis, j, j + 1);
                    }
                } else {
                    writer.Close();
                }
                previousBlocked = blocked;
                previousMax = m;
            }
            // A run reaching the end of the axis range is stored here, so no run spans two axes.
            writer.Close();
        }
    }
    // A bright or dark frame needs more than three quarters of all samples, but only scanned
    // samples are counted; for example, 9 samples need 7.
    const std::size_t limit = 3 * layout.Samples() / 4;
    // Bit 15 is cleared before the shift so the oldest darker bit does not move into the brighter
    // half, and bit 31 falls off the top. The new frame then sets bit 16 (brighter) or bit 0
    // (darker), at most one of them.
    flags = (flags & ~(1u << 15)) << 1;
    if (bright > limit) {
        flags |= 1u << 16;
    } else if (dark > limit) {
        flags |= 1u;
    }
    return writer.Count();
}

template <int Width>
std::size_t InterpolatedOf(const DetectorContext& context, std::uint8_t* currentBytes,
                           const std::uint8_t* previousBytes, std::uint32_t* out, std::size_t capacity) {
    Samples<Width> current{currentBytes};
    const ConstSamples<Width> previous{previousBytes};
    const LightLayout& layout = context.layout;
    const MaxLightTable& table = *context.table;
    const int thr = static_cast<int>(context.threshold);
    const std::size_t samples = layout.Samples();
    IntervalWriter writer(out, capacity);
    for (const Side& side : {XSide(layout), YSide(layout)}) {
        for (int axis = 0; axis < side.axes; ++axis) {
            int first = 0;
            int end = 0;
            AxisRange(axis, side.axes, side.step, side.leds, first, end);
            const int axisIndex = side.firstAxisIndex + axis;
            // Blocks both halves of LED j, half positions 2j and 2j+1, either extending the open
            // run or starting a new one.
            const auto blockWhole = [&](int j) {
                if (writer.IsOpen()) {
                    writer.Extend(2);
                } else {
                    writer.Open(axisIndex, 2 * j, 2 * j + 2);
                }
            };
            for (int j = first; j < end; ++j) {
                const std::size_t index = side.base + static_cast<std::size_t>(j) * side.axes + axis;
                const int m = table.Entry(index, Width);
                // A dead beam is blocked whole before its sample is read, so it gets no hysteresis
                // either.
                if (m < thr) {
                    blockWhole(j);
                    continue;
                }
                int c = current[index];
                const int difference = std::abs(c - previous[index]);
                // Dim beams (max under 30) get no fractional depth. Hysteresis applies below a
                // change of 5, and the LED is blocked whole at half its max or below; for example,
                // max 20 blocks at 10.
                if (m < 30) {
                    if (difference < 5) current.Set(index, c = previous[index]);
                    if (c > m / 2) {
                        writer.Close();
                    } else {
                        blockWhole(j);
                    }
                    continue;
                }
                // Brighter beams keep the previous sample for changes up to and including 5.
                if (difference <= 5) current.Set(index, c = previous[index]);
                // o is how many halves of the LED are covered: the sample's drop below max, scaled
                // by the span above the threshold. The span is zero only when m equals thr, hence
                // the divisor of 1. For example, m 100, thr 8, c 54 gives 2 * 46 / 92 = 1, and c 0
                // gives 2.
                const int divisor = m - thr == 0 ? 1 : m - thr;
                const int o = std::min(2, 2 * (m - c) / divisor);
                if (o < 1) {
                    writer.Close();
                    continue;
                }
                // The next LED along the axis; past the last sample there is none.
                const std::size_t next = index + side.axes;
                const int mn = next < samples ? table.Entry(next, Width) : 0;
                // The next LED is clear when it is at or above the threshold, passes the dim rule
                // when under 30, and its own depth 2 * (mn - cn) / mn rounds to zero. Its
                // hysteresis is applied only locally and not written back.
                bool nextClear = false;
                if (mn != 0) {
                    int cn = current[next];
                    if (std::abs(cn - previous[next]) < 5) cn = previous[next];
                    nextClear = cn >= thr && (cn >= 30 || cn > mn / 2) && 2 * (mn - cn) / mn <= 0;
                }
                // If the next LED is clear, the covered halves sit at the front of this LED: an
                // open run ends after o halves, or a new one starts at 2j. Otherwise they sit at
                // the back, next to the blocked LED. There, a fully covered LED extends the run; a
                // half-covered one ends the run and starts a half interval at 2j+1; and with no
                // run open, a run starts at 2j+2-o.
                if (mn == 0 || nextClear) {
                    if (writer.IsOpen()) {
                        writer.Extend(o);
                        writer.Close();
                    } else {
                        writer.Open(axisIndex, 2 * j, 2 * j + o);
                    }
                } else if (writer.IsOpen() && o == 2) {
                    writer.Extend(2);
                } else if (writer.IsOpen()) {
                    writer.Close();
                    writer.Open(axisIndex, 2 * j + 1, 2 * j + 2);
                } else {
                    writer.Open(axisIndex, 2 * j + 2 - o, 2 * j + 2);
                }
            }
            writer.Close();
        }
    }
    return writer.Count();
}

}  // namespace

// Axes before the centre axis (axes / 2) drop `step` LEDs per axis from the start, and axes after
// it drop them from the end. For example, with 3 axes, step 2 and 10 LEDs, axis 0 scans 2..10,
// axis 1 scans 0..10 and axis 2 scans 0..8. The clamps keep 0 <= first <= end <= leds, which gives
// an empty range when the slant exceeds the side.
void AxisRange(int axis, int axes, int step, int leds, int& first, int& end) {
    const int centre = axes / 2;
    if (axis > centre) {
        first = 0;
        end = leds - (axis - centre) * step;
    } else {
        first = (centre - axis) * step;
        end = leds;
    }
    first = std::clamp(first, 0, leds);
    end = std::clamp(end, first, leds);
}

// Any width other than 2 is read as one byte per sample.
std::size_t DetectPlain(const DetectorContext& context, std::uint8_t* current, const std::uint8_t* previous,
                        std::uint32_t* out, std::size_t capacity, std::uint32_t& flags) {
    return context.layout.width == 2 ? PlainOf<2>(context, current, previous, out, capacity, flags)
                                     : PlainOf<1>(context, current, previous, out, capacity, flags);
}

std::size_t DetectInterpolated(const DetectorContext& context, std::uint8_t* current, const std::uint8_t* previous,
                               std::uint32_t* out, std::size_t capacity) {
    return context.layout.width == 2 ? InterpolatedOf<2>(context, current, previous, out, capacity)
                                     : InterpolatedOf<1>(context, current, previous, out, capacity);
}

namespace {

// Records of the model-0x07 detector, one axis after the other.
class RecordWriter {
public:
    // Only the first record is zeroed here; Next zeroes each later one as it becomes current, so
    // unused records are left untouched.
    RecordWriter(AxisRecord* records, std::size_t capacity) : records_(records), capacity_(capacity) {
        if (capacity_ > 0) records_[0] = AxisRecord{};
    }

    // Closes or leaves the record of the axis just scanned.
    void EndAxis() {
        // A record moves on to the next axis only when it holds a closed interval or an edge mark;
        // an axis with neither reuses the same record, so empty axes take no room.
        if (open_) {
            Close();
            Next();
        } else if (edges_ || (Current() && Current()->count > 0)) {
            Next();
        }
        edges_ = false;
    }
    void Blocked(int axis, std::int32_t kind, int offset, int position) {
        AxisRecord* r = Current();
        if (!r) return;
        // While a run is open, its interval sits at intervals[count], one past the stored ones,
        // and each further blocked step widens it by one; Close makes it count.
        if (open_) {
            r->intervals[r->count] = MakeInterval(IntervalPosition(r->intervals[r->count]),
                                                  static_cast<std::int16_t>(IntervalWidth(r->intervals[r->count]) + 1));
            return;
        }
        // Once a record holds kMaxIntervalsPerRecord intervals, further runs on that axis are
        // dropped.
        if (r->count >= kMaxIntervalsPerRecord) return;
        Label(*r, axis, kind, offset);
        r->intervals[r->count] = MakeInterval(static_cast<std::uint16_t>(position), 1);
        open_ = true;
    }
    void Clear() {
        if (open_) Close();
    }
    void Edge(int axis, std::int32_t kind, int offset, bool first, const int (&item)[4]) {
        // The edge mark is set even when the store is full, and items beyond kMaxEdgeItems are
        // dropped; `first` chooses which of the two edge lists the item joins.
        edges_ = true;
        AxisRecord* r = Current();
        if (!r) return;
        std::int16_t& count = first ? r->firstEdgeCount : r->secondEdgeCount;
        if (count < 0 || count >= static_cast<std::int16_t>(kMaxEdgeItems)) return;
        Label(*r, axis, kind, offset);
        std::int16_t* out = first ? r->firstEdges[count] : r->secondEdges[count];
        for (int i = 0; i < 4; ++i) out[i] = static_cast<std::int16_t>(item[i]);
        ++count;
    }
    void MarkEdges() { edges_ = true; }
    std::size_t Used() const { return used_; }

private:
    // Becomes null once all `capacity` records are used, which turns every later write into a
    // no-op.
    AxisRecord* Current() { return used_ < capacity_ ? &records_[used_] : nullptr; }
    static void Label(AxisRecord& r, int axis, std::int32_t kind, int offset) {
        r.axis = static_cast<std::uint8_t>(axis);
        r.kind = kind;
        r.offset = static_cast<std::int16_t>(offset);
    }
    void Close() {
        open_ = false;
        if (AxisRecord* r = Current()) ++r->count;
    }
    // used_ stops at `capacity`, so Current stays null from then on.
    void Next() {
        if (used_ < capacity_) ++used_;
        if (used_ < capacity_) records_[used_] = AxisRecord{};
    }

    AxisRecord* records_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    bool open_ = false;
    bool edges_ = false;
};

}  // namespace

std::size_t DetectModel07(const DetectorContext& context, std::uint8_t* current, const std::uint8_t* previous,
                          AxisRecord* records, std::size_t capacity, std::uint32_t& flags) {
    const LightLayout& l = context.layout;
    const MaxLightTable& table = *context.table;
    const int thr = static_cast<int>(context.threshold);
    const int lx = l.ledsX;
    const int ly = l.ledsY;
    const int nx = l.axesX;
    const int ny = l.axesY;
    RecordWriter writer(records, capacity);
    std::size_t bright = 0;
    std::size_t dark = 0;
    // Reads the byte max light, applies the plain detector's hysteresis and writes it back, then
    // counts the sample towards bright or dark; beams outside the frame are counted too.
    const auto judge = [&](std::size_t index, int& w) {
        w = table.Byte(index);
        int c = current[index];
        if (std::abs(c - previous[index]) < PlainLimit(w)) {
            c = previous[index];
            current[index] = static_cast<std::uint8_t>(c);
        }
        if (c >= w + kDirectionMargin) ++bright;
        if (c + kDirectionMargin <= w) ++dark;
        return c;
    };
    // EndAxis runs before each axis, closing or reusing the previous axis's record; the final
    // EndAxis after both sides does the same for the last axis.
    const auto side = [&](bool x) {
        const int axes = x ? nx : ny;
        const int leds = x ? lx : ly;
        for (int i = 0; i < axes; ++i) {
            writer.EndAxis();
            const int o = Model07Slant(i, axes, x ? l.offsetX : l.offsetY);
            const int axis = x ? i : nx + i;
            // The centre axis is the main one of its side. X offsets are twice the slant, and Y
            // offsets are the negated double.
            const std::int32_t kind = x ? (i == axes / 2 ? kMainXAxis : kOtherXAxis)
                                        : (i == axes / 2 ? kMainYAxis : kOtherYAxis);
            const int offset = x ? 2 * o : -2 * o;
            WalkModel07Axis(l, x, i, [&](std::size_t index, int k) {
                int w = 0;
                const int c = judge(index, w);
                // Inside the frame, a beam is blocked when it is dead or at half its max or below,
                // with positions counted from the slant. Outside the frame, beams with a max of 19
                // or less are ignored; brighter ones keep the record even when dark, and only lit
                // ones add an edge item.
                if (Model07Inside(o, k, leds)) {
                    if (w < thr || c <= w / 2) {
                        writer.Blocked(axis, kind, offset, x ? k - o : o + k);
                    } else {
                        writer.Clear();
                    }
                    return;
                }
                if (w <= 19) return;
                writer.MarkEdges();
                if (c <= w / 2) return;
                int item[4];
                const bool first = Model07EdgeItem(l, x, o, k, item);
                writer.Edge(axis, kind, offset, first, item);
            });
        }
    };
    side(true);
    side(false);
    writer.EndAxis();
    // Uses the same three-quarter rule and history shift as the plain detector.
    const std::size_t limit = 3 * l.Samples() / 4;
    flags = (flags & ~(1u << 15)) << 1;
    if (bright > limit) {
        flags |= 1u << 16;
    } else if (dark > limit) {
        flags |= 1u;
    }
    return writer.Used();
}

void LightInstabilityCheck::Reset() {
    started_ = false;
    startMs_ = 0;
    lastMs_ = 0;
    count_ = 0;
    frames_ = 0;
}

// The settle time is measured from the first frame after a Reset; frames before it are counted in
// frames_ but not judged.
bool LightInstabilityCheck::OnFrame(std::uint32_t& flags, std::uint64_t nowMs) {
    if (!started_) {
        started_ = true;
        startMs_ = nowMs;
    }
    lastMs_ = nowMs;
    ++frames_;
    if (lastMs_ - startMs_ < kSettleMs) return false;
    // A frame counts only when one half of `flags` is all ones, meaning the last 16 detections
    // were all brighter or all darker.
    if ((flags & 0xFFFF0000u) != 0xFFFF0000u && (flags & 0xFFFFu) != 0xFFFFu) return false;
    ++count_;
    // Fires on exactly the 1000th counted frame, and counted frames need not be consecutive. Later
    // frames push the count past kFrames, so it fires only once until Reset.
    if (count_ != kFrames) return false;
    flags = 0;
    return true;
}

}  // namespace KX_MT_Service
