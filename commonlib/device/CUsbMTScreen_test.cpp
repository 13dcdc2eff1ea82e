/*
 * Tests of the frame protocol decoder, driving OnInputReport directly with reports built by hand
 * or by FrameReportEncoder against a FakeFrame and a fake clock, and reading results back through
 * RecordingScreen's recorded frames and properties. Stream tests cover reassembly of records
 * across reports, sequence checks with resynchronisation, moving the main axes to the front,
 * property decoding with its axis tables, and hostile or random input that must end in dropped
 * frames. Old-format tests check which property fields each firmware level reads and how frame
 * reports are cut. Further tests open and close the raw light buffer from handlers on the read
 * thread, repeat the property request by polling, and check the trace file.
 */
#include "commonlib/device/CUsbMTScreen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/device/ReportSubstitution.h"
#include "commonlib/device/sim/FrameReportEncoder.h"
#include "platform/clock/FakeClock.h"
#include "testing/ScopedVariable.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using testing_device::FakeFrame;
using testing_device::RecordedFrame;
using testing_device::RecordingScreen;

using Bytes = std::vector<std::uint8_t>;

// A stream report with sequence `s` carrying `payload`; `declared` overrides
// the payload length field.
HidReport StreamReport(std::uint8_t s, const Bytes& payload, int declared = -1, std::size_t length = 64) {
    // Layout: byte 0 is report id 3, byte 1 the sequence, bytes 2 and 3 the little-endian payload
    // length, and the payload starts at byte 4. Payloads must fit the 60 bytes left after the
    // header.
    HidReport report(64, 0);
    report[0] = 3;
    report[1] = s;
    // `declared` replaces the true length, so a report can announce 61 bytes, one more than the 60
    // that fit, or 0xFFFF.
    const std::uint16_t n = declared < 0 ? static_cast<std::uint16_t>(payload.size()) : declared;
    report[2] = n & 0xFF;
    report[3] = n >> 8;
    std::copy(payload.begin(), payload.end(), report.begin() + 4);
    // Scrambling runs over all 64 bytes before the resize, so a short `length` gives a truncated
    // but still scrambled report.
    ScrambleReport(report.data(), report.size());
    report.resize(length);
    return report;
}

// `to` is clamped to the size, so the last slice may come out shorter than asked; `from` must not
// pass the end.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + from, bytes.begin() + std::min(to, bytes.size()));
}

// What a test compares of a record.
struct Summary {
    int axis;
    int kind;
    int offset;
    std::vector<std::uint32_t> intervals;
    bool operator==(const Summary&) const = default;
};

// Copies only intervals[0..count) of each record, so two frames compare equal exactly when their
// axes, kinds, offsets and taken intervals match.
std::vector<Summary> Summarise(const RecordedFrame& frame) {
    std::vector<Summary> out;
    for (const AxisRecord& r : frame.records) {
        out.push_back({r.axis, r.kind, r.offset, std::vector<std::uint32_t>(r.intervals, r.intervals + r.count)});
    }
    return out;
}

// The LED counts of 120 and 70 and the resolution of 4096 are the inputs to the spanLimit figures
// checked in PropertyRecordFillsEveryField; offsetX 2 and offsetY 3 scale the axis offsets.
HardwareProperty StreamProperty(std::uint16_t axesX, std::uint16_t axesY, std::uint16_t maxPoints) {
    HardwareProperty p;
    p.axisCntX = axesX;
    p.axisCntY = axesY;
    p.lengthX = 900;
    p.lengthY = 500;
    p.ledCntX = 120;
    p.ledCntY = 70;
    p.maxPointCntX = maxPoints;
    p.maxPointCntY = maxPoints;
    p.resolutionX = 4096;
    p.resolutionY = 4096;
    std::memcpy(p.sn, "SN0000000042", 12);
    p.offsetX = 2;
    p.offsetY = 3;
    return p;
}

