/*
 * Tests for TuioServerWrapper that read the OSC bundles it sends to local UDP sinks. A fake clock
 * drives the session time, so each frame's time, the cursor speeds and the once-per-second idle
 * bundles can be predicted. The tests cover the cursor messages, splitting large frames, dropping
 * frames too big to send, sending to several targets, restarting, and the binding of the sending
 * sockets.
 */
#include "service/tuio/TuioServerWrapper.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include "platform/clock/FakeClock.h"
#include "platform/files/UniqueFd.h"
#include "service/net/NetTestSupport.h"
#include "service/tuio/OscTestSupport.h"

namespace KX_MT_Service {
namespace {

using osc_test::OscDecoder;
using osc_test::OscMessage;
using osc_test::UdpSink;

class TuioServerWrapperTest : public ::testing::Test {
protected:
    // Every TuioTimeStamp reads this fake clock, which starts at 0 and moves only by AdvanceMs.
    void SetUp() override { TUIO::TuioTimeStamp::SetClock(&clock_); }
    void TearDown() override {
        // Stopping here sends the closing bundles before the sinks of a test are destroyed.
        server_.Stop();
        TUIO::TuioTimeStamp::SetClock(nullptr);
    }

    // The next bundle at the sink, decoded; fails the test when none comes.
    std::vector<OscMessage> NextBundle(UdpSink& sink) {
        const auto packet = sink.Receive();
        EXPECT_TRUE(packet.has_value());
        if (!packet) return {};
        // Each datagram must be one immediate OSC bundle of at most 1500 bytes.
        EXPECT_TRUE(OscDecoder::IsImmediateBundle(*packet));
        EXPECT_LE(packet->size(), 1500u);
        const auto messages = decoder_.Decode(*packet);
        EXPECT_TRUE(messages.has_value());
        return messages.value_or(std::vector<OscMessage>{});
    }
    // Checks one bundle for the cursor profile and then one for the object profile, each holding
    // just an empty alive list and fseq `frame`.
    void ExpectEmptyBundles(UdpSink& sink, std::int32_t frame = -1) {
        for (const char* profile : {"/tuio/2Dcur", "/tuio/2Dobj"}) {
            const auto bundle = NextBundle(sink);
            ASSERT_EQ(bundle.size(), 2u);
            EXPECT_EQ(bundle[0].path, profile);
            EXPECT_EQ(bundle[0].types, "s");
            EXPECT_EQ(bundle[0].Command(), "alive");
            EXPECT_EQ(bundle[1].Command(), "fseq");
            EXPECT_EQ(bundle[1].Ints(), std::vector<std::int32_t>{frame});
        }
    }
    // Wraps the points in begin and end markers so the server commits them as one frame.
    void Frame(const std::vector<TouchPoint>& points) {
        server_.PushTouchPoint(0, kFrameBegin, 0, 0, 0, 0);
        for (const TouchPoint& p : points) server_.PushTouchPoint(p.id, p.type, p.x, p.y, 0, 0);
        server_.PushTouchPoint(0, kFrameEnd, 0, 0, 0, 0);
    }

