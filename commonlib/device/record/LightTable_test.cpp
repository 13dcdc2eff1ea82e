/*
 * Checks that SizeLightVectors and ParseLightTable read the bulk and model 0x03 layouts into
 * vectors ordered LED by LED, with the right scaling. It also checks that a short table is
 * rejected and leaves the vectors as they were. A last test covers the fallback board record and
 * the firmware and build pairs that skip the board probe.
 */
#include "commonlib/device/record/LightTable.h"

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

HardwareProperty Shape(int ledsX, int ledsY, int axesX, int axesY) {
    HardwareProperty p;
    p.ledCntX = static_cast<std::uint16_t>(ledsX);
    p.ledCntY = static_cast<std::uint16_t>(ledsY);
    p.axisCntX = static_cast<std::uint16_t>(axesX);
    p.axisCntY = static_cast<std::uint16_t>(axesY);
    return p;
}

TEST(LightTableTest, BulkTablesSkipTheirHeadersAndWideTablesAreScaled) {
    // 2 + 1 LEDs give 3 references, and 2 * 2 + 1 * 1 give 5 samples.
    const HardwareProperty p = Shape(2, 1, 2, 1);  // 3 references, 5 samples
    std::vector<std::int32_t> references, samples;
    SizeLightVectors(p, references, samples);
    ASSERT_EQ(references.size(), 3u);
    ASSERT_EQ(samples.size(), 5u);

    // The 9s fill the two six-byte gaps and must never reach the vectors: 6 + 3 references + 6 + 5
    // samples make 20 bytes.
    std::vector<std::uint8_t> narrow = {9, 9, 9, 9, 9, 9, 1, 2, 3, 9, 9, 9, 9, 9, 9, 10, 11, 12, 13, 14};
    ASSERT_TRUE(ParseLightTable(LightTableLayout::Bulk, false, 0, p, narrow.data(), narrow.size(), references, samples));
    EXPECT_EQ(references, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(samples, (std::vector<std::int32_t>{10, 11, 12, 13, 14}));

    // Twelve gap bytes plus 8 two-byte values.
    std::vector<std::uint8_t> wide(12 + 16, 0);
    for (int i = 0; i < 8; ++i) {
        // References sit at bytes 6, 8 and 10; samples start at 12 + 3 * 2 = 18, which is 12 + 2 *
        // i for i = 3.
        const int at = i < 3 ? 6 + 2 * i : 12 + 2 * i;
        const int value = (100 + i) * 16 + 15;  // the low four bits are below the scale
        wide[at] = static_cast<std::uint8_t>(value & 0xFF);
        wide[at + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    ASSERT_TRUE(ParseLightTable(LightTableLayout::Bulk, true, 0, p, wide.data(), wide.size(), references, samples));
    EXPECT_EQ(references, (std::vector<std::int32_t>{100, 101, 102}));
    EXPECT_EQ(samples, (std::vector<std::int32_t>{103, 104, 105, 106, 107}));

    // A short table leaves the vectors as they were.
    EXPECT_FALSE(ParseLightTable(LightTableLayout::Bulk, true, 0, p, wide.data(), wide.size() - 1, references, samples));
    // 19 bytes is one short of the 20 the narrow table needs.
    EXPECT_FALSE(ParseLightTable(LightTableLayout::Bulk, false, 0, p, narrow.data(), 19, references, samples));
    // The references still hold the values from the last successful wide parse.
    EXPECT_EQ(references, (std::vector<std::int32_t>{100, 101, 102}));
}

TEST(LightTableTest, Model03TablesAreTransposedAndScaled) {
    // 3 + 2 LEDs give 5 references, and 3 * 2 + 2 * 1 give 8 samples.
    const HardwareProperty p = Shape(3, 2, 2, 1);  // 5 references, 8 samples
    std::vector<std::int32_t> references, samples;
    SizeLightVectors(p, references, samples);
    // References, then X axis 0 for LEDs 0..2, X axis 1, then Y axis 0.
    const std::vector<std::uint8_t> table = {1, 2, 3, 4, 5, 10, 11, 12, 20, 21, 22, 30, 31};
    // The parse is run at builds 7 and 8 to show that only the reference scale changes across
    // build 8.
    for (const auto& [build, referenceScale] : {std::pair{7, 1}, std::pair{8, 16}}) {
        ASSERT_TRUE(ParseLightTable(LightTableLayout::Model03, false, static_cast<std::uint16_t>(build), p, table.data(),
                                    table.size(), references, samples));
        EXPECT_EQ(references[4], 5 * referenceScale) << build;
        // LED 0 gives 10 * 16 and 20 * 16 for its two X axes, LED 1 gives 11 * 16 and 21 * 16, and
        // so on. The two Y LEDs end the vector with 30 * 16 and 31 * 16.
        EXPECT_EQ(samples, (std::vector<std::int32_t>{160, 320, 176, 336, 192, 352, 480, 496})) << build;
    }
    // 12 bytes is one short of the 5 + 8 = 13 the table needs.
    EXPECT_FALSE(ParseLightTable(LightTableLayout::Model03, false, 8, p, table.data(), 12, references, samples));
}

TEST(LightTableTest, BoardFallbackAndTheModelsWithoutProbe) {
    const HwProbeRecord record = FallbackBoardRecord(Shape(160, 90, 3, 3));
    EXPECT_EQ(record.xBoards, 1);
    EXPECT_EQ(record.yBoards, 1);
    EXPECT_EQ(record.xLeds[0], 160);
    EXPECT_EQ(record.yLeds[0], 90);
    // Only the first board of each side is filled in; the next entry stays 0.
    EXPECT_EQ(record.xLeds[1], 0);
    struct Case {
        std::uint16_t firmware;
        std::uint16_t build;
        bool skips;
    };
    // For models 0x09 and 0x11 the result depends on the build's top four bits: 0x2000 and 0x1000
    // skip, while 0x4000 and 0x3000 do not.
    const Case cases[] = {{0x0801, 0, true},       {0x1601, 0, true},      {0x1701, 0, true},
                          {0x0901, 0x2005, true},  {0x0901, 0x4005, false}, {0x1101, 0x1000, true},
                          {0x1101, 0x3000, false}, {0x0410, 0, false},      {0x1801, 0, false}};
    for (const Case& c : cases) EXPECT_EQ(SkipsBoardProbe(c.firmware, c.build), c.skips) << std::hex << c.firmware;
}

}  // namespace
}  // namespace KX_MT_Service
