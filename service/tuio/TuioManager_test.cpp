/*
 * Tests for TuioManager: how ConnectSource picks an input by type, and how the UDP input drops
 * datagrams that come from the UDP output's own sockets. The second test feeds one bundle from the
 * output and one from an outside sender into the same input port, then compares the records the
 * input delivered.
 */
#include "service/tuio/TuioManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "service/net/NetTestSupport.h"
#include "service/tuio/OscTestSupport.h"
#include "service/tuio/TuioRecordSupport.h"
#include "testing/LogCapture.h"

namespace KX_MT_Service {
namespace {

// An unknown type returns 0 but changes nothing: the Flash input stays unconnected and the UDP
// input keeps port 0.
TEST(TuioManagerTest, ConnectSourceDispatchesByType) {
    TuioManager manager;
    EXPECT_EQ(manager.ConnectSource(0, 1234, "127.0.0.1"), 0);
    EXPECT_FALSE(manager.FlashClient().IsConnected());
    EXPECT_EQ(manager.UdpClient().Port(), 0);

    // Port 0 lets the system pick a port, so the UDP input reports a port above zero once it is
    // connected.
    ASSERT_EQ(manager.ConnectSource(kTuioSourceUdp, 0, "127.0.0.1"), 0);
    EXPECT_GT(manager.UdpClient().Port(), 0);

    net_test::LoopbackListener first;
    net_test::LoopbackListener second;
    ASSERT_EQ(manager.ConnectSource(kTuioSourceXmlTcp, static_cast<int>(first.port()), "127.0.0.1"), 0);
    net_test::LoopbackPeer firstPeer(first.Accept(), true);
    // A second TCP connect first drops the first connection, which the first peer sees as a close,
    // and then connects to the second listener.
    ASSERT_EQ(manager.ConnectSource(kTuioSourceXmlTcp, static_cast<int>(second.port()), "127.0.0.1"), 0);
    EXPECT_TRUE(firstPeer.WaitClosed());
    net_test::LoopbackPeer secondPeer(second.Accept(), true);
    EXPECT_TRUE(manager.FlashClient().IsConnected());
}

// The output sends to two targets, the input's port and a watcher. The watcher's "set" message
// shows that the touch really went out, so its absence from the log proves that the input dropped
// it.
TEST(TuioManagerTest, TheUdpInputTakesNothingFromTheUdpOutputsOwnSockets) {
    testing_support::LogCapture capture;
    tuio_test::RecordLog log;
    TuioManager manager;
    manager.UdpClient().SetCallback(&tuio_test::RecordLog::Callback, &log);
    ASSERT_EQ(manager.ConnectSource(kTuioSourceUdp, 0, ""), 0);
    // The output sends each bundle to the input, then to a watcher.
    osc_test::UdpSink watcher;
    IKXTuioServer& output = manager.UdpServer();
    ASSERT_EQ(output.AddTarget("127.0.0.1", manager.UdpClient().Port()), 0);
    ASSERT_EQ(output.AddTarget("127.0.0.1", watcher.port()), 0);
    ASSERT_EQ(output.Start(), 0);
    output.PushTouchPoint(0, kFrameBegin, 0, 0, 0, 0);
    output.PushTouchPoint(6, kTouchDown, 8192, 24576, 0, 0);
    output.PushTouchPoint(0, kFrameEnd, 0, 0, 0, 0);
    osc_test::OscDecoder decoder;
    ASSERT_TRUE(net_test::WaitFor([&] {
        const std::optional<std::string> packet = watcher.Receive(100);
        const auto messages = packet ? decoder.Decode(*packet) : std::nullopt;
        return messages && std::any_of(messages->begin(), messages->end(),
                                       [](const osc_test::OscMessage& m) { return m.Command() == "set"; });
    })) << "the output sent no touch";
    // A source of the same user behind it is taken.
    osc_test::DatagramSender source;
    // This bundle comes from a different socket, so the input takes it: alive session 1 at (0.5,
    // 0.5) in frame 1.
    ASSERT_TRUE(source.Send(manager.UdpClient().Port(),
                            osc_test::OscBundleBuilder().Alive({1}).Set(1, 0.5f, 0.5f).Fseq(1).Bytes()));
    ASSERT_TRUE(net_test::WaitFor([&] { return log.Size() >= 3; }));
    output.Stop();
    manager.UdpClient().Disconnect();
    // Only the outside source's touch appears, at 16384,16384 for 0.5,0.5. The "up" and the second
    // frame come after Disconnect, which releases the touch still held; the output's touch at
    // 8192,24576 is absent.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"begin:0", "down:0@16384,16384", "end:0", "begin:1",
                                                    "up:0@16384,16384", "end:1"}))
        << "only the source's touch, and its release";
    const std::string text = capture.Text();
    // The input logs the datagram it rejected as an error that names the port as one of the
    // output's.
    EXPECT_TRUE(capture.HasError(text, ", a port of the service's own TUIO output\n")) << text;
}

}  // namespace
}  // namespace KX_MT_Service
