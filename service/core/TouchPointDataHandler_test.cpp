/*
 * Tests the touch handler thread with a recording gate and a recording digitizer. Records are
 * pushed, the thread is stopped, and the test compares what the gate saw with what reached the
 * digitizer. The cases cover gate refusal and records without a digitizer, and one hold and
 * release per batch of records taken together. They also cover the edge step changing only the
 * digitizer's copy of a position, except when the current application switches it off.
 */
#include "service/core/TouchPointDataHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commonlib/system/SystemTestSupport.h"
#include "service/core/testing/RecordingDigitizer.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

using core_testing::RecordingDigitizer;
using Touch = RecordingDigitizer::Touch;

TouchPointData Record(int id, int type, int x, int y, const std::shared_ptr<IDigitizerDevice>& digitizer) {
    TouchPointData record;
    record.id = id;
    record.type = type;
    record.x = x;
    record.y = y;
    // The fixed size lets the expected touches spell out w 30 and h 40.
    record.w = 30;
    record.h = 40;
    record.digitizer = digitizer;
    return record;
}

// A gate that refuses the ids it is told to and remembers every point it saw.
struct Gate {
    std::mutex lock;
    std::vector<Touch> seen;
    int refusedId = -100;

    TouchPointFunction Function() {
        return [this](int id, int type, int x, int y, int w, int h) {
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back({id, type, x, y, w, h});
            // Only refusedId is refused; the default -100 matches none of the ids the tests use.
            return id != refusedId;
        };
    }
};

TEST(TouchPointDataHandlerTest, GateDecidesAndRecordsWithoutDigitizerAreDropped) {
    Gate gate;
    gate.refusedId = 2;
    auto digitizer = std::make_shared<RecordingDigitizer>();
    TouchPointDataHandler handler(gate.Function());
    ASSERT_EQ(handler.Start(), 0);
    handler.Push(Record(7, kFrameBegin, 1234, 0, digitizer));
    handler.Push(Record(1, kTouchDown, 100, 200, digitizer));
    handler.Push(Record(2, kTouchDown, 300, 400, digitizer));
    handler.Push(Record(3, kTouchDown, 500, 600, nullptr));
    handler.Push(Record(7, kFrameEnd, 0, 0, digitizer));
    // The checks below rely on Stop having handled every queued record.
    handler.Stop();

    // Every record feeds the gate, also those that go no further.
    EXPECT_EQ(gate.seen.size(), 5u);
    // Id 3 carries no digitizer, yet the gate still sees it.
    EXPECT_EQ(gate.seen[3], (Touch{3, kTouchDown, 500, 600, 30, 40}));
    // Id 2 is refused by the gate and id 3 is dropped, leaving three of the five records.
    EXPECT_EQ(digitizer->Touches(), (std::vector<Touch>{{7, kFrameBegin, 1234, 0, 30, 40},
                                                          {1, kTouchDown, 100, 200, 30, 40},
                                                          {7, kFrameEnd, 0, 0, 30, 40}}));
}

// The records handed over together reach the digitizer between one hold and
// one release of its sends, and the gesture side between one pair of hooks.
TEST(TouchPointDataHandlerTest, RecordsHandedOverTogetherGoBetweenOneHoldAndOneRelease) {
    Gate gate;
    auto digitizer = std::make_shared<RecordingDigitizer>();
    std::vector<std::string> hooks;
    TouchPointDataHandler handler(gate.Function(), {[&] { hooks.push_back("begin"); }, [&] { hooks.push_back("end"); }});
    ASSERT_EQ(handler.Start(), 0);
    for (int frame = 1; frame <= 2; ++frame) {
        // Pushes passing false are followed by a single Wake, so all six records are expected to
        // be taken as one batch.
        handler.Push(Record(frame, kFrameBegin, 0, 0, digitizer), false);
        handler.Push(Record(1, kTouchMove, 100 * frame, 200, digitizer), false);
        handler.Push(Record(frame, kFrameEnd, 0, 0, digitizer), false);
    }
    handler.Wake();
    // Eight calls are one hold, six touches and one release.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return digitizer->Calls().size() == 8; }));
    // A later single push forms a second batch, which gives hold, touch and release.
    handler.Push(Record(3, kFrameEnd, 0, 0, digitizer));
    handler.Stop();
    const std::vector<std::string> touch(6, "touch");
    std::vector<std::string> expected{"hold"};
    expected.insert(expected.end(), touch.begin(), touch.end());
    expected.insert(expected.end(), {"release", "hold", "touch", "release"});
    EXPECT_EQ(digitizer->Calls(), expected);
    EXPECT_EQ(hooks, (std::vector<std::string>{"begin", "end", "begin", "end"}));
}

TEST(TouchPointDataHandlerTest, EdgeStepChangesOnlyTheDigitizerPosition) {
    test_support::FakeSystem system;
    Gate gate;
    auto digitizer = std::make_shared<RecordingDigitizer>();
    TouchPointDataHandler handler(gate.Function());
    EdgeOptimizationOptions options;
    options.charmBarUse = true;
    options.tolerance = 10;
    options.toleranceMove = 6;
    options.cornerTolerance = 0.05;
    options.imitatePixel = 5;
    handler.SetEdgeOptions(options);
    ASSERT_EQ(handler.Start(), 0);
    // Ten pixels from the left side of the 1920 x 1080 fake desktop.
    const int x = 10 * 32768 / 1920;
    const int y = 540 * 32768 / 1080;
    handler.Push(Record(1, kTouchDown, x, y, digitizer));
    handler.Stop();

    ASSERT_EQ(gate.seen.size(), 1u);
    EXPECT_EQ(gate.seen[0].x, x);
    const std::vector<Touch> touches = digitizer->Touches();
    ASSERT_EQ(touches.size(), 1u);
    // The gate saw the raw x, while the digitizer got a moved one.
    EXPECT_NE(touches[0].x, x);
    // The handler follows its own contacts.
    EXPECT_EQ(handler.EdgeOptions().activeContacts, (std::set<std::int32_t>{1}));
}

TEST(TouchPointDataHandlerTest, ApplicationSwitchedOffKeepsThePoint) {
    test_support::FakeSystem system;
    Gate gate;
    auto digitizer = std::make_shared<RecordingDigitizer>();
    TouchPointDataHandler handler(gate.Function());
    EdgeOptimizationOptions options;
    options.charmBarUse = true;
    options.tolerance = 10;
    options.toleranceMove = 6;
    options.imitatePixel = 5;
    // The flag for "paint" is false, so while it is current the edge step leaves x as it came.
    options.applicationFlags = {{"paint", false}};
    handler.SetEdgeOptions(options);
    // The name set here is read back after Stop through EdgeOptions.
    handler.SetCurrentApplication("paint");
    ASSERT_EQ(handler.Start(), 0);
    const int x = 10 * 32768 / 1920;
    // 16384 is half of the 32768 height.
    handler.Push(Record(1, kTouchDown, x, 16384, digitizer));
    handler.Stop();
    ASSERT_EQ(digitizer->Touches().size(), 1u);
    EXPECT_EQ(digitizer->Touches()[0].x, x);
    EXPECT_EQ(handler.EdgeOptions().currentApplication.Get(), "paint");
}

}  // namespace
}  // namespace KX_MT_Service
