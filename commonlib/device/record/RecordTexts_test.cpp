/*
 * Checks the record formatters against exact strings for a small frame: two X LEDs with three axes
 * and one Y LED with one axis. X therefore has six samples, and Y's single sample sits at index 6.
 * The tests also check the exception test on the middle axis and that masked text reads back.
 */
#include "commonlib/device/record/RecordTexts.h"

#include <gtest/gtest.h>

#include "testing/GzipFile.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

HardwareProperty Small() {
    HardwareProperty p;
    p.ledCntX = 2;
    p.ledCntY = 1;
    p.axisCntX = 3;
    p.axisCntY = 1;
    p.offsetX = 2;
    p.offsetY = -1;
    return p;
}

TEST(RecordTexts, DeviceSummaryStartsWithV2AndEndsWithTheBuild) {
    HwProbeRecord boards;
    boards.xBoards = 2;
    boards.yBoards = 1;
    boards.xLeds[0] = 40;
    boards.xLeds[1] = 42;
    boards.yLeds[0] = 30;
    // 0x200, 0x401 and 7 are printed in decimal as 512, 1025 and 7.
    EXPECT_EQ(FormatDeviceSummary(Small(), boards, 0x200, 0x401, 7),
              "V2X:2,Y:1,XAxis:3,YAxis:1\nXBCnt:2,YBCnt:1,40,42,30,XOff:2,YOff:-1,Hardware:512,Firmware:1025,Build:7\n");
    boards.xBoards = 100000;  // from outside: only the record's entries are listed
    // The size equals the position of "XOff" plus the tail's length, so the summary still ends
    // with that tail when the board count is out of range.
    EXPECT_EQ(FormatDeviceSummary(Small(), boards, 0, 0, 0).size(),
              FormatDeviceSummary(Small(), boards, 0, 0, 0).find("XOff") + std::string("XOff:2,YOff:-1,Hardware:0,Firmware:0,Build:0\n").size());
}

TEST(RecordTexts, LedTablesAndScaleData) {
    const std::vector<std::int32_t> references = {5, 6, 7};
    const std::vector<std::int32_t> samples = {1, 2, 3, 4, 5, 6, 9};
    // Y LED 0 takes reference 2 (value 7) and sample 6 (value 9).
    EXPECT_EQ(FormatLedTables(references, samples, Small()),
              "LEDX   0\t5\t1\t2\t3\nLEDX   1\t6\t4\t5\t6\nLEDY   0\t7\t9\n\n");
    MaxLightTable table;
    table.FillBytes(8);
    // Entry 6 is the first Y entry, after the six X entries 0 to 5.
    table.SetEntry(6, 1, 99);
    EXPECT_EQ(FormatScaleData(table, Small(), 1), "Scale Data\nX:\n8 8 8 \n8 8 8 \n\nY:\n99 \n\n\n");
}

TEST(RecordTexts, ExceptionFrameOnTheMainAxisOnly) {
    const HardwareProperty p = Small();
    std::vector<std::int32_t> references = {100, 100, 100};
    std::vector<std::int32_t> samples(7, 0);
    // 100 + 200 would pass 230, but axis 0 is not checked.
    samples[0] = 200;  // X LED 0, axis 0: not the main axis
    EXPECT_FALSE(IsExceptionFrame(references, samples, p, 230));
    samples[1] = 130;  // X LED 0, main axis 1
    EXPECT_TRUE(IsExceptionFrame(references, samples, p, 230));
    samples[1] = 0;
    // Sample 6 is Y LED 0's only axis. With reference 2 at 100, a sample of 129 gives 229, below
    // 230, while 130 reaches it exactly.
    samples[6] = 129;
    EXPECT_FALSE(IsExceptionFrame(references, samples, p, 230));
    samples[6] = 130;
    EXPECT_TRUE(IsExceptionFrame(references, samples, p, 230));
    // Empty vectors skip every LED and report no exception.
    EXPECT_FALSE(IsExceptionFrame({}, {}, p, 230));
}

TEST(RecordTexts, MaskedTextReadsBackByTakingTheAddendAway) {
    testing_support::TempDir dir;
    const std::string path = dir.str() + "m.kxg";
    gzFile file = gzopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    WriteMaskedText(file, "LEDX   0\t5\n");
    gzclose(file);
    const std::vector<std::uint8_t> stored = testing_support::ReadGzipFile(path);
    std::string plain;
    for (const std::uint8_t b : stored) plain += static_cast<char>(b - kMaskedTextAddend);
    EXPECT_EQ(plain, "LEDX   0\t5\n");
    // The stored bytes differ from the plain text, which shows the mask was applied.
    EXPECT_NE(std::string(stored.begin(), stored.end()), plain);
}

}  // namespace
}  // namespace KX_MT_Service
