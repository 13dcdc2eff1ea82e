/*
 * Drives a SimulatedFrame directly, with no device thread and no clock. Each test passes explicit
 * millisecond times to OnOutputReport and Tick and then drains what the frame queued, with
 * TakeReports for input reports and TakeBulkBlocks for bulk blocks. The tests cover the property
 * request, scan timing and rate commands, the reset pulse, the max light table offered on the bulk
 * interface, and the strings each firmware model answers.
 */
#include "commonlib/device/sim/SimulatedFrame.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "commonlib/device/ReportSubstitution.h"
#include "commonlib/device/light/LightLayout.h"
#include "commonlib/device/sim/SimTestSupport.h"

namespace KX_MT_Service {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a one-frame scenario with one still touch lasting 100000 ms. The firmware is printed in
// hex because the scenario text gives it in hex: 0x123 becomes "firmware=123", and the frame then
// reports version 0x123.
std::shared_ptr<Scenario> OneTouch(std::uint16_t firmware) {
    auto s = std::make_shared<Scenario>();
    std::string error;
    // Eight chars hold the at most four hex digits of a 16-bit value plus the terminator.
    char hex[8];
    std::snprintf(hex, sizeof(hex), "%x", firmware);
    const std::string text = std::string("frame S1 firmware=") + hex +
                             " leds=100,100 size_mm=1000,1000 axes=1,1 offset=0,0 rate=100\n"
                             "touch S1 start=0 end=100000 from=16384,16384 to=16384,16384 diameter_mm=20\n";
    EXPECT_TRUE(ParseScenario(text, *s, error)) << error;
    return s;
}

using sim_testing::Command;

TEST(SimulatedFrameTest, AnswersThePropertyRequestAndScansAtItsRate) {
    // Firmware 0x123 gives that same USB version and has no string 4. String 3 gives the serial.
    auto scenario = OneTouch(0x123);
    SimulatedFrame frame(scenario->frames[0], scenario);
    EXPECT_EQ(frame.UsbVersion(), 0x123);
    std::u16string text;
    EXPECT_FALSE(frame.ReadString(4, text));
    ASSERT_TRUE(frame.ReadString(3, text));
    EXPECT_EQ(text, u"S1");

    // The property request queues exactly one input report. Its bytes 1 and 2 descramble to 0xFF,
    // and bytes 4 and 5, read little-endian, hold 1000, the scenario's side length.
    const Bytes request = Command({0x11, 0xED, 5, 5, 5, 5, 5, 5, 5}, 9);
    frame.OnOutputReport(request.data(), request.size(), 0);
    auto reports = frame.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(ReportSubstitution::Descramble(reports[0][1]), 0xFF);
    EXPECT_EQ(ReportSubstitution::Descramble(reports[0][2]), 0xFF);
    EXPECT_EQ(reports[0][4] | (reports[0][5] << 8), 1000);

    // A frame without a bulk interface reports from the property request on,
    // whatever the scan commands meant for the light stream say.
    EXPECT_TRUE(frame.Scanning());
    // The stop command leaves Scanning() true, because for this frame reporting depends only on
    // the property request having come.
    const Bytes stop = Command({0x11, 0xBC}, 16);
    frame.OnOutputReport(stop.data(), stop.size(), 0);
    EXPECT_TRUE(frame.Scanning());
    // At rate 100 the first frame is due at 10 ms, so tick 9 sends nothing and tick 10 sends one
    // report.
    frame.Tick(9);
    EXPECT_TRUE(frame.TakeReports().empty());
    frame.Tick(10);
    EXPECT_EQ(frame.TakeReports().size(), 1u);
    // Late by two frames: only the latest one goes out.
    frame.Tick(35);
    EXPECT_EQ(frame.TakeReports().size(), 1u);
    EXPECT_EQ(frame.NextFrameMs(), 40u);

    // Argument 4 leaves the rate at 100 while 14 gives 200. The change at 2000 reschedules the
    // next frame one 5 ms period later, to 2005.
    const Bytes rate = Command({0x11, 0xD3, 4}, 16);
    frame.OnOutputReport(rate.data(), rate.size(), 2000);
    EXPECT_EQ(frame.Rate(), 100u);
    const Bytes faster = Command({0x11, 0xD3, 14}, 16);
    frame.OnOutputReport(faster.data(), faster.size(), 2000);
    EXPECT_EQ(frame.Rate(), 200u);
    EXPECT_EQ(frame.NextFrameMs(), 2005u);

    // Reset on stops scanning, so even a tick 1000 ms later sends nothing; reset off restores it.
    // Six commands were received in all: the property request, stop, two rate commands, reset on
    // and reset off.
    const Bytes reset = Command({0x10, 0x01, 0x01}, 16);
    frame.OnOutputReport(reset.data(), reset.size(), 3000);
    EXPECT_FALSE(frame.Scanning());
    frame.Tick(4000);
    EXPECT_TRUE(frame.TakeReports().empty());
    const Bytes resetOff = Command({0x10, 0x01, 0x00}, 16);
    frame.OnOutputReport(resetOff.data(), resetOff.size(), 4000);
    EXPECT_TRUE(frame.Scanning());
    EXPECT_EQ(frame.Commands().size(), 6u);
}

TEST(SimulatedFrameTest, ALightFrameOffersItsMaxLightTableAtEachScanStartUntilTaken) {
    auto scenario = OneTouch(0x410);
    SimulatedFrame frame(scenario->frames[0], scenario);
    ASSERT_TRUE(frame.HasBulkInterface());
    // Ticks the frame, then reads the first four bytes of the single bulk block as a little-endian
    // tag. It returns 0 for no block, for several blocks, or for a block shorter than four bytes.
    const auto nextTag = [&frame](std::uint64_t nowMs) -> std::uint32_t {
        frame.Tick(nowMs);
        const auto blocks = frame.TakeBulkBlocks();
        if (blocks.size() != 1u || blocks[0].size() < 4) return 0;
        // The top byte is widened before the 24-bit shift, so a value of 0x80 or more is not
        // shifted into int's sign bit.
        return blocks[0][0] | blocks[0][1] << 8 | blocks[0][2] << 16 | static_cast<std::uint32_t>(blocks[0][3]) << 24;
    };
    const Bytes start = Command({0x11, 0xBC, 0x01}, 9);
    const Bytes stop = Command({0x11, 0xBC}, 16);
    const Bytes taken = Command({0x11, 0xCF, 5, 5, 5, 5, 5, 5, 5}, 9);

    // After the start command, the tick at 10 offers the table, and the tick at 20 offers it again
    // because the host has not marked it taken.
    frame.OnOutputReport(start.data(), start.size(), 0);
    EXPECT_EQ(nextTag(10), kMaxLightTag);
    EXPECT_EQ(nextTag(20), kMaxLightTag) << "offered until taken";
    // Once the 0xCF command marks the table taken, later scans send other blocks. A nonzero tag at
    // 40 shows scanning goes on.
    frame.OnOutputReport(taken.data(), taken.size(), 20);
    EXPECT_NE(nextTag(30), kMaxLightTag);
    EXPECT_NE(nextTag(30 + 10), 0u);

    // The host closes and opens the frame again.
    frame.OnOutputReport(stop.data(), stop.size(), 50);
    EXPECT_EQ(nextTag(60), 0u) << "nothing while stopped";
    frame.OnOutputReport(start.data(), start.size(), 1000);
    EXPECT_EQ(nextTag(1010), kMaxLightTag);
}

TEST(SimulatedFrameTest, StringsFollowTheModel) {
    // Firmware 0x1004 reports USB version 0x200 and answers string 4 with its version as
    // "10.04.00".
    auto scenario = OneTouch(0x1004);
    SimulatedFrame frame(scenario->frames[0], scenario);
    EXPECT_EQ(frame.UsbVersion(), 0x200);
    std::u16string text;
    ASSERT_TRUE(frame.ReadString(4, text));
    EXPECT_EQ(text, u"10.04.00");
    // Reading string 14 makes this model queue its property as a single stream report.
    ASSERT_TRUE(frame.ReadString(14, text));
    const auto reports = frame.TakeReports();
    ASSERT_EQ(reports.size(), 1u);  // the property as one stream report
    EXPECT_EQ(ReportSubstitution::Descramble(reports[0][1]), 0xFF);

    // Firmware 0x250 has no string 14, and asking for it queues nothing.
    auto other = OneTouch(0x0250);
    SimulatedFrame plain(other->frames[0], other);
    EXPECT_FALSE(plain.ReadString(14, text));
    EXPECT_TRUE(plain.TakeReports().empty());

    // A frame with a revision carries it after the serial's twelve units and
    // a terminator, where readers that stop at the terminator never see it.
    SimFrameConfig revised = other->frames[0];
    // With a revision set, string 3 is 14 units long: "S1" padded with nulls to twelve units, a
    // terminating null, then the revision.
    revised.revision = 0x0221;
    SimulatedFrame withRevision(revised, other);
    ASSERT_TRUE(withRevision.ReadString(3, text));
    EXPECT_EQ(text, std::u16string(u"S1\0\0\0\0\0\0\0\0\0\0\0\u0221", 14));
}

}  // namespace
}  // namespace KX_MT_Service
