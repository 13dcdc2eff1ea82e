/*
 * Drives UsbMTScreenWithLog with a fake frame device, a fake clock and light frames from the frame
 * simulator, then reads back what it wrote. For a raw capture that is the password archive; for an
 * exception recording it is the two gzip files. LogRig opens the device and feeds it a property
 * record, so the screen has a geometry before any frame arrives. The tests check the 30-frame skip
 * counted from the device's first frame, the 100-frame capture length, archiving on stop, and the
 * once-a-minute sampling of exception frames.
 */
#include "commonlib/device/record/UsbMTScreenWithLog.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "commonlib/archive/ArchivePassword.h"
#include "commonlib/archive/ArchiveTestSupport.h"
#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/device/bulk/BulkTestSupport.h"
#include "commonlib/device/sim/FrameReportEncoder.h"
#include "commonlib/device/sim/LightFrameEncoder.h"
#include "platform/clock/FakeClock.h"
#include "platform/registry/Registry.h"
#include "testing/FileTree.h"
#include "testing/FolderAt.h"
#include "testing/GzipFile.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

std::string ReadGzipText(const std::string& path) {
    const std::vector<std::uint8_t> bytes = testing_support::ReadGzipFile(path);
    return {bytes.begin(), bytes.end()};
}

// Subtracts the addend modulo 256 from each byte, reversing WriteMaskedText.
std::string Unmask(const std::string& text) {
    std::string plain;
    for (char c : text) plain += static_cast<char>(static_cast<std::uint8_t>(c) - kMaskedTextAddend);
    return plain;
}

// Counts occurrences, restarting one character after each hit, so overlapping matches are counted
// too.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Reads the one entry of a capture archive after undoing the mask of its head.
std::string ReadCapture(const std::string& path, const std::string& entry) {
    const auto entries = testing_archive::ReadMaskedArchive(path, ArchivePassword(platform::Registry()));
    // An unreadable archive or a missing entry yields an empty string, which the tests treat as no
    // capture.
    if (!entries || !entries->count(entry)) return {};
    return entries->at(entry);
}

struct LogRig {
    testing_bulk::ProgramFolderScope folder;
    platform::FakeClock clock;
    testing_device::FakeFrame frame{0x0401, u"ABC123456789"};
    SimFrameConfig config;
    std::unique_ptr<UsbMTScreenWithLog> screen;

    LogRig() {
        config.serial = "ABC123456789";
        config.firmware = 0x0401;
        // 20 X LEDs with 3 axes and 12 Y LEDs with 1 axis, so the X middle axis is axis 1.
        config.ledsX = 20;
        config.ledsY = 12;
        config.widthMm = 200;
        config.heightMm = 120;
        config.axesX = 3;
        config.axesY = 1;
        clock.SetAutoAdvance(true);
        screen = std::make_unique<UsbMTScreenWithLog>(frame.system, clock);
        EXPECT_EQ(screen->Open(testing_device::FramePath()), 0);
        HardwareProperty p;
        p.axisCntX = config.axesX;
        p.axisCntY = config.axesY;
        p.ledCntX = config.ledsX;
        p.ledCntY = config.ledsY;
        std::vector<std::uint8_t> records;
        // The property record is streamed in as input reports, and the wait ensures the geometry
        // is known before any light frame is recorded.
        FrameReportEncoder::AppendPropertyRecord(records, p);
        for (const HidReport& report : FrameReportEncoder::StreamReports(records)) frame.device->DeliverInputReport(report);
        EXPECT_TRUE(testing_bulk::WaitUntil([&] { return screen->HasProperty(); }));
    }
    platform::ConfinedFolder LogFolder() const { return testing_support::PrivateFolderAt(folder.LogFolder()); }
    // Light frame `i`: its first reference is i, so captures tell frames apart.
    std::vector<std::uint8_t> Light(int i, int mainSample = 50) const {
        std::vector<std::uint8_t> block = LightFrameEncoder(config).LightBlock({}, i, 0);
        block[6] = static_cast<std::uint8_t>(i);
        const LightLayout l = LightFrameEncoder(config).Layout();
        // This is the sample IsExceptionFrame checks for X LED 0, so mainSample plus the frame's
        // reference decides an exception.
        block[l.HeaderBytes() + 1] = static_cast<std::uint8_t>(mainSample);  // X LED 0, main axis
        return block;
    }
};