class StreamDecodeTest : public ::testing::Test {
protected:
    // Firmware 0x0150 makes these fixtures decode report 3 in the stream format. Auto-advance
    // moves the fake clock on its own, so timed waits during Open do not block.
    StreamDecodeTest() : frame(0x0150), screen(frame.system, clock) {
        clock.SetAutoAdvance(true);
        EXPECT_EQ(screen.Open(testing_device::FramePath()), 0);
    }

    void Feed(const HidReport& report) { screen.OnInputReport(report.data(), report.size()); }
    void Feed(const std::vector<HidReport>& reports) {
        for (const HidReport& r : reports) Feed(r);
    }
    // The encoder splits the property record into stream reports that end with an end-of-frame
    // report, so the property is applied as soon as this returns.
    void FeedProperty(const HardwareProperty& property) {
        Bytes records;
        FrameReportEncoder::AppendPropertyRecord(records, property);
        Feed(FrameReportEncoder::StreamReports(records));
    }

    // The clock is declared first so it is built before the screen that holds it and destroyed
    // after it.
    platform::FakeClock clock;
    FakeFrame frame;
    RecordingScreen screen;
};

// Records of axes 0 (two intervals) and 1 (one interval): 20 bytes.
Bytes TwoAxisRecords() {
    // Each record is a 4-byte header (axis, interval count, two more bytes) plus 4 bytes per
    // interval: 4 + 2*4 = 12 bytes for axis 0 and 4 + 4 = 8 for axis 1.
    Bytes records;
    FrameReportEncoder::AppendAxisRecord(records, 0, 0, {MakeInterval(100, 20), MakeInterval(900, 8)});
    FrameReportEncoder::AppendAxisRecord(records, 1, 0, {MakeInterval(2000, 30)});
    return records;
}

// With no property applied, the decoder's defaults make axis 0 the main X axis and axis 1 the main
// Y axis, both with offset 0.
const std::vector<Summary> kTwoAxisFrame = {
    {0, kMainXAxis, 0, {MakeInterval(100, 20), MakeInterval(900, 8)}},
    {1, kMainYAxis, 0, {MakeInterval(2000, 30)}},
};

TEST_F(StreamDecodeTest, SequencesDeliverFramesOrEmptyFramesUntilResynchronised) {
    const Bytes records = TwoAxisRecords();
    // Chunks of 5, 7 and 8 bytes split the second record's header across reports.
    const Bytes a = Slice(records, 0, 5), b = Slice(records, 5, 12), c = Slice(records, 12, 20);

    // Sequences 0 and 1 run in order and 0xFF marks the end of the frame. Chunk a holds bytes 0 to
    // 4, so the first interval of axis 0 is split between a and b.
    Feed({StreamReport(0, a), StreamReport(1, b), StreamReport(0xFF, c)});
    auto frames = screen.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Summarise(frames[0]), kTwoAxisFrame);

    screen.ClearFrames();
    // The jump from 0 to 2 breaks the sequence. The test expects the reports up to and including
    // the end-of-frame report to yield three empty frames, and the next sequence-0 report to start
    // a clean frame.
    Feed({StreamReport(0, a), StreamReport(2, b), StreamReport(3, c), StreamReport(0xFF, {}),
          StreamReport(0, a), StreamReport(1, b), StreamReport(0xFF, c)});
    frames = screen.Frames();
    ASSERT_EQ(frames.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(frames[i].records.empty()) << i;
    EXPECT_EQ(Summarise(frames[3]), kTwoAxisFrame);
}

