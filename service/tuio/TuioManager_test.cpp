#include "service/tuio/TuioManager.h"

#include <gtest/gtest.h>

#include "service/net/NetTestSupport.h"
#include "service/tuio/TuioRecordSupport.h"

namespace KX_MT_Service {
namespace {

TEST(TuioManagerTest, ConnectSourceDispatchesByType) {
    TuioManager manager;
    EXPECT_EQ(manager.ConnectSource(0, 1234, "127.0.0.1"), 0);
    EXPECT_FALSE(manager.FlashClient().IsConnected());
    EXPECT_EQ(manager.UdpClient().Port(), 0);

    ASSERT_EQ(manager.ConnectSource(kTuioSourceUdp, 0, "127.0.0.1"), 0);
    EXPECT_GT(manager.UdpClient().Port(), 0);

    net_test::LoopbackListener first;
    net_test::LoopbackListener second;
    ASSERT_EQ(manager.ConnectSource(kTuioSourceXmlTcp, static_cast<int>(first.port()), "127.0.0.1"), 0);
    net_test::LoopbackPeer firstPeer(first.Accept(), true);
    ASSERT_EQ(manager.ConnectSource(kTuioSourceXmlTcp, static_cast<int>(second.port()), "127.0.0.1"), 0);
    EXPECT_TRUE(firstPeer.WaitClosed());
    net_test::LoopbackPeer secondPeer(second.Accept(), true);
    EXPECT_TRUE(manager.FlashClient().IsConnected());
}

TEST(TuioManagerTest, TheUdpOutputFeedsTheUdpInputOverLoopback) {
    tuio_test::RecordLog log;
    TuioManager manager;
    manager.UdpClient().SetCallback(&tuio_test::RecordLog::Callback, &log);
    ASSERT_EQ(manager.ConnectSource(kTuioSourceUdp, 0, ""), 0);
    IKXTuioServer& output = manager.UdpServer();
    ASSERT_EQ(output.AddTarget("127.0.0.1", manager.UdpClient().Port()), 0);
    ASSERT_EQ(output.Start(), 0);
    output.PushTouchPoint(0, kFrameBegin, 0, 0, 0, 0);
    output.PushTouchPoint(6, kTouchDown, 8192, 24576, 0, 0);
    output.PushTouchPoint(0, kFrameEnd, 0, 0, 0, 0);
    ASSERT_TRUE(net_test::WaitFor([&] { return log.Size() == 3; }));
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"begin:0", "down:0@8192,24576", "end:0"}));
    // The up while the output runs: what an output sends as it closes its
    // socket may be looked at after the socket is gone, and is then refused.
    output.PushTouchPoint(0, kFrameBegin, 0, 0, 0, 0);
    output.PushTouchPoint(6, kTouchUp, 8192, 24576, 0, 0);
    output.PushTouchPoint(0, kFrameEnd, 0, 0, 0, 0);
    ASSERT_TRUE(net_test::WaitFor([&] { return log.Size() == 3; }));
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"begin:1", "up:0@8192,24576", "end:1"}));
    output.Stop();
}

}  // namespace
}  // namespace KX_MT_Service
