#include "service/tuio/UdpTuioClientWrapper.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>
#include <set>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/log/ErrorLog.h"
#include "platform/clock/FakeClock.h"
#include "platform/files/ProgramFolder.h"
#include "platform/files/UniqueFd.h"
#include "platform/net/HostAddresses.h"
#include "platform/net/PeerUser.h"
#include "service/net/NetTestSupport.h"
#include "service/tuio/OscTestSupport.h"
#include "service/tuio/TuioManager.h"
#include "service/tuio/TuioRecordSupport.h"
#include "service/tuio/TuioUdpSender.h"
#include "testing/LinkedNetworkNamespace.h"
#include "testing/LogCapture.h"
#include "testing/NetworkNamespace.h"
#include "testing/SyscallFaults.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

namespace KX_MT_Service {
namespace {

using osc_test::OscBundleBuilder;
using Records = std::vector<std::string>;

// Feeds packets straight into a client, without its receive thread.
class TuioPacketTest : public ::testing::Test {
protected:
    TuioPacketTest() : client_("127.0.0.1", 0, &clock_) {
        TUIO::TuioTimeStamp::SetClock(&clock_);
        wrapper_.SetCallback(&tuio_test::RecordLog::Callback, &log_);
        client_.AddListener(&wrapper_);
    }
    ~TuioPacketTest() override { TUIO::TuioTimeStamp::SetClock(nullptr); }

    void Feed(const std::string& packet) { client_.HandlePacket(packet.data(), packet.size()); }

    platform::FakeClock clock_;
    tuio_test::RecordLog log_;
    UdpTuioClientWrapper wrapper_{{}, &clock_};
    TUIO::TuioClient client_;
};

TEST_F(TuioPacketTest, FramesReportDownsMovesAndOneUp) {
    Feed(OscBundleBuilder().Alive({3, 4}).Set(3, 0.5f, 0.25f).Set(4, 0.75f, 0.75f).Fseq(10).Bytes());
    EXPECT_EQ(log_.Take(), (Records{"begin:0", "down:0@16384,8192", "down:1@24576,24576", "end:0"}));
    clock_.AdvanceMs(20);
    Feed(OscBundleBuilder().Alive({3}).Set(3, 0.5f, 0.5f).Fseq(11).Bytes());
    EXPECT_EQ(log_.Take(), (Records{"begin:1", "move:0@16384,16384", "up:1@24576,24576", "end:1"}));
    clock_.AdvanceMs(20);
    Feed(OscBundleBuilder().Alive({3}).Set(3, 0.25f, 0.5f).Fseq(12).Bytes());
    EXPECT_EQ(log_.Take(), (Records{"begin:2", "move:0@8192,16384", "end:2"}));
    // The same values again change nothing, so no frame is reported.
    Feed(OscBundleBuilder().Alive({3}).Set(3, 0.25f, 0.5f, -6.25f, 0, 0).Fseq(13).Bytes());
    EXPECT_EQ(log_.Size(), 1u + 2u);
    log_.Take();
    Feed(OscBundleBuilder().Alive({3}).Set(3, 0.25f, 0.5f, -6.25f, 0, 0).Fseq(14).Bytes());
    EXPECT_TRUE(log_.Take().empty());
}

TEST_F(TuioPacketTest, LateFramesAreDroppedAndLongJumpsBackRestart) {
    Feed(OscBundleBuilder().Alive({1}).Set(1, 0.5f, 0.5f).Fseq(50).Bytes());
    EXPECT_EQ(log_.Take().size(), 3u);
    Feed(OscBundleBuilder().Alive({1, 2}).Set(2, 0.25f, 0.25f).Fseq(5).Bytes());
    EXPECT_TRUE(log_.Take().empty());
    Feed(OscBundleBuilder().Alive({1}).Fseq(200).Bytes());
    Feed(OscBundleBuilder().Alive({1, 2}).Set(2, 0.25f, 0.25f).Fseq(5).Bytes());
    EXPECT_EQ(log_.Take(), (Records{"begin:1", "move:0@16384,16384", "down:1@8192,8192", "end:1"}));
    // The current frame is now 5: frame 3 is late.
    Feed(OscBundleBuilder().Alive({}).Fseq(3).Bytes());
    EXPECT_TRUE(log_.Take().empty());
}

TEST_F(TuioPacketTest, ANewCursorTakesTheNearestFreedId) {
    Feed(OscBundleBuilder().Alive({1, 2, 3}).Set(1, 0.1f, 0.5f).Set(2, 0.5f, 0.5f).Set(3, 0.9f, 0.5f).Fseq(1).Bytes());
    log_.Take();
    Feed(OscBundleBuilder().Alive({3}).Fseq(2).Bytes());
    log_.Take();
    Feed(OscBundleBuilder().Alive({3, 4}).Set(4, 0.45f, 0.5f).Fseq(3).Bytes());
    const Records frame = log_.Take();
    ASSERT_EQ(frame.size(), 4u);
    EXPECT_EQ(frame[1], "down:1@14745,16384");
}

TEST_F(TuioPacketTest, BlankCursorsMakeNoRecordButTheirRemovalStillEndsAReportedTouch) {
    Feed(OscBundleBuilder().Alive({9}).Set(9, 0, 0).Fseq(1).Bytes());
    EXPECT_TRUE(log_.Take().empty());
    // Session 9 leaves without an up: it was never reported.
    Feed(OscBundleBuilder().Alive({8}).Set(8, 0.5f, 0.5f).Fseq(2).Bytes());
    EXPECT_EQ(log_.Take(), (Records{"begin:0", "down:1@16384,16384", "end:0"}));
    clock_.AdvanceMs(20);
    Feed(OscBundleBuilder().Alive({8}).Set(8, 0, 0).Fseq(3).Bytes());
    EXPECT_EQ(log_.Take(), (Records{"begin:1", "move:1@0,0", "end:1"}));
    // At rest in the corner the cursor is blank: its update is filtered, its removal is not.
    Feed(OscBundleBuilder().Alive({8}).Set(8, 0, 0, 0, 0, 0).Fseq(4).Bytes());
    EXPECT_TRUE(log_.Take().empty());
    Feed(OscBundleBuilder().Alive({}).Fseq(5).Bytes());
    EXPECT_EQ(log_.Take(), (Records{"begin:2", "up:1@0,0", "end:2"}));
}

TEST_F(TuioPacketTest, ASetNeverListedAliveStillEndsWithAnUp) {
    Feed(OscBundleBuilder().Alive({}).Set(5, 0.5f, 0.5f).Fseq(1).Bytes());
    EXPECT_EQ(log_.Take(), (Records{"begin:0", "down:0@16384,16384", "end:0"}));
    Feed(OscBundleBuilder().Alive({}).Fseq(2).Bytes());
    EXPECT_EQ(log_.Take(), (Records{"begin:1", "up:0@16384,16384", "end:1"}));
}

TEST_F(TuioPacketTest, MalformedInputIsReportedAndSkipped) {
    testing_support::LogCapture capture;
    ::testing::internal::CaptureStderr();
    Feed("#bundle");
    Feed(std::string("\x01\x02\x03", 3));
    std::string truncated = OscBundleBuilder().Alive({1}).Set(1, 0.5f, 0.5f).Fseq(1).Bytes();
    truncated.resize(truncated.size() - 8);
    Feed(truncated);
    lo_message wrong = lo_message_new();
    lo_message_add_string(wrong, "set");
    lo_message_add_string(wrong, "not a number");
    Feed(OscBundleBuilder().Raw("/tuio/2Dcur", wrong).Bytes());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(client_.InputErrors(), 4u);
    const std::string errors = capture.Text();
    EXPECT_TRUE(capture.HasError(errors, " tuio input: malformed OSC bundle: ")) << errors;
    EXPECT_TRUE(capture.HasError(errors, " tuio input: error parsing TUIO message: /tuio/2Dcur - ")) << errors;
    EXPECT_TRUE(log_.Take().empty());
    Feed(OscBundleBuilder().Alive({1}).Set(1, 0.5f, 0.5f).Fseq(2).Bytes());
    EXPECT_EQ(log_.Take().size(), 3u);
}

TEST_F(TuioPacketTest, BundleElementSizesThatDoNotFitAreRejectedBeforeParsing) {
    const std::string good = OscBundleBuilder().Alive({1}).Set(1, 0.5f, 0.5f).Fseq(1).Bytes();
    const std::string head = good.substr(0, 16);
    const std::string element = good.substr(16);
    // A negative size once kept the bundle reader walking in place for ever.
    const std::string sizes[] = {std::string("\xff\xff\xff\xfc", 4), std::string("\x7f\xff\xff\xfc", 4),
                                 std::string("\x00\x00\x00\x06", 4)};
    testing_support::LogCapture capture;
    for (const std::string& size : sizes) {
        Feed(good + size + "/tuio/2Dcur\0,\0\0\0");
        const std::string nested = head + size + element;
        const std::uint32_t length = static_cast<std::uint32_t>(nested.size());
        const char lengthBytes[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                                     static_cast<char>(length >> 8), static_cast<char>(length)};
        Feed(head + std::string(lengthBytes, 4) + nested);
    }
    EXPECT_EQ(client_.InputErrors(), 6u);
    const std::string errors = capture.Text();
    EXPECT_TRUE(capture.HasError(errors, "malformed OSC bundle: element size out of range")) << errors;
    EXPECT_TRUE(log_.Take().empty());
    Feed(good);
    EXPECT_EQ(log_.Take().size(), 3u);
}

std::string BigEndian32(std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    return std::string(bytes, 4);
}

TEST_F(TuioPacketTest, AMessageWhoseArgumentsOverrunTheDatagramIsSkippedUnread) {
    // Blobs claiming far more than the datagram holds once sent the OSC
    // library reading 54 MB past its end.
    const std::string address("/tuio/2Dcur\0", 12);
    const std::string overruns[] = {
        address + std::string(",bb\0", 4) + BigEndian32(54 * 1024 * 1024) + BigEndian32(54 * 1024 * 1024),
        address + std::string(",b\0\0", 4) + BigEndian32(0xFFFFFFFFu),
        address + std::string(",s\0\0", 4) + "unterminated",
        address + std::string(",iiiiiiii\0\0\0", 12) + BigEndian32(1),
        address + std::string(",sd\0", 4) + std::string("set\0", 4) + BigEndian32(1),
    };
    testing_support::LogCapture capture;
    std::int32_t frame = 0;
    for (const std::string& bad : overruns) {
        const std::string good = OscBundleBuilder().Alive({1}).Set(1, 0.5f, 0.5f).Fseq(++frame).Bytes();
        const std::string head = good.substr(0, 16);
        const std::string elements = good.substr(16);
        // The bad message comes first; the frame's own messages after it still count.
        Feed(head + BigEndian32(static_cast<std::uint32_t>(bad.size())) + bad + elements);
        EXPECT_EQ(log_.Take().size(), 3u) << bad.size();
        Feed(bad);
        Feed(OscBundleBuilder().Alive({}).Fseq(++frame).Bytes());
        log_.Take();
    }
    EXPECT_EQ(client_.InputErrors(), 10u);
    const std::string errors = capture.Text();
    EXPECT_TRUE(capture.HasError(errors, " tuio input: malformed OSC message: argument out of range")) << errors;
}

TEST_F(TuioPacketTest, AFloodOfBadPacketsIsCountedAndLoggedOncePerSecond) {
    testing_support::LogCapture capture;
    ::testing::internal::CaptureStderr();
    for (int second = 0; second < 3; ++second) {
        for (int i = 0; i < 1000; ++i) {
            Feed(std::string("\x01\x02\x03", 3));
            lo_message wrong = lo_message_new();
            lo_message_add_string(wrong, "set");
            Feed(OscBundleBuilder().Raw("/tuio/2Dcur", wrong).Bytes());
        }
        clock_.AdvanceMs(1000);
    }
    Feed(OscBundleBuilder().Alive({1}).Set(1, 0.5f, 0.5f).Fseq(1).Bytes());
    EXPECT_EQ(log_.Take().size(), 3u) << "good packets still count after the flood";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(client_.InputErrors(), 6000u);
    const std::string errors = capture.Text();
    EXPECT_EQ(capture.Count(errors, " tuio input: "), 6) << errors;
    EXPECT_EQ(capture.Count(errors, "(999 like it not logged)"), 4) << errors;
}

TEST_F(TuioPacketTest, ModeZeroTurnsIncomingPointsBackFromTheDisplay) {
    UdpTuioClientWrapper rotated({nullptr, [](std::int32_t& x, std::int32_t& y) {
                                  const std::int32_t oldX = x;
                                  x = y;
                                  y = 32768 - oldX;
                              }},
                              &clock_);
    rotated.SetCallback(&tuio_test::RecordLog::Callback, &log_);
    client_.RemoveAllListeners();
    client_.AddListener(&rotated);
    Feed(OscBundleBuilder().Alive({1}).Set(1, 30768 / 32768.0f, 1000 / 32768.0f).Fseq(1).Bytes());
    EXPECT_EQ(log_.Take(), (Records{"begin:0", "down:0@1000,2000", "end:0"}));
}

TEST_F(TuioPacketTest, ASetThatIsNotAFiniteNumberIsDroppedAndOneOutsideTheScreenStays) {
    const float kNan = std::numeric_limits<float>::quiet_NaN();
    const float kInfinity = std::numeric_limits<float>::infinity();
    Feed(OscBundleBuilder().Alive({1}).Set(1, 0.5f, 0.5f).Fseq(1).Bytes());
    ASSERT_EQ(log_.Take(), (Records{"begin:0", "down:0@16384,16384", "end:0"}));
    const struct {
        float x, y, xs, ys, accel;
    } bad[] = {{kNan, 0.25f, 0, 0, 0},       {0.25f, kInfinity, 0, 0, 0}, {-kInfinity, 0.25f, 0, 0, 0},
               {0.25f, 0.25f, kNan, 0, 0}, {0.25f, 0.25f, 0, 0, kInfinity}};
    std::int32_t frame = 2;
    for (const auto& b : bad) {
        // The live cursor keeps its place, and no new one comes down at an edge.
        Feed(OscBundleBuilder().Alive({1, 2}).Set(1, b.x, b.y, b.xs, b.ys, b.accel)
                 .Set(2, b.x, b.y, b.xs, b.ys, b.accel)
                 .Fseq(frame++)
                 .Bytes());
        EXPECT_TRUE(log_.Take().empty()) << frame;
    }
    EXPECT_EQ(client_.InputErrors(), 10u);
    clock_.AdvanceMs(20);
    Feed(OscBundleBuilder().Alive({1}).Set(1, 1.25f, -0.25f).Fseq(frame++).Bytes());
    EXPECT_EQ(log_.Take(), (Records{"begin:1", "move:0@40960,-8192", "end:1"}));
}

TEST(UdpTuioClientWrapperTest, LocalDatagramsAreTakenFromTheServicesOwnUserOnly) {
    platform::FakeClock clock;
    tuio_test::RecordLog log;
    UdpTuioClientWrapper wrapper({}, &clock);
    wrapper.SetCallback(&tuio_test::RecordLog::Callback, &log);
    ASSERT_EQ(wrapper.Connect(2, "127.0.0.1", 0), 0);
    testing_support::LogCapture capture;
    const auto frame = [](std::int32_t id) {
        return OscBundleBuilder().Alive({id}).Set(id, 0.5f, 0.5f).Fseq(id).Bytes();
    };

    const bool otherUser = testing_support::CanActAsOtherUser();
    std::unique_ptr<osc_test::DatagramSender> stranger;
    if (otherUser) {
        // Its socket lives on while the own user's frame comes behind its datagrams.
        stranger = std::make_unique<osc_test::DatagramSender>(
            testing_support::SocketOfUser(AF_INET, testing_support::OtherUser(), SOCK_DGRAM));
        for (std::int32_t id = 2; id < 60; ++id) ASSERT_TRUE(stranger->Send(wrapper.Port(), frame(id)));
    }
    osc_test::DatagramSender own;
    ASSERT_TRUE(own.Send(wrapper.Port(), frame(100)));
    ASSERT_TRUE(net_test::WaitFor([&] { return log.Size() >= 3; }));
    EXPECT_EQ(log.Take(), (Records{"begin:0", "down:0@16384,16384", "end:0"}))
        << "only the own user's frame moves a touch";
    wrapper.Disconnect();
    const std::string text = capture.Text();
    if (!otherUser) GTEST_SKIP() << "datagrams of another local user need root to send";
    // 58 refusals within the second: one line, and the count of the rest once the input closes.
    const std::string refused =
        " tuio input: refused datagrams of local user " + std::to_string(testing_support::OtherUser());
    EXPECT_EQ(capture.Count(text, " tuio input: refused datagrams"), 2) << text;
    EXPECT_TRUE(capture.HasError(text, refused + "\n")) << text;
    EXPECT_TRUE(capture.HasError(text, refused + " (57 like it not logged)\n")) << text;
}

TEST(UdpTuioClientWrapperTest, ReceivesOverLoopbackAndReleasesTouchesOnDisconnect) {
    tuio_test::RecordLog log;
    UdpTuioClientWrapper wrapper;
    wrapper.SetCallback(&tuio_test::RecordLog::Callback, &log);
    EXPECT_EQ(wrapper.Connect(1, "127.0.0.1", 0), -1);
    ASSERT_EQ(wrapper.Connect(2, "127.0.0.1", 0), 0);
    ASSERT_GT(wrapper.Port(), 0);

    UdpTuioClientWrapper rival;
    EXPECT_EQ(rival.Connect(2, "127.0.0.1", wrapper.Port()), -1);

    osc_test::SendDatagram(wrapper.Port(), OscBundleBuilder().Alive({1, 2}).Set(1, 0.5f, 0.5f).Set(2, 0.25f, 0.25f).Fseq(1).Bytes());
    ASSERT_TRUE(net_test::WaitFor([&] { return log.Size() == 4; }));
    const Records first = log.Take();
    EXPECT_EQ(first[1], "down:0@16384,16384");
    EXPECT_EQ(first[2], "down:1@8192,8192");

    EXPECT_EQ(wrapper.Disconnect(), 0);
    const Records last = log.Take();
    ASSERT_EQ(last.size(), 4u);
    EXPECT_EQ(last[1], "up:0@16384,16384");
    EXPECT_EQ(last[2], "up:1@8192,8192");
    EXPECT_EQ(wrapper.Port(), 0);
}

// Records a TUIO input's records and, while held, keeps its receive thread
// waiting in the callback of the next one: what is sent meanwhile waits
// unread, for as long as the test needs.
class HeldRecords {
public:
    static void Callback(const TouchPointData* record, void* user) {
        auto* self = static_cast<HeldRecords*>(user);
        self->log_.Add(*record);
        std::unique_lock<std::mutex> guard(self->lock_);
        if (!self->holding_) return;
        self->waiting_ = true;
        self->changed_.notify_all();
        self->changed_.wait(guard, [self] { return !self->holding_; });
        self->waiting_ = false;
    }
    tuio_test::RecordLog& Log() { return log_; }
    void Hold() {
        std::lock_guard<std::mutex> guard(lock_);
        holding_ = true;
    }
    // Until the receive thread waits; false when it never came.
    bool WaitHeld() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [this] { return waiting_; });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            holding_ = false;
        }
        changed_.notify_all();
    }