TEST_F(StreamDecodeTest, UnknownAxisHeaderIsAnEmptyRecordAndIntervalCountsAreCut) {
    // Axis 0xFE is unknown to the default tables, so its record is dropped: the frame holds only
    // axis 0. Its count of 3 brings no intervals, and the next bytes are read as a new header.
    Bytes records = {0xFE, 3, 0, 0};  // not a property marker: ends at its header
    FrameReportEncoder::AppendAxisRecord(records, 0, 0, {MakeInterval(1, 1), MakeInterval(2, 1), MakeInterval(3, 1),
                                                         MakeInterval(4, 1), MakeInterval(5, 1), MakeInterval(6, 1),
                                                         MakeInterval(7, 1), MakeInterval(8, 1), MakeInterval(9, 1)});
    Feed(FrameReportEncoder::StreamReports(records));
    const auto frames = screen.Frames();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].records.size(), 1u);
    const AxisRecord& x = frames[0].records[0];
    EXPECT_EQ(x.axis, 0);
    // Nine intervals are sent and five are kept, so index 4 holds the fifth one, at position 5.
    ASSERT_EQ(x.count, 5);  // the default maximum per axis
    EXPECT_EQ(IntervalPosition(x.intervals[4]), 5);
}

TEST_F(StreamDecodeTest, MainAxesAreMovedToTheFirstTwoPlaces) {
    // With 2 X and 2 Y axes, axes 0 and 1 are X and axes 2 and 3 are Y, and axes 0 and 2 become
    // the main ones. Records go out in reverse axis order to show that they are reordered.
    FeedProperty(StreamProperty(2, 2, 8));
    Bytes records;
    FrameReportEncoder::AppendAxisRecord(records, 3, 3, {MakeInterval(30, 3)});
    FrameReportEncoder::AppendAxisRecord(records, 2, 0, {MakeInterval(20, 2)});
    FrameReportEncoder::AppendAxisRecord(records, 1, 2, {MakeInterval(10, 1)});
    FrameReportEncoder::AppendAxisRecord(records, 0, 0, {MakeInterval(5, 5)});
    Feed(FrameReportEncoder::StreamReports(records));
    const auto frames = screen.Frames();
    ASSERT_EQ(frames.size(), 1u);
    const std::vector<Summary> expected = {
        {0, kMainXAxis, 0, {MakeInterval(5, 5)}},
        {2, kMainYAxis, 0, {MakeInterval(20, 2)}},
        {1, kOtherXAxis, 2, {MakeInterval(10, 1)}},
        {3, kOtherYAxis, 3, {MakeInterval(30, 3)}},
    };
    auto got = Summarise(frames[0]);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(got[1], expected[1]);
    // Only the first two places are fixed; the order of the other axes is not checked, so they are
    // sorted before comparison.
    std::sort(got.begin() + 2, got.end(), [](const Summary& a, const Summary& b) { return a.axis < b.axis; });
    EXPECT_EQ(got[2], expected[2]);
    EXPECT_EQ(got[3], expected[3]);
}

TEST_F(StreamDecodeTest, PropertyRecordFillsEveryField) {
    HardwareProperty sent = StreamProperty(3, 5, 12);
    sent.reverseX = 1;
    sent.reverseY = 0;
    sent.rMarginLengthX = 7;
    sent.eMarginLengthY = 9;
    FeedProperty(sent);
    ASSERT_TRUE(screen.HasProperty());
    const auto properties = screen.Properties();
    ASSERT_EQ(properties.size(), 1u);
    // Compares the whole struct byte for byte, so every field, reverse modes and margins included,
    // must round-trip through the encoder and decoder.
    EXPECT_EQ(std::memcmp(&properties[0], &sent, sizeof(sent)), 0);
    // Axis tables: centre axes 1 and 3 + 2; X reverse mode 1 negates the offsets.
    const AxisTables& t = screen.Tables();
    // Three X axes and five Y axes give eight entries, X first. The centres are index 1 and index
    // 3 + 2 = 5. Before reversal an X offset is (i - centre) * 2, so index 0 gets -2; reverse mode
    // 1 turns that into +2. Y index 3 gets (0 - 2) * 3 = -6.
    ASSERT_EQ(t.offset.size(), 8u);
    EXPECT_EQ(t.offset[0], 2);
    EXPECT_EQ(t.offset[1], 0);
    EXPECT_EQ(t.offset[2], -2);
    EXPECT_EQ(t.offset[3], -6);
    EXPECT_EQ(t.offset[7], 6);
    EXPECT_EQ(t.kind[1], kMainXAxis);
    EXPECT_EQ(t.kind[5], kMainYAxis);
    EXPECT_EQ(t.kind[0], kOtherXAxis);
    EXPECT_EQ(t.kind[6], kOtherYAxis);
    // spanLimit follows the offset before the X reversal. Index 0 (-2 before negation) keeps 4096
    // - 1 = 4095. Index 2 (+2) gives 118 * 4096 / 120 - 1 = 4026. Y index 7 (+6) gives 64 * 4096 /
    // 70 - 1 = 3743.
    EXPECT_EQ(t.spanLimit[0], 4095);
    EXPECT_EQ(t.spanLimit[2], (120 - 2) * 4096 / 120 - 1);
    EXPECT_EQ(t.spanLimit[7], (70 - 6) * 4096 / 70 - 1);
}

