/*
 * Drives BulkChannel through BulkRig, a simulated frame with a fake HID device, a fake bulk link
 * and a manual clock, and checks what reaches the owning screen: max-light tables, light frames,
 * power states, raw blocks, logs, retries and idle pacing. Each test builds its own rig, opens the
 * screen (mostly through OpenWithProperty), pushes blocks or HID reports and then polls with
 * WaitUntil, because the channel's proc and data threads handle them on their own. Time-driven
 * behaviour is driven by advancing rig.clock rather than by sleeping, so a wait inside the channel
 * ends only when the test moves that clock. Trace(serial) from the fixture returns a frame's trace
 * text, which tests search for expected lines.
 */
#include "commonlib/device/bulk/BulkChannel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "commonlib/device/bulk/BulkTestSupport.h"
#include "commonlib/device/light/TraceFolderFixture.h"
#include "commonlib/event/EventBuilder.h"
#include "platform/registry/MemoryRegistryStore.h"
#include "testing/FileTree.h"
#include "testing/LogCapture.h"

namespace KX_MT_Service {
namespace {

using testing_bulk::BulkRig;
using testing_bulk::WaitUntil;

// Builds a frame of 20 by 12 LEDs over 200 by 120 mm with three axes each way; tests change fields
// of the returned copy for their own layouts. In every test below, the firmware's high byte
// matches the model in the rig's version string, such as 0x0401 with "04.01.00".
SimFrameConfig Frame(const std::string& serial, std::uint16_t firmware) {
    SimFrameConfig c;
    c.serial = serial;
    c.firmware = firmware;
    c.ledsX = 20;
    c.ledsY = 12;
    c.widthMm = 200;
    c.heightMm = 120;
    c.axesX = 3;
    c.axesY = 3;
    c.offsetX = 1;
    c.offsetY = 1;
    return c;
}

// A single disc at (16384, 16384), which the model 0x16 test treats as the middle of the frame, 30
// mm across.
std::vector<SimDisc> OneTouch() { return {{16384, 16384, 30}}; }

class BulkChannelTest : public testing_light::TraceFolderFixture {};

// Scans the fake device's whole output history for a report whose first byte is 0x11 and whose
// second is `code`. Reports of fewer than two bytes are passed over. Once a command has been sent,
// it stays found.
bool SentCommand(platform::FakeHidDevice& device, std::uint8_t code) {
    for (const auto& report : device.OutputReports()) {
        if (report.size() > 1 && report[0] == 0x11 && report[1] == code) return true;
    }
    return false;
}

TEST_F(BulkChannelTest, MaxLightBlocksAfterTheFirstThreeFillTheTableAndAreConfirmed) {
    BulkRig rig("04.01.00", u"MAXL00000001", Frame("MAXL00000001", 0x0401));
    rig.OpenWithProperty();
    const LightFrameEncoder encoder(rig.config);
    // The first three tables after the channel was made are counted off, not taken.
    for (int i = 0; i < 3; ++i) rig.Push(encoder.MaxLightBlock());
    // The skip count reaching 0 shows that all three blocks were read, yet the table must still
    // hold its initial entries and no 0xCF may have gone out.
    ASSERT_TRUE(WaitUntil([&] { return rig.screen->Bulk().MaxLightSkip() == 0; }));
    EXPECT_EQ(rig.screen->MaxLight().Entry(0, 1), MaxLightTable::kInitialEntry);
    EXPECT_FALSE(SentCommand(*rig.device, 0xCF));
    // The fourth block is the first one taken. 0xCF is awaited because the proc thread handles the
    // block on its own.
    rig.Push(encoder.MaxLightBlock());
    ASSERT_TRUE(WaitUntil([&] { return SentCommand(*rig.device, 0xCF); }));
    // Taking a block leaves the skip count at 0 rather than counting it down further.
    EXPECT_EQ(rig.screen->Bulk().MaxLightSkip(), 0);
    // Every one of the layout's Samples() entries must match the encoder's value, which would
    // catch a shifted or truncated copy.
    for (std::size_t i = 0; i < encoder.Layout().Samples(); ++i) {
        ASSERT_EQ(rig.screen->MaxLight().Entry(i, 1), encoder.MaxLight(i)) << i;
    }
    EXPECT_NE(Trace("MAXL00000001").find(" getMaxLightComplete\n"), std::string::npos);
    // A light frame after the table still becomes a frame, so handling the table did not stall the
    // read path.
    rig.PushLight(encoder.LightBlock(OneTouch(), 2, 0));
    ASSERT_TRUE(rig.screen->WaitForFrames(1));
}

// With auto scale on, the table auto scale raises starts from the light
// threshold instead of the frame's; model 0x07, whose light frames are not
// auto scaled, keeps the frame's table either way.
TEST_F(BulkChannelTest, MaxLightBlockIsTakenUnlessAutoScaleLearnsTheTable) {
    // The version and firmware pick the model, autoScale is set on the screen before any block,
    // and `taken` tells whether the table should end as the frame's values or as
    // LightErrorThreshold.
    struct Case {
        const char* version;
        std::uint16_t firmware;
        bool autoScale;
        bool taken;
    };
    // Only model 0x04 with auto scale on leaves the table at the threshold; model 0x07 takes the
    // block in both settings.
    for (const Case& c : {Case{"04.01.00", 0x0401, false, true}, Case{"04.01.00", 0x0401, true, false},
                          Case{"07.05.00", 0x0705, false, true}, Case{"07.05.00", 0x0705, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.version << (c.autoScale ? " auto scale on" : " auto scale off"));
        BulkRig rig(c.version, u"MAXL00000002", Frame("MAXL00000002", c.firmware));
        rig.OpenWithProperty();
        rig.screen->SetAutoScale(c.autoScale);
        const LightFrameEncoder encoder(rig.config);
        // The first three tables after the channel was made are counted off.
        for (int i = 0; i < 4; ++i) rig.Push(encoder.MaxLightBlock());
        // 0xCF is awaited in every case, so it is sent even when auto scale keeps the block out of
        // the table.
        ASSERT_TRUE(WaitUntil([&] { return SentCommand(*rig.device, 0xCF); }));
        // Read after 0xCF, once the block has been handled. When the block is not taken, every
        // entry equals this threshold.
        const int threshold = rig.screen->LightErrorThreshold();
        for (std::size_t i = 0; i < encoder.Layout().Samples(); ++i) {
            ASSERT_EQ(rig.screen->MaxLight().Entry(i, 1), c.taken ? encoder.MaxLight(i) : threshold) << i;
        }
    }
}

// Each hostile block is pushed after the table is settled. None may change the table, and a good
// light frame afterwards must still come through.
TEST_F(BulkChannelTest, HostileBlocksAreDroppedWithoutHarm) {
    BulkRig rig("04.01.00", u"HOST00000001", Frame("HOST00000001", 0x0401));
    rig.OpenWithProperty();
    const LightFrameEncoder encoder(rig.config);
    for (int i = 0; i < 4; ++i) rig.Push(encoder.MaxLightBlock());
    ASSERT_TRUE(WaitUntil([&] { return rig.screen->Bulk().MaxLightSkip() == 0; }));
    const std::vector<std::uint8_t> good = encoder.LightBlock(OneTouch(), 1, 0);
    const std::size_t samples = encoder.Layout().Samples();
    std::vector<std::vector<std::uint8_t>> hostile;
    hostile.push_back({0x44, 0x33});                                   // shorter than a tag
    hostile.push_back(std::vector<std::uint8_t>(good.begin(), good.begin() + samples - 1));  // short
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    hostile.push_back(longer);                                         // one byte too long
    std::vector<std::uint8_t> wrongTag = good;
    wrongTag[0] = 0x55;
    hostile.push_back(wrongTag);                                       // unknown tag, right length
    // A max-light block cut to Samples() bytes with everything past its first four bytes set to 1:
    // had it been taken, entries would read 1 instead of the frame's values.
    std::vector<std::uint8_t> table = encoder.MaxLightBlock();
    table.resize(samples);                                             // a table without its last 4 bytes
    for (std::size_t i = 4; i < table.size(); ++i) table[i] = 1;
    hostile.push_back(table);
    hostile.push_back({0x01, 0x00, 0x5A, 0x42});                       // raw block of its tag alone
    hostile.push_back(std::vector<std::uint8_t>(200000, 0x44));        // past the buffer
    for (auto& block : hostile) rig.Push(block);
    EXPECT_EQ(rig.screen->MaxLight().Entry(samples - 1, 1), encoder.MaxLight(samples - 1));
    // A good frame after the hostile ones must still become a frame, so the bad blocks left the
    // queue and buffers usable.
    rig.PushLight(good);
    ASSERT_TRUE(rig.screen->WaitForFrames(1));
    const std::string trace = Trace("HOST00000001");
    // The trace gives a code and the length read: code 1 with Samples() - 1 for the short block,
    // and code 2 with one more than a light frame's size for the long one.
    EXPECT_NE(trace.find("invalid usb data length 1:" + std::to_string(samples - 1) + "\n"), std::string::npos);
    EXPECT_NE(trace.find("invalid usb data length 2:" + std::to_string(good.size() + 1) + "\n"), std::string::npos);
}

// With plain Open and no property applied, max-light blocks are neither counted off nor taken: the
// skip stays at 3 and no raw light is counted.
TEST_F(BulkChannelTest, BlocksBeforeThePropertyAreDropped) {
    BulkRig rig("04.01.00", u"EARLY0000001", Frame("EARLY0000001", 0x0401));
    ASSERT_EQ(rig.screen->Open(testing_device::FramePath()), 0);
    const LightFrameEncoder encoder(rig.config);
    for (int i = 0; i < 4; ++i) rig.Push(encoder.MaxLightBlock());
    EXPECT_EQ(rig.screen->Bulk().MaxLightSkip(), 3);
    EXPECT_EQ(rig.screen->RawLightCount(), 0);
}

TEST_F(BulkChannelTest, PowerCheckModelReportsTheStateOfItsSupplyOnTheClock) {
    struct Case {
        std::vector<std::uint16_t> values;  // one frame every 500 ms
        std::vector<int> states;
    };
    // Values before 4 s decide nothing; a first value of the last state's
    // class reports at once; otherwise the mean up to 5 s decides.
    const std::vector<Case> cases = {
        {{3000, 3000, 3000, 3000, 3000, 3000, 3000, 3000, 700}, {2}},
        {{700, 700, 700, 700, 700, 700, 700, 700, 3000, 3000, 3000}, {0}},
        {{700, 700, 700, 700, 700, 700, 700, 700, 1000, 2000, 3000}, {1}},
    };
    // Each case has its own rig, so the state starts at 2. In the first case, the value 700 at 4 s
    // is of the starting state's class and is reported alone. In the others, the value at 4 s is
    // not, so the mean of the values at 4, 4.5 and 5 s decides: all 3000 gives 0, and 1000, 2000,
    // 3000 (mean 2000) gives 1.
    for (const Case& c : cases) {
        // Hardware revision 0x221 in code unit 13 of the serial string, build 4.
        std::u16string serial = u"POWR00000001";
        serial += u'\0';
        serial += char16_t(0x221);
        BulkRig rig("04.01.04", serial, Frame("POWR00000001", 0x0401));
        rig.OpenWithProperty();
        // Guards the cases against running on the path of the next test, where any model reports
        // state 3.
        ASSERT_TRUE(rig.screen->IsPowerCheckModel());
        const LightFrameEncoder encoder(rig.config);
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            // An empty light frame whose bytes 4 and 5 carry the case's value. After each push,
            // the clock moves on 500 ms.
            std::vector<std::uint8_t> block = encoder.LightBlock({}, i, 0);
            WriteU16(&block[4], c.values[i]);
            rig.PushLight(block);
            rig.clock.AdvanceMs(500);
        }
        EXPECT_EQ(rig.screen->PowerStates(), c.states) << c.values.back();
    }
}

// A model without the power check reports state 3 once per five-second window, however many frames
// come in it.
TEST_F(BulkChannelTest, OtherModelsReportPowerState3EveryFiveSeconds) {
    BulkRig rig("04.01.00", u"NOPW00000001", Frame("NOPW00000001", 0x0401));
    rig.OpenWithProperty();
    const LightFrameEncoder encoder(rig.config);
    for (int i = 0; i < 12; ++i) {
        rig.PushLight(encoder.LightBlock({}, i, 0));
        rig.clock.AdvanceMs(1000);
    }
    // Frames at 0 .. 11 s: the first window closes with the frame at 6 s, the second is still open.
    EXPECT_EQ(rig.screen->PowerStates(), (std::vector<int>{3}));
}

// For model 0x11, each frame's power value is reported without any clock movement: 1 gives state
// 1, and a following 0 gives state 0.
TEST_F(BulkChannelTest, Model11WithPowerGoneReleasesTheFrameAndGoesNoFurther) {
    BulkRig rig("11.01.00", u"PW11AAAAAAAA", Frame("PW11AAAAAAAA", 0x1101));
    rig.OpenWithProperty();
    const LightFrameEncoder encoder(rig.config);
    std::vector<std::uint8_t> block = encoder.LightBlock(OneTouch(), 1, 0);
    WriteU16(&block[4], 1);
    rig.PushLight(block);
    EXPECT_EQ(rig.screen->PowerStates(), (std::vector<int>{1}));
    EXPECT_EQ(rig.screen->Bulk().PowerState(), 1);
    WriteU16(&block[4], 0);
    rig.PushLight(block);
    EXPECT_EQ(rig.screen->PowerStates(), (std::vector<int>{1, 0}));
}

// 103 frames fill the 100-slot last-blocks ring and wrap by three. Closing the screen writes the
// ring to lastlog.log in slot order, not oldest first.
TEST_F(BulkChannelTest, LastBlocksRingHoldsTheLastHundredInSlotOrder) {
    BulkRig rig("04.01.00", u"RING00000001", Frame("RING00000001", 0x0401));
    rig.OpenWithProperty();
    const LightFrameEncoder encoder(rig.config);
    std::vector<std::vector<std::uint8_t>> sent;
    for (int i = 0; i < 103; ++i) {
        std::vector<std::uint8_t> block = encoder.LightBlock({}, i, 0);
        block[6] = static_cast<std::uint8_t>(i);  // the first reference tells the blocks apart
        sent.push_back(block);
        rig.PushLight(block);
    }
    rig.screen->Close();
    std::ifstream in(rig.folder.LogFolder() + "lastlog.log", std::ios::binary);
    const std::vector<std::uint8_t> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t size = sent[0].size();
    // Exactly 100 whole blocks, so the file holds the ring and nothing more.
    ASSERT_EQ(text.size(), 100 * size);
    // Slots 0 to 2 were overwritten by blocks 100 to 102.
    EXPECT_EQ(text[6], 100);
    // A slot's byte 6 sits at slot * size + 6: slot 2 holds block 102, slot 3 still holds block 3,
    // and slot 99 holds block 99.
    EXPECT_EQ(text[2 * size + 6], 102);
    EXPECT_EQ(text[3 * size + 6], 3);
    EXPECT_EQ(text[99 * size + 6], 99);
}

// Collects events of category 1 from the event builder: the code and value type of each, plus the
// type of the second list element when a record's list has exactly two. Hook appends under the
// lock and Seen copies under it.
struct Notices {
    std::mutex lock;
    std::vector<std::pair<int, int>> seen;  // code, record type
    std::vector<int> problemTypes;
    static void Hook(const EventValue& record, void* user) {
        auto* self = static_cast<Notices*>(user);
        if (record.category != 1) return;
        std::lock_guard<std::mutex> guard(self->lock);
        self->seen.emplace_back(record.code, record.value.type);
        if (record.list.size() == 2) self->problemTypes.push_back(record.list[1].type);
    }
    std::vector<std::pair<int, int>> Seen() {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }
};

// Registers the hook for its own lifetime. Declared after the Notices it points at, it is
// destroyed first, so the hook is removed before that object goes.
struct HookScope {
    Notices& notices;
    explicit HookScope(Notices& n) : notices(n) { GetEventBuilder().AddHook(&Notices::Hook, &notices); }
    ~HookScope() { GetEventBuilder().RemoveHook(&Notices::Hook, &notices); }
};

// While the bulk path fails with ENOENT, Open still returns 0 and the channel retries every 500 ms
// of clock time. After the error clears, the next try opens the link.
TEST_F(BulkChannelTest, RetriesEveryHalfSecondWithNotices) {
    for (int seconds : {10, 45}) {
        BulkRig rig("04.01.00", u"RTRY00000001", Frame("RTRY00000001", 0x0401));
        Notices notices;
        const HookScope hook(notices);
        rig.system.SetBulkOpenError(testing_bulk::BulkPath(), ENOENT);
        ASSERT_EQ(rig.screen->Open(testing_device::FramePath()), 0);
        EXPECT_EQ(rig.screen->Bulk().LastError(), ENOENT);
        // One try per 500 ms step, so the loop makes seconds * 2 - 1 steps: 19 for 10 s and 89 for
        // 45 s.
        for (int tries = 1; tries < seconds * 2; ++tries) {
            rig.clock.AdvanceMs(500);
            ASSERT_TRUE(WaitUntil([&] { return rig.screen->Bulk().RetryTries() >= tries; })) << tries;
        }
        EXPECT_FALSE(rig.screen->Bulk().IsOpen());
        rig.system.SetBulkOpenError(testing_bulk::BulkPath(), 0);
        // One more step: the first try after the error cleared opens the link.
        rig.clock.AdvanceMs(500);
        ASSERT_TRUE(WaitUntil([&] { return rig.screen->Bulk().IsOpen(); }));
        ASSERT_TRUE(WaitUntil([&] { return rig.screen->BulkPath() == testing_bulk::BulkPath() + u"\\Korvex"; }));
        rig.screen->Close();
        // Wide text records are of type 5, list records of type 6.
        using Seen = std::vector<std::pair<int, int>>;
        // Code 2 comes at the first failure and code 0 with a list record when the link opens.
        // Only a run of more than 30 s adds code 1 with a list record between them.
        const Seen expected = seconds > 30 ? Seen{{2, 5}, {1, 6}, {0, 5}, {0, 6}} : Seen{{2, 5}, {0, 5}, {0, 6}};
        EXPECT_EQ(notices.Seen(), expected) << seconds;
        // Each two-element list record carries type 0x101 as its second element.
        for (int type : notices.problemTypes) EXPECT_EQ(type, 0x101);
    }
}

TEST_F(BulkChannelTest, RepeatedOpenFailuresAreLoggedOnChangeAndThenEveryFewMinutes) {
    testing_support::LogCapture log;
    BulkRig rig("04.01.00", u"QUIET0000001", Frame("QUIET0000001", 0x0401));
    rig.system.SetBulkOpenError(testing_bulk::BulkPath(), ENOENT);
    ASSERT_EQ(rig.screen->Open(testing_device::FramePath()), 0);
    // Twelve minutes of tries, two a second.
    for (int tries = 1; tries <= 12 * 60 * 2; ++tries) {
        rig.clock.AdvanceMs(500);
        ASSERT_TRUE(WaitUntil([&] { return rig.screen->Bulk().RetryTries() >= tries; })) << tries;
    }
    rig.system.SetBulkOpenError(testing_bulk::BulkPath(), 0);
    rig.clock.AdvanceMs(500);
    ASSERT_TRUE(WaitUntil([&] { return rig.screen->Bulk().IsOpen(); }));
    rig.screen->Close();
    const std::string text = log.Text();
    // The first failure, then one line per five minutes telling how many were left out.
    EXPECT_EQ(log.Count(text, "reconnect server fail"), 3) << text;
    EXPECT_EQ(log.Count(text, "reconnect server fail (599 like it not logged)"), 2) << text;
}

TEST_F(BulkChannelTest, MaxLightChunksFillTheTableAndTheLastMarksItReceived) {
    SimFrameConfig frame = Frame("CHNK00000001", 0x0401);
    frame.ledsX = 30;
    frame.ledsY = 20;
    frame.axesX = 3;
    frame.axesY = 3;  // S = 150
    BulkRig rig("04.01.00", u"CHNK00000001", frame);
    rig.OpenWithProperty();
    // Each report carries 60 entries after its 4-byte header (6, 6, chunk index), so chunk c
    // covers entries 60c to 60c + 59. For the 150-entry table, chunk 2 covers 120 to 149 and ends
    // it, while chunk 3 would start at 180.
    const auto chunk = [](std::uint16_t c, std::uint8_t fill) {
        std::vector<std::uint8_t> report(64, fill);
        report[0] = 6;
        report[1] = 6;
        WriteU16(&report[2], c);
        return report;
    };
    // Chunk indices 0xFFFF and 3 lie past the table and must change nothing.
    rig.device->DeliverInputReport(chunk(0xFFFF, 9));
    rig.device->DeliverInputReport(chunk(3, 9));  // starts past the table
    rig.device->DeliverInputReport(chunk(0, 1));
    rig.device->DeliverInputReport(chunk(1, 2));
    // Entry 119 is the last of chunk 1. The skip stays at 3 because the table is not yet complete.
    ASSERT_TRUE(WaitUntil([&] { return rig.screen->MaxLight().Entry(119, 1) == 2; }));
    EXPECT_EQ(rig.screen->Bulk().MaxLightSkip(), 3);
    rig.device->DeliverInputReport(chunk(2, 3));
    ASSERT_TRUE(WaitUntil([&] { return rig.screen->Bulk().MaxLightSkip() == 0; }));
    EXPECT_EQ(rig.screen->MaxLight().Entry(0, 1), 1);
    EXPECT_EQ(rig.screen->MaxLight().Entry(59, 1), 1);
    EXPECT_EQ(rig.screen->MaxLight().Entry(60, 1), 2);
    EXPECT_EQ(rig.screen->MaxLight().Entry(149, 1), 3);
    // Entry 150 is one past the table and keeps its initial value.
    EXPECT_EQ(rig.screen->MaxLight().Entry(150, 1), MaxLightTable::kInitialEntry);
}

// StartGetMaxLight sends 0xBD and waits for the frame. With the answers, it returns 1 and sends
// 0xBE; without them, it returns 0 once the clock reaches 20000 ms.
TEST_F(BulkChannelTest, MaxLightRequestCompletesWithTheFramesAnswersOrTimesOut) {
    for (bool answers : {true, false}) {
        BulkRig rig("04.01.00", u"REQS00000001", Frame("REQS00000001", 0x0401));
        if (answers) {
            // Answers each command report at once with a two-byte input report starting with 6.
            rig.device->SetOutputHook([](platform::FakeHidDevice& device, const std::vector<std::uint8_t>& report) {
                if (report.size() < 2 || report[0] != 0x11) return;
                if (report[1] == 0xBD) device.DeliverInputReport(std::vector<std::uint8_t>{6, 0x03});
                if (report[1] == 0xBE) device.DeliverInputReport(std::vector<std::uint8_t>{6, 0x05});
            });
        }
        rig.OpenWithProperty();
        std::atomic<int> result{-1};
        std::thread request([&] { result = rig.screen->StartGetMaxLight(); });
        if (!answers) {
            ASSERT_TRUE(WaitUntil([&] { return SentCommand(*rig.device, 0xBD); }));
            // At 19999 ms plus a real 20 ms pause, the request is still waiting, so its timeout
            // runs on the fake clock and not on wall time.
            rig.clock.AdvanceMs(19999);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(result, -1);
            // The last millisecond reaches 20000 ms and ends the wait with 0.
            rig.clock.AdvanceMs(1);
        }
        request.join();
        EXPECT_EQ(result, answers ? 1 : 0);
        EXPECT_EQ(SentCommand(*rig.device, 0xBE), answers);
    }
}

}  // namespace
}  // namespace KX_MT_Service