private:
    tuio_test::RecordLog log_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool waiting_ = false;
};

// Lets a held receive thread go when a test ends, a failed assertion too, so
// that its input, which joins that thread as it goes, can end: made after the
// input, it goes before it.
class ReleasedAtEnd {
public:
    explicit ReleasedAtEnd(HeldRecords& records) : records_(records) {}
    ~ReleasedAtEnd() { records_.Release(); }
    ReleasedAtEnd(const ReleasedAtEnd&) = delete;
    ReleasedAtEnd& operator=(const ReleasedAtEnd&) = delete;

private:
    HeldRecords& records_;
};

// A UDP input over loopback with its records, and frames of one touch each.
class UdpInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        wrapper_.SetCallback(&HeldRecords::Callback, &records_);
        ASSERT_EQ(wrapper_.Connect(2, "127.0.0.1", 0), 0);
    }
    void TearDown() override { records_.Release(); }

    static std::string Frame(std::int32_t id) {
        return OscBundleBuilder().Alive({id}).Set(id, 0.5f, 0.5f).Fseq(id).Bytes();
    }
    // The records so far, and the downs among them.
    const std::vector<std::string>& Taken() {
        for (const std::string& record : records_.Log().Take()) taken_.push_back(record);
        return taken_;
    }
    // Each reads Taken() once: a second call may add records and move the ones the first handed out.
    std::size_t Downs() {
        const std::vector<std::string>& taken = Taken();
        return static_cast<std::size_t>(
            std::count_if(taken.begin(), taken.end(), [](const std::string& r) { return r.rfind("down:", 0) == 0; }));
    }
    bool WaitForDowns(std::size_t count) {
        return net_test::WaitFor([&] { return Downs() >= count; });
    }
    bool WaitForRecord(const std::string& record) {
        return net_test::WaitFor(
            [&] {
                const std::vector<std::string>& taken = Taken();
                return std::find(taken.begin(), taken.end(), record) != taken.end();
            },
            5000);
    }

    platform::FakeClock clock_;
    HeldRecords records_;
    UdpTuioClientWrapper wrapper_{{}, &clock_};
    std::vector<std::string> taken_;
};