TEST(FirmwareTwoHundredTest, ReverseModesForcedAfterTablesWereBuilt) {
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    // With firmware 0x0250, the stored and reported property carry reverseX 2 and reverseY 3
    // whatever the record says, but the tables are built before this is forced.
    FakeFrame frame(0x0250);
    RecordingScreen screen(frame.system, clock);
    ASSERT_EQ(screen.Open(testing_device::FramePath()), 0);
    ASSERT_EQ(screen.FirmwareVersion(), 0x0250);
    Bytes records;
    FrameReportEncoder::AppendPropertyRecord(records, StreamProperty(3, 1, 5));
    for (const HidReport& r : FrameReportEncoder::StreamReports(records)) screen.OnInputReport(r.data(), r.size());
    ASSERT_EQ(screen.Properties().size(), 1u);
    EXPECT_EQ(screen.Property().reverseX, 2);
    EXPECT_EQ(screen.Property().reverseY, 3);
    EXPECT_EQ(screen.Properties()[0].reverseX, 2);
    // The tables follow the modes the property carried (0), not the forced ones.
    EXPECT_EQ(screen.Tables().offset[0], -2);
    EXPECT_EQ(screen.Tables().offset[2], 2);
}

// Each hostile input must end in a dropped frame, and the good frame sent
// after it must arrive whole.
TEST_F(StreamDecodeTest, HostileReportsAreDroppedAndTheStreamRecovers) {
    // Forty X axes do not fit the decoder's tables. shortProperty carries the 0xFF 0xFF property
    // marker but only 10 bytes of content, too few for a property.
    HardwareProperty tooManyAxes = StreamProperty(40, 1, 5);
    Bytes manyAxes;
    FrameReportEncoder::AppendPropertyRecord(manyAxes, tooManyAxes);
    Bytes shortProperty = {0xFF, 0xFF, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct Case {
        const char* name;
        std::vector<HidReport> reports;
    };
    // In order: 61 bytes claimed where 60 fit; a 0xFFFF length; a 3-byte report shorter than the
    // 4-byte header; 70 intervals needing 4 + 280 bytes against a 256-byte buffer; a property
    // record declaring 0x012C = 300 bytes; a jump from 0 to 5; and 10 payload bytes declared in a
    // report cut to 9 bytes, which holds only 5 of them.
    const Case cases[] = {
        {"payload longer than the report", {StreamReport(0, {0, 1, 0, 0}, 61)}},
        {"payload length 0xFFFF", {StreamReport(0xFF, {0, 0, 0, 0}, 0xFFFF)}},
        {"report shorter than its header", {StreamReport(0, {}, -1, 3)}},
        {"interval count past the record buffer", {StreamReport(0, {0, 70, 0, 0})}},
        {"property record past the record buffer", {StreamReport(0, {0xFF, 0xFF, 0x2C, 0x01})}},
        {"sequence gap", {StreamReport(0, {0, 0}), StreamReport(5, {0, 0}), StreamReport(6, {})}},
        {"payload cut by a short report", {StreamReport(0, {0, 2, 0, 0, 1, 2, 3, 4, 5, 6}, -1, 9)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen.ClearFrames();
        Feed(c.reports);
        // A bare end-of-frame report ends any resynchronisation, so the first frame recorded is
        // the drop and the last one is the good frame.
        Feed(StreamReport(0xFF, {}));  // ends any resynchronisation
        Feed(FrameReportEncoder::StreamReports(TwoAxisRecords()));
        const auto frames = screen.Frames();
        ASSERT_GE(frames.size(), 2u);
        EXPECT_TRUE(frames.front().records.empty());
        EXPECT_EQ(Summarise(frames.back()), kTwoAxisFrame);
        EXPECT_FALSE(screen.HasProperty());
    }
    // Properties that do not fit are refused and the stream goes on.
    for (const Bytes& property : {manyAxes, shortProperty}) {
        screen.ClearFrames();
        Feed(FrameReportEncoder::StreamReports(property));
        EXPECT_FALSE(screen.HasProperty());
        Feed(FrameReportEncoder::StreamReports(TwoAxisRecords()));
        const auto frames = screen.Frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(Summarise(frames.back()), kTwoAxisFrame);
    }
}

TEST_F(StreamDecodeTest, RandomGarbageNeverBreaksTheDecoder) {
    // A fixed seed makes any failure reproducible.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 64);
    for (int i = 0; i < 20000; ++i) {
        HidReport report(length(random));
        for (auto& b : report) b = static_cast<std::uint8_t>(byte(random));
        // Every other report gets id 3, so it reaches the stream decoder instead of being ignored
        // as another report type.
        if (!report.empty() && i % 2 == 0) report[0] = 3;
        // Half of the reports use small sequence numbers, so some run in sequence.
        if (report.size() > 1 && i % 4 == 0) report[1] = ReportSubstitution::Scramble(static_cast<std::uint8_t>(i % 3));
        Feed(report);
    }
    // Garbage may have carried a property: restore a known one, then sync.
    FeedProperty(StreamProperty(1, 1, 5));
    screen.ClearFrames();
    // Two frames are fed because the first may be taken up by leftover state; only the last one is
    // checked.
    Feed(FrameReportEncoder::StreamReports(TwoAxisRecords()));
    Feed(FrameReportEncoder::StreamReports(TwoAxisRecords()));
    const auto frames = screen.Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(Summarise(frames.back()), kTwoAxisFrame);
}

class OldFormatTest : public ::testing::Test {
protected:
    void Open(std::uint16_t firmware) {
        clock.SetAutoAdvance(true);
        frame = std::make_unique<FakeFrame>(firmware);
        screen = std::make_unique<RecordingScreen>(frame->system, clock);
        ASSERT_EQ(screen->Open(testing_device::FramePath()), 0);
        ASSERT_EQ(screen->FirmwareVersion(), firmware);
    }
    void Feed(const HidReport& report) { screen->OnInputReport(report.data(), report.size()); }

    platform::FakeClock clock;
    std::unique_ptr<FakeFrame> frame;
    std::unique_ptr<RecordingScreen> screen;
};

TEST_F(OldFormatTest, PropertyFieldsDependOnFirmware) {
    HardwareProperty p;
    p.lengthX = 1040;
    p.lengthY = 585;
    p.ledCntX = 96;
    p.ledCntY = 54;
    p.resolutionX = 2048;
    p.resolutionY = 1024;
    p.reverseY = 1;
    std::memcpy(p.sn, "KX0000000007", 12);
    struct Case {
        std::uint16_t firmware;
        std::uint16_t leds;
        std::uint16_t resolution;
        std::uint8_t reverseY;
    };
    // The property is encoded as firmware 0x0123 would send it. The test expects 0x0100 to take
    // neither the LED counts, the resolution (it keeps 4096) nor reverseY; 0x0115 to take the LED
    // counts only; and 0x0123 to take all three. Old-format properties always come with one X axis
    // and five points per Y axis.
    for (const Case& c : {Case{0x0100, 0, 4096, 0}, Case{0x0115, 96, 4096, 0}, Case{0x0123, 96, 2048, 1}}) {
        SCOPED_TRACE(c.firmware);
        Open(c.firmware);
        // The LED fields always travel; older firmware's hosts do not read them.
        HidReport report = FrameReportEncoder::OldPropertyReport(p, 0x0123);
        Feed(report);
        ASSERT_EQ(screen->Properties().size(), 1u);
        const HardwareProperty got = screen->Properties()[0];
        EXPECT_EQ(got.lengthX, 1040);
        EXPECT_EQ(got.lengthY, 585);
        EXPECT_EQ(std::memcmp(got.sn, "KX0000000007", 12), 0);
        EXPECT_EQ(got.ledCntX, c.leds);
        EXPECT_EQ(got.resolutionX, c.resolution);
        EXPECT_EQ(got.reverseY, c.reverseY);
        EXPECT_EQ(got.axisCntX, 1);
        EXPECT_EQ(got.maxPointCntY, 5);
    }
}

TEST_F(OldFormatTest, FrameReportCutsCountsAndDropsReportsTooShort) {
    Open(0x0123);
    std::vector<std::uint32_t> x;
    // X positions are 0, 10, ..., 80. Only five are taken, so the last one kept is at 40.
    for (int i = 0; i < 9; ++i) x.push_back(MakeInterval(static_cast<std::uint16_t>(10 * i), 3));
    Feed(FrameReportEncoder::OldFrameReport(x, {MakeInterval(77, 4)}));
    auto frames = screen->Frames();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].records.size(), 2u);
    EXPECT_EQ(frames[0].records[0].count, 5);
    EXPECT_EQ(frames[0].records[0].intervals[4], MakeInterval(40, 3));
    // The Y intervals are read right after the X intervals taken.
    EXPECT_EQ(frames[0].records[1].count, 1);
    EXPECT_EQ(frames[0].records[1].kind, kMainYAxis);
    // The Y interval is read from the slot after the fifth X interval taken, which holds the sixth
    // X interval (50, 3), not the encoded Y interval at 77.
    EXPECT_EQ(frames[0].records[1].intervals[0], MakeInterval(50, 3));

    screen->ClearFrames();
    HidReport shortReport = FrameReportEncoder::OldFrameReport({MakeInterval(1, 1)}, {MakeInterval(2, 2)});
    // Between them, the three cut reports below yield two empty frames and no property.
    shortReport.resize(8);
    Feed(shortReport);
    HidReport shortProperty = FrameReportEncoder::OldPropertyReport(HardwareProperty{}, 0x0123);
    shortProperty.resize(20);
    Feed(shortProperty);
    Feed(HidReport{3, ReportSubstitution::Scramble(1)});
    frames = screen->Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].records.empty());
    EXPECT_TRUE(frames[1].records.empty());
    EXPECT_TRUE(screen->Properties().empty());
}

