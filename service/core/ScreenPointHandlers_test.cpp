/*
 * Tests that each handler gives the gate and the digitizer opposite coordinate sets, that markers
 * go to the sink rather than the digitizer, and that a refused marker goes nowhere.
 */
#include "service/core/ScreenPointHandlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "service/core/testing/RecordingDigitizer.h"

namespace KX_MT_Service {
namespace {

using core_testing::RecordingDigitizer;
using Touch = RecordingDigitizer::Touch;

// First set 100 + id, 200 + id, 10, 20; second set 5000 + id, 6000 + id, 30, 40, so each output
// shows which set it received.
CompositeScreenPoint Point(int id, int type, const std::shared_ptr<IDigitizerDevice>& digitizer) {
    CompositeScreenPoint point;
    point.id = id;
    point.type = type;
    point.x = 100 + id;
    point.y = 200 + id;
    point.width = 10;
    point.height = 20;
    point.digitizer = digitizer;
    point.x2 = 5000 + id;
    point.y2 = 6000 + id;
    point.width2 = 30;
    point.height2 = 40;
    return point;
}

// Runs the points through a handler whose gate refuses id 2 and returns what
// the gate, the marker sink and the digitizer saw.
template <typename Handler>
struct HandlerRun {
    std::vector<Touch> gate;
    std::vector<int> markers;
    std::shared_ptr<RecordingDigitizer> digitizer = std::make_shared<RecordingDigitizer>();

    // The handler is stopped and destroyed before the constructor returns, so all recording is
    // complete once a run is built.
    HandlerRun() {
        Handler handler(
            [this](int id, int type, int x, int y, int w, int h) {
                gate.push_back({id, type, x, y, w, h});
                return id != 2;
            },
            [this](const CompositeScreenPoint& marker) { markers.push_back(marker.type); });
        EXPECT_EQ(handler.Start(), 0);
        // Five records in all. The gate sees every one, but id 2 is refused and id 3 has no
        // digitizer, so the digitizer records only id 1; the two markers reach the sink.
        handler.Push(Point(9, kFrameBegin, digitizer));
        handler.Push(Point(1, kTouchDown, digitizer));
        handler.Push(Point(2, kTouchDown, digitizer));
        handler.Push(Point(3, kTouchDown, nullptr));
        handler.Push(Point(9, kFrameEnd, digitizer));
        // The tests expect all five records to have been handled once Stop returns.
        handler.Stop();
    }
};

TEST(ScreenPointHandlersTest, CompositeGateSeesTheSurfaceAndTheMemberDigitizerItsOwnPoint) {
    HandlerRun<CompositeScreenPointHandler> run;
    ASSERT_EQ(run.gate.size(), 5u);
    // gate[1] is id 1's down, and the composite gate sees the second set.
    EXPECT_EQ(run.gate[1], (Touch{1, kTouchDown, 5001, 6001, 30, 40}));
    // Markers go to every member through the composite, not to the record's digitizer.
    EXPECT_EQ(run.markers, (std::vector<int>{kFrameBegin, kFrameEnd}));
    EXPECT_EQ(run.digitizer->Touches(), (std::vector<Touch>{{1, kTouchDown, 101, 201, 10, 20}}));
}

TEST(ScreenPointHandlersTest, MultiDisplayGateSeesTheScreenAndTheCellDigitizerItsOwnPoint) {
    HandlerRun<MultiDisplayScreenPointHandler> run;
    ASSERT_EQ(run.gate.size(), 5u);
    // The grid gate sees the first set, the reverse of the composite.
    EXPECT_EQ(run.gate[1], (Touch{1, kTouchDown, 101, 201, 10, 20}));
    EXPECT_EQ(run.markers, (std::vector<int>{kFrameBegin, kFrameEnd}));
    EXPECT_EQ(run.digitizer->Touches(), (std::vector<Touch>{{1, kTouchDown, 5001, 6001, 30, 40}}));
}

TEST(ScreenPointHandlersTest, RefusedMarkersAreNotForwarded) {
    std::vector<int> markers;
    // The gate refuses only frame ends, so the sink gets the begin alone.
    CompositeScreenPointHandler handler([](int, int type, int, int, int, int) { return type != kFrameEnd; },
                                        [&markers](const CompositeScreenPoint& marker) { markers.push_back(marker.type); });
    ASSERT_EQ(handler.Start(), 0);
    handler.Push(Point(4, kFrameBegin, nullptr));
    handler.Push(Point(4, kFrameEnd, nullptr));
    handler.Stop();
    EXPECT_EQ(markers, (std::vector<int>{kFrameBegin}));
}

}  // namespace
}  // namespace KX_MT_Service