namespace KX_MT_Service {
namespace {

// One OnBulkData input: the frame shape, reverseX and interpolation setting, the packed intervals,
// and which axis record's intervals are expected.
struct MappingCase {
    const char* name;
    int ledsX;
    int axesX;
    int axesY;
    std::uint8_t reverseX;
    bool interpolating;
    std::vector<std::uint32_t> packed;
    int axis;                               // record axis to look at
    std::vector<std::uint32_t> intervals;   // its intervals; empty list with `frame` false: no frame
    bool frame;
};

// Feeds packed intervals straight to the screen's OnBulkData and reads back the axis records of
// the single frame made, covering start and end order, wrap, reversal, bad axes, the release
// marker and the per-axis limit.
TEST_F(BulkChannelTest, BulkIntervalsMapIntoAxisRecords) {
    std::vector<std::uint32_t> many;
    // 70 one-LED intervals on axis 1. Only the first 64 come through, as width-1 intervals at
    // positions 0 to 63.
    for (int i = 0; i < 70; ++i) many.push_back(PackInterval(1, i, i + 1));
    std::vector<std::uint32_t> first64;
    for (int i = 0; i < 64; ++i) first64.push_back(MakeInterval(static_cast<std::uint16_t>(i), 1));
    // Traced examples: on 100 LEDs, 5 to 105 gives position 5 and width 100, while 5 to 150 gives
    // 150 and -145. On Y, 10 to 8 gives 10 and -2, while X drops that order. Reversed X on 60 LEDs
    // maps 10 to 20 onto position 40 plain and 100 interpolated, both of width 10.
    const std::vector<MappingCase> cases = {
        {"x start after end", 60, 3, 1, 0, false, {PackInterval(1, 10, 8)}, 1, {}, true},
        {"y start after end", 60, 1, 3, 0, false, {PackInterval(2, 10, 8)}, 2, {MakeInterval(10, -2)}, true},
        {"x wraps past span", 100, 1, 3, 0, false, {PackInterval(0, 5, 150)}, 0, {MakeInterval(150, -145)}, true},
        {"x within span", 100, 1, 3, 0, false, {PackInterval(0, 5, 105)}, 0, {MakeInterval(5, 100)}, true},
        {"reverse 1 interpolated", 60, 1, 3, 1, true, {PackInterval(0, 10, 20)}, 0, {MakeInterval(100, 10)}, true},
        {"reverse 1 plain", 60, 1, 3, 1, false, {PackInterval(0, 10, 20)}, 0, {MakeInterval(40, 10)}, true},
        {"axis past the frame", 60, 1, 3, 0, false, {PackInterval(9, 1, 2)}, 0, {}, true},
        {"release marker", 60, 1, 3, 0, false, {kReleaseMarker}, 0, {}, true},
        {"two axes", 60, 1, 1, 0, false, {PackInterval(0, 1, 2)}, 0, {}, false},
        {"64 per axis", 100, 3, 1, 0, false, many, 1, first64, true},
    };
    // An axis past the frame and the release marker both leave the record empty. With a single
    // axis each way, no frame is made at all.
    for (const MappingCase& c : cases) {
        SimFrameConfig frame = Frame("MAPS00000001", 0x0401);
        frame.ledsX = static_cast<std::uint16_t>(c.ledsX);
        frame.axesX = static_cast<std::uint16_t>(c.axesX);
        frame.axesY = static_cast<std::uint16_t>(c.axesY);
        frame.offsetX = 0;
        frame.offsetY = 0;
        BulkRig rig("04.01.00", u"MAPS00000001", frame,
                    c.interpolating ? "<parser><interpolating>true</interpolating></parser>" : "");
        ASSERT_EQ(rig.screen->Open(testing_device::FramePath()), 0);
        HardwareProperty property = rig.Property();
        property.reverseX = c.reverseX;
        // The property is applied again with the case's reverseX after a plain Open, so the
        // mapping uses it.
        rig.ApplyProperty(property);
        // Drops whatever Open and the property produced, so that only OnBulkData's frame is
        // counted.
        rig.screen->ClearFrames();
        // The packed words go in as bytes, four per interval.
        rig.screen->OnBulkData(reinterpret_cast<const std::uint8_t*>(c.packed.data()), 4 * c.packed.size());
        const auto frames = rig.screen->Frames();
        if (!c.frame) {
            EXPECT_TRUE(frames.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(frames.size(), 1u) << c.name;
        // A frame holds one record per axis, axesX + axesY in all, including axes with no
        // intervals.
        ASSERT_EQ(frames[0].records.size(), static_cast<std::size_t>(c.axesX + c.axesY)) << c.name;
        const AxisRecord* found = nullptr;
        for (const AxisRecord& r : frames[0].records) {
            if (r.axis == c.axis) found = &r;
        }
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_EQ(std::vector<std::uint32_t>(found->intervals, found->intervals + found->count), c.intervals) << c.name;
    }
}

}  // namespace
}  // namespace KX_MT_Service

namespace KX_MT_Service {
namespace {

// Model 0x10 reads nothing before the go. ReadProperty gives the go and resets the link once,
// after which ten light frames are skipped.
TEST_F(BulkChannelTest, ResetModelsWaitForGoThenResetTheLinkWhileTheTableIsMissing) {
    BulkRig rig("10.01.00", u"GOGO00000001", Frame("GOGO00000001", 0x1001));
    rig.OpenWithProperty();
    const LightFrameEncoder encoder(rig.config);
    rig.bulk->Push(encoder.LightBlock({}, 0, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(rig.bulk->Pending(), 1u);  // no read before the go
    const int resetsBefore = rig.bulk->Resets();
    // Gives the go and resets the link exactly once.
    rig.screen->ReadProperty();
    EXPECT_EQ(rig.bulk->Resets(), resetsBefore + 1);
    ASSERT_TRUE(WaitUntil([&] { return rig.bulk->Pending() == 0; }));
    // The reset skips the next 10 light frames; the first of them was just read.
    ASSERT_TRUE(WaitUntil([&] { return rig.screen->LightFrameSkip() == 9; }));
    // Nine more frames bring the skip count to 0.
    for (int i = 1; i < 10; ++i) rig.Push(encoder.LightBlock({}, i, 0));
    ASSERT_TRUE(WaitUntil([&] { return rig.screen->LightFrameSkip() == 0; }));
    // Skipped frames are not counted as raw light.
    EXPECT_EQ(rig.screen->RawLightCount(), 0);
    rig.PushLight(encoder.LightBlock({}, 11, 0));
    const int resets = rig.bulk->Resets();
    // Frames keep coming less than a second apart, so the check thread never
    // finds the link silent and resets it itself: that reset would make the
    // next frame a skipped one, which never reaches the table check.
    rig.clock.AdvanceMs(600);
    rig.Push(encoder.LightBlock({}, 12, 0));
    rig.clock.AdvanceMs(401);
    // Over a second without a table: the link is reset and the frame is not
    // queued; whether it was prepared first is up to the threads, so only its
    // reading is awaited.
    rig.Push(encoder.LightBlock({}, 13, 0));
    ASSERT_TRUE(WaitUntil([&] { return rig.bulk->Resets() >= resets + 1; }));
    EXPECT_TRUE(WaitUntil([&] { return Trace("GOGO00000001").find(" reset Mk7b here\n") != std::string::npos; }));
    // None of the frames pushed in this test reached the screen.
    EXPECT_TRUE(rig.screen->Frames().empty());
}

// For model 0x13, three clock seconds with no data after the go make the check thread reset the
// link, which starts a new run of at least ten skipped frames.
TEST_F(BulkChannelTest, CheckThreadResetsTheLinkWhenNoDataCameForASecond) {
    BulkRig rig("13.01.00", u"CHCK00000001", Frame("CHCK00000001", 0x1301));
    rig.OpenWithProperty();
    rig.screen->ReadProperty();
    const int resets = rig.bulk->Resets();
    for (int i = 0; i < 3; ++i) {
        rig.clock.AdvanceMs(1000);
        // The real pause lets the check thread see each clock step before the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WaitUntil([&] { return rig.bulk->Resets() >= resets + 1; }));
    EXPECT_GE(rig.screen->LightFrameSkip(), 10);
}

// In raw light mode, a block starting with the raw tag 01 00 5A 42 is answered with 0xF7.
TEST_F(BulkChannelTest, RawLightModeAcknowledgesRawBlocks) {
    BulkRig rig("04.01.00", u"RAWL00000001", Frame("RAWL00000001", 0x0401));
    rig.OpenWithProperty();
    rig.screen->RequestRawLightMode();
    rig.Push({0x01, 0x00, 0x5A, 0x42, 1, 2, 3});
    ASSERT_TRUE(WaitUntil([&] { return SentCommand(*rig.device, 0xF7); }));
}

// Model 0x16 sends 16-bit samples and no table: the first light frame fills
// the table with the light threshold and auto scale raises it to each beam's
// light over the next 128 frames; from then on a touch blocks its beams.
TEST_F(BulkChannelTest, Model16SixteenBitSamplesReachTheDetectorOnceAutoScaleKnowsTheLight) {
    BulkRig rig("16.01.00", u"WIDE00000001", Frame("WIDE00000001", 0x1601));
    rig.OpenWithProperty();
    const LightFrameEncoder encoder(rig.config);
    // Each sample takes two bytes.
    ASSERT_EQ(encoder.Layout().width, 2);
    for (int i = 0; i < 130; ++i) rig.PushLight(encoder.LightBlock({}, i, 8 * i));
    // No frame is delivered while the table is being learned.
    EXPECT_TRUE(rig.screen->Frames().empty());
    for (std::size_t i = 0; i < encoder.Layout().Samples(); ++i) {
        // The mean light after ambient subtraction: the beam's level and noise of at most 2 x 16.
        ASSERT_NEAR(rig.screen->MaxLight().Entry(i, 2), encoder.MaxLight(i), 32) << i;
    }
    rig.PushLight(encoder.LightBlock({{16384, 16384, 25}}, 130, 4321));
    ASSERT_TRUE(rig.screen->WaitForFrames(1));
    // The delivered frame carries the device timestamp given to the encoder.
    EXPECT_EQ(rig.screen->DeviceTimestamp(), 4321);
    // A 25 mm disc in the middle of 20 LEDs over 200 mm covers the straight X beams of LEDs 9 and 10
    // whole and a quarter of those of LEDs 8 and 11.
    const AxisRecord x = rig.screen->Frames().front().records.at(0);
    ASSERT_EQ(x.count, 1);
    EXPECT_EQ(IntervalPosition(x.intervals[0]), 9);
    // The two wholly covered beams form one interval two wide from LED 9; the quarter-covered ones
    // are left out.
    EXPECT_EQ(IntervalWidth(x.intervals[0]), 2);
}

TEST_F(BulkChannelTest, Model16RawBlocksGoToTheExtendedHandlerWhenTheirCountFits) {
    BulkRig rig("16.01.00", u"WIDE00000002", Frame("WIDE00000002", 0x1601));
    rig.OpenWithProperty();
    rig.Push({0x01, 0x00, 0x5A, 0x42, 9, 0, 0, 0, 1, 2, 3});  // 9 units in 3 bytes
    // Count 3 followed by four bytes fits: the handler gets 3 and the first three bytes, and the
    // fourth is left out. The first block's count of 9 in 3 bytes is rejected.
    rig.Push({0x01, 0x00, 0x5A, 0x42, 3, 0, 0, 0, 7, 8, 9, 10});
    ASSERT_TRUE(WaitUntil([&] { return !rig.screen->ExtendedBlocks().empty(); }));
    const auto blocks = rig.screen->ExtendedBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].first, 3u);
    EXPECT_EQ(blocks[0].second, (std::vector<std::uint8_t>{7, 8, 9}));
    // Raw blocks produce no touch frames.
    EXPECT_TRUE(rig.screen->Frames().empty());
}

// With log_raw_data_flag set, every block read is appended to rawdata.log as it came, including
// blocks that are otherwise dropped.
TEST_F(BulkChannelTest, RawDataLogHoldsEveryBlockAsRead) {
    BulkRig rig("04.01.00", u"RLOG00000001", Frame("RLOG00000001", 0x0401));
    platform::MemoryRegistryStore registry;
    registry.SetDword(platform::RegistryHive::LocalMachine, "software\\korvex", "log_raw_data_flag", 1);
    // Called before OpenWithProperty, while the channel is stopped, as ReadSettings requires.
    rig.screen->Bulk().ReadSettings(registry);
    rig.OpenWithProperty();
    const std::vector<std::uint8_t> a = {1, 2, 3};
    const std::vector<std::uint8_t> b = {4, 5, 6, 7, 8};
    rig.Push(a);
    rig.Push(b);
    const LightFrameEncoder encoder(rig.config);
    rig.PushLight(encoder.LightBlock({}, 0, 0));
    rig.screen->Close();
    std::ifstream in(rig.folder.LogFolder() + "rawdata.log", std::ios::binary);
    const std::vector<std::uint8_t> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(text.size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(text.begin(), text.begin() + 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The 3 + 5 bytes of the short blocks, then the light frame's FrameBytes().
    EXPECT_EQ(text.size(), 8 + encoder.Layout().FrameBytes());
}

// The raw logs go only to the user's own log folder: a missing one is made, a
// link in its place gets nothing, and the program folder never gets a "log".
TEST_F(BulkChannelTest, RawLogsGoOnlyToTheUsersOwnLogFolder) {
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link in its place" : "missing");
        BulkRig rig("04.01.00", u"RLOG00000002", Frame("RLOG00000002", 0x0401));
        const std::string folder = StateFolderPath(kLogFolder);
        // The log folder is removed first, so in the missing case the channel has to create it.
        std::filesystem::remove_all(folder);
        const std::string elsewhere = rig.folder.dir.str() + "elsewhere";
        if (link) {
            std::filesystem::create_directory(elsewhere);
            // In this case the log folder's name is a symlink to another directory.
            std::filesystem::create_directory_symlink(elsewhere, folder);
        }
        platform::MemoryRegistryStore registry;
        registry.SetDword(platform::RegistryHive::LocalMachine, "software\\korvex", "log_raw_data_flag", 1);
        rig.screen->Bulk().ReadSettings(registry);
        rig.OpenWithProperty();
        rig.Push({1, 2, 3});
        rig.screen->Close();
        EXPECT_EQ(std::filesystem::exists(folder + "/rawdata.log"), !link);
        EXPECT_EQ(std::filesystem::exists(folder + "/lastlog.log"), !link);
        if (!link) {
            // Folder 0700 and files 0600: only the owner has access.
            EXPECT_EQ(testing_support::PermissionBits(folder), 0700u);
            EXPECT_EQ(testing_support::PermissionBits(folder + "/rawdata.log"), 0600u);
            EXPECT_EQ(testing_support::PermissionBits(folder + "/lastlog.log"), 0600u);
        }
        if (link) {
            EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        }
        EXPECT_FALSE(std::filesystem::exists(rig.folder.dir.str() + "log"));
    }
}

}  // namespace
}  // namespace KX_MT_Service

namespace KX_MT_Service {
namespace {

// Model 0x11 with a taken table. Frames with every sample at 250 count toward the instability
// check once kSettleMs has passed; after kFrames - 1 are counted, the next one reports one
// instability, and later bright frames report no more.
TEST_F(BulkChannelTest, LightInstabilityIsToldOnceAfterAThousandBrightFramesPastTenSeconds) {
    BulkRig rig("11.01.00", u"INST00000001", Frame("INST00000001", 0x1101));
    rig.OpenWithProperty();
    const LightFrameEncoder encoder(rig.config);
    for (int i = 0; i < 4; ++i) rig.Push(encoder.MaxLightBlock());
    ASSERT_TRUE(WaitUntil([&] { return SentCommand(*rig.device, 0xCF); }));
    std::vector<std::uint8_t> bright = encoder.LightBlock({}, 0, 0);
    const LightLayout& layout = encoder.Layout();
    // Sets every byte after the header to 250.
    std::fill(bright.begin() + layout.HeaderBytes(), bright.begin() + layout.FrameBytes(), 250);
    // One frame at a time, each detected before the next comes, so that none
    // is dropped between the preparation and the detection however slow
    // they are.
    const auto pushDetected = [&] {
        // CheckedLightFrames grows once the detection has run on a frame, so waiting on it puts
        // frame after frame.
        const int before = rig.screen->Bulk().CheckedLightFrames();
        rig.PushLight(bright);
        return WaitUntil([&] { return rig.screen->Bulk().CheckedLightFrames() > before; });
    };
    ASSERT_TRUE(pushDetected());
    rig.clock.AdvanceMs(LightInstabilityCheck::kSettleMs);
    // Counted once the last 16 frames of a direction were all bright.
    int frames = 0;
    // A direction counts only after its last 16 frames were all bright, so more frames than
    // counted may be needed; kFrames + 20 caps the loop.
    while (rig.screen->Bulk().InstabilityCount() < LightInstabilityCheck::kFrames - 1) {
        ASSERT_LT(++frames, LightInstabilityCheck::kFrames + 20);
        ASSERT_TRUE(pushDetected());
    }
    EXPECT_GE(frames, LightInstabilityCheck::kFrames - 1);
    // With kFrames - 1 counted, nothing has been reported yet.
    EXPECT_EQ(rig.screen->Instabilities(), 0);
    // The kFrames-th counted frame reports once.
    ASSERT_TRUE(pushDetected());
    ASSERT_TRUE(WaitUntil([&] { return rig.screen->Instabilities() == 1; }));
    // 40 more bright frames do not report again.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(pushDetected());
    EXPECT_EQ(rig.screen->Instabilities(), 1);
}

// The link closes only on a removal whose path equals the stored bulk path, and an arrival of that
// path reopens it. A second arrival while open does not open it again.
TEST_F(BulkChannelTest, BulkInterfaceRemovalAndArrivalFollowTheBulkPath) {
    BulkRig rig("04.01.00", u"ARRV00000001", Frame("ARRV00000001", 0x0401));
    rig.OpenWithProperty();
    const std::u16string path = rig.screen->BulkPath();
    ASSERT_EQ(path, testing_bulk::BulkPath() + u"\\Korvex");
    // An unrelated path leaves the link open.
    rig.screen->OnBulkDeviceRemoval(u"\\\\?\\usb#other");
    EXPECT_TRUE(rig.screen->Bulk().IsOpen());
    // A prefix of the path is not the path.
    rig.screen->OnBulkDeviceRemoval(path.substr(0, 10));
    EXPECT_TRUE(rig.screen->Bulk().IsOpen());
    rig.screen->OnBulkDeviceRemoval(path);
    EXPECT_FALSE(rig.screen->Bulk().IsOpen());
    EXPECT_TRUE(rig.screen->BulkPath().empty());
    rig.screen->OnBulkDeviceArrival(path);
    EXPECT_TRUE(rig.screen->Bulk().IsOpen());
    EXPECT_EQ(rig.screen->BulkPath(), path);
    // BulkOpens counts the fake system's opens; it must not grow.
    const int opens = rig.system.BulkOpens();
    rig.screen->OnBulkDeviceArrival(path);
    EXPECT_EQ(rig.system.BulkOpens(), opens);
}

}  // namespace
}  // namespace KX_MT_Service

namespace KX_MT_Service {
namespace {

// With idle on and a 50 ms interval, a read block is queued only once the interval has passed on
// the clock. SetIdle(false) lets the held frame through without moving the clock.
TEST_F(BulkChannelTest, IdleQueuesOneBlockPerIntervalUnlessWoken) {
    BulkRig rig("04.01.00", u"IDLE00000001", Frame("IDLE00000001", 0x0401));
    rig.OpenWithProperty();
    const LightFrameEncoder encoder(rig.config);
    for (int i = 0; i < 4; ++i) rig.Push(encoder.MaxLightBlock());
    ASSERT_TRUE(WaitUntil([&] { return SentCommand(*rig.device, 0xCF); }));
    rig.screen->SetIdleInterval(50);
    rig.screen->SetIdle(true);
    rig.PushLight(encoder.LightBlock(OneTouch(), 1, 0));
    // A real 30 ms pause with the clock still: no frame, so the idle wait follows the fake clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(rig.screen->Frames().empty());
    // Moving the clock 50 ms lets the first frame through.
    rig.clock.AdvanceMs(50);
    ASSERT_TRUE(rig.screen->WaitForFrames(1));
    // The second frame waits for the next interval.
    rig.PushLight(encoder.LightBlock(OneTouch(), 2, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(rig.screen->Frames().size(), 1u);
    // Leaving idle lets the held frame through at once.
    rig.screen->SetIdle(false);
    ASSERT_TRUE(rig.screen->WaitForFrames(2));
}

}  // namespace
}  // namespace KX_MT_Service
