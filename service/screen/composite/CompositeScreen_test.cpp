/*
 * Tests CompositeScreen against fake screen services, a fake frame directory, a fixed 1920x1080
 * display and a fake clock. Each test builds the composite from a hand-made configuration set,
 * attaches frames by serial, emits records on the fake screen objects and settles each frame's
 * queue so its frame ends reach the composite. It then drains the composite's queue and compares
 * what the recording callback collected. Build must come before any attach, and Settle before
 * Drain, or the expected records have not yet been merged.
 */
#include "service/screen/composite/CompositeScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/text/StringHelpers.h"
#include "platform/clock/FakeClock.h"
#include "platform/display/FakeDisplayInfo.h"
#include "commonlib/config/ConfigTestSupport.h"
#include "service/screen/composite/ScreenTestSupport.h"

namespace KX_MT_Service {
namespace {

using config_test::LogCapture;
using screen_test::FakeFrameDirectory;
using screen_test::FakeScreenServices;
using screen_test::Touch;

// Collects every record the composite hands out; the callback runs on the composite's queue thread
// while the test reads from its own thread, hence the mutex.
class RecordingCallback {
public:
    static void Callback(const CompositeScreenPoint& point, void* user) {
        auto* self = static_cast<RecordingCallback*>(user);
        std::lock_guard guard(self->lock_);
        self->points_.push_back(point);
    }
    std::vector<CompositeScreenPoint> Take() {
        std::lock_guard guard(lock_);
        // Empties the list while taking it, so each Drain returns only what arrived since the
        // previous one.
        return std::exchange(points_, {});
    }

private:
    std::mutex lock_;
    std::vector<CompositeScreenPoint> points_;
};

// virtualId defaults to -1, which GetVirtualDigitizerId also reports for a frame configured
// without one.
PhysicalScreenConfig Member(const std::u16string& serial, int row, int column, int virtualId = -1) {
    PhysicalScreenConfig entry;
    entry.serialNumber = serial;
    entry.calibration.rowInMatrix = row;
    entry.calibration.colInMatrix = column;
    entry.virtualDigitizerId = virtualId;
    return entry;
}

// Fills both the group's screen map and the set's serial index; a serial missing from either is
// not treated as a member by the code under test.
void AddGroup(CompositeScreenConfigSet& set, int group, int rows, int columns, int respective,
              const std::vector<PhysicalScreenConfig>& members) {
    CompositeScreenConfig config{group, rows, columns, respective, {}};
    for (const PhysicalScreenConfig& entry : members) {
        config.screens[entry.serialNumber] = entry;
        set.serialIndex[entry.serialNumber] = group;
    }
    set.groups[group] = config;
}

// Mirrors the marker layout the composite produces: the frame counter as id and the time in both x
// and x2.
CompositeScreenPoint Marker(int id, int type, int time) {
    CompositeScreenPoint marker;
    marker.id = id;
    marker.type = type;
    marker.x = time;
    marker.x2 = time;
    return marker;
}

struct CompositeScreenTest : ::testing::Test {
    CompositeScreenTest() { displays.SetSingle(1920, 1080); }

    // A second Build replaces the previous composite, destroying it first.
    void Build(const CompositeScreenConfigSet& set) {
        composite = std::make_unique<CompositeScreen>(services, frames, &RecordingCallback::Callback, &recorded,
                                                      displays, clock);
        composite->SetConfigSet(set);
        // ASSERT here returns only from Build, so a failed start shows as this failure followed by
        // whatever the test then trips on.
        ASSERT_EQ(composite->Start(), 0);
    }
    std::u16string Path(const std::u16string& serial) { return u"/dev/hidraw-" + serial; }
    bool Attach(const std::u16string& serial) { return composite->AddDevice(serial, Path(serial)); }
    screen_test::FakeScreenObject& Object(const std::u16string& serial) { return services.Object(Path(serial)); }
    // Runs the frame's queue dry, so that what it was given is in its table
    // and its frame ends have reached the composite.
    void Settle(const std::string& serial) {
        SingleScreen* screen = composite->FindScreen(serial);
        ASSERT_NE(screen, nullptr);
        screen->Stop();
        screen->Start();
    }
    // Restarting the composite's queue after stopping it lets later frames still be delivered
    // within the same test.
    std::vector<CompositeScreenPoint> Drain() {
        composite->Stop();
        composite->Start();
        return recorded.Take();
    }
    CompositeScreenPoint Point(int id, int type, int x, int y, int w, int h, int digitizer, int x2, int y2, int w2,
                               int h2) {
        // The digitizer is looked up in the fake services by number, so expected records compare
        // equal by digitizer pointer as well as by values.
        return {id, type, x, y, w, h, services.Digitizer(digitizer), x2, y2, w2, h2};
    }