    platform::FakeClock clock_;
    OscDecoder decoder_;
    TuioServerWrapper server_;
};

TEST_F(TuioServerWrapperTest, TouchesBecomeAliveSetAndFseqMessages) {
    UdpSink sink;
    ASSERT_EQ(server_.AddTarget("127.0.0.1", sink.port()), 0);
    // A null host is refused with -1.
    EXPECT_EQ(server_.AddTarget(nullptr, 1), -1);
    ASSERT_EQ(server_.Start(), 0);
    EXPECT_EQ(server_.Start(), -1);
    // Start announces both profiles as empty with fseq -1.
    ExpectEmptyBundles(sink);

    // Moves the clock so the frame's time differs from the cursor times set at start.
    clock_.AdvanceMs(10);
    // The second down of id 3 is ignored. 16384 and 8192 become 0.5 and 0.25, so full scale is
    // 32768.
    Frame({{3, 16384, 8192, 0, 0, kTouchDown}, {3, 0, 0, 0, 0, kTouchDown}});
    auto bundle = NextBundle(sink);
    ASSERT_EQ(bundle.size(), 3u);
    EXPECT_EQ(bundle[0].Command(), "alive");
    EXPECT_EQ(bundle[0].Ints(), std::vector<std::int32_t>{0});
    EXPECT_EQ(bundle[1].types, "sifffff");
    EXPECT_EQ(bundle[1].Command(), "set");
    EXPECT_EQ(bundle[1].Ints(), std::vector<std::int32_t>{0});
    EXPECT_FLOAT_EQ(bundle[1].Float(2), 0.5f);
    EXPECT_FLOAT_EQ(bundle[1].Float(3), 0.25f);
    EXPECT_EQ(bundle[2].Command(), "fseq");
    EXPECT_EQ(bundle[2].Ints(), std::vector<std::int32_t>{0});

    // Only the first of two moves in a frame counts; a move of an unknown id adds a cursor.
    clock_.AdvanceMs(100);
    // The second move of id 3 has the same frame time, so UpdateCursor ignores it; id 5 is unknown
    // and gets session 1.
    Frame({{3, 24576, 8192, 0, 0, kTouchMove}, {3, 0, 0, 0, 0, kTouchMove}, {5, 8192, 8192, 0, 0, kTouchMove}});
    bundle = NextBundle(sink);
    ASSERT_EQ(bundle.size(), 4u);
    EXPECT_EQ(bundle[0].Ints(), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(bundle[1].Ints(), std::vector<std::int32_t>{0});
    EXPECT_FLOAT_EQ(bundle[1].Float(2), 0.75f);
    // Speed X: the cursor moved from 0.5 to 0.75 in 100 ms, which is 0.25 / 0.1 s = 2.5 per
    // second.
    EXPECT_NEAR(bundle[1].Float(4), 2.5f, 1e-4);
    EXPECT_EQ(bundle[2].Ints(), std::vector<std::int32_t>{1});
    // fseq counts frames: 0, then 1 here.
    EXPECT_EQ(bundle[3].Ints(), std::vector<std::int32_t>{1});

    // Touch 3 lifts; touch 5 has not moved, so no set message is due.
    clock_.AdvanceMs(100);
    // Only the alive list {1} and fseq 2 go out: touch 5 has neither moved nor been stopped in
    // this frame.
    Frame({{3, 0, 0, 0, 0, kTouchUp}});
    bundle = NextBundle(sink);
    ASSERT_EQ(bundle.size(), 2u);
    EXPECT_EQ(bundle[0].Ints(), std::vector<std::int32_t>{1});
    EXPECT_EQ(bundle[1].Ints(), std::vector<std::int32_t>{2});

    // Stop with a touch down: receivers get an empty alive list with fseq -1.
    server_.Stop();
    // The full state at stop sends the first pair of empty bundles and the sender's destructor
    // sends the second.
    ExpectEmptyBundles(sink);
    ExpectEmptyBundles(sink);
    EXPECT_FALSE(sink.Receive(100).has_value());
}

// Forty set messages do not fit in one packet, so they are split over several bundles. Each bundle
// repeats the whole alive list and the same fseq.
TEST_F(TuioServerWrapperTest, FortyMovingCursorsAreSplitIntoBundlesThatEachCarryTheAliveList) {
    UdpSink sink;
    server_.AddTarget("127.0.0.1", sink.port());
    ASSERT_EQ(server_.Start(), 0);
    ExpectEmptyBundles(sink);
    std::vector<TouchPoint> downs;
    for (std::int16_t id = 0; id < 40; ++id) downs.push_back({id, id * 100, id * 200, 0, 0, kTouchDown});
    clock_.AdvanceMs(10);
    Frame(downs);
    std::vector<std::int32_t> alive;
    for (std::int32_t session = 0; session < 40; ++session) alive.push_back(session);

    std::vector<std::int32_t> setSessions;
    int bundles = 0;
    while (setSessions.size() < 40) {
        const auto bundle = NextBundle(sink);
        ASSERT_GE(bundle.size(), 2u);
        ++bundles;
        EXPECT_EQ(bundle.front().Ints(), alive);
        EXPECT_EQ(bundle.back().Command(), "fseq");
        EXPECT_EQ(bundle.back().Ints(), std::vector<std::int32_t>{0});
        // Everything between the alive message and the fseq message is a set message; its first
        // int is the session.
        for (std::size_t i = 1; i + 1 < bundle.size(); ++i) setSessions.push_back(bundle[i].Ints()[0]);
    }
    // More than one bundle proves the split; the sessions must still come in order, each once.
    EXPECT_GT(bundles, 1);
    EXPECT_EQ(setSessions, alive);
}

// Four hundred sessions make even the alive list too long for one packet. The frame is logged and
// lost, yet the frame counter still advances and later frames go out.
TEST_F(TuioServerWrapperTest, AFrameTooBigForOnePacketIsDroppedAndLoggedAndOutputGoesOn) {
    net_test::LogCapture log;
    UdpSink sink;
    server_.AddTarget("127.0.0.1", sink.port());
    ASSERT_EQ(server_.Start(), 0);
    ExpectEmptyBundles(sink);
    std::vector<TouchPoint> downs;
    for (std::int16_t id = 0; id < 400; ++id) downs.push_back({id, 100, 100, 0, 0, kTouchDown});
    clock_.AdvanceMs(10);
    Frame(downs);
    EXPECT_FALSE(sink.Receive(200).has_value());
    std::vector<TouchPoint> ups;
    // 398 lifts leave sessions 398 and 399 alive, a list short enough to send, with fseq 1.
    for (std::int16_t id = 0; id < 398; ++id) ups.push_back({id, 0, 0, 0, 0, kTouchUp});
    clock_.AdvanceMs(10);
    Frame(ups);
    const auto bundle = NextBundle(sink);
    ASSERT_EQ(bundle.size(), 2u);
    EXPECT_EQ(bundle[0].Ints(), (std::vector<std::int32_t>{398, 399}));
    EXPECT_EQ(bundle[1].Ints(), std::vector<std::int32_t>{1});
    server_.Stop();
    EXPECT_NE(log.Text().find("tuio frame 0 dropped"), std::string::npos);
}

// With no change, each profile gets an idle bundle only when a frame falls in a new second of
// session time.
TEST_F(TuioServerWrapperTest, IdleBundlesComeOncePerSecondAndOnlyWhileFramesArrive) {
    UdpSink sink;
    server_.AddTarget("127.0.0.1", sink.port());
    ASSERT_EQ(server_.Start(), 0);
    ExpectEmptyBundles(sink);
    clock_.AdvanceMs(10);
    Frame({{1, 100, 100, 0, 0, kTouchDown}});
    ASSERT_EQ(NextBundle(sink).size(), 3u);

    // At 510 ms the frame is still in second 0, so nothing goes out.
    clock_.AdvanceMs(500);
    Frame({});
    EXPECT_FALSE(sink.Receive(100).has_value());
    // At 1110 ms the frame is in second 1: one cursor and one object idle bundle, both fseq 2.
    clock_.AdvanceMs(600);
    Frame({});
    auto cursor = NextBundle(sink);
    ASSERT_EQ(cursor.size(), 2u);
    EXPECT_EQ(cursor[0].path, "/tuio/2Dcur");
    EXPECT_EQ(cursor[0].Ints(), std::vector<std::int32_t>{0});
    EXPECT_EQ(cursor[1].Ints(), std::vector<std::int32_t>{2});
    auto object = NextBundle(sink);
    ASSERT_EQ(object.size(), 2u);
    EXPECT_EQ(object[0].path, "/tuio/2Dobj");
    EXPECT_EQ(object[1].Ints(), std::vector<std::int32_t>{2});
    // Without frames, time alone sends nothing.
    clock_.AdvanceMs(3000);
    EXPECT_FALSE(sink.Receive(100).has_value());
}

// A port-0 target is skipped and makes Start return -1, but both good targets get byte-identical
// datagrams.
TEST_F(TuioServerWrapperTest, TargetsGetIdenticalBytesAndABadTargetSilencesOnlyItself) {
    UdpSink first;
    UdpSink second;
    server_.AddTarget("127.0.0.1", first.port());
    server_.AddTarget("127.0.0.1", 0);
    server_.AddTarget("127.0.0.1", second.port());
    EXPECT_EQ(server_.Start(), -1);
    clock_.AdvanceMs(10);
    Frame({{1, 100, 100, 0, 0, kTouchDown}});
    // Three datagrams per target: the two empty bundles from Start, then the frame's cursor
    // bundle. No object idle bundle is due in second 0.
    for (int i = 0; i < 3; ++i) {
        const auto a = first.Receive();
        const auto b = second.Receive();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a, *b);
    }
}

// Stop forgets the targets, so adding the same target again after it gives one target, not two.
TEST_F(TuioServerWrapperTest, RestartingAfterStopDoesNotSendEveryBundleTwice) {
    UdpSink sink;
    server_.AddTarget("127.0.0.1", sink.port());
    ASSERT_EQ(server_.Start(), 0);
    server_.Stop();
    server_.AddTarget("127.0.0.1", sink.port());
    ASSERT_EQ(server_.Start(), 0);
    // Start, the full state at stop, the closing empty bundles, the second start: once each.
    for (int i = 0; i < 4; ++i) ExpectEmptyBundles(sink);
    EXPECT_FALSE(sink.Receive(100).has_value());
}

// A socket of `family` bound to `address` on `port` while sharing it as far
// as it may (SO_REUSEADDR); the errno of its bind, 0 when it was bound, -1
// when the family is missing here.
int BindError(int family, const char* address, std::uint16_t port) {
    // A socket that cannot be made means the family is missing here, so the case is skipped.
    const platform::UniqueFd socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.Valid()) return -1;
    const int on = 1;
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const osc_test::SocketAddress bound = osc_test::AddressOf(family, address, port);
    return ::bind(socket.Get(), bound.get(), bound.length) == 0 ? 0 : errno;
}

// Each target gets its own socket, bound to the IPv4 wildcard address on a system-picked port. No
// other socket can then bind that port.
TEST_F(TuioServerWrapperTest, EachTargetsSocketHoldsItsPortOnEveryIpv4Address) {
    UdpSink first;
    UdpSink second;
    server_.AddTarget("127.0.0.1", first.port());
    server_.AddTarget("127.0.0.1", second.port());
    ASSERT_EQ(server_.Start(), 0);
    // Each sink reports the source port of the first datagram it gets, which is the port of that
    // target's socket.
    const std::optional<std::uint16_t> ports[] = {first.ReceiveFrom(20000), second.ReceiveFrom(20000)};
    ASSERT_TRUE(ports[0] && ports[1]);
    EXPECT_NE(*ports[0], *ports[1]) << "a socket for each target";
    // Bound to the wildcard address, and never connected (which would bind it to one address): no other
    // socket takes its port on any IPv4 address, nor on an IPv6 one that takes IPv4.
    const struct {
        int family;
        const char* address;
    } others[] = {{AF_INET, "127.0.0.1"}, {AF_INET, "127.0.0.2"}, {AF_INET, "0.0.0.0"},
                  {AF_INET6, "::ffff:127.0.0.2"}, {AF_INET6, "::"}};
    for (const std::optional<std::uint16_t>& port : ports) {
        for (const auto& other : others) {
            const int error = BindError(other.family, other.address, *port);
            // Families that cannot make a socket here give -1 and are skipped; every other bind
            // must fail with EADDRINUSE.
            if (error != -1) {
                EXPECT_EQ(error, EADDRINUSE) << other.address << " port " << *port;
            }
        }
    }
}

}  // namespace
}  // namespace KX_MT_Service