// Opens the raw light data when the property arrives and closes it after the
// first table, both from inside the handlers, as a sampling tool does.
class OneTableScreen : public CUsbMTScreen {
public:
    using CUsbMTScreen::CUsbMTScreen;
    // Close() runs here, as the base class requires, so no report reaches the handlers after
    // `lock` and `tables` are destroyed.
    ~OneTableScreen() override { Close(); }
    // Runs on the read thread while a report is being handled, which tests that OpenRawLightData
    // may be called from inside a handler.
    void OnHardwareProperty(const HardwareProperty&) override { OpenRawLightData(); }
    void OnRawLightData(const std::uint8_t* data, std::size_t length) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            tables.emplace_back(data, data + length);
        }
        // After this close, later samples find no buffer, so only the first table is recorded.
        CloseRawLightData();
    }
    std::mutex lock;
    std::vector<Bytes> tables;
};

TEST(RawLightDataTest, HandlersOpenAndCloseTheRawLightData) {
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    FakeFrame frame(0x0123);
    OneTableScreen screen(frame.system, clock);
    ASSERT_EQ(screen.Open(testing_device::FramePath()), 0);
    // The read thread makes reports from the fake device take the real delivery path, with the
    // handlers called under the device's locks.
    ASSERT_EQ(screen.StartReadThread(), 0);
    HardwareProperty p;
    p.ledCntX = 4;
    p.ledCntY = 2;
    const std::size_t before = frame.device->OutputReports().size();
    frame.device->DeliverInputReport(FrameReportEncoder::OldPropertyReport(p, 0x0123));
    // Opening sends its start command as nine output reports, one byte each.
    ASSERT_TRUE(frame.device->WaitForOutputReports(before + 9, 20000));
    HidReport samples(64, 0);
    samples[0] = 6;
    samples[1] = 1;
    // Each sample triple starts at byte 5; here only the byte at offset 6 is set, so the first six
    // buffer bytes get 0..5 and the second six stay 0.
    for (int i = 0; i < 20; ++i) samples[6 + 3 * i] = static_cast<std::uint8_t>(i);
    frame.device->DeliverInputReport(samples);
    // The close command: {11 CB} padded to 16 bytes, byte by byte.
    ASSERT_TRUE(frame.device->WaitForOutputReports(before + 9 + 16, 20000));
    const auto outputs = frame.device->OutputReports();
    EXPECT_EQ(outputs[before + 9], (Bytes{0x01, 0x11}));
    EXPECT_EQ(outputs[before + 10], (Bytes{0x01, 0xCB}));
    for (std::size_t i = before + 11; i < before + 25; ++i) EXPECT_EQ(outputs[i], (Bytes{0x01, 0x00})) << i;
    // Closed: later samples find no buffer.
    frame.device->DeliverInputReport(samples);
    // A second property reopens the buffer and sends nine more outputs. Waiting for them shows
    // that the earlier sample report was already handled before `tables` is read.
    frame.device->DeliverInputReport(FrameReportEncoder::OldPropertyReport(p, 0x0123));
    ASSERT_TRUE(frame.device->WaitForOutputReports(before + 25 + 9, 20000));
    std::lock_guard<std::mutex> guard(screen.lock);
    ASSERT_EQ(screen.tables.size(), 1u);
    EXPECT_EQ(screen.tables[0], (Bytes{0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0}));
}