TEST_F(UdpInputTest, APortAnotherUserSharesIsRefusedAndTheOwnSharedSourceStillMovesTouches) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a socket of another user needs root";
    testing_support::LogCapture capture;
    // The own source on the wildcard address lets others share its port (SO_REUSEADDR); the other socket
    // on it is on one address or on the wildcard address too.
    const struct {
        const char* own;
        const char* other;
    } orders[] = {{"0.0.0.0", "127.0.0.1"}, {"0.0.0.0", "0.0.0.0"}};
    // Its frames behind others show that those were read.
    osc_test::DatagramSender marker;
    std::int32_t frame = 1;
    std::size_t downs = 0;
    for (const auto& order : orders) {
        osc_test::DatagramSender own(testing_support::BoundDatagramSocketOfUser(::geteuid(), order.own, 0, true));
        const std::uint16_t port = testing_support::BoundPort(own.fd());
        ASSERT_NE(port, 0);
        ASSERT_TRUE(own.Send(wrapper_.Port(), Frame(frame++)));
        ASSERT_TRUE(WaitForDowns(++downs)) << order.own;
        {
            // A second socket of the own user on the port changes nothing.
            osc_test::DatagramSender second(
                testing_support::BoundDatagramSocketOfUser(::geteuid(), order.other, port, true));
            ASSERT_TRUE(second.Send(wrapper_.Port(), Frame(frame++)));
            ASSERT_TRUE(own.Send(wrapper_.Port(), Frame(frame++)));
            ASSERT_TRUE(WaitForDowns(downs += 2)) << order.own;
        }
        {
            osc_test::DatagramSender stranger(
                testing_support::BoundDatagramSocketOfUser(testing_support::OtherUser(), order.other, port, true));
            ASSERT_NE(testing_support::BoundPort(stranger.fd()), 0) << order.other;
            for (int i = 0; i < 20; ++i) {
                ASSERT_TRUE(stranger.Send(wrapper_.Port(), Frame(frame++)));
                ASSERT_TRUE(own.Send(wrapper_.Port(), Frame(frame++)));
            }
            ASSERT_TRUE(marker.Send(wrapper_.Port(), Frame(frame++)));
            ASSERT_TRUE(WaitForDowns(++downs)) << order.own;
            EXPECT_EQ(Downs(), downs) << "a datagram from the shared port moved a touch";
        }
        // The stranger gone, the own source is taken again, once the input has seen it gone.
        const std::string again = Frame(frame++);
        ASSERT_TRUE(net_test::WaitFor([&] {
            own.Send(wrapper_.Port(), again);
            return net_test::WaitFor([&] { return Downs() > downs; }, 50);
        })) << order.own;
        EXPECT_EQ(Downs(), ++downs);
        clock_.AdvanceMs(1000);
    }
    wrapper_.Disconnect();
    const std::string text = capture.Text();
    EXPECT_TRUE(capture.HasError(text, " tuio input: refused datagrams from port")) << text;
    EXPECT_NE(text.find(", which a socket of local user " + std::to_string(testing_support::OtherUser()) + " shares"),
              std::string::npos)
        << text;
}

TEST_F(UdpInputTest, AVanishedSendersPortTakenOverByAnotherUserWhileTheInputWaitsMovesNoTouch) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a socket of another user needs root";
    testing_support::LogCapture capture;
    std::uint16_t port;
    {
        osc_test::DatagramSender source(testing_support::BoundDatagramSocketOfUser(::geteuid(), "0.0.0.0"));
        port = testing_support::BoundPort(source.fd());
        // Its frame taken, the input waits in the callback until the stranger is gone again.
        records_.Hold();
        ASSERT_TRUE(source.Send(wrapper_.Port(), Frame(1)));
        ASSERT_TRUE(records_.WaitHeld());
    }
    {
        osc_test::DatagramSender stranger(
            testing_support::BoundDatagramSocketOfUser(testing_support::OtherUser(), "127.0.0.1", port));
        ASSERT_EQ(testing_support::BoundPort(stranger.fd()), port);
        ASSERT_TRUE(stranger.Send(wrapper_.Port(), Frame(2)));
    }
    records_.Release();
    osc_test::DatagramSender own;
    ASSERT_TRUE(own.Send(wrapper_.Port(), Frame(3)));
    ASSERT_TRUE(WaitForDowns(2));
    EXPECT_EQ(Downs(), 2u) << "the stranger's datagram moved a touch";
    wrapper_.Disconnect();
    // The look after the stranger's datagram came found the port empty: it came after the last look that
    // found the own source.
    const std::string text = capture.Text();
    EXPECT_TRUE(capture.HasError(text, " tuio input: refused datagrams from port " + std::to_string(port) +
                                           " of a local sender whose user is unknown (its socket is gone)"))
        << text;
    EXPECT_FALSE(capture.HasError(text, " tuio input: refused datagrams of local user")) << text;
}

TEST_F(UdpInputTest, AnotherUsersSocketOnAConnectedSourcesPortAtAnotherAddressSendingAsTheSourceMovesNoTouch) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a socket of another user needs root";
    testing_support::LogCapture capture;
    // Its frames behind the others show that those were read.
    osc_test::DatagramSender marker;
    std::int32_t frame = 1;
    // A source that connected to the input: its port on every other address is free.
    osc_test::DatagramSender own(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in input{};
    input.sin_family = AF_INET;
    input.sin_port = htons(static_cast<std::uint16_t>(wrapper_.Port()));
    input.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(own.fd(), reinterpret_cast<sockaddr*>(&input), sizeof input), 0);
    const std::uint16_t port = testing_support::BoundPort(own.fd());
    ASSERT_TRUE(own.Send(wrapper_.Port(), Frame(frame++)));
    ASSERT_TRUE(WaitForDowns(1));
    {
        osc_test::DatagramSender stranger(
            testing_support::BoundDatagramSocketOfUser(testing_support::OtherUser(), "127.0.0.2", port));
        ASSERT_EQ(testing_support::BoundPort(stranger.fd()), port);
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(stranger.SendAs("127.0.0.1", wrapper_.Port(), Frame(frame++)));
        ASSERT_TRUE(marker.Send(wrapper_.Port(), Frame(frame++)));
        ASSERT_TRUE(WaitForDowns(2));
        EXPECT_EQ(Downs(), 2u) << "a datagram of another user's socket moved a touch";
    }
    // The stranger gone, the own source is taken again once the input has seen its port free.
    const std::string again = Frame(frame++);
    ASSERT_TRUE(net_test::WaitFor([&] {
        own.Send(wrapper_.Port(), again);
        return net_test::WaitFor([&] { return Downs() > 2; }, 50);
    }));
    EXPECT_EQ(Downs(), 3u);
    wrapper_.Disconnect();
    const std::string text = capture.Text();
    EXPECT_NE(text.find(", which a socket of local user " + std::to_string(testing_support::OtherUser()) + " shares"),
              std::string::npos)
        << text;
}

TEST_F(UdpInputTest, ASourceBoundToOneAddressAndNotConnectedIsRefusedWithHowToSendInstead) {
    testing_support::LogCapture capture;
    osc_test::DatagramSender bound(testing_support::BoundDatagramSocketOfUser(::geteuid(), "127.0.0.1"));
    const std::uint16_t port = testing_support::BoundPort(bound.fd());
    osc_test::DatagramSender marker;
    // Seconds apart on the input's clock: the line is said once for the port, not once a second.
    for (std::int32_t frame = 1; frame <= 3; ++frame) {
        ASSERT_TRUE(bound.Send(wrapper_.Port(), Frame(frame)));
        ASSERT_TRUE(marker.Send(wrapper_.Port(), Frame(100 + frame)));
        ASSERT_TRUE(WaitForDowns(static_cast<std::size_t>(frame)));
        clock_.AdvanceMs(2000);
    }
    EXPECT_EQ(Downs(), 3u) << "a frame of the source bound to one address moved a touch";
    wrapper_.Disconnect();
    const std::string text = capture.Text();
    EXPECT_TRUE(capture.HasError(text, " tuio input: refused datagrams from port " + std::to_string(port) +
                                           ": no socket of the service's user on it can be a TUIO source (root's count "
                                           "only for a service run as root); run the source as the service's user, "
                                           "bound to the wildcard address (0.0.0.0) or connected to the input\n"))
        << text;
    EXPECT_EQ(capture.Count(text, "can be a TUIO source"), 1) << text;
}

// With the log off, as shipped, the reason of the input's refusals is said on standard error, once however
// often it refuses for it.
TEST(UdpInputRefusalNoticeTest, EachReasonIsSaidOnceOnStandardErrorWithTheLogOff) {
    ASSERT_FALSE(GetErrorLog().IsOn()) << "the log is on";
    const struct {
        const char* name;
        bool otherUser;
        std::function<int()> socket;
        const char* reason;
    } senders[] = {
        {"a socket of the own user's bound to one address", false,
         [] { return testing_support::BoundDatagramSocketOfUser(::geteuid(), "127.0.0.1"); },
         "datagrams from a port where no socket of the service's user can be a TUIO source (root's count only for "
         "a service run as root); run the source as the service's user, bound to the wildcard address (0.0.0.0) "
         "or connected to the input\n"},
        {"another user's socket", true,
         [] { return testing_support::BoundDatagramSocketOfUser(testing_support::OtherUser(), "0.0.0.0"); },
         "datagrams of another local user: a source on this machine must be a program of the service's own "
         "user\n"},
    };
    for (const auto& sender : senders) {
        if (sender.otherUser && !testing_support::CanActAsOtherUser()) continue;
        platform::FakeClock clock;
        tuio_test::RecordLog log;
        UdpTuioClientWrapper input({}, &clock);
        input.SetCallback(&tuio_test::RecordLog::Callback, &log);
        ASSERT_EQ(input.Connect(2, "127.0.0.1", 0), 0) << sender.name;
        const int port = input.Port();
        ::testing::internal::CaptureStderr();
        osc_test::DatagramSender refused(sender.socket());
        osc_test::DatagramSender marker;
        Records taken;
        // Seconds apart on the input's clock, each behind a frame of the own user's that shows it was read.
        for (std::int32_t frame = 1; frame <= 3; ++frame) {
            EXPECT_TRUE(refused.Send(port, OscBundleBuilder().Alive({frame}).Set(frame, 0.95f, 0.5f).Fseq(frame).Bytes()))
                << sender.name;
            const std::int32_t own = 100 + frame;
            EXPECT_TRUE(marker.Send(port, OscBundleBuilder().Alive({own}).Set(own, 0.5f, 0.5f).Fseq(own).Bytes()));
            EXPECT_TRUE(net_test::WaitFor([&] {
                for (const std::string& record : log.Take()) taken.push_back(record);
                return std::count(taken.begin(), taken.end(), "end:" + std::to_string(frame - 1)) == 1;
            })) << sender.name;
            clock.AdvanceMs(2000);
        }
        input.Disconnect();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing_support::LogCapture::Count(said, platform::ProgramName() + ": tuio input on UDP port " +
                                                               std::to_string(port) + " refused " + sender.reason),
                  1)
            << sender.name << "\n" << said;
        EXPECT_EQ(testing_support::LogCapture::Count(said, " refused "), 1) << sender.name << "\n" << said;
        EXPECT_EQ(std::count_if(taken.begin(), taken.end(), [](const std::string& r) { return r.ends_with("@31129,16384"); }),
                  0)
            << sender.name << ": a refused frame moved a touch";
    }
}

