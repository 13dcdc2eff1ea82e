/*
 * Checks that RawRecord writes the header and each kind of record byte for byte as laid out. It
 * also checks that names it cannot open leave recording off, without touching files outside the
 * folder, and that the size limit drops whole records. The last test drives a simulated frame and
 * checks that its report and its bulk result are both recorded, in the order they came.
 */
#include "commonlib/device/record/RawRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "commonlib/device/bulk/BulkTestSupport.h"
#include "testing/FolderAt.h"
#include "testing/GzipFile.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

// Reads a little-endian 32-bit value at `at`.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(RawRecord, HeaderAndRecordsReadBackAsWritten) {
    testing_support::TempDir dir;
    const std::string path = dir.str() + "frame.data.gz";
    RawRecord record;
    HardwareProperty property;
    property.ledCntX = 77;
    ASSERT_TRUE(record.Start(testing_support::PrivateFolderAt(dir.str()), "frame.data.gz", 0x0401, 3, 0x200, property));
    const std::uint8_t report[64] = {3, 1, 2, 3};
    record.Write(1234, kRawRecordReport, report, sizeof(report));
    const std::uint32_t intervals[] = {PackInterval(1, 2, 3), PackInterval(4, 5, 6)};
    record.Write(1240, kRawRecordBulk, reinterpret_cast<const std::uint8_t*>(intervals), sizeof(intervals));
    AxisRecord axes[2];
    axes[0].axis = 1;
    axes[0].kind = kMainYAxis;
    axes[0].offset = -4;
    axes[0].count = 1;
    axes[0].intervals[0] = MakeInterval(9, 2);
    axes[1].firstEdgeCount = 1;
    axes[1].firstEdges[0][0] = 7;
    record.WriteAxisRecords(1250, axes, 2);
    record.Stop();
    EXPECT_FALSE(record.IsOpen());

    const std::vector<std::uint8_t> b = testing_support::ReadGzipFile(path);
    // The header is taken as 52 bytes: 8 bytes of versions followed by the property.
    ASSERT_GE(b.size(), 52u);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xFF);
    EXPECT_EQ(b[2] | (b[3] << 8), 0x0401);
    EXPECT_EQ(b[4] | (b[5] << 8), 3);
    EXPECT_EQ(b[6] | (b[7] << 8), 0x200);
    EXPECT_EQ(std::memcmp(&b[8], &property, sizeof(property)), 0);
    std::size_t at = 52;
    EXPECT_EQ(U32(b, at), 1234u);
    EXPECT_EQ(U32(b, at + 4), kRawRecordReport);
    EXPECT_EQ(U32(b, at + 8), 64u);
    EXPECT_EQ(std::memcmp(&b[at + 12], report, 64), 0);
    // Skips the 12-byte head and the 64-byte report.
    at += 12 + 64;
    EXPECT_EQ(U32(b, at + 4), kRawRecordBulk);
    // Two packed intervals of 4 bytes each.
    EXPECT_EQ(U32(b, at + 8), 8u);
    EXPECT_EQ(U32(b, at + 12), intervals[0]);
    at += 12 + 8;
    EXPECT_EQ(U32(b, at), 1250u);
    EXPECT_EQ(U32(b, at + 8), 2u);  // a count of records
    at += 12;
    EXPECT_EQ(b[at], 1);
    EXPECT_EQ(static_cast<std::int32_t>(U32(b, at + 4)), kMainYAxis);
    // The negative offset survives as a signed 16-bit value.
    EXPECT_EQ(static_cast<std::int16_t>(b[at + 8] | (b[at + 9] << 8)), -4);
    EXPECT_EQ(b[at + 10] | (b[at + 11] << 8), 1);
    EXPECT_EQ(U32(b, at + 12), MakeInterval(9, 2));
    // 12 field bytes plus the single 4-byte interval.
    at += 16;
    EXPECT_EQ(b[at] | (b[at + 1] << 8), 0);  // first edge list of record 0
    at += 2;
    // The second edge list of record 0 is empty too.
    EXPECT_EQ(b[at] | (b[at + 1] << 8), 0);
    at += 2;
    // Record 1: no intervals, one first edge item of 8 bytes.
    EXPECT_EQ(b[at + 10] | (b[at + 11] << 8), 0);
    at += 12;
    // Record 1's first list has a count of 1 and its item begins with 7. Next come the item's 8
    // bytes and the 2-byte count of the empty second list.
    EXPECT_EQ(b[at] | (b[at + 1] << 8), 1);
    EXPECT_EQ(b[at + 2], 7);
    at += 2 + 8 + 2;
    // Nothing may follow the last record.
    EXPECT_EQ(at, b.size());
}