    FakeScreenServices services;
    FakeFrameDirectory frames;
    platform::FakeDisplayInfo displays;
    platform::FakeClock clock;
    RecordingCallback recorded;
    std::unique_ptr<CompositeScreen> composite;
};

TEST_F(CompositeScreenTest, TwoFramesMergeIntoOneStreamWithGroupUniqueIds) {
    // The same script runs once for each case: respective (1), where each digitizer gets its
    // frame's own values, and blent (0), where it gets the mapped values; the composite is rebuilt
    // each pass.
    for (int respective : {1, 0}) {
        SCOPED_TRACE(respective);
        CompositeScreenConfigSet set;
        AddGroup(set, 1, 1, 2, respective, {Member(u"A", 0, 0), Member(u"B", 0, 1)});
        Build(set);
        ASSERT_TRUE(Attach(u"A"));
        ASSERT_TRUE(Attach(u"B"));
        // The lower-case serial still selects A, so the serial lookup ignores case.
        composite->SetCurrentDevice("a");  // the master, whatever the case

        // Frame 1: one finger on each frame; B ends its frame first, which
        // merges nothing since B is not the master.
        Object(u"B").Emit(1, kFrameBegin);
        Object(u"B").Emit(9, kTouchDown, 8192, 2000, 40, 20);
        Object(u"B").Emit(1, kFrameEnd);
        Settle("B");
        // Nothing comes out, because B is not the master and its frame end alone does not trigger
        // a merge.
        EXPECT_TRUE(Drain().empty());
        // The frames' queues run on their own: time moves before the master's
        // frame end is given.
        clock.AdvanceMs(16);
        const int t1 = static_cast<int>(clock.NowMs());
        Object(u"A").Emit(1, kFrameBegin);
        Object(u"A").Emit(5, kTouchDown, 16384, 1000, 40, 20);
        Object(u"A").Emit(1, kFrameEnd);
        Settle("A");
        // Respective: the digitizer gets the frame's own values; blent: the mapped ones.
        const std::vector<CompositeScreenPoint> first{
            Marker(0, kFrameBegin, t1),
            respective ? Point(0, kTouchDown, 16384, 1000, 40, 20, 0, 8192, 1000, 20, 20)
                       : Point(0, kTouchDown, 8192, 1000, 20, 20, 0, 8192, 1000, 20, 20),
            respective ? Point(1, kTouchDown, 8192, 2000, 40, 20, 1, 20480, 2000, 20, 20)
                       : Point(1, kTouchDown, 20480, 2000, 20, 20, 1, 20480, 2000, 20, 20),
            Marker(0, kFrameEnd, t1)};
        // The first composite frame carries counter 0 and the time read when the master's frame
        // end was merged.
        EXPECT_EQ(Drain(), first);

        // Frame 2: A lifts; B, now the master as the last frame with a new
        // frame, moves its finger and puts down a second one, which takes the
        // freed id 0. A's frame end alone makes no composite frame.
        Object(u"A").Emit(2, kFrameBegin);
        Object(u"A").Emit(5, kTouchUp, 16384, 1000, 40, 20);
        Object(u"A").Emit(2, kFrameEnd);
        Settle("A");
        EXPECT_TRUE(Drain().empty());
        clock.AdvanceMs(16);
        const int t2 = static_cast<int>(clock.NowMs());
        Object(u"B").Emit(2, kFrameBegin);
        Object(u"B").Emit(9, kTouchMove, 9000, 2000, 40, 20);
        Object(u"B").Emit(3, kTouchDown, 0, 0, 2, 2);
        Object(u"B").Emit(2, kFrameEnd);
        Settle("B");
        const std::vector<CompositeScreenPoint> second{
            Marker(1, kFrameBegin, t2),
            respective ? Point(0, kTouchUp, 16384, 1000, 40, 20, 0, 8192, 1000, 20, 20)
                       : Point(0, kTouchUp, 8192, 1000, 20, 20, 0, 8192, 1000, 20, 20),
            respective ? Point(0, kTouchDown, 0, 0, 2, 2, 1, 16384, 0, 1, 2)
                       : Point(0, kTouchDown, 16384, 0, 1, 2, 1, 16384, 0, 1, 2),
            respective ? Point(1, kTouchMove, 9000, 2000, 40, 20, 1, 20884, 2000, 20, 20)
                       : Point(1, kTouchMove, 20884, 2000, 20, 20, 1, 20884, 2000, 20, 20),
            Marker(1, kFrameEnd, t2)};
        EXPECT_EQ(Drain(), second);

        // Once the fingers are gone, a master frame end with no change still
        // makes a begin and end pair with the same id and time.
        Object(u"B").Emit(3, kFrameBegin);
        Object(u"B").Emit(9, kTouchUp);
        Object(u"B").Emit(3, kTouchUp);
        Object(u"B").Emit(3, kFrameEnd);
        Settle("B");
        // The counter went on to 2 for this frame: one begin, two ups and one end.
        EXPECT_EQ(Drain().size(), 4u);
        Object(u"B").Emit(4, kFrameBegin);
        Object(u"B").Emit(4, kFrameEnd);
        Settle("B");
        // Counter 3 and, since the clock did not move, the same time t2 as before.
        EXPECT_EQ(Drain(), (std::vector<CompositeScreenPoint>{Marker(3, kFrameBegin, t2), Marker(3, kFrameEnd, t2)}));
        // Whatever is recorded while the composite is torn down is dropped, so the next pass
        // starts with an empty recorder.
        composite.reset();
        recorded.Take();
    }
}

TEST_F(CompositeScreenTest, MarkersReachEveryMembersDigitizer) {
    CompositeScreenConfigSet set;
    // A gets virtual id 4, so its digitizer is Digitizer(4); B has none and is read as
    // Digitizer(1).
    AddGroup(set, 1, 1, 2, 0, {Member(u"A", 0, 0, 4), Member(u"B", 0, 1)});
    Build(set);
    ASSERT_TRUE(Attach(u"A"));
    ASSERT_TRUE(Attach(u"B"));
    EXPECT_EQ(composite->GetVirtualDigitizerId("a"), 4);
    // A configured serial with no virtual id and a serial unknown to the set give the same -1.
    EXPECT_EQ(composite->GetVirtualDigitizerId("B"), -1);
    EXPECT_EQ(composite->GetVirtualDigitizerId("C"), -1);
    composite->ForwardFrameMarker(Marker(7, kFrameBegin, 123));
    composite->ForwardFrameMarker(Marker(7, kFrameEnd, 123));
    // The marker's time, 123, travels in the x field of the touch each digitizer receives.
    const std::vector<Touch> expected{{7, kFrameBegin, 123, 0, 0, 0}, {7, kFrameEnd, 123, 0, 0, 0}};
    EXPECT_EQ(services.Digitizer(4)->Touches(), expected);
    EXPECT_EQ(services.Digitizer(1)->Touches(), expected);
}

TEST_F(CompositeScreenTest, DetachedFramesEndTheirContactsOnTheirDigitizer) {
    CompositeScreenConfigSet set;
    // Three columns divide x by 3: A's 900 becomes 300 and its width 3 becomes 1.
    AddGroup(set, 1, 1, 3, 1, {Member(u"A", 0, 0), Member(u"B", 0, 1), Member(u"C", 0, 2)});
    Build(set);
    for (const char16_t* serial : {u"A", u"B", u"C"}) ASSERT_TRUE(Attach(serial));
    composite->SetCurrentDevice("A");
    int frameId = 1;
    auto frame = [&](const std::u16string& serial, int id, int type, int x) {
        Object(serial).Emit(frameId, kFrameBegin);
        if (type >= 0) Object(serial).Emit(id, type, x, 100, 3, 3);
        Object(serial).Emit(frameId, kFrameEnd);
        Settle(WideStringToString(serial));
    };
    frame(u"B", 1, kTouchDown, 300);
    frame(u"C", 2, kTouchDown, 600);
    // A is the master, so only its frame end merges all three frames into one composite frame with
    // five records.
    frame(u"A", 0, kTouchDown, 900);
    const std::vector<CompositeScreenPoint> merged = Drain();
    ASSERT_EQ(merged.size(), 5u);
    // Ids follow member order at merge time, not the order in which the contacts went down: A,
    // attached first, gets 0 although its contact came last.
    EXPECT_EQ(merged[1].id, 0);  // A, attached first
    EXPECT_EQ(merged[3].id, 2);  // C

    // Removing A ends its contact with an up on A's digitizer at its last
    // place, frees id 0 and moves C into A's position.
    composite->RemoveDevice(u"A");
    // Removing A puts the last member, C, into A's place in the member list, so the listing order
    // changes while C's grid column does not.
    EXPECT_EQ(composite->ListDeviceSerials(), (std::vector<std::string>{"C", "B"}));
    const std::vector<CompositeScreenPoint> detach = Drain();
    ASSERT_EQ(detach.size(), 3u);
    // The up repeats A's last merged record, with x 900 on A's digitizer and x2 300 on the
    // surface.
    EXPECT_EQ(detach[1], Point(0, kTouchUp, 900, 100, 3, 3, 0, 300, 100, 1, 3));
    EXPECT_EQ(detach[0].type, kFrameBegin);
    EXPECT_EQ(detach[2].type, kFrameEnd);
    EXPECT_EQ(detach[2].id, detach[0].id);

    // The frame's digitizer stays open until that frame's end has reached it.
    composite->ForwardFrameMarker(detach[0]);
    // The begin marker alone does not release the detached frame; it is only closed once the end
    // marker with its frame id is forwarded.
    EXPECT_EQ(services.Digitizer(0)->Closes(), 0);
    composite->ForwardFrameMarker(detach[2]);
    EXPECT_EQ(services.Digitizer(0)->Closes(), 1);
    EXPECT_EQ(services.Digitizer(0)->Touches(),
              (std::vector<Touch>{{detach[0].id, kFrameBegin, detach[0].x, 0, 0, 0},
                                  {detach[2].id, kFrameEnd, detach[2].x, 0, 0, 0}}));

    // C keeps its id in its new position; B's new contact takes the freed 0.
    composite->SetCurrentDevice("C");
    frame(u"B", 4, kTouchDown, 50);
    frame(u"C", 2, kTouchMove, 650);
    const std::vector<CompositeScreenPoint> after = Drain();
    ASSERT_EQ(after.size(), 5u);
    // C is still mapped in column 2: (65536 + 650) / 3 = 22062, and it keeps id 2.
    EXPECT_EQ(after[1], Point(2, kTouchMove, 650, 100, 3, 3, 2, 22062, 100, 1, 3));
    // B's earlier contact, still down, is reported again as a move with its id 1.
    EXPECT_EQ(after[2].id, 1);
    EXPECT_EQ(after[2].type, kTouchMove);
    // B's new contact takes the id 0 freed by A's removal and goes to B's digitizer, Digitizer(1).
    EXPECT_EQ(after[3].id, 0);
    EXPECT_EQ(after[3].type, kTouchDown);
    EXPECT_EQ(after[3].digitizer, services.Digitizer(1));

    // Closing everything ends all contacts still down, one composite frame.
    composite->CloseAll();
    EXPECT_FALSE(composite->HasScreens());
    const std::vector<CompositeScreenPoint> closing = Drain();
    ASSERT_EQ(closing.size(), 5u);
    std::vector<int> ups;
    // Only the records between the begin and end markers are checked; the ups may come in any
    // order, hence the sort.
    for (std::size_t i = 1; i + 1 < closing.size(); ++i) {
        EXPECT_EQ(closing[i].type, kTouchUp);
        ups.push_back(closing[i].id);
    }
    std::sort(ups.begin(), ups.end());
    EXPECT_EQ(ups, (std::vector<int>{0, 1, 2}));
    // The detached frames stay open until the closing frame's end marker is forwarded, and then
    // both are closed.
    EXPECT_EQ(services.Digitizer(1)->Closes(), 0);
    composite->ForwardFrameMarker(closing.back());
    EXPECT_EQ(services.Digitizer(1)->Closes(), 1);
    EXPECT_EQ(services.Digitizer(2)->Closes(), 1);
    // With every frame detached, the group is no longer fixed.
    EXPECT_EQ(composite->CurrentConfig(), CompositeScreenConfig{});
}

TEST_F(CompositeScreenTest, RemovingAFrameWithoutContactsMakesNoFrame) {
    CompositeScreenConfigSet set;
    AddGroup(set, 1, 1, 2, 0, {Member(u"A", 0, 0), Member(u"B", 0, 1)});
    Build(set);
    ASSERT_TRUE(Attach(u"A"));
    ASSERT_TRUE(Attach(u"B"));
    // A had no contacts down, so no composite frame is pushed and its digitizer closes at once; an
    // unknown serial is ignored.
    composite->RemoveDevice(u"A");
    composite->RemoveDevice(u"nobody");
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(services.Digitizer(0)->Closes(), 1);
    EXPECT_EQ(composite->ListDeviceSerials(), (std::vector<std::string>{"B"}));
    composite->RemoveDevice(u"B");
    EXPECT_FALSE(composite->HasScreens());
    EXPECT_EQ(composite->CurrentConfig(), CompositeScreenConfig{});
}

TEST_F(CompositeScreenTest, FramesOutsideTheGroupAreRefused) {
    CompositeScreenConfigSet set;
    AddGroup(set, 1, 1, 2, 0, {Member(u"A", 0, 0), Member(u"B", 0, 1)});
    AddGroup(set, 2, 1, 1, 0, {Member(u"G2", 0, 0)});
    set.serialIndex[u"LOST"] = 9;
    Build(set);
    LogCapture log;

    // Before any frame is attached, ContainsSerial accepts a serial of any configured group. Once
    // a group is fixed, it accepts only that group's serials, as the later checks show.
    EXPECT_FALSE(composite->ContainsSerial(u"X"));
    EXPECT_TRUE(composite->ContainsSerial(u"G2"));
    // IsConfiguredSerial is false for A while no group is fixed, and true later for G2, which
    // belongs to a group other than the fixed one.
    EXPECT_FALSE(composite->IsConfiguredSerial(u"A"));
    EXPECT_FALSE(Attach(u"X"));
    // LOST is indexed to group 9, which the set does not hold, so it is refused with its own log
    // line.
    EXPECT_FALSE(Attach(u"LOST"));
    EXPECT_FALSE(composite->HasScreens());

    // A frame that cannot be opened leaves the group unfixed.
    services.refusedPaths.insert(Path(u"G2"));
    EXPECT_FALSE(Attach(u"G2"));
    EXPECT_EQ(composite->CurrentConfig(), CompositeScreenConfig{});

    ASSERT_TRUE(Attach(u"A"));
    EXPECT_EQ(composite->CurrentConfig().groupId, 1);
    // Once A has fixed group 1, G2 of group 2 is refused.
    EXPECT_FALSE(Attach(u"G2"));
    EXPECT_TRUE(composite->ContainsSerial(u"B"));
    EXPECT_FALSE(composite->ContainsSerial(u"G2"));
    EXPECT_TRUE(composite->IsConfiguredSerial(u"G2"));
    const std::size_t opens = services.opened.size();
    // Attaching a serial already attached still reports true but opens nothing.
    EXPECT_TRUE(Attach(u"A"));  // already attached: nothing happens
    EXPECT_EQ(services.opened.size(), opens);
    EXPECT_EQ(composite->ListDeviceSerials(), (std::vector<std::string>{"A"}));

    const std::string text = log.Text();
    EXPECT_NE(text.find("device with sn:X is not physcial device of composite screen\n"), std::string::npos);
    EXPECT_NE(text.find("composite screen with group_id:[9] of physical_screen(sn:LOST) is not found\n"),
              std::string::npos);
    EXPECT_NE(text.find("device with sn:G2 is not physcial device of current composite screen[1]\n"),
              std::string::npos);
}

TEST_F(CompositeScreenTest, OpenAllAttachesThePresentFramesOfTheGroup) {
    CompositeScreenConfigSet set;
    AddGroup(set, 1, 1, 2, 0, {Member(u"A", 0, 0), Member(u"B", 0, 1)});
    Build(set);
    // The directory lists path and serial pairs: the empty serial and X are skipped, and B and A
    // are opened in listing order.
    frames.frames = {{u"/p/unreadable", u""}, {u"/p/b", u"B"}, {u"/p/x", u"X"}, {u"/p/a", u"A"}};
    EXPECT_TRUE(composite->OpenAll());
    EXPECT_EQ(composite->ListDeviceSerials(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(services.opened, (std::vector<std::u16string>{u"/p/b", u"/p/a"}));

    CompositeScreenConfigSet none;
    // An empty set leaves OpenAll with nothing to attach, so it reports false.
    Build(none);
    EXPECT_FALSE(composite->OpenAll());
}

TEST_F(CompositeScreenTest, SingleScreenModeMergesOnlyTheCurrentDeviceInItsOwnCoordinates) {
    CompositeScreenConfigSet set;
    AddGroup(set, 1, 1, 2, 0, {Member(u"A", 0, 0), Member(u"B", 0, 1)});
    Build(set);
    ASSERT_TRUE(Attach(u"A"));
    ASSERT_TRUE(Attach(u"B"));
    composite->SetCurrentDevice("B");
    // With B as the current device, A's frame is ignored and B's contact passes with x2 equal to
    // x, that is, unmapped.
    composite->SetSingleScreenMode(true);
    Object(u"A").Emit(1, kFrameBegin);
    Object(u"A").Emit(0, kTouchDown, 500, 500, 10, 10);
    Object(u"A").Emit(1, kFrameEnd);
    Settle("A");
    Object(u"B").Emit(1, kFrameBegin);
    Object(u"B").Emit(0, kTouchDown, 700, 800, 10, 10);
    Object(u"B").Emit(1, kFrameEnd);
    Settle("B");
    const std::vector<CompositeScreenPoint> points = Drain();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[1], Point(0, kTouchDown, 700, 800, 10, 10, 1, 700, 800, 10, 10));
}

TEST_F(CompositeScreenTest, MembersGetTheirCalibrationOptionsInformationAndRescale) {
    // A's stored matrix is handed to its frame when it is attached.
    const Matrix4 stored{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 5, 6, 0, 1};
    PhysicalScreenConfig a = Member(u"A", 0, 0);
    a.calibration.matrix = stored;
    CompositeScreenConfigSet set;
    AddGroup(set, 1, 1, 2, 0, {a, Member(u"B", 0, 1)});
    Build(set);
    ASSERT_TRUE(Attach(u"A"));
    ASSERT_TRUE(Attach(u"B"));
    // Each frame starts from its stored matrix.
    EXPECT_EQ(Object(u"A").Calibrations(), std::vector<Matrix4>{stored});

    PhysicalScreenConfig changed = Member(u"B", 0, 1, 4);
    changed.calibration.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
    // Changing B also sets its virtual id to 4, so GetVirtualDigitizerId reflects the replaced
    // group entry.
    composite->SetScreenCalibration(changed);
    EXPECT_EQ(Object(u"B").Calibrations().back(), changed.calibration.matrix);
    EXPECT_EQ(composite->GetVirtualDigitizerId("B"), 4);
    // C is not attached, so nothing is applied; A still holds only its stored matrix.
    composite->SetScreenCalibration(Member(u"C", 0, 0));
    EXPECT_EQ(Object(u"A").Calibrations().size(), 1u);

    ScreenOptions options;
    options.fps = 120;
    composite->ApplyDeviceSettings(options);
    for (const std::u16string serial : {u"A", u"B"}) {
        ASSERT_EQ(Object(serial).Options().size(), 1u);
        EXPECT_EQ(Object(serial).Options()[0].fps, 120);
    }

    std::vector<std::string> reported;
    const DeviceInfoCallback collect = [](const DeviceInfoRecord& record, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(record.serial);
    };
    EXPECT_TRUE(composite->ReadAllDeviceInfo(collect, &reported));
    // The serial match ignores case here too; the fake objects report their path as the serial.
    EXPECT_TRUE(composite->ReadDeviceInfoOf(collect, &reported, "b"));
    EXPECT_EQ(reported, (std::vector<std::string>{WideStringToString(Path(u"A")), WideStringToString(Path(u"B")),
                                                  WideStringToString(Path(u"B"))}));

    Object(u"B").resetAnswer = false;
    EXPECT_TRUE(composite->RescaleBySerial("A"));
    // B's reset is answered false and C is not attached; both give false.
    EXPECT_FALSE(composite->RescaleBySerial("B"));
    EXPECT_FALSE(composite->RescaleBySerial("C"));
    EXPECT_EQ(Object(u"A").Resets(), 1);

    // After the whole group left, a frame attached again starts from the new matrix.
    composite->CloseAll();
    // B, attached again, gets the matrix stored by SetScreenCalibration, so the group entry
    // outlived the detach.
    ASSERT_TRUE(Attach(u"B"));
    EXPECT_EQ(Object(u"B").Calibrations(), std::vector<Matrix4>{changed.calibration.matrix});
}

}  // namespace
}  // namespace KX_MT_Service
