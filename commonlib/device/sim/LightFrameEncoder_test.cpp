/*
 * Checks LightFrameEncoder's block and table layouts, its fault levels, the packed runs of the
 * interval models, and model 0x07's layout read back through the light-side detectors. Two
 * end-to-end tests then run a simulated frame through SimulatedHidSystem and a LightScreen on a
 * fake clock: one compares the received axis records with BeamGeometry's runs, with and without
 * interpolation, the other checks that a touch's end yields exactly one empty frame.
 */
#include "commonlib/device/sim/LightFrameEncoder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "commonlib/device/bulk/BulkTestSupport.h"
#include "commonlib/device/light/BeamDetectors.h"
#include "commonlib/device/light/LightProcessing.h"
#include "commonlib/device/light/Model07Layout.h"
#include "commonlib/device/light/TraceFolderFixture.h"
#include "commonlib/device/sim/BeamGeometry.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"

namespace KX_MT_Service {
namespace {

using testing_bulk::LightScreen;
using testing_bulk::ProgramFolderScope;

// One frame of 80 by 48 LEDs over 800 by 480 mm, a 10 mm pitch, with three slanted axes per side,
// and two stationary touches that last the whole run.
constexpr char kScenario[] =
    "frame LIGHT0000001 firmware=0401 leds=80,48 size_mm=800,480 axes=3,3 offset=2,2 rate=100\n"
    "touch LIGHT0000001 start=0 end=1000000 from=8000,9000 to=8000,9000 diameter_mm=40\n"
    "touch LIGHT0000001 start=0 end=1000000 from=24000,22000 to=24000,22000 diameter_mm=30\n";

// 10 x 6 LEDs, three axes along X.
SimFrameConfig SmallFrame() {
    // 10 mm pitch on both sides; X has 10 * 3 = 30 samples before the Y ones. Firmware and offsets
    // are set by each test.
    SimFrameConfig config;
    config.serial = "S";
    config.ledsX = 10;
    config.ledsY = 6;
    config.widthMm = 100;
    config.heightMm = 60;
    config.axesX = 3;
    config.axesY = 1;
    return config;
}

TEST(LightFrameEncoder, BlocksFollowTheLightFrameFormat) {
    SimFrameConfig config = SmallFrame();
    config.offsetX = 1;
    // Among these firmwares only 0x1601 has two-byte samples. The disc at 50000 lies beyond the
    // 32768 touch space, off the frame.
    for (std::uint16_t firmware : {0x0401, 0x1101, 0x1601, 0x1201}) {
        config.firmware = firmware;
        const LightFrameEncoder encoder(config);
        const LightLayout& l = encoder.Layout();
        const BulkBlock block = encoder.LightBlock({{50000, 50000, 1}}, 7, 0x12345);
        EXPECT_EQ(ReadU32(block.data()), kLightFrameTag);
        EXPECT_EQ(block.size(), l.FrameBytes() + (encoder.HasTimestamp() ? 2 : 0)) << firmware;
        if (encoder.HasTimestamp()) {
            EXPECT_EQ(ReadU16(&block[l.FrameBytes()]), 0x2345);
        }
        EXPECT_EQ(l.width, firmware == 0x1601 ? 2 : 1);
        const BulkBlock table = encoder.MaxLightBlock();
        EXPECT_EQ(ReadU32(table.data()), kMaxLightTag);
        EXPECT_EQ(table.size(), 4 + l.SampleBytes());
        // Two runs of the same frame are the same; another frame's noise differs somewhere.
        EXPECT_EQ(block, encoder.LightBlock({{50000, 50000, 1}}, 7, 0x12345));
    }
}

TEST(LightFrameEncoder, FaultyLedsCarryTheirLevelInFramesAndTable) {
    SimFrameConfig config = SmallFrame();
    config.offsetX = 2;
    // X LED 4 emits at 0; X LED 5 receives at 40; Y LED 1 emits at 3.
    const std::vector<SimFault> faults = {{"S", true, 4, true, 0}, {"S", true, 5, false, 40}, {"S", false, 1, true, 3}};
    for (std::uint16_t firmware : {0x0401, 0x1601}) {
        config.firmware = firmware;
        const LightFrameEncoder plain(config);
        const LightFrameEncoder faulty(config, faults);
        const int scale = firmware == 0x1601 ? 16 : 1;
        const auto sample = [](int led, int axis) { return static_cast<std::size_t>(led) * 3 + axis; };
        for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(faulty.MaxLight(sample(4, axis)), 0) << axis;
        // The beam of axis k from LED j reaches LED j + (k - 1) * 2: LEDs 7, 5 and 3 reach LED 5.
        EXPECT_EQ(faulty.MaxLight(sample(7, 0)), 40 * scale);
        EXPECT_EQ(faulty.MaxLight(sample(5, 1)), 40 * scale);
        EXPECT_EQ(faulty.MaxLight(sample(3, 2)), 40 * scale);
        EXPECT_EQ(faulty.MaxLight(sample(5, 0)), plain.MaxLight(sample(5, 0)));
        EXPECT_EQ(faulty.MaxLight(30 + 1), 3 * scale);
        EXPECT_EQ(faulty.MaxLight(30 + 2), plain.MaxLight(30 + 2));
        int changed = 0;
        for (std::size_t i = 0; i < plain.Layout().Samples(); ++i) changed += faulty.MaxLight(i) != plain.MaxLight(i);
        // Three beams leave X LED 4, three reach X LED 5, and Y has one axis, so one beam leaves Y
        // LED 1: seven changed levels.
        EXPECT_EQ(changed, 3 + 3 + 1) << firmware;

        // The table and the light frames carry the level (light frames with their ambient light and noise).
        const LightLayout& l = faulty.Layout();
        const BulkBlock table = faulty.MaxLightBlock();
        const BulkBlock block = faulty.LightBlock({}, 3, 0);
        const auto at = [&](const BulkBlock& b, std::size_t offset, std::size_t i) {
            return l.width == 2 ? ReadU16(&b[offset + 2 * i]) : b[offset + i];
        };
        EXPECT_EQ(at(table, 4, sample(4, 1)), 0);
        EXPECT_EQ(at(table, 4, sample(5, 1)), 40 * scale);
        // Without discs a sample is its max light plus ambient of 4 to 6 times the scale plus
        // noise of -2 to 2 times the scale, so a level of 0 stays within these bounds and a level
        // of 40 stays near 40 * scale.
        EXPECT_LE(at(block, l.HeaderBytes(), sample(4, 1)), 2 + 8 * scale);
        EXPECT_GE(at(block, l.HeaderBytes(), sample(5, 1)), (40 - 2) * scale);
        EXPECT_LE(at(block, l.HeaderBytes(), sample(5, 1)), (40 + 2 + 6) * scale);
    }
}

TEST(LightFrameEncoder, Model07FaultsDarkenTheBeamsOfTheirLed) {
    SimFrameConfig config;
    config.serial = "S";
    config.firmware = 0x0705;
    config.ledsX = 40;
    config.ledsY = 24;
    config.widthMm = 400;
    config.heightMm = 240;
    config.axesX = 3;
    config.axesY = 3;
    config.offsetX = 2;
    config.offsetY = 2;
    // X LED 20 emits at 0; Y LED 12 receives at 50.
    const LightFrameEncoder plain(config);
    // Unscaled levels such as 50 below show this model uses one-byte samples.
    const LightFrameEncoder faulty(config, {{"S", true, 20, true, 0}, {"S", false, 12, false, 50}});
    ASSERT_TRUE(Model07EdgeBeamsFit(plain.Layout()));
    // A 1 mm disc on the faulty LED: X emitters sit on the top edge, Y receivers on the left one.
    const std::vector<SimDisc> onEmitter = {{20.5 / 40 * 32768, 0, 1}};
    const std::vector<SimDisc> onReceiver = {{0, 12.5 / 24 * 32768, 1}};
    const BulkBlock block = faulty.LightBlock({}, 3, 0);
    int emitterBeams = 0;
    int receiverBeams = 0;
    for (std::size_t i = 0; i < plain.Layout().Samples(); ++i) {
        if (faulty.MaxLight(i) == plain.MaxLight(i)) continue;
        // Only the emitter fault sets level 0, so a changed beam at 0 is an X one and the rest
        // belong to the Y receiver.
        const bool x = faulty.MaxLight(i) == 0;
        if (x) {
            ++emitterBeams;
            // With no light, only ambient (at most 6) and noise (at most 2) remain.
            EXPECT_LE(block[faulty.Layout().HeaderBytes() + i], 2 + 6) << i;
        } else {
            ++receiverBeams;
            EXPECT_EQ(faulty.MaxLight(i), 50) << i;
        }
        // Every changed beam touches its faulty LED.
        EXPECT_GE(plain.Coverage(i, x ? onEmitter : onReceiver), 0.5) << i;
    }
    // One beam per axis: LED 20 is far enough from the corners for every slant.
    EXPECT_EQ(emitterBeams, 3);
    EXPECT_EQ(receiverBeams, 3);
}

TEST(LightFrameEncoder, IntervalModelsSendTheBlockedRunsPacked) {
    SimFrameConfig config;
    config.serial = "S";
    config.firmware = 0x1201;
    config.ledsX = 40;
    config.ledsY = 20;
    config.widthMm = 400;
    config.heightMm = 200;
    // 40 by 20 LEDs over 400 by 200 mm, a 10 mm pitch; only one X and one Y axis appear in the
    // expected records.
    const LightFrameEncoder encoder(config);
    // A 40 mm disc in the middle covers LEDs 18 to 21 of X and 8 to 11 of Y.
    const BulkBlock block = encoder.LightBlock({{16384, 16384, 40}}, 0, 0);
    const std::uint8_t* payload = block.data() + encoder.Layout().HeaderBytes();
    // The count comes first; the intervals start at offset 4 of the payload.
    ASSERT_EQ(ReadU16(payload), 2);
    EXPECT_EQ(ReadU32(payload + 4), PackInterval(0, 18, 22));
    EXPECT_EQ(ReadU32(payload + 8), PackInterval(1, 8, 12));
}

TEST(LightFrameEncoder, Model07SendsItsFourGroupsWithTheLitEdgeBeams) {
    const SimFrameConfig config{.serial = "S", .firmware = 0x0705, .ledsX = 40, .ledsY = 24, .widthMm = 400,
                                .heightMm = 240, .axesX = 3, .axesY = 3, .offsetX = 2, .offsetY = 2};
    const LightFrameEncoder encoder(config);
    const LightLayout& l = encoder.Layout();
    MaxLightTable table;
    const BulkBlock maxLight = encoder.MaxLightBlock();
    // The table is the max-light block without its 4-byte tag, as the detector reads it.
    table.WriteBytes(0, maxLight.data() + 4, l.Samples());
    // One disc in the middle, one at the left edge across the left-leaning edge beams.
    const std::vector<SimDisc> discs{{16384, 16384, 30}, {983, 16384, 20}};
    // 983 of 32768 is about 12 mm from the left edge, so the 20 mm disc hides beams that leave
    // through the left side.
    BulkBlock block = encoder.LightBlock(discs, 5, 0);
    ASSERT_EQ(block.size(), l.FrameBytes());
    SubtractAmbientLightModel07(block.data(), l);
    std::vector<std::uint8_t> current(block.begin() + static_cast<std::ptrdiff_t>(l.HeaderBytes()), block.end());
    // A previous frame of all 0xFF gives the detector no earlier state to compare with.
    const std::vector<std::uint8_t> previous(l.Samples(), 0xFF);
    DetectorContext context;
    context.layout = l;
    context.table = &table;
    std::vector<AxisRecord> records(kMaxAxisRecords);
    std::uint32_t flags = 0;
    const std::size_t used = DetectModel07(context, current.data(), previous.data(), records.data(), records.size(), flags);

    int blocked = 0;
    int litEdges = 0;
    int darkEdges = 0;
    for (const bool x : {true, false}) {
        for (int i = 0; i < 3; ++i) {
            const int axis = x ? i : 3 + i;
            const AxisRecord* record = nullptr;
            for (std::size_t r = 0; r < used; ++r) {
                const AxisRecord& candidate = records[r];
                // The last record of the axis that carries intervals or edge beams is the one
                // checked.
                if (candidate.axis == axis &&
                    (candidate.count > 0 || candidate.firstEdgeCount > 0 || candidate.secondEdgeCount > 0)) {
                    record = &candidate;
                }
            }
            const int o = Model07Slant(i, 3, 2);
            WalkModel07Axis(l, x, i, [&](std::size_t index, int k) {
                const double covered = encoder.Coverage(index, discs);
                // Beams the discs' edges half cover may fall either way.
                if (covered > 0.4 && covered < 0.6) return;
                const bool dark = covered >= 0.6;
                if (Model07Inside(o, k, x ? l.ledsX : l.ledsY)) {
                    bool inInterval = false;
                    // An inside step leaves its near edge at LED k - o for X and k + o for Y, as
                    // LayOutModel07 lays the beams out.
                    const int position = x ? k - o : k + o;
                    for (int n = 0; record != nullptr && n < record->count; ++n) {
                        const int first = IntervalPosition(record->intervals[n]);
                        inInterval |= position >= first && position < first + IntervalWidth(record->intervals[n]);
                    }
                    EXPECT_EQ(inInterval, dark) << "axis " << axis << " step " << k;
                    blocked += dark ? 1 : 0;
                    return;
                }
                int item[4];
                const bool first = Model07EdgeItem(l, x, o, k, item);
                bool listed = false;
                // Edge steps are checked the other way round: a lit edge beam must be listed in
                // its group, a dark one must not.
                const int count = record == nullptr ? 0 : first ? record->firstEdgeCount : record->secondEdgeCount;
                for (int n = 0; n < count; ++n) {
                    const std::int16_t* e = first ? record->firstEdges[n] : record->secondEdges[n];
                    listed |= e[0] == item[0] && e[1] == item[1] && e[2] == item[2] && e[3] == item[3];
                }
                EXPECT_EQ(listed, !dark) << "axis " << axis << " edge step " << k;
                (dark ? darkEdges : litEdges) += 1;
            });
        }
    }
    // More than 12 blocked inside beams, and both lit and dark edge beams, show every branch above
    // ran.
    EXPECT_GT(blocked, 12);
    EXPECT_GT(litEdges, 0);
    EXPECT_GT(darkEdges, 0);
}

class LightEndToEnd : public testing_light::TraceFolderFixture {};

// Runs the frame of kScenario until `frames` touched frames arrived; the last one.
testing_device::RecordedFrame RunLightFrame(bool interpolating, const Scenario& scenario) {
    ProgramFolderScope folder;
    // The config is written into the program folder before the screen opens, which the
    // Interpolating check below depends on.
    if (interpolating) folder.dir.WriteFile("parsercfg.xml", "<parser><interpolating>True</interpolating></parser>");
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    SimulatedHidSystem system(scenario, clock);
    LightScreen screen(system, clock);
    EXPECT_EQ(screen.Open(system.Frame("LIGHT0000001")->Info().path), 0);
    EXPECT_EQ(screen.Bulk().Interpolating(), interpolating);
    screen.ReadProperty();
    // Steps the fake clock 10 ms at a time, at most 3000 times, until three frames arrive.
    for (int i = 0; i < 3000 && !screen.WaitForFrames(3, 1); ++i) clock.AdvanceMs(10);
    const auto frames = screen.Frames();
    screen.Close();
    // Searched from the end, so the latest frame that carries records is returned.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if (!it->records.empty()) return *it;
    }
    ADD_FAILURE() << "no frame";
    return {};
}

TEST_F(LightEndToEnd, IntervalsMatchTheTouchesOnStraightAndSlantedAxes) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario(kScenario, scenario, error)) << error;
    const SimFrameConfig& config = scenario.frames[0];
    // The expected runs are BeamGeometry's for the discs at time 500, while both touches are down.
    const auto runs = BeamGeometry(config).BlockedRuns(scenario.DiscsAt(config.serial, 500));
    for (bool interpolating : {false, true}) {
        const testing_device::RecordedFrame frame = RunLightFrame(interpolating, scenario);
        // Six records: three axes per side.
        ASSERT_EQ(frame.records.size(), 6u);
        // The main axes come first.
        EXPECT_EQ(frame.records[0].axis, 1);
        EXPECT_EQ(frame.records[1].axis, 4);
        // Interpolation doubles the units, so a run {first, last} is expected as 2 * first to 2 *
        // (last + 1), within one unit either way.
        const int unit = interpolating ? 2 : 1;
        for (const AxisRecord& record : frame.records) {
            const auto& expected = runs[record.axis];
            ASSERT_FALSE(expected.empty());
            ASSERT_EQ(record.count, expected.size()) << "axis " << int(record.axis) << " " << interpolating;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const int start = IntervalPosition(record.intervals[i]);
                const int end = start + IntervalWidth(record.intervals[i]);
                // Beams the disc's edge half covers may fall either way.
                EXPECT_NEAR(start, expected[i].first * unit, 1) << int(record.axis) << " " << interpolating;
                EXPECT_NEAR(end, (expected[i].last + 1) * unit, 1) << int(record.axis) << " " << interpolating;
            }
        }
    }
}

