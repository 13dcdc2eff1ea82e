/*
 * Drives a virtual digitizer frame by frame and compares what the machine's recording sink
 * received with reports built here from the expected slots. The fixture opens the device before
 * each test, so the first recorded report is always the open report. Frame wraps a list of points
 * between a begin record and an end record, and Sent waits for the reports and strips the open
 * report. Timing-dependent behaviour, such as the double-click window, runs on a fake clock that
 * the tests advance by hand.
 */
#include "service/screen/digitizer/DigitizerDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/clock/FakeClock.h"
#include "service/screen/digitizer/DigitizerTestSupport.h"
#include "service/screen/digitizer/VirtualDigitizerDevice.h"

namespace KX_MT_Service {
namespace {

using namespace digitizer_test;

// One touch record of a frame: the contact id, its TouchPointType, then the position and size as
// the point thread gives them.
struct Point {
    int id, type, x, y, w, h;
};

// The reported slot carries the id plus one, so id 254 becomes byte 255, the largest that fits;
// the 16-bit casts expect values that are already clamped.
ReportedContact Slot(ContactStatus status, int id, int x, int y, int w, int h) {
    return {status, static_cast<std::uint8_t>(id + 1), static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
            static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
}

// Packs slots into reports of six the way the receiving side reads them.
std::vector<Report> Reports(const std::vector<ReportedContact>& slots) {
    std::vector<Report> reports;
    for (std::size_t at = 0; at < slots.size(); at += 6) {
        // Starting from the report for no contacts keeps the header bytes and the unused slots as
        // ContactReport makes them.
        Report report = ContactReport({});
        const std::size_t n = std::min<std::size_t>(6, slots.size() - at);
        for (std::size_t i = 0; i < n; ++i) {
            const Report one = ContactReport({slots[at + i]});
            // Each slot's 10 bytes follow the 2 leading bytes, so slot i starts at 2 + 10 i and
            // the sixth slot ends at byte 61, just before the count in byte 62. For example, 8
            // slots give one report with 6 and a count of 6, then one with 2 and a count of 2.
            std::copy_n(one.begin() + 2, 10, report.begin() + 2 + 10 * i);
        }
        report[62] = static_cast<std::uint8_t>(n);
        reports.push_back(report);
    }
    return reports;
}

// Joins expected report lists in the order given, one frame's reports after another's.
std::vector<Report> Concat(std::initializer_list<std::vector<Report>> parts) {
    std::vector<Report> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct DigitizerDeviceTest : ::testing::Test {
    // Members are built in declaration order, so the machine, the clock and the device all exist
    // before Open runs here.
    DigitizerDeviceTest() { EXPECT_TRUE(device->Open(0x8E74, 0x7EB4)); }

    // One frame of touch point records, delivered to the digitizer each names.
    void Frame(const std::vector<Point>& points) {
        // The begin and end records carry the same fresh frame number; the points between them
        // make up the frame, which goes out at the end record.
        std::vector<TouchPointData> records{{++frameCounter, kFrameBegin, 0, 0, 0, 0, device}};
        for (const Point& p : points) records.push_back({p.id, p.type, p.x, p.y, p.w, p.h, device});
        records.push_back({frameCounter, kFrameEnd, 0, 0, 0, 0, device});
        // Every record goes through OnTouch of the digitizer it names, and each must return true,
        // which holds only while the device is open.
        for (const TouchPointData& r : records) EXPECT_TRUE(r.digitizer->OnTouch(r.id, r.type, r.x, r.y, r.w, r.h));
    }

    // The contact reports sent so far, once `count` of them have arrived.
    std::vector<Report> Sent(std::size_t count) {
        // One extra report is awaited for the open report. Everything received so far is returned,
        // so an equality check also catches reports beyond the count.
        EXPECT_TRUE(sink().WaitForReports(count + 1));
        std::vector<Report> all = sink().Reports();
        EXPECT_EQ(all.front(), OpenReport());
        return std::vector<Report>(all.begin() + 1, all.end());
    }

    RecordingSink& sink() { return *machine.sinks[0]; }

    VirtualMachine machine{1};
    platform::FakeClock clock;
    // Virtual digitizer 0 of the one-digitizer machine, run on the fake clock so the tests decide
    // how much time passes between frames.
    std::shared_ptr<VirtualDigitizerDevice> device = std::make_shared<VirtualDigitizerDevice>(0, *machine.system, clock);
    int frameCounter = 0;
};

TEST_F(DigitizerDeviceTest, FramesOfOneToTenContactsPackIntoReportsOfSix) {
    std::size_t expectedCount = 0;
    std::vector<Report> expected;
    // Odd n sends downs and even n sends moves; position and size vary with both n and i, so no
    // two slots match. Frames of 1 to 6 contacts need one report and frames of 7 to 10 need two,
    // 14 reports in all.
    for (int n = 1; n <= 10; ++n) {
        std::vector<Point> points;
        std::vector<ReportedContact> slots;
        for (int i = 0; i < n; ++i) {
            const int type = n % 2 == 1 ? kTouchDown : kTouchMove;
            points.push_back({i, type, 300 * i + n, 0x7000 - 100 * i, 10 + i, 20 + n});
            slots.push_back(Slot(ContactStatus::Touching, i, 300 * i + n, 0x7000 - 100 * i, 10 + i, 20 + n));
        }
        Frame(points);
        const std::vector<Report> reports = Reports(slots);
        EXPECT_EQ(reports.size(), n <= 6 ? 1u : 2u);
        expected.insert(expected.end(), reports.begin(), reports.end());
        expectedCount += reports.size();
    }
    EXPECT_EQ(Sent(expectedCount), expected);
}

TEST_F(DigitizerDeviceTest, AnUpIsSentLiftedThenReleasedAfterTheBatch) {
    // A lone up is sent as Lifted in its frame's batch, then as Released in a report of its own.
    Frame({{4, kTouchUp, 1000, 2000, 30, 40}});
    EXPECT_EQ(Sent(2), Concat({Reports({Slot(ContactStatus::Lifted, 4, 1000, 2000, 30, 40)}),
                               Reports({Slot(ContactStatus::Released, 4, 1000, 2000, 30, 40)})}));
}

// Frames finished while sends are held wait for the release, then go out in
// order. A sender that has not yet gone back to sleep sends them at once, as it
// should; so the hold is tried until it meets a sleeping sender.
TEST_F(DigitizerDeviceTest, HeldFramesWaitForTheReleaseThenGoOutInOrder) {
    std::vector<Report> expected;
    bool heldBack = false;
    for (int attempt = 1; attempt <= 5 && !heldBack; ++attempt) {
        // Each attempt starts after a pause, so the sender has had time to go back to sleep before
        // the hold.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the sender goes to sleep
        device->HoldSends();
        for (int x : {100, 200}) {
            // Multiplying by the attempt number keeps each attempt's positions distinct from those
            // already expected.
            Frame({{1, kTouchMove, x * attempt, 300, 10, 20}});
            const std::vector<Report> frame = Reports({Slot(ContactStatus::Touching, 1, x * attempt, 300, 10, 20)});
            expected.insert(expected.end(), frame.begin(), frame.end());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The hold worked when only the open report and earlier attempts' reports have arrived,
        // that is, everything but this attempt's two frames.
        heldBack = sink().Reports().size() == 1 + expected.size() - 2;
        device->ReleaseSends();
        // After the release every expected report, earlier attempts' included, must have arrived
        // in order.
        EXPECT_EQ(Sent(expected.size()), expected);
    }
    EXPECT_TRUE(heldBack);
}

TEST_F(DigitizerDeviceTest, EightContactsWithOneUpGiveTwoMainReportsAndOneReleased) {
    std::vector<Point> points;
    std::vector<ReportedContact> slots;
    for (int i = 0; i < 8; ++i) {
        // Contact 5 is the up. It goes as Lifted in the first report of six, contacts 6 and 7 fill
        // a second report, and a third report releases contact 5 alone.
        const bool up = i == 5;
        points.push_back({i, up ? kTouchUp : kTouchMove, 100 + i, 100, 5, 5});
        slots.push_back(Slot(up ? ContactStatus::Lifted : ContactStatus::Touching, i, 100 + i, 100, 5, 5));
    }
    Frame(points);
    const std::vector<Report> sent = Sent(3);
    EXPECT_EQ(sent, Concat({Reports(slots), Reports({Slot(ContactStatus::Released, 5, 105, 100, 5, 5)})}));
    EXPECT_EQ(sent[0][62], 6);
    EXPECT_EQ(sent[1][62], 2);
}

TEST_F(DigitizerDeviceTest, FortyContactsGoAsABatchOfThirtyTwoAndOneOfEight) {
    std::vector<Point> points;
    std::vector<ReportedContact> first, second;
    for (int i = 0; i < 40; ++i) {
        points.push_back({i, kTouchDown, i * 10, i * 20, 1, 2});
        (i < 32 ? first : second).push_back(Slot(ContactStatus::Touching, i, i * 10, i * 20, 1, 2));
    }
    Frame(points);
    // 32 = five reports of six and one of two; then 8 = one of six and one of two.
    const std::vector<Report> sent = Sent(8);
    EXPECT_EQ(sent, Concat({Reports(first), Reports(second)}));
    ASSERT_EQ(sent.size(), 8u);
    // sent[5] is the last report of the first batch and holds only contacts 30 and 31.
    EXPECT_EQ(sent[5][62], 2);
}

TEST_F(DigitizerDeviceTest, PositionsGoThroughTheMatrixAndAreClamped) {
    // With the starting identity matrix, x 40000 and width 70000 clamp to 0x7FFF, while y -5 and
    // height -3 clamp to 0.
    Frame({{0, kTouchDown, 40000, -5, 1, 1}, {1, kTouchDown, 12345, 32767, 70000, -3}});
    // A scaling matrix with an offset; the +0.5 rounds.
    const double matrix[16] = {0.5, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 1, 0, 100, 7, 0, 1};
    device->SetCalibration(matrix, 16);
    // Traced through the matrix: x = 0.5 * 1001 + 100 + 0.5 = 601.0 and y = 0.25 * 1001 + 7 + 0.5
    // = 257.75, kept as 601 and 257; the size is unchanged.
    Frame({{2, kTouchMove, 1001, 1001, 9, 9}});
    // A degenerate matrix yields no position; the point is dropped.
    const double flat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    device->SetCalibration(flat, 16);
    Frame({{3, kTouchMove, 10, 10, 1, 1}});
    device->SetCalibration(matrix, 16);
    // Ids beyond the slot's byte are dropped rather than wrapped onto another contact.
    Frame({{255, kTouchDown, 10, 10, 1, 1}, {254, kTouchDown, 10, 10, 1, 1}});
    EXPECT_EQ(Sent(3), Concat({Reports({Slot(ContactStatus::Touching, 0, 0x7FFF, 0, 1, 1),
                                        Slot(ContactStatus::Touching, 1, 12345, 32767, 0x7FFF, 0)}),
                               Reports({Slot(ContactStatus::Touching, 2, 601, 257, 9, 9)}),
                               Reports({Slot(ContactStatus::Touching, 254, 105, 10, 1, 1)})}));
}

TEST_F(DigitizerDeviceTest, ClosingLiftsTheContactsStillDown) {
    Frame({{0, kTouchDown, 10, 20, 3, 4}, {1, kTouchDown, 30, 40, 5, 6}});
    // Contact 1 goes up here, so it is lifted and released before the close; contact 0 stays down.
    Frame({{0, kTouchMove, 11, 21, 3, 4}, {1, kTouchUp, 31, 41, 5, 6}});
    device->Close();
    EXPECT_FALSE(device->IsOpen());
    // Once closed, OnTouch refuses points.
    EXPECT_FALSE(device->OnTouch(0, kTouchMove, 1, 1, 1, 1));
    // The close lifts and releases contact 0 at its last sent position, 11, 21.
    EXPECT_EQ(Sent(5), Concat({Reports({Slot(ContactStatus::Touching, 0, 10, 20, 3, 4),
                                        Slot(ContactStatus::Touching, 1, 30, 40, 5, 6)}),
                               Reports({Slot(ContactStatus::Touching, 0, 11, 21, 3, 4),
                                        Slot(ContactStatus::Lifted, 1, 31, 41, 5, 6)}),
                               Reports({Slot(ContactStatus::Released, 1, 31, 41, 5, 6)}),
                               Reports({Slot(ContactStatus::Lifted, 0, 11, 21, 3, 4)}),
                               Reports({Slot(ContactStatus::Released, 0, 11, 21, 3, 4)})}));
}

DigitizerOptions ClickOptions() {
    DigitizerOptions options;
    options.dbclickEnable = 1;
    // A second tap must come within 300 ms of the first to be pinned.
    options.dbclickInterval = 300;
    options.dbclickDistance = 10.0;  // 599 device units on a 700 x 394 mm surface
    return options;
}

TEST_F(DigitizerDeviceTest, DoubleClickOptimisationPinsTheSecondTapOntoTheFirst) {
    device->SetPhysicalSize(700, 394);
    device->SetOptions(ClickOptions());
    // Even the first tap's up at 1050 is sent at its down's position, 1000, 1000.
    Frame({{0, kTouchDown, 1000, 1000, 8, 8}});
    clock.AdvanceMs(40);
    Frame({{0, kTouchUp, 1050, 1000, 8, 8}});
    clock.AdvanceMs(100);
    // The second tap's down, move and up all go out at the first tap's position and size, 1000,
    // 1000 and 8 x 8.
    Frame({{1, kTouchDown, 1400, 1300, 9, 9}});  // 500 units away: within the radius
    Frame({{1, kTouchMove, 1450, 1300, 9, 9}});
    Frame({{1, kTouchUp, 1450, 1310, 9, 9}});
    clock.AdvanceMs(400);
    // 400 ms is past the 300 ms interval, so this down keeps its own position although it reuses
    // id 0.
    Frame({{0, kTouchDown, 1400, 1300, 9, 9}});  // too late: a tap of its own
    EXPECT_EQ(Sent(8), Concat({Reports({Slot(ContactStatus::Touching, 0, 1000, 1000, 8, 8)}),
                               Reports({Slot(ContactStatus::Lifted, 0, 1000, 1000, 8, 8)}),
                               Reports({Slot(ContactStatus::Released, 0, 1000, 1000, 8, 8)}),
                               Reports({Slot(ContactStatus::Touching, 1, 1000, 1000, 8, 8)}),
                               Reports({Slot(ContactStatus::Touching, 1, 1000, 1000, 8, 8)}),
                               Reports({Slot(ContactStatus::Lifted, 1, 1000, 1000, 8, 8)}),
                               Reports({Slot(ContactStatus::Released, 1, 1000, 1000, 8, 8)}),
                               Reports({Slot(ContactStatus::Touching, 0, 1400, 1300, 9, 9)})}));
}

TEST_F(DigitizerDeviceTest, DoubleClickOptimisationIsOffWithoutEnableOrWithSeveralContacts) {
    DigitizerOptions options = ClickOptions();
    options.dbclickEnable = 0;
    device->SetPhysicalSize(700, 394);
    device->SetOptions(options);
    Frame({{0, kTouchDown, 1000, 1000, 8, 8}});
    Frame({{0, kTouchUp, 1050, 1000, 8, 8}});
    device->SetOptions(ClickOptions());
    Frame({{0, kTouchDown, 1000, 1000, 8, 8}});
    // A frame of two contacts makes the clicker forget the recorded down.
    Frame({{0, kTouchMove, 1000, 1000, 8, 8}, {1, kTouchDown, 5000, 5000, 8, 8}});
    Frame({{0, kTouchUp, 1050, 1000, 8, 8}});
    const std::vector<Report> sent = Sent(7);
    ASSERT_EQ(sent.size(), 7u);
    // With the optimisation disabled (sent[1]), and again after a frame of two contacts (sent[5]),
    // the up keeps its own x of 1050.
    const Report unpinnedUp = Reports({Slot(ContactStatus::Lifted, 0, 1050, 1000, 8, 8)})[0];
    EXPECT_EQ(sent[1], unpinnedUp);
    EXPECT_EQ(sent[5], unpinnedUp);
}

DigitizerOptions WritingOptions() {
    DigitizerOptions options;
    options.writingEnable = 1;
    options.maxLengthOfPenUp = 5.0;  // 299 device units on a 700 x 394 mm surface
    // At most two frames of a contact are held; a third held frame pushes the oldest out.
    options.maxWaitFrameCount = 2;
    // A contact counts as suspect when its area drops below half; 40 x 40 is 1600 against the
    // earlier 10000.
    options.ratioAreaDecreaseTo = 0.5;
    return options;
}

TEST_F(DigitizerDeviceTest, WritingOptimisationHoldsAShrinkingContactAndSendsTheOldestWhenFull) {
    device->SetPhysicalSize(700, 394);
    device->SetOptions(WritingOptions());
    Frame({{0, kTouchDown, 1000, 1000, 100, 100}});
    Frame({{0, kTouchMove, 1010, 1000, 100, 100}});
    Frame({{0, kTouchMove, 1020, 1000, 40, 40}});  // held
    Frame({{0, kTouchMove, 1030, 1000, 30, 30}});  // held
    Frame({{0, kTouchMove, 1040, 1000, 20, 20}});  // held; the oldest goes out
    // The lift keeps the up's own size, 20 x 20, but takes the last sent position, 1020, 1000.
    Frame({{0, kTouchUp, 1050, 1000, 20, 20}});    // at the last sent position; the rest is dropped
    EXPECT_EQ(Sent(5), Concat({Reports({Slot(ContactStatus::Touching, 0, 1000, 1000, 100, 100)}),
                               Reports({Slot(ContactStatus::Touching, 0, 1010, 1000, 100, 100)}),
                               Reports({Slot(ContactStatus::Touching, 0, 1020, 1000, 40, 40)}),
                               Reports({Slot(ContactStatus::Lifted, 0, 1020, 1000, 20, 20)}),
                               Reports({Slot(ContactStatus::Released, 0, 1020, 1000, 20, 20)})}));
}

TEST_F(DigitizerDeviceTest, WritingOptimisationReleasesHeldContactsBeforeTheFrame) {
    device->SetPhysicalSize(700, 394);
    device->SetOptions(WritingOptions());
    Frame({{0, kTouchDown, 1000, 1000, 100, 100}});
    Frame({{0, kTouchMove, 1010, 1000, 100, 100}});
    // Contact 1 goes out in this frame on its own while contact 0's shrunken frame is held.
    Frame({{0, kTouchMove, 1020, 1000, 40, 40}, {1, kTouchDown, 9000, 9000, 50, 50}});
    Frame({{0, kTouchMove, 1030, 1000, 30, 30}});
    // Both held frames of contact 0 go out, each in a report of its own, before this frame's
    // report.
    Frame({{0, kTouchMove, 1040, 1000, 100, 100}});  // full size again: not suspect
    EXPECT_EQ(Sent(6), Concat({Reports({Slot(ContactStatus::Touching, 0, 1000, 1000, 100, 100)}),
                               Reports({Slot(ContactStatus::Touching, 0, 1010, 1000, 100, 100)}),
                               Reports({Slot(ContactStatus::Touching, 1, 9000, 9000, 50, 50)}),
                               Reports({Slot(ContactStatus::Touching, 0, 1020, 1000, 40, 40)}),
                               Reports({Slot(ContactStatus::Touching, 0, 1030, 1000, 30, 30)}),
                               Reports({Slot(ContactStatus::Touching, 0, 1040, 1000, 100, 100)})}));
}

TEST_F(DigitizerDeviceTest, DisablingWritingSendsHeldBatchesAndAZeroSizedSurfaceIsHarmless) {
    // The thresholds are first computed from a zero surface, and the test must still run on once
    // the real size is set.
    device->SetPhysicalSize(0, 0);
    device->SetOptions(WritingOptions());
    device->SetPhysicalSize(700, 394);
    Frame({{0, kTouchDown, 1000, 1000, 100, 100}});
    Frame({{0, kTouchMove, 1010, 1000, 100, 100}});
    Frame({{0, kTouchMove, 1020, 1000, 40, 40}});
    // Default options turn writing off, and the next frame is sent as it comes.
    device->SetOptions(DigitizerOptions{});
    Frame({{0, kTouchMove, 1030, 1000, 30, 30}});
    const std::vector<Report> sent = Sent(3);
    ASSERT_EQ(sent.size(), 3u);
    // sent[2] is the frame after writing was turned off, sent with its own 30 x 30 size.
    EXPECT_EQ(sent[2], Reports({Slot(ContactStatus::Touching, 0, 1030, 1000, 30, 30)})[0]);
}

TEST(DigitizerDeviceSettings, InjectValuesAreKeptAndOwnerIsToldOnRelease) {
    VirtualMachine machine(1);
    // Built with the default clock and never opened; only the settings and the owner are used.
    VirtualDigitizerDevice device(0, *machine.system);
    EXPECT_FALSE(device.InjectUse());
    EXPECT_EQ(device.InjectPort(), 21777);
    device.SetInject(true, 4000);
    EXPECT_TRUE(device.InjectUse());
    EXPECT_EQ(device.InjectPort(), 4000);

    struct Owner : IDigitizerOwner {
        int resets = 0;
        void ResetDigitizer() override { ++resets; }
    } owner;
    // Releasing without an owner does nothing, and the second release after one finds no owner
    // left, so exactly one reset is counted.
    device.ReleaseOwner();
    device.SetOwner(&owner);
    device.ReleaseOwner();
    device.ReleaseOwner();
    EXPECT_EQ(owner.resets, 1);
}

}  // namespace
}  // namespace KX_MT_Service
