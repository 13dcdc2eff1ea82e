/*
 * Checks the model predicates against tables of firmware and build pairs, trying each threshold on
 * both sides. It also checks AxisTables::Build on a property with an even X axis count, no X LEDs
 * and a Y reverse mode.
 */
#include "commonlib/device/FrameModels.h"

#include <gtest/gtest.h>

#include "commonlib/device/AxisTables.h"

namespace KX_MT_Service {
namespace {

TEST(FrameModelsTest, ModelTestsFollowTheirTables) {
    struct Case {
        std::uint16_t firmware;
        std::uint16_t build;
        bool led, timestamp, maxLight, tableFill, string14, hidSerial;
    };
    // Rows around a threshold differ only in build: 0x0311 at 17 against 0x0312 at 18 for LED
    // geometry, and 0x1001 at 23 against 24 for the timestamp. 0x0123, 0x1501 and 0x1901 fall
    // outside every set.
    const Case cases[] = {
        {0x0123, 0, false, false, false, false, false, false},
        {0x0311, 17, false, false, true, false, false, false},
        {0x0312, 18, true, false, true, false, false, false},
        {0x0705, 0, true, false, true, false, false, false},
        {0x0901, 0, true, true, true, false, false, false},
        {0x1001, 23, true, false, true, false, true, true},
        {0x1001, 24, true, true, true, false, true, true},
        {0x1301, 0, true, true, true, false, true, true},
        {0x1501, 0, false, false, false, false, false, false},
        {0x1601, 0, true, true, false, true, false, true},
        {0x1801, 0, true, true, false, true, true, true},
        {0x1901, 0, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware);
        EXPECT_EQ(IsLedGeometryModel(c.firmware, c.build), c.led);
        EXPECT_EQ(HasFrameTimestamp(c.firmware, c.build), c.timestamp);
        EXPECT_EQ(IsMaxLightModel(c.firmware, c.build), c.maxLight);
        EXPECT_EQ(IsTableFillModel(c.firmware), c.tableFill);
        EXPECT_EQ(IsString14PropertyModel(c.firmware), c.string14);
        EXPECT_EQ(TakesSerialFromHidString(c.firmware), c.hidSerial);
    }
    EXPECT_TRUE(IsModel07(0x0712));
    EXPECT_TRUE(IsModel10Or13(0x1300));
    EXPECT_FALSE(IsModel10Or13(0x1800));
    EXPECT_TRUE(IsPowerCheckModel(0x0400, 4, 0x221));
    EXPECT_FALSE(IsPowerCheckModel(0x0400, 3, 0x221));
    EXPECT_FALSE(IsPowerCheckModel(0x0300, 20, 0x210));
    EXPECT_TRUE(IsPowerCheckModel(0x0300, 20, 0x211));
    EXPECT_TRUE(IsPowerCheckModel(0x1100, 0, 0));
}

TEST(FrameModelsTest, OpenCapabilityFollowsItsTable) {
    struct Case {
        std::uint16_t firmware;
        std::uint16_t build;
        bool capable;
    };
    // Each build threshold is tried one below and at its value: 0x0420 at 7 and 8, and 0x0601 and
    // 0x1001 at 17 and 18. Models that are never capable get build 99 to show the build cannot
    // help them.
    const Case cases[] = {
        {0x0140, 0, false}, {0x0340, 99, false}, {0x0420, 7, false}, {0x0420, 8, true},   {0x0501, 99, false},
        {0x0601, 17, false}, {0x0601, 18, true}, {0x0701, 99, false}, {0x0801, 99, false}, {0x0901, 0, true},
        {0x1001, 17, false}, {0x1001, 18, true}, {0x1101, 0, true},   {0x1201, 0, true},   {0x1301, 0, true},
        {0x1401, 0, true},   {0x1501, 0, false}, {0x1601, 99, false}, {0x1701, 99, false}, {0x1801, 0, true},
        {0x1901, 0, false},
    };
    for (const Case& c : cases) {
        // Prints the firmware in hex, then switches the stream back to decimal for the build.
        SCOPED_TRACE(::testing::Message() << std::hex << c.firmware << " build " << std::dec << c.build);
        EXPECT_EQ(QueryOpenCapability(c.firmware, c.build), c.capable);
    }
}

TEST(AxisTablesTest, EvenCountsNoLedsAndReverseModes) {
    HardwareProperty p;
    p.axisCntX = 4;  // centre (4 - 1) / 2 = 1
    p.axisCntY = 2;
    p.offsetX = 3;
    p.offsetY = 5;
    p.ledCntX = 0;
    p.ledCntY = 50;
    p.resolutionX = 1000;
    p.resolutionY = 500;
    p.reverseY = 2;
    AxisTables t;
    t.Build(p);
    // Four X entries then two Y entries; the X offsets are (i - 1) * 3 about centre 1, giving -3,
    // 0, 3, 6.
    EXPECT_EQ(t.offset, (std::vector<std::int32_t>{-3, 0, 3, 6, 0, -5}));
    // The centre X axis is kMainXAxis (0) and the others kOtherXAxis (2). On Y, axis 0 is
    // kMainYAxis (1) and axis 1 kOtherYAxis (3).
    EXPECT_EQ(t.kind, (std::vector<std::int32_t>{2, 0, 2, 2, 1, 3}));
    // Without LEDs every X span is the whole resolution.
    EXPECT_EQ(t.spanLimit, (std::vector<std::int32_t>{999, 999, 999, 999, 499, (50 - 5) * 500 / 50 - 1}));
}

}  // namespace
}  // namespace KX_MT_Service