TEST(UsbMTScreenWithLog, CaptureSkipsTheFirst30FramesAndArchivesTheNext100) {
    LogRig rig;
    const std::string path = rig.folder.LogFolder() + "ABC123456789.kxg";
    rig.screen->StartRecordRawData(rig.LogFolder(), "ABC123456789.kxg");
    EXPECT_TRUE(rig.screen->IsCapturing());
    // These are device frames 1 to 130: frames 1 to 30 (i = 0 to 29) are skipped, and the next 100
    // end the capture.
    for (int i = 0; i < 130; ++i) rig.screen->RecordRawData(rig.Light(i).data(), rig.Light(i).size());
    EXPECT_FALSE(rig.screen->IsCapturing());
    // The archive must be readable and writable by its owner only.
    EXPECT_EQ(testing_support::PermissionBits(path), 0600u);
    const std::string text = ReadCapture(path, "ABC123456789.log");
    ASSERT_FALSE(text.empty());
    // The capture begins with the summary; the fallback board record lists one board per side,
    // with 20 and 12 LEDs.
    EXPECT_EQ(text.rfind("V2X:20,Y:12,XAxis:3,YAxis:1\nXBCnt:1,YBCnt:1,20,12,", 0), 0u);
    EXPECT_EQ(Count(text, "LEDX   0\t"), 100u);
    // Frame 29 was skipped, and frames 30 to 129 each left one "LEDX 0" line.
    EXPECT_EQ(text.find("LEDX   0\t29\t"), std::string::npos);
    EXPECT_NE(text.find("LEDX   0\t30\t"), std::string::npos);
    EXPECT_NE(text.find("LEDX   0\t129\t"), std::string::npos);
}

TEST(UsbMTScreenWithLog, CaptureLateInTheDeviceLifeTakesTheNext100AtOnce) {
    LogRig rig;
    // 500 frames before the start put lightFrames_ past skipCount_, so no frame of the capture is
    // skipped.
    for (int i = 0; i < 500; ++i) rig.screen->RecordRawData(rig.Light(i).data(), rig.Light(i).size());
    const std::string path = rig.folder.LogFolder() + "late.kxg";
    rig.screen->StartRecordRawData(rig.LogFolder(), "late.kxg");
    for (int i = 0; i < 100; ++i) rig.screen->RecordRawData(rig.Light(i).data(), rig.Light(i).size());
    EXPECT_FALSE(rig.screen->IsCapturing());
    EXPECT_EQ(Count(ReadCapture(path, "late.log"), "LEDX   0\t"), 100u);
}

TEST(UsbMTScreenWithLog, StoppedCaptureIsArchivedWithWhatItHas) {
    LogRig rig;
    const std::string path = rig.folder.LogFolder() + "stop.kxg";
    rig.screen->StartRecordRawData(rig.LogFolder(), "stop.kxg");
    for (int i = 0; i < 40; ++i) rig.screen->RecordRawData(rig.Light(i).data(), rig.Light(i).size());
    rig.screen->StopRecordRawData();
    // 40 frames leave 10 after the 30-frame skip, and stopping archives those 10.
    EXPECT_EQ(Count(ReadCapture(path, "stop.log"), "LEDX   0\t"), 10u);
}

TEST(UsbMTScreenWithLog, ExceptionRecordingSamplesSaturatedFramesOnceAMinute) {
    // Runs once with two exception frames in the first minute, and once with none, in which case
    // nothing is dumped.
    for (bool withExceptions : {true, false}) {
        LogRig rig;
        const std::string base = rig.folder.LogFolder() + "exc";
        rig.screen->StartExceptionRecord(rig.LogFolder(), "exc");
        const auto frame = [&](int i, int sample) {
            const auto block = rig.Light(i, sample);
            rig.screen->RecordRawData(block.data(), block.size());
        };
        // Frame 1 would exceed the threshold, but it arrives before the 10 s arming delay, so it
        // is neither checked nor counted.
        frame(1, 250);  // before 10 s: not yet armed
        rig.clock.AdvanceMs(10000);
        frame(2, 50);   // arms: the scale text goes out
        rig.clock.AdvanceMs(1000);
        if (withExceptions) {
            frame(3, 240);  // reference 3 + 240 reaches 230
            frame(4, 250);
        }
        // 10000 + 1000 + 50001 ms pass the 60001 ms since the start, so frame 5 triggers the dump.
        rig.clock.AdvanceMs(50001);
        frame(5, 50);  // a minute after the start: the dump
        rig.screen->StopExceptionRecord();
        const std::string exc = ReadGzipText(base + ".exc.gz");
        EXPECT_EQ(exc.rfind("Scale Data\nX:\n", 0), 0u);
        // The count line appears once, with count 2 for frames 3 and 4; without exceptions the
        // dump never happens.
        EXPECT_EQ(Count(exc, "\t count:2\n"), withExceptions ? 1u : 0u);
        const std::string kxg = Unmask(ReadGzipText(base + ".kxg"));
        // The kxg file always starts with the masked summary written at start.
        EXPECT_EQ(kxg.rfind("V2X:20,Y:12", 0), 0u);
        // The kept tables are the first exception frame's.
        EXPECT_EQ(Count(kxg, "LEDX   0\t3\t"), withExceptions ? 1u : 0u);
        EXPECT_EQ(Count(kxg, "LEDX   0\t4\t"), 0u);
    }
}

}  // namespace
}  // namespace KX_MT_Service