TEST_F(LightEndToEnd, AnEmptyFrameAfterATouchReleasesOnce) {
    Scenario scenario;
    std::string error;
    // The touch ends at 3000, well before the clock stops.
    ASSERT_TRUE(ParseScenario("frame LIGHT0000001 firmware=0401 leds=80,48 size_mm=800,480 axes=3,3 offset=2,2 "
                              "rate=100\ntouch LIGHT0000001 start=0 end=3000 from=8000,9000 to=8000,9000 "
                              "diameter_mm=40\n",
                              scenario, error))
        << error;
    ProgramFolderScope folder;
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    SimulatedHidSystem system(scenario, clock);
    LightScreen screen(system, clock);
    ASSERT_EQ(screen.Open(system.Frame("LIGHT0000001")->Info().path), 0);
    screen.ReadProperty();
    for (int i = 0; i < 3000 && !screen.WaitForFrames(1, 1); ++i) clock.AdvanceMs(10);
    ASSERT_TRUE(screen.WaitForFrames(1, 1));
    // Past the touch's end, and a while further.
    while (clock.NowMs() < 5000) clock.AdvanceMs(10);
    for (int i = 0; i < 100; ++i) {
        clock.AdvanceMs(10);
        // The short real sleeps let work outside the test's thread catch up between fake-clock
        // steps.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    screen.Close();
    const auto frames = screen.Frames();
    // The release marker maps to no interval: a frame of empty records, once.
    int empty = 0;
    for (const auto& f : frames) {
        bool any = false;
        for (const AxisRecord& r : f.records) any = any || r.count != 0;
        empty += any ? 0 : 1;
    }
    EXPECT_EQ(empty, 1);
    const auto& last = frames.back();
    // The last frame is empty too, so nothing reappears after the release.
    for (const AxisRecord& r : last.records) EXPECT_EQ(r.count, 0);
}

}  // namespace
}  // namespace KX_MT_Service
