/*
 * Drives SingleScreen against fakes of the screen object, the digitizer and the services layer,
 * plus a scanner that records a snapshot at each frame end. Emit calls the point callback that
 * SingleScreen installed, which queues the record for the queue thread; the tests call Stop before
 * reading and rely on it to have handled what was queued. FakeServices records every call it gets
 * (paths, strategies, digitizer indexes, attachments, detaches, destructions), so tests can check
 * the order and arguments of Open, Close and destruction. A fake display list supplies the monitor
 * geometry that MapPoint uses.
 */
#include "service/screen/single/SingleScreen.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/display/FakeDisplayInfo.h"
#include "commonlib/config/ConfigTestSupport.h"

namespace KX_MT_Service {
namespace {

using config_test::LogCapture;

// Raises a counter owned by the test when destroyed, so tests can see when SingleScreen drops its
// screen object.
class FakeScreenObject final : public IScreenObject {
public:
    explicit FakeScreenObject(int& destroyed) : destroyed_(destroyed) {}
    ~FakeScreenObject() override { ++destroyed_; }
    void SetPointCallback(ScreenPointCallback callback, void* user) override {
        callback_ = callback;
        user_ = user;
    }
    void SetCalibration(const Matrix4&) override {}
    void ApplyScreenOptions(const ScreenOptions&) override {}
    void SetDeviceInfoCallback(DeviceInfoCallback, void*) override {}
    bool ResetLightLevels() override { return true; }
    bool QueryOpenCapability() const override { return false; }
    void ResetDigitizer() override {}
    // ASSERT_NE returns from Emit on failure, so a record is sent only once Open has set the
    // callback.
    void Emit(int id, int type, int x = 0, int y = 0, int w = 0, int h = 0) {
        ASSERT_NE(callback_, nullptr);
        callback_(TouchPointData{id, type, x, y, w, h, nullptr}, user_);
    }

private:
    int& destroyed_;
    ScreenPointCallback callback_ = nullptr;
    void* user_ = nullptr;
};

// Only Close is observed; every other call is accepted and ignored.
class FakeDigitizer final : public IDigitizerDevice {
public:
    void SetPhysicalSize(std::int32_t, std::int32_t) override {}
    void SetOptions(const DigitizerOptions&) override {}
    void SetCalibration(const double*, int) override {}
    void SetInject(bool, std::int32_t) override {}
    bool OnTouch(int, int, int, int, int, int) override { return true; }
    void SetOwner(IDigitizerOwner*) override {}
    void ReleaseOwner() override {}
    void Close() override { ++closes; }
    int closes = 0;
};

// Scripted detection layer: records the calls of a single screen.
class FakeServices final : public ScreenObjectServices {
public:
    // Path and strategy are recorded even when openCode makes the open fail.
    int OpenCvScreenByPath(const std::u16string& path, std::int32_t appStrategy,
                           std::unique_ptr<IScreenObject>& screen) override {
        paths.push_back(path);
        strategies.push_back(appStrategy);
        if (openCode != 0) return openCode;
        auto object = std::make_unique<FakeScreenObject>(destroyed);
        // Raw pointer kept for Emit. SingleScreen owns the object, so the pointer is valid only
        // until the next close or open.
        last = object.get();
        screen = std::move(object);
        return 0;
    }
    int OpenVirtualDigitizerForScreen(std::shared_ptr<IDigitizerDevice>& digitizer, int index) override {
        // The index is recorded before the availability check, so failed tries show up too.
        virtualIndexes.push_back(index);
        if (!virtualAvailable) return 5;
        digitizer = virtualDigitizer;
        return 0;
    }
    int AttachDigitizerToScreen(IScreenObject& screen, const std::shared_ptr<IDigitizerDevice>& digitizer) override {
        attached.push_back({&screen, digitizer});
        return 0;
    }
    int OpenPhysicalDigitizerForScreen(IScreenObject*, std::shared_ptr<IDigitizerDevice>& digitizer) override {
        ++physicalTries;
        // Follows the rule under test: a digitizer is handed over only for open (0) or pending.
        if (physicalCode == 0 || physicalCode == kDigitizerPending) digitizer = physicalDigitizer;
        return physicalCode;
    }
    int DetachAndCloseDigitizer(std::shared_ptr<IDigitizerDevice>& digitizer) override {
        // Closes before resetting, so the closes count shows each time a digitizer is given back.
        digitizer->Close();
        digitizer.reset();
        ++detaches;
        return 0;
    }

