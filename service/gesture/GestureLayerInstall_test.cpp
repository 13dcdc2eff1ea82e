/*
 * Exercises the touch manager, installed through AddTouchManagerBindings, behind the service
 * facade, with a fake gesture layer recording what reaches the server. Each test starts and ends
 * with no manager and no server host, so no test sees another's manager or emitter. The tests
 * cover the digitizer gate's answers, gesture delivery through the emitter worker, release of an
 * unreleased finger on reset, device sizes and manager creation.
 */
#include "service/gesture/GestureLayerInstall.h"

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "service/facade/GestureServerHost.h"
#include "service/facade/ServiceFacade.h"
#include "service/facade/testing/FakeGestureLayer.h"
#include "commonlib/system/ScreenGeometry.h"
#include "service/gesture/config/GestureThresholds.h"
#include "service/gesture/config/GestureToleranceReader.h"
#include "service/gesture/manager/TouchManagerInstance.h"

namespace KX_MT_Service {
namespace {

using facade_testing::FakeLayerState;
using facade_testing::MakeFakeLayer;

// The facade with a fake gesture window server and the real touch manager.
class TouchGateTest : public ::testing::Test {
protected:
    // Destroying first clears any manager or host left in process-wide state. The fake's bindings
    // are then overlaid with the touch manager's entries before they are installed.
    void SetUp() override {
        DestroyTouchManager();
        DestroyGestureServerHost();
        GestureLayerBindings layer = MakeFakeLayer(state_);
        AddTouchManagerBindings(layer);
        InstallGestureLayer(std::move(layer));
    }
    // enableTouch is process-wide, not a fixture member, and
    // GateAnswersFollowTheServersTouchAnswer sets it to 0, so it is put back to 1 here.
    void TearDown() override {
        DestroyTouchManager();
        DestroyGestureServerHost();
        InstallGestureLayer({});
        enableTouch = 1;
    }