TEST(RawRecord, UnopenableFileLeavesRecordingOffAndTheLimitStopsGrowth) {
    testing_support::TempDir dir;
    testing_support::TempDir outside;
    outside.WriteFile("victim", "keep");
    // A directory already sits under the first name.
    std::filesystem::create_directory(dir.path() / "folder.data.gz");
    // The second name is a link to a file outside the folder.
    std::filesystem::create_symlink(outside.path() / "victim", dir.path() / "link.data.gz");
    const platform::ConfinedFolder folder = testing_support::PrivateFolderAt(dir.str());
    RawRecord record;
    // A folder in the way, a planted link (never followed), a path instead of a name.
    for (const char* name : {"folder.data.gz", "link.data.gz", "missing/x.data.gz"}) {
        EXPECT_FALSE(record.Start(folder, name, 1, 1, 1, {})) << name;
        EXPECT_FALSE(record.IsOpen()) << name;
    }
    // The outside file is unchanged, so the link was not written through.
    EXPECT_EQ(outside.ReadFile("victim"), "keep");
    const std::string path = dir.str() + "big.data.gz";
    ASSERT_TRUE(record.Start(folder, "big.data.gz", 1, 1, 1, {}));
    std::vector<std::uint8_t> block(1 << 20, 0xAB);
    // Each write takes 12 + 1048576 bytes. Starting from 52, 99 writes reach 103810264, while a
    // 100th would pass 104857600, so it and the 101st are dropped.
    for (int i = 0; i < 101; ++i) record.Write(i, kRawRecordBulk, block.data(), static_cast<std::uint32_t>(block.size()));
    record.Stop();
    const std::size_t size = testing_support::ReadGzipFile(path).size();
    EXPECT_LE(size, kRawRecordLimit);
    // Exactly 99 records, with no partial one.
    EXPECT_EQ(size, 52 + 99 * (12 + block.size()));
}

TEST(RawRecord, ScreenRecordsItsReportsAndBulkResults) {
    using testing_bulk::BulkRig;
    BulkRig rig("04.01.00", u"RAWR00000001", [] {
        SimFrameConfig c;
        c.serial = "RAWR00000001";
        c.firmware = 0x0401;
        c.ledsX = 20;
        c.ledsY = 12;
        c.widthMm = 200;
        c.heightMm = 120;
        c.axesX = 3;
        c.axesY = 1;
        return c;
    }());
    rig.OpenWithProperty();
    const std::string path = rig.folder.dir.str() + "rec.data.gz";
    // StartRawRecord reports success as 1.
    ASSERT_EQ(rig.screen->StartRawRecord(testing_support::PrivateFolderAt(rig.folder.dir.str()), "rec.data.gz"), 1);
    // A max-light chunk: handled once the table shows it.
    std::vector<std::uint8_t> report(64, 42);
    report[0] = 6;
    report[1] = 6;
    report[2] = 0;
    report[3] = 0;
    rig.device->DeliverInputReport(report);
    // Entry 0 reading 42 shows the report has been handled, so it must already be in the record.
    ASSERT_TRUE(testing_bulk::WaitUntil([&] { return rig.screen->MaxLight().Entry(0, 1) == 42; }));
    const std::uint32_t packed = PackInterval(1, 3, 5);
    // One packed interval goes in as bulk data.
    rig.screen->OnBulkData(reinterpret_cast<const std::uint8_t*>(&packed), 4);
    // Waits for the bulk data to give one frame before closing.
    ASSERT_TRUE(testing_bulk::WaitUntil([&] { return rig.screen->Frames().size() == 1; }));
    rig.screen->Close();
    // StopRawRecord reports success as 1.
    EXPECT_EQ(rig.screen->StopRawRecord(), 1);
    const std::vector<std::uint8_t> b = testing_support::ReadGzipFile(path);
    // The header, then the report and the bulk result in the order they came.
    bool sawReport = false;
    bool sawBulk = false;
    // Walks the records from the end of the header, 12 + length bytes at a time.
    for (std::size_t at = 52; at + 12 <= b.size();) {
        const std::uint32_t kind = U32(b, at + 4);
        const std::uint32_t length = U32(b, at + 8);
        // A record's length must never run past the end of the file.
        ASSERT_LE(at + 12 + length, b.size());
        const std::vector<std::uint8_t> payload(b.begin() + at + 12, b.begin() + at + 12 + length);
        // The report must be recorded whole, all 64 bytes.
        if (kind == kRawRecordReport && payload == report) sawReport = true;
        if (kind == kRawRecordBulk) {
            // The bulk record must come after the report, as they were delivered.
            EXPECT_TRUE(sawReport);
            EXPECT_EQ(U32(payload, 0), packed);
            sawBulk = true;
        }
        at += 12 + length;
    }
    EXPECT_TRUE(sawReport);
    EXPECT_TRUE(sawBulk);
}

}  // namespace
}  // namespace KX_MT_Service