    int openCode = 0;
    bool virtualAvailable = true;
    // The default 5 is a failure code, so the frame's own digitizer is refused unless a test
    // changes it.
    int physicalCode = 5;
    std::shared_ptr<FakeDigitizer> virtualDigitizer = std::make_shared<FakeDigitizer>();
    std::shared_ptr<FakeDigitizer> physicalDigitizer = std::make_shared<FakeDigitizer>();
    std::vector<std::u16string> paths;
    std::vector<std::int32_t> strategies;  // per open, in order
    std::vector<int> virtualIndexes;
    std::vector<std::pair<IScreenObject*, std::shared_ptr<IDigitizerDevice>>> attached;
    int physicalTries = 0;
    int detaches = 0;
    int destroyed = 0;
    FakeScreenObject* last = nullptr;
};

class RecordingScanner final : public ScreenScanner {
public:
    void on_frame(SingleScreen& screen) override {
        std::lock_guard guard(lock);
        // Calling GetSnapshot from on_frame works only because handle releases the snapshot lock
        // before it calls the listener.
        snapshots.push_back(screen.GetSnapshot());
    }
    std::mutex lock;
    std::vector<ScreenSnapshot> snapshots;
};

PhysicalScreenConfig Entry(int row, int column, int monitor = -1) {
    PhysicalScreenConfig entry;
    entry.calibration.rowInMatrix = row;
    entry.calibration.colInMatrix = column;
    // The default -1 keeps the monitor path off, so mapping uses the grid.
    entry.monitorIndex = monitor;
    return entry;
}

struct SingleScreenTest : ::testing::Test {
    // One 1920 x 1080 monitor, unless a test replaces the list.
    SingleScreenTest() { displays.SetSingle(1920, 1080); }
    platform::FakeDisplayInfo displays;
    FakeServices services;
};

TEST_F(SingleScreenTest, NewScreenIsEmptyAndUnplaced) {
    SingleScreen screen(services, displays);
    EXPECT_EQ(screen.GetSnapshot(), ScreenSnapshot{});
    EXPECT_TRUE(screen.GetSerial().empty());
    EXPECT_FALSE(screen.IsClosed());
    EXPECT_EQ(screen.Digitizer(), nullptr);
    // Unplaced: a 1 x 1 grid, so points map onto themselves.
    const ScreenContact c{3, 100, 200, 30, 40};
    // With a 1 x 1 grid, zero offsets and monitor index -1, each value is divided by 1.
    EXPECT_EQ(screen.MapPoint(c), c);
}

TEST_F(SingleScreenTest, RecordsFillTheContactTableAndFrameEndsReachTheListener) {
    SingleScreen screen(services, displays);
    ASSERT_TRUE(screen.Open(u"path", u"sn1"));
    // A member's per-application strategy is off.
    EXPECT_EQ(services.strategies, (std::vector<std::int32_t>{0}));
    RecordingScanner scanner;
    FakeScreenObject& object = *services.last;

    object.Emit(1, kFrameBegin);
    object.Emit(3, kTouchDown, 100, 200, 10, 20);
    object.Emit(3, kTouchMove, 110, 210, 11, 21);
    object.Emit(2, 3);  // type 3 changes nothing
    object.Emit(1, kFrameEnd);  // no listener yet: only counted
    // Stops the queue before reading, so all five records are in the table.
    screen.Stop();
    ScreenSnapshot snapshot = screen.GetSnapshot();
    // The frame end is counted even without a listener. The down and the move on slot 3 count one
    // contact, not two.
    EXPECT_EQ(snapshot.frameCount, 1);
    EXPECT_EQ(snapshot.activeCount, 1);
    EXPECT_EQ(snapshot.slots[3], (ScreenContact{3, 110, 210, 11, 21}));
    EXPECT_EQ(snapshot.slots[2], ScreenContact{});

    // Restarted to handle more records; the listener is set before any of them arrive.
    screen.Start();
    screen.SetFrameListener(&scanner);
    object.Emit(3, kTouchUp, 120, 220, 1, 1);
    object.Emit(3, kTouchUp, 120, 220, 1, 1);  // a second up of an empty slot counts nothing
    object.Emit(64, kTouchDown, 1, 1, 1, 1);   // beyond the table: dropped
    object.Emit(-1, kTouchMove, 1, 1, 1, 1);
    object.Emit(2, kFrameBegin);
    object.Emit(2, kFrameEnd);
    screen.Stop();
    // Only the second frame end reached the listener; its frameCount of 2 includes the end counted
    // earlier.
    ASSERT_EQ(scanner.snapshots.size(), 1u);
    EXPECT_EQ(scanner.snapshots[0].frameCount, 2);
    EXPECT_EQ(scanner.snapshots[0].activeCount, 0);
    EXPECT_EQ(scanner.snapshots[0].slots[3], ScreenContact{});
    EXPECT_EQ(screen.GetSnapshot(), scanner.snapshots[0]);
}

TEST_F(SingleScreenTest, GridAndMonitorMapping) {
    SingleScreen grid(services, displays);
    grid.SetPlacement(Entry(1, 0), 2, 2, -1);
    // Row 1 of a 2 x 2 grid: x is (0 + 16384) / 2 = 8192, y is (32768 + 16384) / 2 = 24576, and
    // both sizes are halved.
    EXPECT_EQ(grid.MapPoint({5, 16384, 16384, 100, 50}), (ScreenContact{5, 8192, 24576, 50, 25}));
    grid.SetNoTransform(true);
    EXPECT_EQ(grid.MapPoint({5, 16384, 16384, 100, 50}), (ScreenContact{5, 16384, 16384, 100, 50}));

    displays.monitors = {{0, 0, 1920, 1080, 0, true}, {1920, 0, 1920, 1080, 0, false}};
    SingleScreen monitor(services, displays);
    // Monitor 1 sits at x 1920 on a 3840 x 1080 desktop.
    monitor.SetPlacement(Entry(0, 0, 1), 1, 1, -1);
    // x is (0 * 1920 + 1920 * 32768) / 3840 = 16384 and width is 3840 * 1920 / 3840 = 1920; y
    // stays 500 because the monitor fills the desktop's height.
    EXPECT_EQ(monitor.MapPoint({1, 0, 500, 3840, 1080}), (ScreenContact{1, 16384, 500, 1920, 1080}));
    EXPECT_EQ(monitor.MapPoint({1, 32768, 32768, 0, 0}), (ScreenContact{1, 32768, 32768, 0, 0}));

    // A monitor index with no such display binds the first display.
    SingleScreen fallback(services, displays);
    fallback.SetPlacement(Entry(0, 0, 7), 1, 1, -1);
    // Binds monitor 0 at x 0, so x is 32768 * 1920 / 3840 = 16384.
    EXPECT_EQ(fallback.MapPoint({1, 32768, 0, 0, 0}).x, 16384);

    // A desktop wide enough to overflow 32-bit products still maps.
    displays.monitors = {{0, 0, 70000, 1000, 0, true}, {70000, 0, 70000, 1000, 0, false}};
    SingleScreen wide(services, displays);
    wide.SetPlacement(Entry(0, 0, 1), 1, 1, -1);
    // 32768 * 70000 = 2,293,760,000, which is past the int32 range; (2,293,760,000 + 70000 *
    // 32768) / 140000 = 32768.
    EXPECT_EQ(wide.MapPoint({1, 32768, 0, 0, 0}).x, 32768);
}

TEST_F(SingleScreenTest, DigitizerIndexComesFromTheIdOrTheCell) {
    SingleScreen byId(services, displays);
    // The explicit id 3 is used. byCell below gets row 1 * 3 columns + column 2 = 5.
    byId.SetPlacement(Entry(1, 2), 2, 3, 3);
    ASSERT_TRUE(byId.Open(u"a", u"s"));
    SingleScreen byCell(services, displays);
    byCell.SetPlacement(Entry(1, 2), 2, 3, -1);
    ASSERT_TRUE(byCell.Open(u"b", u"s"));
    EXPECT_EQ(services.virtualIndexes, (std::vector<int>{3, 5}));
    ASSERT_EQ(services.attached.size(), 2u);
    EXPECT_EQ(services.attached[0].second, services.virtualDigitizer);
    EXPECT_EQ(byId.Digitizer(), services.virtualDigitizer);
    // Both virtual opens succeeded, so the frame's own digitizer was never tried.
    EXPECT_EQ(services.physicalTries, 0);
}

TEST_F(SingleScreenTest, WithoutAVirtualDigitizerTheFramesOwnIsTriedAndAPendingOneKept) {
    LogCapture log;
    services.virtualAvailable = false;
    struct Case {
        int physicalCode;
        bool keeps;
    };
    // Open (0) and pending keep the digitizer; 5 leaves none.
    for (const Case& c : {Case{0, true}, Case{ScreenObjectServices::kDigitizerPending, true}, Case{5, false}}) {
        services.physicalCode = c.physicalCode;
        SingleScreen screen(services, displays);
        screen.SetPlacement(Entry(1, 1), 2, 2, -1);
        ASSERT_TRUE(screen.Open(u"p", u"SN-9"));
        EXPECT_EQ(screen.Digitizer() != nullptr, c.keeps) << c.physicalCode;
    }
    // One physical try per case, since the virtual digitizer is never available.
    EXPECT_EQ(services.physicalTries, 3);
    const std::string text = log.Text();
    // The message gives the cell [1,1] and totalRows * totalColumns = 2 * 2 = 4.
    EXPECT_TRUE(LogCapture::HasError(text, "Fail to open expected digitizer [1,1].\nMake sure there are more than 4 kx "
                                           "mt digitizers installed.\nAnd this physical_screen:[SN-9] won't touching "
                                           "as a digitizer.\n"));
}

TEST_F(SingleScreenTest, FailedOpenIsLoggedAndStartsNothing) {
    LogCapture log;
    services.openCode = 8;
    SingleScreen screen(services, displays);
    EXPECT_FALSE(screen.Open(u"\\\\?\\hid#gone", u"s"));
    // Open returned before Start and before asking for any digitizer index.
    EXPECT_FALSE(screen.IsRunning());
    EXPECT_TRUE(services.virtualIndexes.empty());
    EXPECT_TRUE(LogCapture::HasError(log.Text(), "open device:\\\\?\\hid#gone fail:8\n"));
}

TEST_F(SingleScreenTest, CloseResetsPlacementAndReopenGivesTheDigitizerBackFirst) {
    {
        SingleScreen screen(services, displays);
        screen.SetPlacement(Entry(1, 1), 2, 2, 4);
        ASSERT_TRUE(screen.Open(u"p", u"abc1"));
        EXPECT_TRUE(screen.MatchesSerial("ABC1"));
        EXPECT_FALSE(screen.MatchesSerial("abc"));
        // Reopening an open screen closes it first and returns its digitizer.
        ASSERT_TRUE(screen.Open(u"p", u"abc1"));
        // The reopen closed first: the first screen object was destroyed, and its digitizer was
        // detached and closed before the second virtual open.
        EXPECT_EQ(services.destroyed, 1);
        EXPECT_EQ(services.detaches, 1);
        EXPECT_EQ(services.virtualDigitizer->closes, 1);
        // The second open ran after Close reset the placement: cell (0, 0) of 1 x 1.
        EXPECT_EQ(services.virtualIndexes, (std::vector<int>{4, 0}));

        screen.Close();
        EXPECT_TRUE(screen.IsClosed());
        EXPECT_FALSE(screen.IsRunning());
        EXPECT_EQ(services.destroyed, 2);
        // Close keeps the serial and the digitizer; only the destructor gives the digitizer back.
        EXPECT_EQ(screen.GetSerial(), u"abc1");
        EXPECT_NE(screen.Digitizer(), nullptr);
        // Close reset the placement to 1 x 1, so the point maps onto itself.
        EXPECT_EQ(screen.MapPoint({1, 100, 100, 10, 10}), (ScreenContact{1, 100, 100, 10, 10}));
    }
    // Destruction gives the digitizer back.
    EXPECT_EQ(services.detaches, 2);
    EXPECT_EQ(services.virtualDigitizer->closes, 2);
}

}  // namespace
}  // namespace KX_MT_Service