TEST_F(UdpInputTest, SourcesOfCommonKindsAreTaken) {
    const auto input = [&](int family) {
        return osc_test::AddressOf(family, family == AF_INET ? "127.0.0.1" : "::ffff:127.0.0.1",
                                   static_cast<std::uint16_t>(wrapper_.Port()));
    };
    const struct {
        const char* name;
        int family;
        const char* bound;  // none: bound by its first datagram, to the wildcard address
        bool connected;     // to the input
    } kinds[] = {
        {"unconnected, on a port the system picks", AF_INET, nullptr, false},
        {"on the wildcard address", AF_INET, "0.0.0.0", false},
        {"connected to the input", AF_INET, nullptr, true},
        {"dual-stack IPv6, unconnected", AF_INET6, nullptr, false},
        {"dual-stack IPv6 on the wildcard address", AF_INET6, "::", false},
        {"dual-stack IPv6, connected to the input", AF_INET6, nullptr, true},
    };
    std::int32_t frame = 1;
    for (const auto& kind : kinds) {
        const platform::UniqueFd source(::socket(kind.family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(source.Valid()) << kind.name;
        const int dualStack = 0;
        if (kind.family == AF_INET6) ::setsockopt(source.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack);
        if (kind.bound != nullptr) {
            const osc_test::SocketAddress at = osc_test::AddressOf(kind.family, kind.bound, 0);
            ASSERT_EQ(::bind(source.Get(), at.get(), at.length), 0) << kind.name;
        }
        const osc_test::SocketAddress to = input(kind.family);
        if (kind.connected) {
            ASSERT_EQ(::connect(source.Get(), to.get(), to.length), 0) << kind.name;
        }
        const std::string bytes = Frame(frame);
        ASSERT_EQ(kind.connected ? ::send(source.Get(), bytes.data(), bytes.size(), 0)
                                 : ::sendto(source.Get(), bytes.data(), bytes.size(), 0, to.get(), to.length),
                  static_cast<ssize_t>(bytes.size()))
            << kind.name;
        EXPECT_TRUE(WaitForDowns(static_cast<std::size_t>(frame))) << kind.name << " was refused";
        ++frame;
    }
}

TEST_F(UdpInputTest, TheTouchesOfASourceWhoseSocketIsGoneEndAndNoOtherSourcesDo) {
    testing_support::LogCapture capture;
    osc_test::DatagramSender staying;
    std::uint16_t gonePort = 0;
    {
        osc_test::DatagramSender leaving(testing_support::BoundDatagramSocketOfUser(::geteuid(), "0.0.0.0"));
        gonePort = testing_support::BoundPort(leaving.fd());
        // Each source's cursor, both alive.
        ASSERT_TRUE(leaving.Send(wrapper_.Port(), OscBundleBuilder().Alive({1}).Set(1, 0.25f, 0.25f).Fseq(1).Bytes()));
        ASSERT_TRUE(WaitForRecord("down:0@8192,8192"));
        ASSERT_TRUE(staying.Send(wrapper_.Port(), OscBundleBuilder().Alive({1, 2}).Set(2, 0.5f, 0.5f).Fseq(2).Bytes()));
        ASSERT_TRUE(WaitForRecord("down:1@16384,16384"));
        // It lifts its cursor and closes at once; the input reads the lift only after.
        records_.Hold();
        ASSERT_TRUE(
            leaving.Send(wrapper_.Port(), OscBundleBuilder().Alive({1, 2}).Set(1, 0.25f, 0.5f).Fseq(3).Bytes()));
        ASSERT_TRUE(records_.WaitHeld());
        ASSERT_TRUE(leaving.Send(wrapper_.Port(), OscBundleBuilder().Alive({2}).Fseq(4).Bytes()));
    }
    records_.Release();
    ASSERT_TRUE(WaitForRecord("move:0@8192,16384"));
    // The input looks for gone senders once a look period has passed on its clock.
    clock_.AdvanceMs(TUIO::TuioClient::kGoneLookMs);
    EXPECT_TRUE(WaitForRecord("up:0@8192,16384")) << "its touch stayed down";
    const auto ups = [](const std::string& record) { return record.rfind("up:1", 0) == 0; };
    const std::vector<std::string>& taken = Taken();
    EXPECT_EQ(std::count_if(taken.begin(), taken.end(), ups), 0) << "the touch of the source still there ended too";
    // Its lift was refused, and moves nothing when the source's port sends again from another socket.
    EXPECT_TRUE(capture.HasError(capture.Text(), " tuio input: refused datagrams from port " +
                                                     std::to_string(gonePort) + " of a local sender whose user is "
                                                     "unknown (its socket is gone)"))
        << capture.Text();
    ASSERT_TRUE(staying.Send(wrapper_.Port(), OscBundleBuilder().Alive({2}).Set(2, 0.75f, 0.5f).Fseq(5).Bytes()));
    EXPECT_TRUE(WaitForRecord("move:1@24576,16384")) << "the source still there moves no more";
}

TEST_F(UdpInputTest, BundlesOfAHundredCursorsAreTakenWholeAt6And60Kilobytes) {
    std::vector<std::int32_t> ids;
    for (std::int32_t id = 1; id <= 100; ++id) ids.push_back(id);
    const auto bundle = [&](int rounds, float y, std::int32_t frame) {
        OscBundleBuilder builder;
        builder.Alive(ids);
        // A source may send a cursor's state more than once in a frame: the last one counts.
        for (int round = 0; round < rounds; ++round) {
            for (std::int32_t id : ids) builder.Set(id, id / 128.0f, y + round / 1000.0f);
        }
        return builder.Fseq(frame).Bytes();
    };
    const std::string small = bundle(1, 0.25f, 1);
    const std::string large = bundle(11, 0.5f, 2);
    EXPECT_GT(small.size(), 5000u);
    EXPECT_LT(small.size(), 7000u);
    EXPECT_GT(large.size(), 60000u);
    EXPECT_LT(large.size(), TUIO::TuioClient::kMaxDatagram);
    osc_test::DatagramSender source;
    ASSERT_TRUE(source.Send(wrapper_.Port(), small));
    // The first frame whole, up to its end, before the second is sent: its records are all taken then.
    ASSERT_TRUE(WaitForRecord("end:0"));
    EXPECT_EQ(Downs(), 100u);
    ASSERT_TRUE(source.Send(wrapper_.Port(), large));
    ASSERT_TRUE(net_test::WaitFor([&] { return records_.Log().Size() >= 102; }));
    const Records frame = records_.Log().Take();
    ASSERT_EQ(frame.size(), 102u);
    EXPECT_EQ(frame[1], "move:0@256,16711");
    EXPECT_EQ(frame[100], "move:99@25600,16711");
}

TEST_F(UdpInputTest, AnotherUsersSocketOnOneIpv6AddressOfTheSourcesPortLeavesItEveryFrame) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a socket of another user needs root";
    // The source as the docs advise: bound to the wildcard address, so no other user binds its port on
    // IPv4; an IPv6 socket bound to ::1 on it cannot have sent an IPv4 datagram, connected or not (the
    // kernel names only an unconnected one IPv6-only).
    osc_test::DatagramSender own(testing_support::BoundDatagramSocketOfUser(::geteuid(), "0.0.0.0"));
    const std::uint16_t port = testing_support::BoundPort(own.fd());
    ASSERT_NE(port, 0);
    std::int32_t frame = 1;
    for (const bool connected : {false, true}) {
        const platform::UniqueFd stranger(
            testing_support::SocketOfUser(AF_INET6, testing_support::OtherUser(), SOCK_DGRAM));
        const osc_test::SocketAddress loopback = osc_test::AddressOf(AF_INET6, "::1", port);
        if (!stranger.Valid() || ::bind(stranger.Get(), loopback.get(), loopback.length) != 0) {
            GTEST_SKIP() << "no IPv6 loopback here";
        }
        const osc_test::SocketAddress elsewhere = osc_test::AddressOf(AF_INET6, "::1", 9);
        if (connected) {
            ASSERT_EQ(::connect(stranger.Get(), elsewhere.get(), elsewhere.length), 0);
        }
        for (int i = 0; i < 20; ++i, ++frame) {
            ASSERT_TRUE(own.Send(wrapper_.Port(), Frame(frame)));
            ASSERT_TRUE(WaitForDowns(static_cast<std::size_t>(frame)))
                << "frame " << frame << " was refused, the stranger " << (connected ? "connected" : "not connected");
        }
    }
}

TEST(UdpInputOwnOutputTest, AnotherUsersSocketOnTheOutputsPortThatSendsAndClosesMovesNoTouch) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a socket of another user needs root";
    platform::FakeClock clock;
    // The records outlive the input, whose end releases what it holds into them.
    HeldRecords records;
    TuioManager::Options options;
    options.clock = &clock;
    TuioManager manager(options);
    const ReleasedAtEnd released(records);
    manager.UdpClient().SetCallback(&HeldRecords::Callback, &records);
    ASSERT_EQ(manager.ConnectSource(kTuioSourceUdp, 0, "127.0.0.1"), 0);
    const int input = manager.UdpClient().Port();
    osc_test::UdpSink target;
    ASSERT_EQ(manager.UdpServer().AddTarget("127.0.0.1", target.port()), 0);
    ASSERT_EQ(manager.UdpServer().Start(), 0);
    const std::optional<std::uint16_t> outputPort = target.ReceiveFrom(20000);
    ASSERT_TRUE(outputPort.has_value());
    // Each try, the other user's socket on the output's port sends and closes while the input is busy
    // with the own source's frame, so that the input looks only after it is gone.
    const struct {
        int family;
        const char* address;
    } binds[] = {{AF_INET, "127.0.0.2"}, {AF_INET, "127.0.0.1"}, {AF_INET, "0.0.0.0"},
                 {AF_INET6, "::ffff:127.0.0.2"}, {AF_INET6, "::1"}, {AF_INET6, "::"}};
    osc_test::DatagramSender own;
    constexpr int kTries = 50;
    int bound = 0;
    int sent = 0;
    for (int i = 1; i <= kTries; ++i) {
        records.Hold();
        ASSERT_TRUE(own.Send(input, OscBundleBuilder().Alive({1}).Set(1, i / 100.0f, 0.5f).Fseq(i).Bytes()));
        ASSERT_TRUE(records.WaitHeld());
        for (const auto& bind : binds) {
            const platform::UniqueFd stranger(
                testing_support::SocketOfUser(bind.family, testing_support::OtherUser(), SOCK_DGRAM));
            const int on = 1;
            ::setsockopt(stranger.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            const osc_test::SocketAddress at = osc_test::AddressOf(bind.family, bind.address, *outputPort);
            const osc_test::SocketAddress to = osc_test::AddressOf(
                bind.family, bind.family == AF_INET ? "127.0.0.1" : "::ffff:127.0.0.1", static_cast<std::uint16_t>(input));
            if (!stranger.Valid() || ::bind(stranger.Get(), at.get(), at.length) != 0) continue;
            ++bound;
            const std::string forged = OscBundleBuilder().Alive({1, 1000 + i}).Set(1000 + i, 0.9f, 0.9f).Fseq(1000 + i).Bytes();
            if (::sendto(stranger.Get(), forged.data(), forged.size(), 0, to.get(), to.length) > 0) {
                ++sent;
            }
        }
        records.Release();
    }
    ASSERT_TRUE(net_test::WaitFor([&] {
        const Records taken = records.Log().Take();
        const bool last = std::find(taken.begin(), taken.end(), "move:0@16384,16384") != taken.end();
        for (const std::string& record : taken) {
            EXPECT_TRUE(record.rfind("down:", 0) != 0 || record == "down:0@327,16384") << "forged: " << record;
        }
        return last;
    }));
    manager.UdpServer().Stop();
    // Only IPv6-only sockets could be bound on the port, and none of them can send IPv4.
    EXPECT_EQ(sent, 0) << bound << " bound";
}

// The ports of the UDP sockets among `now` that are not among `before`.
std::vector<std::uint16_t> PortsOf(const std::set<ino_t>& now, const std::set<ino_t>& before) {
    std::vector<std::uint16_t> every(65535);
    std::iota(every.begin(), every.end(), std::uint16_t{1});
    platform::UdpPortSockets lister;
    std::vector<std::uint16_t> ports;
    for (const platform::PortSocket& socket : lister.On(every).value_or(std::vector<platform::PortSocket>{})) {
        if (now.contains(socket.socket.inode) && !before.contains(socket.socket.inode)) ports.push_back(socket.port);
    }
    return ports;
}

// A UDP input on loopback with its records, its own source's touch down, and what the service's own
// output, made and destroyed, sends to it and to a sink.
class OutputAtTheInput {
public:
    ~OutputAtTheInput() { records_.Release(); }
    OutputAtTheInput(const OutputAtTheInput&) = delete;
    OutputAtTheInput& operator=(const OutputAtTheInput&) = delete;
    OutputAtTheInput() {
        input_.SetCallback(&HeldRecords::Callback, &records_);
        EXPECT_EQ(input_.Connect(2, "127.0.0.1", 0), 0);
        SourceFrame(1, 0.5f);
        EXPECT_TRUE(net_test::WaitFor([&] { return records_.Log().Size() >= 3; }));
        EXPECT_EQ(records_.Log().Take(), (Records{"begin:0", "down:0@16384,16384", "end:0"}));
    }
    // Makes and destroys the output `times` times; the ports of the last one's sockets (one a target).
    std::vector<std::uint16_t> MakeAndDestroy(int times) {
        const std::vector<TuioUdpTarget> targets = {{"127.0.0.1", input_.Port()}, {"127.0.0.1", sink_.port()}};
        std::vector<std::uint16_t> ports;
        for (int i = 0; i < times; ++i) {
            const std::set<ino_t> before = testing_support::SocketsOfThisProcess();
            {
                const TuioUdpSender output(targets, ports_);
                ports = PortsOf(testing_support::SocketsOfThisProcess(), before);
            }
            EXPECT_TRUE(sink_.ReceiveFrom(20000)) << "the output sent nothing";
            while (sink_.ReceiveFrom(0)) {
            }
        }
        return ports;
    }
    // A frame of the source that moves its touch to `x`.
    void SourceFrame(std::int32_t frame, float x) {
        EXPECT_TRUE(source_.Send(input_.Port(), OscBundleBuilder().Alive({1}).Set(1, x, 0.5f).Fseq(frame).Bytes()));
    }
    // The records until `last` is among them.
    Records RecordsUntil(const std::string& last) {
        Records taken;
        EXPECT_TRUE(net_test::WaitFor([&] {
            for (const std::string& record : records_.Log().Take()) taken.push_back(record);
            return std::find(taken.begin(), taken.end(), last) != taken.end();
        }));
        return taken;
    }
    HeldRecords& Held() { return records_; }

private:
    std::shared_ptr<SendingPorts> ports_ = std::make_shared<SendingPorts>();
    // The records outlive the input, whose end releases what it holds into them.
    HeldRecords records_;
    UdpTuioClientWrapper input_{{}, nullptr, ports_};
    osc_test::UdpSink sink_;
    osc_test::DatagramSender source_;
};

// Each of the output's datagrams would end the source's touch (its alive lists are empty) were one taken.
TEST(UdpInputOwnOutputTest, AnOutputPointedAtTheInputMadeAndDestroyed2000TimesHasNoneOfItsDatagramsTaken) {
    OutputAtTheInput test;
    ASSERT_EQ(test.MakeAndDestroy(2000).size(), 2u);
    // The source's move behind them all shows they were read.
    test.SourceFrame(2, 0.25f);
    EXPECT_EQ(test.RecordsUntil("end:1"), (Records{"begin:1", "move:0@8192,16384", "end:1"}));
}

TEST(UdpInputOwnOutputTest, WhatAClosedOutputSentIsRefusedWhoeverHoldsItsPortByTheTimeItIsRead) {
    OutputAtTheInput test;
    // The input busy while the output comes and goes, and another socket of the own user, one that could be
    // a source, takes the output's port.
    test.Held().Hold();
    test.SourceFrame(2, 0.25f);
    ASSERT_TRUE(test.Held().WaitHeld());
    std::vector<platform::UniqueFd> takers;
    for (const std::uint16_t port : test.MakeAndDestroy(1)) {
        takers.emplace_back(testing_support::BoundDatagramSocketOfUser(::geteuid(), "0.0.0.0", port));
        ASSERT_TRUE(takers.back().Valid());
    }
    ASSERT_EQ(takers.size(), 2u);
    test.Held().Release();
    test.SourceFrame(3, 0.75f);
    EXPECT_EQ(test.RecordsUntil("end:2"),
              (Records{"begin:1", "move:0@8192,16384", "end:1", "begin:2", "move:0@24576,16384", "end:2"}))
        << "the output's empty alive list ended the source's touch";
}

// Acts as `user` on a thread of its own (its effective uid, that thread's alone) to connect `input`,
// whose receive thread, started there, then takes `user` for the service's own user.
bool ConnectAsUser(UdpTuioClientWrapper& input, uid_t user) {
    int connected = -1;
    std::thread connecting([&] {
        if (::syscall(SYS_setresuid, -1, user, -1) == 0) connected = input.Connect(2, "127.0.0.1", 0);
    });
    connecting.join();
    return connected == 0;
}

// Another user binds the port of a socket that cannot be a source on 127.0.0.2, sends one frame as
// 127.0.0.1 and closes, all while the input is busy, so that it looks only once that socket is gone.
TEST(UdpInputNeighbourTest, AnotherUsersBindSendAndCloseBesideASocketThatCannotBeASourceMovesNoTouch) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "sockets of other users need root";
    const uid_t service = testing_support::OtherUser(1);
    const uid_t stranger = testing_support::OtherUser();
    platform::FakeClock clock;
    HeldRecords records;
    UdpTuioClientWrapper input({}, &clock);
    const ReleasedAtEnd released(records);
    input.SetCallback(&HeldRecords::Callback, &records);
    ASSERT_TRUE(ConnectAsUser(input, service));
    osc_test::DatagramSender source(testing_support::BoundDatagramSocketOfUser(service, "0.0.0.0"));
    ASSERT_NE(source.fd(), -1);
    const auto connectedElsewhere = [service] {
        const int fd = testing_support::SocketOfUser(AF_INET, service, SOCK_DGRAM);
        const osc_test::SocketAddress elsewhere = osc_test::AddressOf(AF_INET, "127.0.0.1", 9);
        return ::connect(fd, elsewhere.get(), elsewhere.length) == 0 ? fd : -1;
    };
    const struct {
        const char* name;
        int fd;
    } neighbours[] = {
        {"an idle socket of the service's user on 127.0.0.1",
         testing_support::BoundDatagramSocketOfUser(service, "127.0.0.1")},
        {"a socket of the service's user connected elsewhere", connectedElsewhere()},
        {"an idle socket of root's on 127.0.0.1", testing_support::BoundDatagramSocketOfUser(0, "127.0.0.1")},
    };
    constexpr int kTries = 50;
    std::int32_t session = 1;
    for (const auto& neighbour : neighbours) {
        const platform::UniqueFd held(neighbour.fd);
        ASSERT_TRUE(held.Valid()) << neighbour.name;
        const std::uint16_t port = testing_support::BoundPort(held.Get());
        for (int i = 0; i < kTries; ++i, ++session) {
            records.Hold();
            ASSERT_TRUE(
                source.Send(input.Port(), OscBundleBuilder().Alive({session}).Set(session, 0.5f, 0.5f).Fseq(session).Bytes()));
            ASSERT_TRUE(records.WaitHeld()) << neighbour.name;
            {
                osc_test::DatagramSender theirs(testing_support::BoundDatagramSocketOfUser(stranger, "127.0.0.2", port));
                ASSERT_NE(theirs.fd(), -1) << neighbour.name;
                const std::int32_t forged = 100000 + session;
                ASSERT_TRUE(theirs.SendAs(
                    "127.0.0.1", input.Port(),
                    OscBundleBuilder().Alive({session, forged}).Set(forged, 0.95f, 0.5f).Fseq(forged).Bytes()));
            }
            records.Release();
        }
    }
    // A last frame of the source behind every forged one: it lifts the source's touch.
    ASSERT_TRUE(source.Send(input.Port(), OscBundleBuilder().Alive({}).Fseq(session).Bytes()));
    Records taken;
    const auto count = [&](const char* kind) {
        return std::count_if(taken.begin(), taken.end(), [&](const std::string& r) { return r.rfind(kind, 0) == 0; });
    };
    ASSERT_TRUE(net_test::WaitFor([&] {
        for (const std::string& record : records.Log().Take()) taken.push_back(record);
        return count("up:") >= 3 * kTries;
    }));
    EXPECT_EQ(count("down:"), 3 * kTries) << "every frame of the source, and none of the forged ones";
    EXPECT_EQ(count("up:"), count("down:")) << "a touch was left down";
    input.Disconnect();
}

