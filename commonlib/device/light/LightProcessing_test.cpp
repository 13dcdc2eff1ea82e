/*
 * Tests layout sizes, max-light table bounds, ambient subtraction, reference averaging and
 * auto-scale. Layout builds geometries by hand, and Frame builds blocks with uniform references
 * and samples. The AutoScale tests use a trace folder fixture so they can read back the lines
 * written to a device trace.
 */
#include "commonlib/device/light/LightProcessing.h"

#include <gtest/gtest.h>


#include "commonlib/device/light/TraceFolderFixture.h"

namespace KX_MT_Service {
namespace {

LightLayout Layout(int ledsX, int ledsY, int axesX, int axesY, int offsetX, int offsetY, int width = 1) {
    LightLayout l;
    l.ledsX = ledsX;
    l.ledsY = ledsY;
    l.axesX = axesX;
    l.axesY = axesY;
    l.offsetX = offsetX;
    l.offsetY = offsetY;
    l.width = width;
    return l;
}

TEST(LightLayout, SizesFollowTheGeometry) {
    const LightLayout l = Layout(10, 6, 3, 1, 2, 0, 2);
    // 10 LEDs × 3 axes plus 6 × 1 give 36 samples, and 16 references of 2 bytes give a header of
    // 44 bytes.
    EXPECT_EQ(l.Samples(), 36u);
    EXPECT_EQ(l.References(), 16u);
    EXPECT_EQ(l.HeaderBytes(), 12u + 32u);
    EXPECT_EQ(l.FrameBytes(), 12u + 32u + 72u);
    EXPECT_TRUE(l.Fits());
    // 4000 × 9 × 2 = 72000 samples, which exceeds the 65536 sample limit.
    EXPECT_FALSE(Layout(4000, 4000, 9, 9, 1, 1).Fits());
    // 60000 samples fit, and at 2 bytes each they take 120000 bytes, which is within the
    // 131072-byte table.
    EXPECT_TRUE(Layout(30000, 30000, 1, 1, 0, 0, 2).Fits());
    // 70000 samples exceed the sample limit, although width 2 alone would not have pushed them
    // past the byte limit.
    EXPECT_FALSE(Layout(40000, 30000, 1, 1, 0, 0, 2).Fits());
}

TEST(MaxLightTable, StartsAt254AndKeepsWritesInside) {
    MaxLightTable table;
    EXPECT_EQ(table.Entry(0, 1), 254);
    EXPECT_EQ(table.Entry(kMaxLightTableBytes - 1, 1), 254);
    // Each byte starts at 254, so a 16-bit entry reads 0xFEFE.
    EXPECT_EQ(table.Entry(3, 2), 0xFEFE);
    const std::uint8_t data[] = {1, 2, 3};
    // Only the bytes that land inside the table are written, so the third byte is dropped.
    table.WriteBytes(kMaxLightTableBytes - 2, data, 3);
    EXPECT_EQ(table.Byte(kMaxLightTableBytes - 1), 2);
    // A write that starts at the end of the table must change nothing.
    table.WriteBytes(kMaxLightTableBytes, data, 3);
    table.SetEntry(5, 2, 0x1234);
    // 16-bit entries are stored little-endian, so entry 5 takes bytes 10 and 11.
    EXPECT_EQ(table.Byte(10), 0x34);
    EXPECT_EQ(table.Byte(11), 0x12);
    // The expectations below show entry 2 taking the value 8 while entry 5 keeps 0x1234.
    table.FillEntries(3, 8);
    EXPECT_EQ(table.Entry(2, 2), 8);
    EXPECT_EQ(table.Entry(5, 2), 0x1234);
    // Reading past the end of the table returns 0.
    EXPECT_EQ(table.Entry(kMaxLightTableBytes, 1), 0);
}

// A light frame of `layout` with every reference `reference` and every sample `sample`.
std::vector<std::uint8_t> Frame(const LightLayout& layout, int reference, int sample) {
    std::vector<std::uint8_t> block(layout.FrameBytes(), 0);
    for (std::size_t j = 0; j < layout.References(); ++j) {
        if (layout.width == 2) {
            WriteU16(&block[6 + 2 * j], static_cast<std::uint16_t>(reference));
        } else {
            block[6 + j] = static_cast<std::uint8_t>(reference);
        }
    }
    for (std::size_t i = 0; i < layout.Samples(); ++i) {
        if (layout.width == 2) {
            WriteU16(&block[layout.HeaderBytes() + 2 * i], static_cast<std::uint16_t>(sample));
        } else {
            block[layout.HeaderBytes() + i] = static_cast<std::uint8_t>(sample);
        }
    }
    return block;
}

TEST(AmbientLight, EachSampleLosesTheReferenceOfItsFarLed) {
    // 4 X LEDs with 3 axes (slants -1, 0, 1), 2 Y LEDs with one axis.
    const LightLayout l = Layout(4, 2, 3, 1, 1, 0);
    std::vector<std::uint8_t> block = Frame(l, 0, 100);
    // References 10 to 40 belong to X LEDs 0 to 3, and 50 and 60 belong to Y LEDs 0 and 1.
    for (int j = 0; j < 6; ++j) block[6 + j] = static_cast<std::uint8_t>(10 * (j + 1));
    block[l.HeaderBytes() + 2 * 3 + 2] = 5;  // X LED 2, axis 2: partner LED 3 has 40, saturates
    SubtractAmbientLight8(block.data(), l);
    const std::uint8_t* s = block.data() + l.HeaderBytes();
    // LED 0: axis 0's partner lies off the edge and keeps its value.
    EXPECT_EQ(s[0], 100);
    // Axis 1 pairs with LED 0 itself (100 - 10), and axis 2 pairs with LED 1 (100 - 20).
    EXPECT_EQ(s[1], 90);
    EXPECT_EQ(s[2], 80);
    EXPECT_EQ(s[3 * 1 + 0], 90);
    EXPECT_EQ(s[3 * 2 + 2], 0);
    // LED 3's axis 2 would pair with LED 4, which is past the last X LED.
    EXPECT_EQ(s[3 * 3 + 2], 100);
    // The Y side has a single axis, so each Y LED subtracts its own reference, 50 and 60.
    EXPECT_EQ(s[12], 50);
    EXPECT_EQ(s[13], 40);
}

TEST(AmbientLight, SixteenBitSamplesSaturateToo) {
    const LightLayout l = Layout(2, 2, 1, 1, 0, 0, 2);
    std::vector<std::uint8_t> block = Frame(l, 300, 1000);
    // The Y side's reference base is ledsX, so Y LED 0 here uses reference 2, which holds 300.
    WriteU16(&block[l.HeaderBytes() + 2], 200);
    SubtractAmbientLight16(block.data(), l);
    EXPECT_EQ(ReadU16(&block[l.HeaderBytes()]), 700);
    EXPECT_EQ(ReadU16(&block[l.HeaderBytes() + 2]), 0);
    // 1000 - 300 = 700 for the last sample, which belongs to Y LED 1.
    EXPECT_EQ(ReadU16(&block[l.HeaderBytes() + 6]), 700);
}

TEST(AmbientLight, Model07IndicesStayInsideTheRing) {
    // Offsets large enough that the unreduced indices leave 0 .. R-1.
    const LightLayout l = Layout(6, 4, 3, 3, 5, 7);
    std::vector<std::uint8_t> block = Frame(l, 1, 50);
    for (std::size_t j = 0; j < l.References(); ++j) block[6 + j] = static_cast<std::uint8_t>(j);
    SubtractAmbientLightModel07(block.data(), l);
    const std::uint8_t* s = block.data() + l.HeaderBytes();
    // Group 1, position 0, axis 0: index cx + 2cy - 1 + fy = 3 + 4 - 1 + 7 = 13 -> 13 mod 10 = 3.
    EXPECT_EQ(s[0], 47);
    // Group 1, position 0, axis 1: 13 - 7 = 6.
    EXPECT_EQ(s[1], 44);
    // The references are 0 to 9, so any sample below 41 would mean an index outside the ring.
    for (std::size_t i = 0; i < l.Samples(); ++i) EXPECT_GE(s[i], 50 - 9);
}

TEST(ReferenceRing, SeedsOnRestartThenAveragesOver128Frames) {
    const LightLayout l = Layout(2, 1, 1, 1, 0, 0);
    ReferenceRing ring;
    ring.Allocate(l);
    std::vector<std::uint8_t> first = Frame(l, 100, 0);
    ring.AverageReferences(first.data(), l);
    EXPECT_EQ(first[6], 100);  // the seeding frame keeps its references
    std::vector<std::uint8_t> second = Frame(l, 228, 0);
    ring.AverageReferences(second.data(), l);
    // The seeding frame filled every entry with 100; entry 1 now holds 228.
    EXPECT_EQ(second[6], (127 * 100 + 228) >> 7);
    // Restart makes the next frame reseed the ring rather than joining the old mean of about 101.
    ring.Restart();
    std::vector<std::uint8_t> third = Frame(l, 20, 0);
    ring.AverageReferences(third.data(), l);
    EXPECT_EQ(third[6], 20);
    std::vector<std::uint8_t> fourth = Frame(l, 20, 0);
    ring.AverageReferences(fourth.data(), l);
    // The reseeded ring holds 20 in every entry, so the first averaged frame also gives 20.
    EXPECT_EQ(fourth[6], 20);
}

using AutoScaleTest = testing_light::TraceFolderFixture;

TEST_F(AutoScaleTest, RaisesEntriesToTheCycleMeanOnlyUpwardsAndOnlyForFiveMinutes) {
    const LightLayout l = Layout(2, 1, 1, 1, 0, 0);
    MaxLightTable table;
    table.FillBytes(8);
    // Entries 1 and 2 start above the threshold fill, so the test can check that entries are never
    // lowered and that an equal mean leaves them alone.
    table.SetEntry(1, 1, 120);
    table.SetEntry(2, 1, 90);
    AutoScale scale;
    std::vector<std::uint8_t> samples = {100, 100, 90};
    std::uint64_t now = 1000;
    // 128 frames only fill the sums, because the evaluation comes on the 129th Step.
    for (int frame = 0; frame < 128; ++frame) scale.Step(samples.data(), l, table, 8, now += 10, "SN1");
    EXPECT_EQ(table.Entry(0, 1), 8);  // collected, not yet evaluated
    scale.Step(samples.data(), l, table, 8, now += 10, "SN1");
    // Entry 0 rises from 8 to the mean of 100.
    EXPECT_EQ(table.Entry(0, 1), 100);
    EXPECT_EQ(table.Entry(1, 1), 120);  // never lowered
    EXPECT_EQ(table.Entry(2, 1), 90);   // equal mean leaves it
    const std::string trace = Trace("SN1");
    EXPECT_NE(trace.find(" Auto scale Begin:\n"), std::string::npos);
    EXPECT_NE(trace.find("Auto scale End.\n"), std::string::npos);
    // The entry raised from the threshold fill writes no line.
    EXPECT_EQ(trace.find("Led["), std::string::npos);

    // Jumping more than five minutes past the first frame's time sets done after this step's
    // collection.
    scale.Step(samples.data(), l, table, 8, now += AutoScale::kActiveMs, "SN1");
    EXPECT_TRUE(scale.Done());
    samples = {200, 200, 200};
    // The 140 frames include another evaluation, which skips every entry now that done is set.
    for (int frame = 0; frame < 140; ++frame) scale.Step(samples.data(), l, table, 8, now += 10, "SN1");
    EXPECT_EQ(table.Entry(0, 1), 100);
}

TEST_F(AutoScaleTest, TracesRaisedEntriesWithTheirSideLedAndAxis) {
    const LightLayout l = Layout(2, 2, 1, 3, 0, 0);
    MaxLightTable table;
    table.FillBytes(50);
    AutoScale scale;
    std::vector<std::uint8_t> samples(l.Samples(), 40);
    // Y samples start after the 2 X samples, and Y sample 4 with 3 axes is LED 1, axis 1.
    samples[2 + 4] = 60;  // Y LED 1, axis 1
    // Frames 0 to 128 are 129 steps, so the last one evaluates.
    for (int frame = 0; frame <= 128; ++frame) scale.Step(samples.data(), l, table, 8, 2000 + frame, "SN1");
    EXPECT_EQ(table.Entry(6, 1), 60);
    // The 50-byte fill differs from the threshold of 8, so raising entry 6 writes a line giving
    // its side, LED, axis, and old and new values.
    EXPECT_NE(Trace("SN1").find("Y Led[1] Axis[1]: 50 -> 60\n"), std::string::npos);
}

}  // namespace
}  // namespace KX_MT_Service