TEST_F(OldFormatTest, RawLightSamplesNeedTheirBufferAndStayInsideIt) {
    Open(0x0123);
    HidReport samples(64, 0);
    samples[0] = 6;
    samples[1] = 1;
    for (int i = 0; i < 20; ++i) {
        samples[5 + 3 * i] = static_cast<std::uint8_t>(100 + i);
        samples[6 + 3 * i] = static_cast<std::uint8_t>(200 + i);
    }
    Feed(samples);
    EXPECT_TRUE(screen->RawLight().empty());

    HardwareProperty p;
    p.ledCntX = 4;
    p.ledCntY = 2;
    Feed(FrameReportEncoder::OldPropertyReport(p, 0x0123));
    // The buffer is sized when it is opened: 4 * 2 + 2 * 2 = 12 bytes. A later property does not
    // resize it.
    screen->OpenRawLightData();  // 4 * 2 + 2 * 2 = 12 bytes, 6 references
    // A later, larger property must not move the writes past the buffer.
    p.ledCntX = 200;
    Feed(FrameReportEncoder::OldPropertyReport(p, 0x0123));
    Feed(samples);
    const auto raw = screen->RawLight();
    ASSERT_EQ(raw.size(), 1u);
    // The first six bytes come from offset 6 of each triple (200..205) and the second six from
    // offset 5 (100..105). The 200-LED property does not widen the 12-byte buffer.
    const Bytes expected = {200, 201, 202, 203, 204, 205, 100, 101, 102, 103, 104, 105};
    EXPECT_EQ(raw[0], expected);
    // The start command went out byte by byte (USB version below 0x200).
    const auto outputs = frame->device->OutputReports();
    ASSERT_GE(outputs.size(), 9u);
    const Bytes command = {0x11, 0xCB, 0x00, 0xAA, 0xAA, 0x02, 0, 0, 0};
    // Each output report carries report id 1 and a single command byte.
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(outputs[outputs.size() - 9 + i], (Bytes{0x01, command[i]})) << i;
}

