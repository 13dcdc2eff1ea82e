/*
 * Tests a socket translator wired to a recording sink, the fixture's thresholds and a full HD
 * area, bound to socket 7. The cases cover per-point and frame delivery, raw scaling, the move
 * filter, version switches, the pending cap, tolerance swapping, flag gating, detaching and device
 * information, each checking the exact texts the sink recorded.
 */
#include "service/gesture/translator/SocketTranslator.h"

#include <gtest/gtest.h>

#include "service/gesture/server/testing/TouchInvoke.h"
#include "service/gesture/translator/testing/RecordingMessageSink.h"

namespace KX_MT_Service {
namespace {

using gesture_test::FullHdArea;
using gesture_test::RecordingMessageSink;

using gesture_test::Touch;

class SocketTranslatorTest : public ::testing::Test {
protected:
    // The geometry link keeps mapping independent of the real screen: 32768 touch units map to
    // 1920 by 1080 pixels, and a size of 100 to 5 by 3.
    SocketTranslatorTest() : translator_(SocketTranslatorLinks{&sink_, &thresholds_, [] { return FullHdArea(); }}) {
        translator_.SetSocket(7);
    }

    RecordingMessageSink sink_;
    GestureThresholds thresholds_;
    SocketTranslator translator_;
};

TEST_F(SocketTranslatorTest, PerPointClientGetsEveryPointWithoutFrameMarkers) {
    translator_.SetFlags(kClientBoundTouches);
    // Under the default version 256 the frame markers are ignored, and the first move repeats the
    // down position inside a radius of 0 and is dropped, so only the down, the second move and the
    // up arrive.
    translator_.OnTouchPoint({-1, 99, 0, 0, 0}, 4, 0.0);
    translator_.OnTouchPoint({3, 16384, 16384, 100, 100}, 0, 0.0);
    translator_.OnTouchPoint({3, 16384, 16384, 100, 100}, 1, 0.0);
    translator_.OnTouchPoint({3, 32768, 0, 100, 100}, 1, 0.0);
    translator_.OnTouchPoint({3, 32768, 0, 100, 100}, 2, 0.0);
    translator_.OnTouchPoint({-1, 0, 0, 0, 0}, 5, 0.0);
    EXPECT_EQ(sink_.TextsTo(7), (std::vector<std::string>{
                                    Touch("multiTouch", {3, 0, 960, 540, 5, 3}),
                                    Touch("multiTouch", {3, 1, 1920, 0, 5, 3}),
                                    Touch("multiTouch", {3, 2, 1920, 0, 5, 3}),
                                }));
}

TEST_F(SocketTranslatorTest, FrameClientGetsOneFramePerFrame) {
    translator_.SetFlags(kClientBoundTouches);
    translator_.SetVersion(258);
    translator_.OnTouchPoint({12, 4321, 0, 0, 0}, 4, 0.0);
    // This down sends the held begin (id 12) to the frame sender; both downs wait for the frame
    // end, and 32768 maps to 1920 and 1080.
    translator_.OnTouchPoint({1, 0, 0, 0, 0}, 0, 0.0);
    translator_.OnTouchPoint({2, 32768, 32768, 0, 0}, 0, 0.0);
    translator_.OnTouchPoint({-1, 0, 0, 0, 0}, 5, 0.0);
    // A frame with nothing forwarded sends nothing.
    translator_.OnTouchPoint({13, 4330, 0, 0, 0}, 4, 0.0);
    translator_.OnTouchPoint({-1, 0, 0, 0, 0}, 5, 0.0);
    const std::string points = EncodeXmlArray({CallArgument::FromArray(TouchRecordToArguments({1, 0, 0, 0, 0}, 0)),
                                               CallArgument::FromArray(TouchRecordToArguments({2, 1920, 1080, 0, 0}, 0))});
    // The frame begin goes through the pixel mapping like any point: 4321 -> 253.
    EXPECT_EQ(sink_.TextsTo(7), (std::vector<std::string>{BuildInvokeXml(
                                    "frame", EncodeXmlInteger(12) + EncodeXmlInteger(253) + points)}));
}

TEST_F(SocketTranslatorTest, RawResolutionReplacesPixelMapping) {
    translator_.SetFlags(kClientBoundTouches);
    translator_.SetRawResolution(1000, 500);
    // 16384 times 1000/32768 is 500 and times 500/32768 is 250; sizes of 100 give 3.05 and 1.5,
    // truncated to 3 and 1.
    translator_.OnTouchPoint({3, 16384, 16384, 100, 100}, 0, 0.0);
    EXPECT_EQ(sink_.TextsTo(7), (std::vector<std::string>{Touch("multiTouch", {3, 0, 500, 250, 3, 1})}));
}

TEST_F(SocketTranslatorTest, MoveFilterByThreshold) {
    // With a 3-pixel threshold, 17 touch units are just under a pixel at 1920 wide (17 x 1920 /
    // 32768 is about 0.996) and 18 just over, so 51 units stay inside and 90 leave it.
    const struct {
        double threshold;
        double tolerance;
        ForwardedPoint move;
        bool forwarded;
    } cases[] = {
        {-1.0, 0.0, {1, 1000, 1000, 50, 50}, false},  // same position, other size
        {-1.0, 0.0, {1, 1001, 1000, 10, 10}, true},
        {-1.0, 1.0, {1, 1050, 1000, 10, 10}, false},  // within 59 touch units
        {-1.0, 1.0, {1, 1060, 1000, 10, 10}, true},
        {0.0, 5.0, {1, 1000, 1000, 10, 10}, true},    // 0 forwards every move
        {3.0, 0.0, {1, 1000 + 3 * 17, 1000, 10, 10}, false},  // within three pixels
        {3.0, 0.0, {1, 1000 + 5 * 18, 1000, 10, 10}, true},
    };
    // Each case uses a fresh translator on socket 9 and clears the sink after the down, so only
    // the move's message is counted.
    for (const auto& c : cases) {
        SocketTranslator translator(SocketTranslatorLinks{&sink_, &thresholds_, [] { return FullHdArea(); }});
        translator.SetSocket(9);
        translator.SetFlags(kClientBoundTouches);
        translator.SetMoveThreshold(c.threshold);
        translator.OnTouchPoint({1, 1000, 1000, 10, 10}, 0, c.tolerance);
        sink_.Clear();
        translator.OnTouchPoint(c.move, 1, c.tolerance);
        EXPECT_EQ(sink_.Sent().size(), c.forwarded ? 1u : 0u) << c.threshold << " " << c.move.x;
    }
}

TEST_F(SocketTranslatorTest, VersionChangeDropsCollectedPoints) {
    translator_.SetFlags(kClientBoundTouches);
    translator_.SetVersion(258);
    // The down sends the held begin to the frame sender; switching to 256 and back builds a new
    // sender with header -1, 0 and no points, while the translator still counts the begin as sent,
    // so the end flushes that empty frame.
    translator_.OnTouchPoint({5, 1, 0, 0, 0}, 4, 0.0);
    translator_.OnTouchPoint({1, 0, 0, 0, 0}, 0, 0.0);
    translator_.SetVersion(256);
    translator_.SetVersion(258);
    translator_.OnTouchPoint({-1, 0, 0, 0, 0}, 5, 0.0);
    EXPECT_EQ(sink_.TextsTo(7), (std::vector<std::string>{BuildInvokeXml(
                                    "frame", EncodeXmlInteger(-1) + EncodeXmlInteger(0) + EncodeXmlArray({}))}));
}

TEST_F(SocketTranslatorTest, UnendedFramesStayBounded) {
    SocketClientSender_2 sender;
    // Moves sent straight to the sender with no frame end stop filling the buffer at the cap; one
    // end flushes a single message and empties it.
    for (int i = 0; i < 5000; ++i) sender.SendTouch(sink_, 7, {1, i, 0, 0, 0}, 1);
    EXPECT_EQ(sender.PendingCount(), SocketClientSender_2::kMaxPendingPoints);
    sender.SendTouch(sink_, 7, {}, 5);
    EXPECT_EQ(sender.PendingCount(), 0u);
    EXPECT_EQ(sink_.Sent().size(), 1u);
}

TEST_F(SocketTranslatorTest, BoundGestureClientSetsAndRestoresTheMoveTolerance) {
    translator_.SetFlags(kClientBoundGestures);
    // A threshold of 0 gives a zero diagonal, so the active tolerance is 0 until Deactivate puts
    // back 118.
    translator_.SetMoveThreshold(0.0);
    thresholds_.SetActiveMoveTolerance(118);
    translator_.Activate(0);
    EXPECT_EQ(thresholds_.ActiveMoveTolerance(), 0);
    translator_.Deactivate();
    EXPECT_EQ(thresholds_.ActiveMoveTolerance(), 118);

    // The pixel diagonal of 100 touch units (5 x 3 pixels) is taken as touch units.
    translator_.SetMoveThreshold(100.0);
    translator_.Activate(0);
    // The square root of 5 squared plus 3 squared is about 5.83, truncated to 5.
    EXPECT_EQ(thresholds_.ActiveMoveTolerance(), 5);
    translator_.Deactivate();
    EXPECT_EQ(thresholds_.ActiveMoveTolerance(), 118);
}

TEST_F(SocketTranslatorTest, GesturesByFlags) {
    GestureRecord record;
    record.code = kGestureTouchEnd;
    // Touch flags alone send no gestures; flag 4 lets only OnGesture send and flag 8 only
    // BroadcastGesture, hence two messages.
    translator_.SetFlags(kClientBoundTouches | kClientAllTouches);
    translator_.OnGesture(record);
    translator_.BroadcastGesture(record);
    EXPECT_TRUE(sink_.Sent().empty());
    translator_.SetFlags(kClientBoundGestures);
    translator_.OnGesture(record);
    translator_.BroadcastGesture(record);
    translator_.SetFlags(kClientAllGestures);
    translator_.OnGesture(record);
    translator_.BroadcastGesture(record);
    ASSERT_EQ(sink_.Sent().size(), 2u);
    EXPECT_EQ(sink_.Sent()[0].second.rfind("<invoke name='gesture'", 0), 0u);
}

TEST_F(SocketTranslatorTest, DetachedTranslatorSendsNothing) {
    translator_.SetFlags(kClientBoundTouches | kClientAllGestures);
    translator_.SetVersion(258);
    // Detach sets the socket to -1, which stops touches, broadcasts and device details alike.
    translator_.Detach();
    translator_.OnTouchPoint({1, 0, 0, 0, 0}, 0, 0.0);
    translator_.BroadcastGesture(GestureRecord{});
    translator_.SendDeviceInfo({300, 200, "S1", "", ""});
    EXPECT_TRUE(sink_.Sent().empty());
}

TEST_F(SocketTranslatorTest, DeviceInformationOnlyForFrameVersions) {
    const DeviceRecord device{300, 200, "S<1>", "", ""};
    // The initial per-point sender drops device details; version 257 already selects the frame
    // sender, which sends "information".
    translator_.SendDeviceInfo(device);
    EXPECT_TRUE(sink_.Sent().empty());
    translator_.SetVersion(257);
    translator_.SendDeviceInfo(device);
    EXPECT_EQ(sink_.TextsTo(7), (std::vector<std::string>{BuildInvokeXml(
                                    "information", EncodeXmlInteger(300) + EncodeXmlInteger(200) +
                                                       EncodeXmlString("S<1>") + EncodeXmlString("") +
                                                       EncodeXmlString(""))}));
}

}  // namespace
}  // namespace KX_MT_Service