// Root's programs are no source of a service run by another user, however they send; the line says so.
TEST(UdpInputNeighbourTest, ARootsSourceOnTheWildcardAddressIsRefusedWithALineThatSaysWhy) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a service of another user needs root";
    const uid_t service = testing_support::OtherUser(1);
    platform::FakeClock clock;
    tuio_test::RecordLog log;
    UdpTuioClientWrapper input({}, &clock);
    input.SetCallback(&tuio_test::RecordLog::Callback, &log);
    ASSERT_TRUE(ConnectAsUser(input, service));
    testing_support::LogCapture capture;
    osc_test::DatagramSender roots(testing_support::BoundDatagramSocketOfUser(0, "0.0.0.0"));
    const std::uint16_t port = testing_support::BoundPort(roots.fd());
    ASSERT_TRUE(roots.Send(input.Port(), OscBundleBuilder().Alive({1}).Set(1, 0.95f, 0.5f).Fseq(1).Bytes()));
    // The service's user's frame behind it shows it was read.
    osc_test::DatagramSender own(testing_support::BoundDatagramSocketOfUser(service, "0.0.0.0"));
    ASSERT_TRUE(own.Send(input.Port(), OscBundleBuilder().Alive({2}).Set(2, 0.5f, 0.5f).Fseq(2).Bytes()));
    ASSERT_TRUE(net_test::WaitFor([&] { return log.Size() >= 3; }));
    EXPECT_EQ(log.Take(), (Records{"begin:0", "down:0@16384,16384", "end:0"})) << "root's frame moved a touch";
    input.Disconnect();
    const std::string text = capture.Text();
    EXPECT_TRUE(capture.HasError(text, " tuio input: refused datagrams from port " + std::to_string(port) +
                                           ": no socket of the service's user on it can be a TUIO source (root's "
                                           "count only for a service run as root)"))
        << text;
}

