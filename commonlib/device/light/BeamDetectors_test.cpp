/*
 * Checks the beam detectors on small synthetic frames with uniform max-light tables. Bench builds
 * a frame of X LEDs and one Y LED, and Model07Bench a frame whose two sides share one slant step.
 * Each test darkens chosen samples, then compares the packed intervals, axis records, written-back
 * samples or direction flags with values worked out by hand. The previous frame is all 0xFF bytes,
 * so every sample differs too much for hysteresis unless a test sets it. LightInstabilityCheck is
 * driven directly with chosen flags and times.
 */
#include "commonlib/device/light/BeamDetectors.h"

#include <gtest/gtest.h>

#include <vector>

namespace KX_MT_Service {
namespace {

// Unpacked form of one interval, so test failures print a readable axis, start and end.
struct Interval {
    int axis, start, end;
    bool operator==(const Interval&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Interval& i) {
    return out << "{" << i.axis << "," << i.start << "," << i.end << "}";
}

// A frame of `leds` X LEDs and 1 Y LED, one axis per side, every max light `max`.
struct Bench {
    DetectorContext context;
    MaxLightTable table;
    std::vector<std::uint8_t> current;
    std::vector<std::uint8_t> previous;
    std::uint32_t flags = 0;

    // `step` becomes the X slant. Every current sample starts at the max light, so nothing is
    // blocked until a test darkens a sample.
    Bench(int leds, int max, int axes = 1, int step = 0) {
        context.layout.ledsX = leds;
        context.layout.ledsY = 1;
        context.layout.axesX = axes;
        context.layout.axesY = 1;
        context.layout.offsetX = step;
        context.table = &table;
        table.FillBytes(static_cast<std::uint8_t>(max));
        current.assign(context.layout.Samples(), static_cast<std::uint8_t>(max));
        previous.assign(context.layout.Samples(), 0xFF);
    }
    // The same frame with 16-bit samples and entries (model 0x16).
    static Bench Wide(int leds, int max) {
        // The byte table stays at 0 and the 16-bit entries are filled afterwards. Samples take two
        // bytes each, and the previous frame reads as 0xFFFF, far from any max.
        Bench b(leds, 0);
        b.context.layout.width = 2;
        b.table.FillEntries(b.context.layout.Samples(), static_cast<std::uint16_t>(max));
        b.current.assign(b.context.layout.SampleBytes(), 0);
        b.previous.assign(b.context.layout.SampleBytes(), 0xFF);
        for (std::size_t i = 0; i < b.context.layout.Samples(); ++i) b.Set(i, max);
        return b;
    }
    // Set and Get work on 16-bit samples and fit only a Wide bench.
    void Set(std::size_t i, int sample) { Samples<2>{current.data()}.Set(i, sample); }
    int Get(std::size_t i) const { return ConstSamples<2>{current.data()}[i]; }
    // Decodes however many intervals the detector returns; `flags` persists across runs so that
    // history tests can chain them.
    std::vector<Interval> Run(bool interpolated = false) {
        std::uint32_t out[kMaxFrameIntervals];
        const std::size_t n = interpolated
                                  ? DetectInterpolated(context, current.data(), previous.data(), out, kMaxFrameIntervals)
                                  : DetectPlain(context, current.data(), previous.data(), out, kMaxFrameIntervals, flags);
        std::vector<Interval> intervals;
        for (std::size_t i = 0; i < n; ++i) {
            intervals.push_back({PackedAxis(out[i]), PackedStart(out[i]), PackedEnd(out[i])});
        }
        return intervals;
    }
};

TEST(PlainDetector, HalfTheMaxLightDecidesAndTheEdgeRuleUsesSevenTenths) {
    struct Case {
        bool edge;
        int led;
        int sample;
        bool blocked;
    };
    // LED 30 of 60 is in the middle; LED 55 lies within 10 of the range's end.
    for (const Case& c : {Case{false, 30, 50, true}, Case{false, 30, 51, false}, Case{true, 55, 70, true},
                          Case{true, 55, 71, false}, Case{true, 30, 51, false}, Case{false, 55, 70, false}}) {
        Bench b(60, 100);
        b.context.edgeReflection = c.edge;
        b.current[c.led] = static_cast<std::uint8_t>(c.sample);
        const auto found = b.Run();
        if (c.blocked) {
            EXPECT_EQ(found, (std::vector<Interval>{{0, c.led, c.led + 1}})) << c.led << " " << c.sample;
        } else {
            EXPECT_TRUE(found.empty()) << c.led << " " << c.sample;
        }
    }
}

TEST(PlainDetector, DeadBeamsAndDarkSamplesAreBlockedAndNeighboursJoin) {
    Bench b(20, 100);
    b.table.SetEntry(4, 1, 7);  // dead beam: blocked whatever its sample
    b.current[5] = 7;           // below the threshold
    b.current[6] = 40;
    b.current[12] = 0;
    // LEDs 4 to 6 join one run: LED 4 is dead, LED 5's 7 is under the threshold of 8, and LED 6's
    // 40 is under half of 100. LED 12 is a run of its own, and the Y LED stays clear.
    EXPECT_EQ(b.Run(), (std::vector<Interval>{{0, 4, 7}, {0, 12, 13}}));
}

TEST(PlainDetector, HysteresisReplacesSmallChangesByThePreviousSample) {
    struct Case {
        int max;
        bool replaced;
    };
    // The change from 96 to 103 is 7. PlainLimit is 10 at max 200 and 8 at max 40, so the previous
    // sample is kept there. At max 25 it is 5, so 103 stays.
    for (const Case& c : {Case{200, true}, Case{40, true}, Case{25, false}}) {
        Bench b(4, 0);
        b.table.SetEntry(1, 1, static_cast<std::uint16_t>(c.max));
        b.current[1] = 103;
        b.previous[1] = 96;
        b.Run();
        EXPECT_EQ(b.current[1], c.replaced ? 96 : 103) << c.max;
    }
}

TEST(PlainDetector, FollowingABlockedNeighbourOnlyForTheModelsThatAskIt) {
    for (bool follows : {false, true}) {
        Bench b(10, 100);
        b.table.SetEntry(4, 1, 200);
        b.current[3] = 10;
        b.current[4] = 90;  // at most half its max of 200: blocked
        b.table.SetEntry(5, 1, 40);
        b.current[5] = 30;  // above 40 / 2, at most 200 / 2
        b.context.followsBlockedNeighbour = follows;
        const auto found = b.Run();
        // On its own, LED 5 is clear, being above half its max of 40. Following its blocked
        // neighbour, it is compared with 200 / 2 and joins the run, which LED 6 then ends.
        EXPECT_EQ(found, (std::vector<Interval>{{0, 3, follows ? 6 : 5}})) << follows;
    }
}

TEST(PlainDetector, SlantedAxesScanOnlyBeamsInsideTheFrame) {
    // Three X axes with step 2: axis 0 scans LEDs 2..9, axis 2 LEDs 0..7.
    Bench b(10, 100, 3, 2);
    // Samples 0 to 29 are the ten X LEDs on all three axes; the Y sample stays lit.
    for (std::size_t i = 0; i < 30; ++i) b.current[i] = 0;
    EXPECT_EQ(b.Run(), (std::vector<Interval>{{0, 2, 10}, {1, 0, 10}, {2, 0, 8}}));
}

TEST(PlainDetector, DirectionHistoryShiftsAndMarksBrightOrDarkFrames) {
    Bench b(8, 100);
    // All nine samples at 120 are at least 10 above max 100, so the frame is bright. Then 60 makes
    // every sample dark, and 100 makes none bright or dark; each run shifts the history once.
    b.flags = 0x8000u | 0x80000000u;
    b.current.assign(b.current.size(), 120);
    b.Run();
    EXPECT_EQ(b.flags, 1u << 16);  // bit 15 dropped before the shift, bit 31 shifted out
    b.current.assign(b.current.size(), 60);
    b.previous.assign(b.previous.size(), 0xFF);
    b.Run();
    EXPECT_EQ(b.flags, (1u << 17) | 1u);
    b.current.assign(b.current.size(), 100);
    b.previous.assign(b.previous.size(), 0xFF);
    b.Run();
    EXPECT_EQ(b.flags, (1u << 18) | 2u);
}

TEST(PlainDetector, StopsAtItsCapacity) {
    Bench b(100, 100);
    // Fifty separate single-LED runs meet room for five, so the detector returns 5.
    for (int j = 0; j < 100; j += 2) b.current[j] = 0;
    std::uint32_t out[5];
    EXPECT_EQ(DetectPlain(b.context, b.current.data(), b.previous.data(), out, 5, b.flags), 5u);
}

TEST(PlainDetector, SixteenBitSamplesAreJudgedWhole) {
    // Max light 2000: a beam is blocked at 1000 and clear at 1001; 1998 after
    // 2005 is within the hysteresis of 10 and takes the previous value.
    Bench b = Bench::Wide(10, 2000);
    b.Set(3, 1000);
    b.Set(4, 1000);
    b.Set(5, 1001);
    b.Set(7, 1998);
    Samples<2>{b.previous.data()}.Set(7, 2005);
    EXPECT_EQ(b.Run(), (std::vector<Interval>{{0, 3, 5}}));
    EXPECT_EQ(b.Get(7), 2005);
    EXPECT_EQ(b.Get(5), 1001);
    // The 16-bit table's low bytes alone would call a dim beam dead.
    Bench dim = Bench::Wide(10, 0x0104);
    EXPECT_TRUE(dim.Run().empty());
}

TEST(InterpolatingDetector, SixteenBitSamplesGiveHalfIntervalsToo) {
    Bench b = Bench::Wide(10, 2000);
    b.Set(4, 1000);  // o = 2 * 1000 / 1992 = 1
    b.Set(7, 0);
    // LED 4 covers one half with a clear LED after it, giving 8..9. LED 7 at 0 covers both halves,
    // giving 14..16.
    EXPECT_EQ(b.Run(true), (std::vector<Interval>{{0, 8, 9}, {0, 14, 16}}));
}

TEST(InterpolatingDetector, HalfBlockedLedBetweenClearLedsGivesAHalfInterval) {
    Bench b(10, 100);
    b.current[4] = 54;  // o = 2 * 46 / 92 = 1
    // Only half 8 is covered; LED 5 is clear and closes the run.
    EXPECT_EQ(b.Run(true), (std::vector<Interval>{{0, 8, 9}}));
}

TEST(InterpolatingDetector, RunEndingInAHalfBlockedLedSplitsBeforeTheNextBlockedLed) {
    Bench b(10, 100);
    b.current[2] = 0;
    b.current[3] = 0;
    b.current[4] = 54;  // half blocked, next LED blocked
    b.current[5] = 0;
    // LED 3 sees LED 4 as clear (2 * 46 / 100 rounds to 0), so the first run closes at 8. LED 4's
    // covered half is its back one, 9, next to blocked LED 5, which extends that run to 12.
    EXPECT_EQ(b.Run(true), (std::vector<Interval>{{0, 4, 8}, {0, 9, 12}}));
}

TEST(InterpolatingDetector, DimBeamsBlockWholeAndLeaveTheHistoryAlone) {
    Bench b(6, 20);
    b.table.SetEntry(0, 1, 5);  // dead
    b.current[3] = 9;           // below 20 / 2
    // Max 20 takes the dim path: the dead LED 0, and LED 3 at 9 (not above 10), are blocked whole
    // as halves 0..2 and 6..8.
    EXPECT_EQ(b.Run(true), (std::vector<Interval>{{0, 0, 2}, {0, 6, 8}}));
}

TEST(LightInstability, FiresOnceAfterAThousandUnstableFramesPastTheFirstTenSeconds) {
    LightInstabilityCheck check;
    std::uint64_t now = 5000;
    std::uint32_t flags = 0xFFFF0000u;
    // The first frame, at 5000, starts the settle time; 9999 ms later is still inside it, so
    // nothing is counted.
    EXPECT_FALSE(check.OnFrame(flags, now));
    now += LightInstabilityCheck::kSettleMs - 1;
    EXPECT_FALSE(check.OnFrame(flags, now));
    EXPECT_EQ(check.Count(), 0);
    int calls = 0;
    for (int frame = 0; frame < 1001; ++frame) {
        // The flags alternate between an all-brighter and an all-darker half, and each frame
        // counts. The 1000th counted frame (frame 999) fires and clears flags; the 1001st does not
        // fire again.
        flags = frame % 2 ? 0xFFFF0000u : 0x0000FFFFu;
        calls += check.OnFrame(flags, ++now) ? 1 : 0;
        if (frame == 999) {
            EXPECT_EQ(flags, 0u);
        }
    }
    EXPECT_EQ(calls, 1);
    // Neither half of 0xFFFE0001 is all ones, so nothing counts, even past the settle time.
    std::uint32_t mixed = 0xFFFE0001u;
    check.Reset();
    EXPECT_FALSE(check.OnFrame(mixed, 0));
    EXPECT_FALSE(check.OnFrame(mixed, 20000));
    EXPECT_EQ(check.Count(), 0);
}

}  // namespace
}  // namespace KX_MT_Service

namespace KX_MT_Service {
namespace {

// Both sides share the slant step. The record store starts at kMaxAxisRecords, and a test may
// shrink it.
struct Model07Bench {
    DetectorContext context;
    MaxLightTable table;
    std::vector<std::uint8_t> current;
    std::vector<std::uint8_t> previous;
    std::vector<AxisRecord> records = std::vector<AxisRecord>(kMaxAxisRecords);
    std::uint32_t flags = 0;