TEST(PropertyPollTest, RepeatsTheRequestEverySecondUntilAPropertyArrives) {
    platform::FakeClock clock;
    clock.SetAutoAdvance(true);
    testing_device::FakeFrame fake(0x0250);
    RecordingScreen screen(fake.system, clock);
    ASSERT_EQ(screen.Open(testing_device::FramePath()), 0);
    // ReadProperty sends two output reports at once and starts the poll thread.
    screen.ReadProperty();  // the fake never answers
    EXPECT_TRUE(screen.IsPropertyPollRunning());
    ASSERT_EQ(fake.device->OutputReports().size(), 2u);
    // After one second on the fake clock, the poll sends the request again as three more reports,
    // for five in all.
    clock.AdvanceMs(1000);
    ASSERT_TRUE(fake.device->WaitForOutputReports(5, 5000));
    const auto outputs = fake.device->OutputReports();
    EXPECT_EQ(outputs[2][0], 0x10);
    EXPECT_EQ(outputs[3][0], 0x10);
    EXPECT_EQ(outputs[4][1], 0xED);

    HardwareProperty p;
    std::memcpy(p.sn, "POLL00000001", 12);
    Bytes records;
    FrameReportEncoder::AppendPropertyRecord(records, p);
    for (const HidReport& r : FrameReportEncoder::StreamReports(records)) fake.device->DeliverInputReport(r);
    ASSERT_TRUE(screen.WaitForProperties(1));
    // The poll thread stops on its own after a property arrives; the test allows about a second of
    // real time for that.
    for (int i = 0; i < 500 && screen.IsPropertyPollRunning(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(screen.IsPropertyPollRunning());
}


TEST(PropertyTraceTest, PropertyRequestAndArrivalGoToTheCommonTrace) {
    testing_support::TempDir temp;
    // XDG_STATE_HOME points at the temporary directory, so the trace file is written under it.
    const testing_support::ScopedVariable state("XDG_STATE_HOME", temp.path().string());
    const std::filesystem::path folder = temp.path() / "korvex" / "{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}";
    // The trace folder is created in advance with owner-only access.
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    {
        platform::FakeClock clock;
        clock.SetAutoAdvance(true);
        FakeFrame frame(0x0150);
        RecordingScreen screen(frame.system, clock);
        ASSERT_EQ(screen.Open(testing_device::FramePath()), 0);
        HardwareProperty p;
        // The serial contains a newline, and the test expects it traced as '?', so each trace
        // entry stays on one line.
        std::memcpy(p.sn, "AB\nCD000001", 12);
        // The hook answers the request report, the one whose second byte is 0xED, with a property,
        // so ReadProperty is completed without waiting for a poll.
        frame.device->SetOutputHook([&p](platform::FakeHidDevice& device, const Bytes& report) {
            if (report.size() == 2 && report[1] == 0xED) {
                Bytes records;
                FrameReportEncoder::AppendPropertyRecord(records, p);
                for (const HidReport& r : FrameReportEncoder::StreamReports(records)) device.DeliverInputReport(r);
            }
        });
        screen.ReadProperty();
        ASSERT_TRUE(screen.WaitForProperties(1));
    }
    // The inner block ends first, so the screen is destroyed before the trace file is read.
    std::ifstream in(folder / "common.sqm");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find(" ReadProp\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" ReadProp Done:AB?CD000001\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace KX_MT_Service