// Where the kernel has no socket diagnostics the input reads the /proc tables, which never say whether a
// socket on [::] is IPv6-only. Beside such a socket of the service's user, which is, the service's user's
// socket on 127.0.0.1, and another user's where the test can make one, binds its port, sends one frame
// and closes, while the input is busy.
TEST(UdpInputWithoutDiagnosticsTest, ABindSendAndCloseBesideASocketOnTheIpv6WildcardAddressMovesNoTouch) {
    platform::FakeClock clock;
    HeldRecords records;
    UdpTuioClientWrapper input({}, &clock);
    const ReleasedAtEnd released(records);
    input.SetCallback(&HeldRecords::Callback, &records);
    bool connected = false;
    if (!testing_support::WithoutSocketDiagnostics([&] { connected = input.Connect(2, "127.0.0.1", 0) == 0; })) {
        GTEST_SKIP() << "no system call can be made to fail here";
    }
    ASSERT_TRUE(connected);
    const platform::UniqueFd only(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(only.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    const osc_test::SocketAddress any = osc_test::AddressOf(AF_INET6, "::", 0);
    if (::bind(only.Get(), any.get(), any.length) != 0) GTEST_SKIP() << "no IPv6 here";
    sockaddr_in6 bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(only.Get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    const std::uint16_t port = ntohs(bound.sin6_port);
    testing_support::LogCapture capture;
    osc_test::DatagramSender source;
    std::vector<uid_t> users = {::geteuid()};
    if (testing_support::CanActAsOtherUser()) users.push_back(testing_support::OtherUser());
    constexpr int kTries = 10;
    std::int32_t session = 1;
    for (const uid_t user : users) {
        for (int i = 0; i < kTries; ++i, ++session) {
            records.Hold();
            ASSERT_TRUE(
                source.Send(input.Port(), OscBundleBuilder().Alive({session}).Set(session, 0.5f, 0.5f).Fseq(session).Bytes()));
            ASSERT_TRUE(records.WaitHeld()) << user;
            {
                osc_test::DatagramSender theirs(testing_support::BoundDatagramSocketOfUser(user, "127.0.0.1", port));
                ASSERT_NE(theirs.fd(), -1) << user;
                const std::int32_t forged = 100000 + session;
                ASSERT_TRUE(theirs.Send(
                    input.Port(), OscBundleBuilder().Alive({session, forged}).Set(forged, 0.95f, 0.5f).Fseq(forged).Bytes()));
            }
            records.Release();
        }
    }
    // A last frame of the source behind every forged one: it lifts the source's touch.
    ASSERT_TRUE(source.Send(input.Port(), OscBundleBuilder().Alive({}).Fseq(session).Bytes()));
    const int frames = static_cast<int>(users.size()) * kTries;
    Records taken;
    const auto count = [&](const char* kind) {
        return std::count_if(taken.begin(), taken.end(), [&](const std::string& r) { return r.rfind(kind, 0) == 0; });
    };
    ASSERT_TRUE(net_test::WaitFor([&] {
        for (const std::string& record : records.Log().Take()) taken.push_back(record);
        return count("up:") >= frames;
    }));
    EXPECT_EQ(count("down:"), frames) << "every frame of the source, and none of the forged ones";
    input.Disconnect();
    const std::string text = capture.Text();
    EXPECT_EQ(capture.Count(text, " tuio input: refused datagrams from port " + std::to_string(port) +
                                      ": whether the service user's socket on [::] is IPv6-only is not known"),
              1)
        << text;
}

// A UDP input bound to `host` in the calling thread's network namespace, and
// the downs it reported.
struct NamespacedInput {
    explicit NamespacedInput(const std::string& host) {
        wrapper.SetCallback(&tuio_test::RecordLog::Callback, &log);
        connected = wrapper.Connect(2, host, 0) == 0;
    }
    std::vector<std::string> Downs() {
        for (const std::string& record : log.Take()) {
            if (record.rfind("down:", 0) == 0) downs.push_back(record);
        }
        return downs;
    }
    tuio_test::RecordLog log;
    UdpTuioClientWrapper wrapper;
    bool connected = false;
    std::vector<std::string> downs;
};

TEST(UdpInputAddressTest, AnotherUsersDatagramsFromAnAddressOfALocalRangeOrRouteMoveNoTouch) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a socket of another user needs root";
    const bool ran = testing_support::InOwnNetworkNamespace([] {
        using testing_support::RunIp;
        // A range on the loopback and a local route, which no interface lists address by address; and
        // an interface that is not the loopback, whose datagrams from this machine come through it.
        ASSERT_TRUE(RunIp({"addr", "add", "10.77.0.1/24", "dev", "lo"}));
        ASSERT_TRUE(RunIp({"route", "add", "local", "10.79.0.0/24", "dev", "lo"}));
        const bool link = RunIp({"link", "add", "kxt0", "type", "veth", "peer", "name", "kxt1"}) &&
                          RunIp({"link", "set", "kxt0", "up"}) && RunIp({"link", "set", "kxt1", "up"}) &&
                          RunIp({"addr", "add", "10.88.0.1/24", "dev", "kxt0"});
        const struct {
            const char* bound;
            const char* to;
        } receivers[] = {{"127.0.0.1", "127.0.0.1"}, {"0.0.0.0", "127.0.0.1"}, {"0.0.0.0", "10.88.0.1"},
                         {"10.88.0.1", "10.88.0.1"}};
        const struct {
            const char* bound;   // the stranger's socket's address
            const char* source;  // the source it gives its datagram (IP_PKTINFO), if any
        } strangers[] = {{"10.77.0.55", nullptr}, {"10.79.0.7", nullptr}, {"127.0.0.1", "10.77.0.99"},
                         {"127.0.0.1", "10.79.0.9"}};
        for (const auto& receiver : receivers) {
            if (std::string(receiver.to) == "10.88.0.1" && !link) continue;
            for (const auto& stranger : strangers) {
                const std::string what = std::string(receiver.bound) + " (to " + receiver.to + ") <- " + stranger.bound + " as " +
                                         (stranger.source ? stranger.source : stranger.bound);
                NamespacedInput input(receiver.bound);
                ASSERT_TRUE(input.connected) << what;
                const int port = input.wrapper.Port();
                osc_test::DatagramSender theirs(
                    testing_support::BoundDatagramSocketOfUser(testing_support::OtherUser(), stranger.bound));
                ASSERT_NE(theirs.fd(), -1) << what;
                ASSERT_TRUE(theirs.SendAs(stranger.source, port,
                                          OscBundleBuilder().Alive({7}).Set(7, 0.25f, 0.25f).Fseq(7).Bytes(),
                                          receiver.to))
                    << what;
                // The own user's frame behind it shows it was read.
                osc_test::DatagramSender own;
                ASSERT_TRUE(own.Send(port, OscBundleBuilder().Alive({8}).Set(8, 0.5f, 0.5f).Fseq(8).Bytes(),
                                     receiver.to))
                    << what;
                ASSERT_TRUE(net_test::WaitFor([&] { return !input.Downs().empty(); })) << what;
                EXPECT_EQ(input.Downs(), std::vector<std::string>{"down:0@16384,16384"}) << what;
            }
        }
    });
    if (!ran) GTEST_SKIP() << "no network namespace of the test's own can be made here";
}

// A frame of one touch of `session` at (x, 0.5), numbered by its session.
std::string FrameAt(std::int32_t session, float x) {
    return OscBundleBuilder().Alive({session}).Set(session, x, 0.5f).Fseq(session).Bytes();
}

// Local routes through the loopback, the `from`th and on of those to 10.20.0.0/32 and on: far more than the
// input's notices hold (about 2500 at most) when 20 000 are given while it is busy.
std::string LocalRoutes(int from, int count) { return testing_support::RouteLines("add", "local", 20, from, count); }

using testing_support::RunIpBatch;

// While the input is busy with a frame of the own user's, another user's frames from an address of this
// machine wait; far more local routes than the input's notices hold come, and the address goes. The input
// reads the tables when it starts; what its question about the own frame asks of them differs by row, and
// the address is there from the start or given and taken away while the notices are lost.
TEST(UdpInputAddressTest, AnotherUsersDatagramsFromAnAddressTakenAwayWhileNoticesWereLostMoveNoTouch) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a socket of another user needs root";
    const struct {
        const char* name;
        const char* bound;  // the input's address
        const char* ownTo;  // where the own frame goes: through the loopback it asks about no address
        bool givenBefore;   // the address is there when the input starts, else given while the notices are lost
    } cases[] = {
        {"an input on the link's address that read the tables for the own frame", "10.88.0.1", "10.88.0.1", true},
        {"an input on 0.0.0.0 whose own frame came through the loopback", "0.0.0.0", "127.0.0.1", true},
        {"an address given and taken away while the notices are lost", "0.0.0.0", "10.88.0.1", false},
    };
    for (const auto& c : cases) {
        const bool ran = testing_support::InOwnNetworkNamespace([&] {
            using testing_support::RunIp;
            // An interface that is not the loopback: a datagram of this machine's to it is told by its source
            // address.
            if (!RunIp({"link", "add", "kxt0", "type", "veth", "peer", "name", "kxt1"}) ||
                !RunIp({"link", "set", "kxt0", "up"}) || !RunIp({"addr", "add", "10.88.0.1/24", "dev", "kxt0"})) {
                GTEST_SKIP() << "no virtual link can be made here";
            }
            if (c.givenBefore) {
                ASSERT_TRUE(RunIp({"addr", "add", "10.77.0.50/32", "dev", "lo"})) << c.name;
            }
            HeldRecords records;
            UdpTuioClientWrapper input;
            const ReleasedAtEnd released(records);
            input.SetCallback(&HeldRecords::Callback, &records);
            ASSERT_EQ(input.Connect(2, c.bound, 0), 0) << c.name;
            osc_test::DatagramSender own;
            records.Hold();
            ASSERT_TRUE(own.Send(input.Port(), FrameAt(1, 0.5f), c.ownTo)) << c.name;
            ASSERT_TRUE(records.WaitHeld()) << c.name;
            ASSERT_TRUE(RunIpBatch(LocalRoutes(0, 20000) + (c.givenBefore ? "" : "addr add 10.77.0.50/32 dev lo\n")))
                << c.name;
            {
                osc_test::DatagramSender theirs(
                    testing_support::BoundDatagramSocketOfUser(testing_support::OtherUser(), "10.77.0.50"));
                ASSERT_NE(theirs.fd(), -1) << c.name;
                for (std::int32_t session = 1000; session < 1020; ++session) {
                    ASSERT_TRUE(theirs.Send(input.Port(), FrameAt(session, 0.95f), "10.88.0.1")) << c.name;
                }
            }
            ASSERT_TRUE(RunIp({"addr", "del", "10.77.0.50/32", "dev", "lo"})) << c.name;
            records.Release();
            // The own frame behind them shows they were read.
            ASSERT_TRUE(own.Send(input.Port(), FrameAt(2, 0.25f), c.ownTo)) << c.name;
            Records taken;
            ASSERT_TRUE(net_test::WaitFor([&] {
                for (const std::string& record : records.Log().Take()) taken.push_back(record);
                return std::any_of(taken.begin(), taken.end(), [](const std::string& r) {
                    return r.rfind("down:", 0) == 0 && r.ends_with("@8192,16384");
                });
            })) << c.name;
            EXPECT_EQ(std::count_if(taken.begin(), taken.end(),
                                    [](const std::string& r) { return r.rfind("down:", 0) == 0; }),
                      2)
                << c.name << ": another user's datagram from the address taken away moved a touch";
            input.Disconnect();
        });
        if (!ran) GTEST_SKIP() << "no network namespace of the test's own can be made here";
    }
}

// Where this machine has no IPv4 address but the loopback's, what a program here sends out of another
// interface to the limited broadcast address or a multicast group comes back with the source 0.0.0.0, through
// that interface. Another user's such frames, and what else they try as a source, move no touch; the own
// user's broadcast is taken.
TEST(UdpInputAddressTest, AnotherUsersBroadcastsWhereThisMachineHasNoAddressMoveNoTouch) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a socket of another user needs root";
    const bool ran = testing_support::InOwnNetworkNamespace([] {
        using testing_support::RunIp;
        if (!RunIp({"link", "add", "kxt0", "type", "veth", "peer", "name", "kxt1"}) ||
            !RunIp({"link", "set", "kxt0", "up"}) || !RunIp({"link", "set", "kxt1", "up"})) {
            GTEST_SKIP() << "no virtual link can be made here";
        }
        const auto link = static_cast<int>(::if_nametoindex("kxt0"));
        ASSERT_NE(link, 0);
        platform::FakeClock clock;
        tuio_test::RecordLog log;
        UdpTuioClientWrapper input({}, &clock);
        input.SetCallback(&tuio_test::RecordLog::Callback, &log);
        ASSERT_EQ(input.Connect(2, "0.0.0.0", 0), 0);
        Records taken;
        // Waits for a touch down at `at`.
        const auto seen = [&](const std::string& at) {
            return net_test::WaitFor([&] {
                for (const std::string& record : log.Take()) taken.push_back(record);
                return std::any_of(taken.begin(), taken.end(),
                                   [&](const std::string& r) { return r.rfind("down:", 0) == 0 && r.ends_with(at); });
            });
        };
        // The start's hold over, the input lets go of what it could not know once it finds nothing waiting
        // after a frame.
        clock.AdvanceMs(platform::HostAddresses::kHoldMs);
        osc_test::DatagramSender own;
        ASSERT_TRUE(own.Send(input.Port(), FrameAt(1, 0.5f)));
        ASSERT_TRUE(seen("@16384,16384"));
        const struct {
            const char* name;
            const char* to;
            const char* source;  // given with IP_PKTINFO, if any
        } tries[] = {
            {"a broadcast", "255.255.255.255", nullptr},
            {"to the all-hosts group", "224.0.0.1", nullptr},
            {"a broadcast as 127.0.0.1", "255.255.255.255", "127.0.0.1"},
            {"a broadcast as 255.255.255.255", "255.255.255.255", "255.255.255.255"},
            {"a broadcast as 224.0.0.5", "255.255.255.255", "224.0.0.5"},
        };
        const int on = 1;
        osc_test::DatagramSender theirs(testing_support::SocketOfUser(AF_INET, testing_support::OtherUser(), SOCK_DGRAM));
        ASSERT_EQ(::setsockopt(theirs.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
        std::int32_t session = 100;
        std::vector<std::string> sent;
        for (const auto& t : tries) {
            if (theirs.SendThrough(link, t.source, input.Port(), FrameAt(++session, 0.95f), t.to)) sent.push_back(t.name);
        }
        ASSERT_FALSE(sent.empty()) << "no broadcast could be sent";
        EXPECT_EQ(sent.front(), "a broadcast");
        ASSERT_EQ(::setsockopt(own.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
        ASSERT_TRUE(own.SendThrough(link, nullptr, input.Port(), FrameAt(200, 0.25f), "255.255.255.255"));
        ASSERT_TRUE(seen("@8192,16384")) << "the own user's broadcast was refused";
        EXPECT_EQ(std::count_if(taken.begin(), taken.end(), [](const std::string& r) { return r.rfind("down:", 0) == 0; }),
                  2)
            << "another user's datagram moved a touch; sent: " << ::testing::PrintToString(sent);
        input.Disconnect();
    });
    if (!ran) GTEST_SKIP() << "no network namespace of the test's own can be made here";
}

// A source on another machine, "10.88.0.2" across a virtual link, and an input on 0.0.0.0 beside it.
class UdpInputRemoteSourceTest : public ::testing::Test {
protected:
    // Runs `body` in a network namespace of the test's own with the other machine made; skips where it cannot.
    void InOwnNamespaceWithRemote(const std::function<void()>& body) {
        if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        const bool ran = testing_support::InOwnNetworkNamespace([&] {
            testing_support::LinkedNetworkNamespace other("10.88.0.1/24", "10.88.0.2/24");
            if (!other.Made()) GTEST_SKIP() << "no virtual link can be made here";
            int fd = -1;
            other.Run([&] { fd = testing_support::BoundDatagramSocketOfUser(::geteuid(), "10.88.0.2"); });
            ASSERT_NE(fd, -1);
            remote_ = std::make_unique<osc_test::DatagramSender>(fd);
            TUIO::TuioClient input("0.0.0.0", 0, &clock_);
            ASSERT_TRUE(input.IsBound());
            input_ = &input;
            records_.SetCallback(&HeldRecords::Callback, &held_);
            input.AddListener(&records_);
            input.Connect();
            const ReleasedAtEnd released(held_);
            body();
            remote_.reset();
        });
        if (!ran) GTEST_SKIP() << "no network namespace of the test's own can be made here";
    }
    bool SendRemote(const std::string& bytes) { return remote_->Send(input_->Port(), bytes, "10.88.0.1"); }
    // Moves the input's clock past the hold of what it could not know, or what was taken away, by then.
    void PastTheHold() { clock_.AdvanceMs(platform::HostAddresses::kHoldMs); }
    // Whether a record so far begins with `kind` and ends with `at`.
    bool Seen(const std::string& kind, const std::string& at) {
        for (const std::string& record : held_.Log().Take()) taken_.push_back(record);
        return std::any_of(taken_.begin(), taken_.end(),
                           [&](const std::string& r) { return r.rfind(kind, 0) == 0 && r.ends_with(at); });
    }
    // Sends frames of a new touch at `x` from the remote source, one every 20 ms, until the input takes one.
    bool SendUntilDown(std::int32_t& session, float x, const std::string& at) {
        auto next = std::chrono::steady_clock::now();
        return net_test::WaitFor([&] {
            if (std::chrono::steady_clock::now() >= next) {
                SendRemote(FrameAt(++session, x));
                next += std::chrono::milliseconds(20);
            }
            return Seen("down:", at);
        });
    }

    platform::FakeClock clock_;
    HeldRecords held_;
    UdpTuioClientWrapper records_;  // the input's listener: its cursors as records
    TUIO::TuioClient* input_ = nullptr;
    std::unique_ptr<osc_test::DatagramSender> remote_;
    Records taken_;
};

// Its frames that wait while the input is busy and the notices are lost came while the input could not know
// this machine's addresses: they are refused, and said once for the port; its frames after the read that
// follows, and the hold after it, are taken.
TEST_F(UdpInputRemoteSourceTest, FramesThatSpanALossOfNoticesAreRefusedOnceSaidAndTheTouchesAfterItGoOn) {
    InOwnNamespaceWithRemote([&] {
        testing_support::LogCapture capture;
        std::int32_t session = 0;
        PastTheHold();
        ASSERT_TRUE(SendUntilDown(session, 0.5f, "@16384,16384"));
        // Its touch moves, and the input is held at that frame; the frames that move it on wait.
        const std::int32_t touch = session;
        held_.Hold();
        ASSERT_TRUE(SendRemote(OscBundleBuilder().Alive({touch}).Set(touch, 0.5f, 0.25f).Fseq(++session).Bytes()));
        ASSERT_TRUE(held_.WaitHeld());
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(SendRemote(OscBundleBuilder().Alive({touch}).Set(touch, 0.75f, 0.5f).Fseq(++session).Bytes()));
        }
        ASSERT_TRUE(RunIpBatch(LocalRoutes(0, 20000)));
        held_.Release();
        ASSERT_TRUE(net_test::WaitFor([&] { return input_->LostAddressNotices() > 0; })) << "no notice was lost";
        PastTheHold();
        EXPECT_TRUE(SendUntilDown(session, 0.25f, "@8192,16384")) << "the remote source's touches ended for good";
        EXPECT_FALSE(Seen("move:", "@24576,16384")) << "a frame that waited across the loss was taken";
        const std::string text = capture.Text();
        EXPECT_EQ(capture.Count(text, " tuio input: refused datagrams from 10.88.0.2 port " +
                                          std::to_string(testing_support::BoundPort(remote_->fd())) +
                                          ": they came while this machine's addresses were not known"),
                  1)
            << text;
    });
}

// The input reads the kernel's notices as they come, also while every datagram comes through the loopback
// and none asks about an address: more of them than it holds, in rounds that each fit, lose none, so the
// remote source's next frame is taken at once.
TEST_F(UdpInputRemoteSourceTest, NoticesAreReadWhileOnlyLoopbackDatagramsComeSoNoneIsLost) {
    InOwnNamespaceWithRemote([&] {
        // The start's hold is over by the first own frame's read.
        PastTheHold();
        osc_test::DatagramSender own;
        // 400 fit the notices even at the kernel's stock limit (net.core.rmem_max); 4000 fit at none.
        for (int round = 0; round < 10; ++round) {
            ASSERT_TRUE(RunIpBatch(LocalRoutes(round * 400, 400)));
            ASSERT_TRUE(own.Send(input_->Port(), FrameAt(round + 1, 0.5f))) << round;
            ASSERT_TRUE(net_test::WaitFor([&] { return Seen("down:", "@16384,16384"); })) << round;
            taken_.clear();
        }
        ASSERT_TRUE(SendRemote(FrameAt(100, 0.25f)));
        EXPECT_TRUE(net_test::WaitFor([&] { return Seen("down:", "@8192,16384"); }))
            << "the remote source's frame after the routes was refused";
        EXPECT_EQ(input_->LostAddressNotices(), 0u);
    });
}

// What the input cannot know is over once nothing waits, a hold after its read of the tables (for what the
// kernel may still hold): a frame of the remote source sent after the input started, or after it read a loss
// of notices, is refused until the hold is over, and its frames after it are taken.
TEST_F(UdpInputRemoteSourceTest, AFrameAfterTheStartOrALossIsRefusedUntilTheHoldIsOverAndTakenAfterIt) {
    InOwnNamespaceWithRemote([&] {
        std::int32_t session = 1;
        ASSERT_TRUE(SendRemote(FrameAt(session, 0.875f)));
        ASSERT_TRUE(net_test::WaitFor([&] { return input_->RefusedDatagrams() == 1; }))
            << "the remote source's frame at the start was taken";
        PastTheHold();
        EXPECT_TRUE(SendUntilDown(session, 0.5f, "@16384,16384"))
            << "the remote source's frames after the start's hold were refused";
        // The input held at a frame of the own user's while the notices are lost, and let go with nothing
        // waiting.
        osc_test::DatagramSender own;
        held_.Hold();
        ASSERT_TRUE(own.Send(input_->Port(), FrameAt(++session, 0.75f)));
        ASSERT_TRUE(held_.WaitHeld());
        ASSERT_TRUE(RunIpBatch(LocalRoutes(0, 20000)));
        held_.Release();
        ASSERT_TRUE(net_test::WaitFor([&] { return input_->LostAddressNotices() > 0; })) << "no notice was lost";
        const std::uint64_t refused = input_->RefusedDatagrams();
        ASSERT_TRUE(SendRemote(FrameAt(++session, 0.125f)));
        ASSERT_TRUE(net_test::WaitFor([&] { return input_->RefusedDatagrams() > refused; }))
            << "the remote source's frame after the loss was taken";
        PastTheHold();
        EXPECT_TRUE(SendUntilDown(session, 0.25f, "@8192,16384"))
            << "the remote source's frames after the loss's hold were refused";
        EXPECT_FALSE(Seen("down:", "@28672,16384")) << "the frame at the start moved a touch";
        EXPECT_FALSE(Seen("down:", "@4096,16384")) << "the frame after the loss moved a touch";
    });
}

// Another user's frame from an address of this machine, which the kernel still holds when the address goes
// (behind large datagrams in a slow queue on the loopback) and lets come only after the input has read the
// tables without it and found nothing waiting, moves no touch.
TEST_F(UdpInputRemoteSourceTest, AnotherUsersFrameTheKernelHeldWhileItsSourceAddressWentMovesNoTouch) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a socket of another user needs root";
    InOwnNamespaceWithRemote([&] {
        using testing_support::RunIp;
        using testing_support::RunTc;
        ASSERT_TRUE(RunIp({"addr", "add", "10.77.0.50/32", "dev", "lo"}));
        // The start's hold over, the remote source's frames are taken.
        PastTheHold();
        std::int32_t session = 0;
        ASSERT_TRUE(SendUntilDown(session, 0.5f, "@16384,16384"));
        // Whatever goes through the loopback waits in one slow queue, in order.
        if (!RunTc({"qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "1"}) ||
            !RunTc({"class", "add", "dev", "lo", "parent", "1:", "classid", "1:1", "htb", "rate", "1mbit"})) {
            GTEST_SKIP() << "no slow queue can be put on the loopback here (tc, htb)";
        }
        osc_test::UdpSink sink;
        osc_test::DatagramSender bulk;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(bulk.Send(sink.port(), std::string(60000, 'x')));
        osc_test::DatagramSender theirs(
            testing_support::BoundDatagramSocketOfUser(testing_support::OtherUser(), "10.77.0.50"));
        ASSERT_NE(theirs.fd(), -1);
        // Through the link, as far as the input is told: it asks about the source address. Its frame number
        // is above those the remote source sends before it comes, so that it is no late frame.
        const auto link = static_cast<int>(::if_nametoindex("kxl0"));
        ASSERT_NE(link, 0);
        const std::uint64_t refused = input_->RefusedDatagrams();
        ASSERT_TRUE(theirs.SendThrough(link, "10.77.0.50", input_->Port(), FrameAt(1000, 0.95f), "10.88.0.1"));
        ASSERT_TRUE(RunIp({"addr", "del", "10.77.0.50/32", "dev", "lo"}));
        // The remote source's frames, which come through the link past the queue, make the input read the
        // tables again, and then find nothing waiting.
        ASSERT_TRUE(SendUntilDown(session, 0.75f, "@24576,16384"));
        // The own user's frame behind it shows it was read.
        osc_test::DatagramSender own;
        ASSERT_TRUE(own.Send(input_->Port(), FrameAt(2000, 0.25f), "10.88.0.1"));
        ASSERT_TRUE(net_test::WaitFor([&] { return Seen("down:", "@8192,16384"); }));
        EXPECT_FALSE(Seen("down:", "@31129,16384")) << "the frame the kernel held moved a touch";
        EXPECT_EQ(input_->RefusedDatagrams() - refused, 1u);
    });
}

// What the kernel refuses the notices of address changes is said when the input starts.
TEST(UdpInputAddressTest, WhatTheKernelRefusesTheAddressNoticesIsSaid) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of the test's own needs root";
    const struct {
        const char* name;
        std::function<bool(const std::function<void()>&)> refusing;
        const char* line;
    } cases[] = {
        {"the socket", [](const auto& body) { return testing_support::WithoutNetlinkSockets(NETLINK_ROUTE, body); },
         " tuio input: this machine's address changes cannot be followed (Protocol not supported)"},
        {"its room",
         [](const auto& body) { return testing_support::WithSocketOptionRefused(SOL_SOCKET, SO_RCVBUF, EPERM, body); },
         " tuio input: the notices of address changes keep the kernel's default buffer (Operation not permitted)"},
        {"its filter",
         [](const auto& body) {
             return testing_support::WithSocketOptionRefused(SOL_SOCKET, SO_ATTACH_FILTER, ENOMEM, body);
         },
         " tuio input: the notices of address changes cannot be filtered (Cannot allocate memory)"},
    };
    for (const auto& c : cases) {
        const bool ran = testing_support::InOwnNetworkNamespace([&] {
            testing_support::LogCapture capture;
            UdpTuioClientWrapper input;
            bool connected = false;
            if (!c.refusing([&] { connected = input.Connect(2, "0.0.0.0", 0) == 0; })) {
                GTEST_SKIP() << "no system call can be made to fail here";
            }
            ASSERT_TRUE(connected) << c.name;
            input.Disconnect();
            const std::string text = capture.Text();
            EXPECT_EQ(capture.Count(text, c.line), 1) << c.name << "\n" << text;
        });
        if (!ran) GTEST_SKIP() << "no network namespace of the test's own can be made here";
    }
}

}  // namespace
}  // namespace KX_MT_Service