    // Waits until the emitter's worker has delivered everything queued.
    static void Drain() {
        // The five-second deadline keeps a stuck worker from hanging the test. On timeout the loop
        // just ends, and the caller's expectations see whatever arrived.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        GestureEventEmitter* emitter = GetGestureEventEmitter();
        // An ASSERT in a void helper returns from Drain only, not from the calling test.
        ASSERT_NE(emitter, nullptr);
        while (emitter->QueuedCount() != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Handed to the fake layer, so the test can set the server's touch answer and read the
    // touches, gestures and device infos the server received.
    std::shared_ptr<FakeLayerState> state_ = std::make_shared<FakeLayerState>();
};

TEST_F(TouchGateTest, GateAnswersFollowTheServersTouchAnswer) {
    // Before InitGestureServer there is no manager, so the point goes straight to the digitizer.
    EXPECT_TRUE(FeedTouchManager(1, kTouchDown, 1, 1, 1, 1)) << "without a manager the digitizer gets the point";
    ASSERT_EQ(InitGestureServer("<multitouch/>", "/x/config.xml"), 0);
    // Each row sets the server's answer before one gate call. For kTouchIgnored rows the expected
    // value equals the previous row's answer, while the row's own serverAnswer is the opposite,
    // which shows the server is not asked.
    const struct {
        int kind;
        bool serverAnswer;
        bool expected;
    } rows[] = {
        {kTouchFrameBegin, true, true}, {kTouchDown, false, false}, {kTouchIgnored, true, false},
        {kTouchMove, true, true},       {kTouchIgnored, false, true}, {kTouchUp, false, false},
        {kTouchFrameEnd, true, true},
    };
    std::size_t touches = 0;
    for (const auto& row : rows) {
        state_->touchAnswer = row.serverAnswer;
        EXPECT_EQ(ShouldSendToDigitizer(7, row.kind, 16000, 16000, 100, 100), row.expected) << row.kind;
        // Only kinds that reach the server add a recorded touch.
        if (row.kind != kTouchIgnored) {
            ++touches;
        }
        EXPECT_EQ(state_->touches.size(), touches) << "kind 3 does not reach the server";
    }
    // Index 1 is the kTouchDown row, because the frame begin is index 0. The point reaches the
    // server unchanged.
    EXPECT_EQ(state_->touches[1], (std::vector<int>{7, kTouchDown, 16000, 16000, 100, 100}));

    // With enableTouch at 0 the gate answers false even though the server would answer true.
    enableTouch = 0;
    state_->touchAnswer = true;
    EXPECT_FALSE(ShouldSendToDigitizer(7, kTouchFrameBegin, 1, 0, 0, 0));
}

TEST_F(TouchGateTest, GesturesReachTheServerOnceEnabled) {
    ASSERT_EQ(InitGestureServer("<multitouch/>", "/x/config.xml"), 0);
    ShouldSendToDigitizer(1, kTouchDown, 16000, 16000, 100, 100);
    ShouldSendToDigitizer(1, kTouchUp, 16000, 16000, 100, 100);
    Drain();
    // Stopping the worker before reading the fake's record.
    DestroyTouchManager();
    // primarydown, touchstart, down, primaryup, up and touchend at least; the
    // click may still be held back when the manager goes.
    EXPECT_GE(state_->gestures.size(), 6u);
}

TEST_F(TouchGateTest, ResetReleasesAFingerWhoseUpNeverCame) {
    ASSERT_EQ(InitGestureServer("<multitouch/>", "/x/config.xml"), 0);
    // A down without its up leaves the finger held. The reset must send exactly one up, carrying
    // the down's id and geometry.
    ShouldSendToDigitizer(1, kTouchDown, 16000, 16000, 100, 100);
    const std::size_t before = state_->touches.size();
    ResetTouchManager();
    ASSERT_EQ(state_->touches.size(), before + 1);
    EXPECT_EQ(state_->touches.back(), (std::vector<int>{1, kTouchUp, 16000, 16000, 100, 100}));
}

TEST_F(TouchGateTest, DeviceSizeGoesToTheThresholdsAndTheScreenGeometry) {
    ASSERT_EQ(ApplyGestureConfiguration(
                  "<multitouch><gesture_tolerance><physical><hardware serial=\"kxgate\" x=\"1000\" y=\"600\" />"
                  "</physical></gesture_tolerance></multitouch>"),
              0);
    std::uint16_t width = 700;
    std::uint16_t height = 394;
    // The hardware prefix kxgate matches KXGATE-0001 without regard to case, so the outputs become
    // 1000 by 600. The scale is 65536 / 1600 = 40.96, truncated by integer division to 40.
    SetTouchDeviceInfo("KXGATE-0001", width, height);
    EXPECT_EQ(width, 1000);
    EXPECT_EQ(height, 600);
    EXPECT_DOUBLE_EQ(GetGestureThresholds().Scale(), 40.0);
    EXPECT_EQ(GetScreenGeometry().physicalWidthMm, 1000);
    ASSERT_EQ(state_->deviceInfos.size(), 1u);
    EXPECT_EQ(state_->deviceInfos[0].width, 700) << "the server gets the size the device reported";

    width = 700;
    height = 394;
    // No hardware prefix matches "other", so the reported 700 by 394 is used: 65536 / 1094 = 59.9,
    // truncated to 59.
    SetTouchDeviceInfo("other", width, height);
    EXPECT_DOUBLE_EQ(GetGestureThresholds().Scale(), 59.0);
    EXPECT_EQ(GetScreenGeometry().physicalHeightMm, 394);
}

// Before creation, neither enabling nor setting the hook succeeds. A second CreateTouchManager
// still returns true and keeps the same emitter. After destruction the emitter is gone and
// enabling fails again.
TEST_F(TouchGateTest, CreationIsOnceAndEnableNeedsAManager) {
    EXPECT_FALSE(EnableTouchManager());
    EXPECT_FALSE(SetTouchManagerHook({}));
    ASSERT_TRUE(CreateTouchManager());
    GestureEventEmitter* emitter = GetGestureEventEmitter();
    ASSERT_TRUE(CreateTouchManager());
    EXPECT_EQ(GetGestureEventEmitter(), emitter);
    EXPECT_TRUE(EnableTouchManager());
    EXPECT_TRUE(emitter->HasSink());
    DestroyTouchManager();
    EXPECT_EQ(GetGestureEventEmitter(), nullptr);
    EXPECT_FALSE(EnableTouchManager());
}

}  // namespace
}  // namespace KX_MT_Service