    Model07Bench(int ledsX, int ledsY, int axesX, int axesY, int step) {
        context.layout.ledsX = ledsX;
        context.layout.ledsY = ledsY;
        context.layout.axesX = axesX;
        context.layout.axesY = axesY;
        context.layout.offsetX = step;
        context.layout.offsetY = step;
        context.table = &table;
        table.FillBytes(100);
        current.assign(context.layout.Samples(), 100);
        previous.assign(context.layout.Samples(), 0xFF);
    }
    std::size_t Run() {
        // Returns how many records were used; records past that count are left as they were.
        return DetectModel07(context, current.data(), previous.data(), records.data(), records.size(), flags);
    }
};

TEST(Model07Detector, WalksBothHalvesOfTheAxisAlternately) {
    // Groups: Y first half (index 0), X first half (1, 2), Y second half (3), X second half (4, 5).
    // The X walk takes LED 3, LED 0, LED 2, LED 1 as steps 0 to 3.
    Model07Bench b(4, 2, 1, 1, 0);
    // Samples 1 and 4 are steps 1 and 2, adjacent on the walk, so they form one interval at
    // position 1 with width 2. The Y axis has no blocked beam and no edge mark, so it takes no
    // record and only one is used.
    b.current[1] = 0;  // step 1
    b.current[4] = 0;  // step 2
    ASSERT_EQ(b.Run(), 1u);
    const AxisRecord& r = b.records[0];
    EXPECT_EQ(r.axis, 0);
    EXPECT_EQ(r.kind, kMainXAxis);
    EXPECT_EQ(r.offset, 0);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.intervals[0], MakeInterval(1, 2));
}

TEST(Model07Detector, LitBeamsOutsideTheFrameBecomeEdgeItems) {
    // With three X axes and step 1, axis 0 is slanted, so some of its beams fall outside the
    // frame. Lit there, they become edge items, while its record holds no intervals.
    Model07Bench b(4, 2, 3, 1, 1);
    const std::size_t used = b.Run();
    const AxisRecord* axis0 = nullptr;
    for (std::size_t i = 0; i < used; ++i) {
        if (b.records[i].axis == 0 && b.records[i].kind == kOtherXAxis) axis0 = &b.records[i];
    }
    ASSERT_NE(axis0, nullptr);
    EXPECT_EQ(axis0->offset, -2);
    EXPECT_EQ(axis0->count, 0);
    ASSERT_EQ(axis0->firstEdgeCount, 1);
    EXPECT_EQ(std::vector<int>(axis0->firstEdges[0], axis0->firstEdges[0] + 4), (std::vector<int>{1, -1, -1, 1}));
    ASSERT_EQ(axis0->secondEdgeCount, 1);
    EXPECT_EQ(std::vector<int>(axis0->secondEdges[0], axis0->secondEdges[0] + 4), (std::vector<int>{2, 2, 4, 0}));
}

TEST(Model07Detector, OddCountsAndSmallStoresStayInside) {
    Model07Bench b(7, 5, 5, 3, 2);
    // Darkening every other sample gives runs on many axes, but the store holds two records and
    // the writer stops at its end.
    for (std::size_t i = 0; i < b.current.size(); i += 2) b.current[i] = 0;
    b.records.resize(2);
    EXPECT_LE(b.Run(), 2u);
}

}  // namespace
}  // namespace KX_MT_Service
