/*
 * Drives the wrapper with frames built from XML helpers, and over loopback sockets. A FakeClock
 * feeds both the TUIO session times and the once-a-second limits on logging and reconnecting, so
 * each test advances it by hand. Records read "down:id@x,y", where a coordinate of 0.5 records as
 * 16384 and 0.25 as 8192. The socket tests cover reconnecting after a late start, a restart or a
 * cut-off, and refusing listeners by their owner, some of them only when run as root.
 */
#include "service/tuio/FlashTuioClientWrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock/FakeClock.h"
#include "platform/files/ProgramFolder.h"
#include "service/net/NetTestSupport.h"
#include "service/tuio/FlashXmlTestSupport.h"
#include "service/tuio/TuioRecordSupport.h"
#include "testing/AsyncAsUser.h"
#include "testing/UserSockets.h"

namespace KX_MT_Service {
namespace {

using Records = std::vector<std::string>;
using flash_xml_test::Arg;

// The message name defaults to the cursor profile, and tests pass another one to check that it is
// ignored.
std::string Message(const std::string& args, const std::string& name = "/tuio/2Dcur") {
    return "<MESSAGE NAME=\"" + name + "\">" + args + "</MESSAGE>";
}
std::string Alive(const std::vector<int>& ids) {
    std::string args = Arg("s", "alive");
    for (int id : ids) args += Arg("i", std::to_string(id));
    return Message(args);
}
// Builds seven arguments, so HandleSet reads the position but leaves the speeds and acceleration
// at zero, since it reads them only from eight values up.
std::string Set(int session, const std::string& x, const std::string& y) {
    return Message(Arg("s", "set") + Arg("i", std::to_string(session)) + Arg("f", x) + Arg("f", y) + Arg("f", "0") +
                   Arg("f", "0") + Arg("f", "0"));
}
// Every packet ends with an "fseq" message, so the frame time is always set; the root name can be
// changed to check that a wrong root is rejected.
std::string Packet(const std::string& messages, const std::string& root = "OSCPACKET") {
    return "<" + root + " ADDRESS=\"127.0.0.1\" PORT=\"3000\" TIME=\"1\">" + messages +
           Message(Arg("s", "fseq") + Arg("i", "1")) + "</" + root + ">";
}

class FlashTuioClientTest : public ::testing::Test {
protected:
    // The fake clock is installed before any timestamp is taken and removed when the test ends, so
    // no other test sees it.
    FlashTuioClientTest() {
        TUIO::TuioTimeStamp::SetClock(&clock_);
        client_.SetCallback(&tuio_test::RecordLog::Callback, &log_);
    }
    ~FlashTuioClientTest() override { TUIO::TuioTimeStamp::SetClock(nullptr); }

    platform::FakeClock clock_;
    tuio_test::RecordLog log_;
    // Declared after the clock and the log, so the client is destroyed before both of them.
    FlashTuioClientWrapper client_{{}, &clock_};
};

// Session 7 takes id 0, an empty alive list releases it, and session 9 then takes id 0 again.
TEST_F(FlashTuioClientTest, SessionsBecomeDownsMovesAndUpsWithReusedIds) {
    EXPECT_EQ(client_.OnMessage(Packet(Alive({7}) + Set(7, "0.5", "0.25"))), 0);
    EXPECT_EQ(log_.Take(), (Records{"begin:0", "down:0@16384,8192", "end:0"}));
    EXPECT_EQ(client_.OnMessage(Packet(Alive({7}) + Set(7, "0.5", "0.25"))), 0);
    EXPECT_EQ(log_.Take(), (Records{"begin:1", "move:0@16384,8192", "end:1"}));
    client_.OnMessage(Packet(Alive({})));
    EXPECT_EQ(log_.Take(), (Records{"begin:2", "up:0@16384,8192", "end:2"}));
    client_.OnMessage(Packet(Alive({9}) + Set(9, "0.25", "0.25")));
    EXPECT_EQ(log_.Take(), (Records{"begin:3", "down:0@8192,8192", "end:3"}));
}

// Session 2 held id 1; once it ends, session 4 takes id 1 while sessions 1 and 3 keep ids 0 and 2.
// 0.1 records as 3276 and 0.3 as 9830.
TEST_F(FlashTuioClientTest, ANewSessionNeverSharesTheIdOfALiveOne) {
    client_.OnMessage(Packet(Alive({1, 2, 3}) + Set(1, "0.1", "0.1") + Set(2, "0.2", "0.2") + Set(3, "0.3", "0.3")));
    log_.Take();
    client_.OnMessage(Packet(Alive({1, 3}) + Set(1, "0.1", "0.1") + Set(3, "0.3", "0.3")));
    log_.Take();
    client_.OnMessage(Packet(Alive({1, 3, 4}) + Set(4, "0.5", "0.5")));
    EXPECT_EQ(log_.Take(), (Records{"begin:2", "move:0@3276,3276", "down:1@16384,16384", "move:2@9830,9830",
                                    "end:2"}));
}

// Session 5 is set without ever being listed as alive. Session 6 then gets id 1, because session 5
// still holds id 0 while the frame is parsed.
TEST_F(FlashTuioClientTest, ASessionThatWasNeverAliveStillEndsWithAnUp) {
    client_.OnMessage(Packet(Set(5, "0.5", "0.5")));
    EXPECT_EQ(log_.Take(), (Records{"begin:0", "down:0@16384,16384", "end:0"}));
    client_.OnMessage(Packet(Alive({6}) + Set(6, "0.25", "0.25")));
    EXPECT_EQ(log_.Take(), (Records{"begin:1", "up:0@16384,16384", "down:1@8192,8192", "end:1"}));
}

// Each rejected frame is logged only after the clock has moved a second, so all three reach the
// log.
TEST_F(FlashTuioClientTest, ForeignOrBrokenFramesAreLoggedAndValuesDegradeToZero) {
    net_test::LogCapture log;
    // A lowercase root is still accepted and gives three records.
    EXPECT_EQ(client_.OnMessage(Packet(Alive({1}) + Set(1, "0.5", "0.5"), "oscpacket")), 0);
    EXPECT_EQ(log_.Take().size(), 3u);
    EXPECT_EQ(client_.OnMessage(Packet(Alive({1}), "PACKET")), -1);
    clock_.AdvanceMs(1000);
    EXPECT_EQ(client_.OnMessage("<OSCPACKET><MESSAGE" + std::string(2000, 'x')), -1);
    clock_.AdvanceMs(1000);
    EXPECT_EQ(client_.OnMessage("plain text"), -1);
    EXPECT_TRUE(log_.Take().empty());
    // A double where a float is expected reads as 0; other profiles are ignored.
    client_.OnMessage(Packet(Alive({1, 2}) +
                             Message(Arg("s", "set") + Arg("i", "2") + Arg("d", "0.5") + Arg("f", "0.5") +
                                     Arg("f", "0") + Arg("f", "0") + Arg("f", "0")) +
                             Message(Arg("s", "set") + Arg("i", "3") + Arg("f", "0.5") + Arg("f", "0.5") +
                                     Arg("f", "0") + Arg("f", "0") + Arg("f", "0"), "/tuio/2Dobj")));
    // Session 2's x is a double and reads as 0, and session 3's "/tuio/2Dobj" message makes no
    // touch.
    EXPECT_EQ(log_.Take(), (Records{"begin:1", "move:0@16384,16384", "down:1@0,16384", "end:1"}));
    const std::string text = log.Text();
    EXPECT_NE(text.find("[ERROR]:"), std::string::npos);
    EXPECT_NE(text.find("receive invalid data:<PACKET ADDRESS"), std::string::npos);
    EXPECT_NE(text.find("receive invalid data:plain text\n"), std::string::npos);
    // The peer's first 1024 bytes, and its length.
    EXPECT_NE(text.find("<OSCPACKET><MESSAGE" + std::string(1024 - 19, 'x') + "...(2019 bytes)\n"), std::string::npos)
        << text;
}

// Within one second only the first bad frame is logged; the 500 that follow are counted and
// mentioned on the next line that gets through.
TEST_F(FlashTuioClientTest, ForgedAndRepeatedJunkGivesOneEscapedLineASecond) {
    net_test::LogCapture log;
    EXPECT_EQ(client_.OnMessage("x\n[1]:[ERROR]:[1]: forged\x1b[2J\a"), -1);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(client_.OnMessage("x"), -1);
    clock_.AdvanceMs(1000);
    EXPECT_EQ(client_.OnMessage("after a second"), -1);
    const std::string text = log.Text();
    EXPECT_EQ(log.Count(text, "receive invalid data:"), 2) << text;
    // The newline, escape and bell bytes are shown as escapes, so the peer cannot start a log line
    // of its own.
    EXPECT_NE(text.find("receive invalid data:x\\n[1]:[ERROR]:[1]: forged\\x1B[2J\\x07\n"), std::string::npos) << text;
    EXPECT_NE(text.find("receive invalid data:after a second (500 like it not logged)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n[1]:[ERROR]:[1]: forged"), std::string::npos) << "the peer wrote a line of its own";
    EXPECT_EQ(std::count_if(text.begin(), text.end(),
                            [](char c) { return c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F); }),
              0);
}

TEST_F(FlashTuioClientTest, OverLoopbackAPeerCloseReleasesTouchesAndIdsStartAgain) {
    net_test::LoopbackListener listener;
    // Type 2 is refused with -1 before any socket is touched.
    EXPECT_EQ(client_.Connect(2, "127.0.0.1", static_cast<int>(listener.port())), -1);
    ASSERT_TRUE(client_.CreateSocket());
    ASSERT_EQ(client_.Connect(1, "127.0.0.1", static_cast<int>(listener.port())), 0);
    {
        net_test::LoopbackPeer peer(listener.Accept(), true);
        ASSERT_TRUE(peer.SendMessage(Packet(Alive({4, 5}) + Set(4, "0.5", "0.5") + Set(5, "0.25", "0.25"))));
        ASSERT_TRUE(net_test::WaitFor([&] { return log_.Size() == 4; }));
        log_.Take();
    }
    // Closing the peer makes the client release both touches without any further frame.
    ASSERT_TRUE(net_test::WaitFor([&] { return log_.Size() == 4; }));
    EXPECT_EQ(log_.Take(), (Records{"begin:1", "up:0@16384,16384", "up:1@8192,8192", "end:1"}));

    ASSERT_TRUE(client_.CreateSocket());
    ASSERT_EQ(client_.Connect(1, "127.0.0.1", static_cast<int>(listener.port())), 0);
    net_test::LoopbackPeer peer(listener.Accept(), true);
    ASSERT_TRUE(peer.SendMessage(Packet(Alive({8}) + Set(8, "0.5", "0.5"))));
    ASSERT_TRUE(net_test::WaitFor([&] { return log_.Size() == 3; }));
    // The ids start again at 0, because closing cleared the used ids.
    EXPECT_EQ(log_.Take(), (Records{"begin:2", "down:0@16384,16384", "end:2"}));
    EXPECT_EQ(client_.Disconnect(), 0);
    // Disconnect delivers the releases before it returns, so no wait is needed.
    EXPECT_EQ(log_.Take(), (Records{"begin:3", "up:0@16384,16384", "end:3"}));
}

using net_test::UserListener;

// The first attempt is refused with EACCES, and each retry the keeper makes a second later is
// accepted by the listener and closed again; the refusal is logged once over all three attempts.
TEST_F(FlashTuioClientTest, ASourceOfAnotherUserIsRefusedBeforeAByteOfItIsRead) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a listener of another user needs root";
    net_test::LogCapture log;
    UserListener stranger(testing_support::OtherUser());
    ASSERT_TRUE(stranger.Valid());
    const int port = static_cast<int>(stranger.port());
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt == 0) {
            ASSERT_TRUE(client_.CreateSocket());
            EXPECT_EQ(client_.Connect(1, "127.0.0.1", port), EACCES);
        } else {
            clock_.AdvanceMs(1000);  // the keeper tries again
        }
        auto peer = stranger.Accept();
        ASSERT_TRUE(peer) << attempt;
        peer->SendMessage(Packet(Alive({1}) + Set(1, "0.5", "0.5")));
        EXPECT_TRUE(peer->WaitClosed(5000)) << "the refused connection is closed";
    }
    EXPECT_EQ(log_.Size(), 0u) << "nothing the stranger sent was read";
    client_.Disconnect();
    const std::string text = log.Text();
    EXPECT_EQ(log.Count(text, " tuio source (127.0.0.1, " + std::to_string(port) + ") refused: its listener belongs "
                                  "to local user " + std::to_string(testing_support::OtherUser()) + "\n"),
              1)
        << "one line however often the listener is found again: " << text;
}

// Whose listener the service reads: its own user's, and root's only when the
// service itself runs as root (a proxy root runs may carry anyone's data).
TEST_F(FlashTuioClientTest, AListenerIsReadOnlyWhenItIsTheServiceUsersAndRootsOnlyByAServiceOfRoot) {
    // Each case builds its own client so that its socket threads are created under the service
    // user of that case.
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a service and listeners of other users need root";
    const uid_t user = testing_support::OtherUser();
    const uid_t stranger = testing_support::OtherUser(1);
    const struct {
        const char* what;
        uid_t service;
        uid_t listener;
        bool read;
    } cases[] = {
        {"root's service, root's listener", 0, 0, true},
        {"a user's service, its own listener", user, user, true},
        {"a user's service, root's listener", user, 0, false},
        {"a user's service, another user's listener", user, stranger, false},
    };
    // stderr is captured for each case, because a refusal is also written there when logging is
    // off.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        net_test::LogCapture log;
        UserListener source(c.listener);
        ASSERT_TRUE(source.Valid());
        const int port = static_cast<int>(source.port());
        tuio_test::RecordLog records;
        FlashTuioClientWrapper client({}, &clock_);
        client.SetCallback(&tuio_test::RecordLog::Callback, &records);
        ::testing::internal::CaptureStderr();
        // The client's threads are made by the call, so they run as its user too.
        const int connected = testing_support::AsyncAsUser(c.service, [&] {
                                  return client.CreateSocket() ? client.Connect(1, "127.0.0.1", port) : EMFILE;
                              }).get();
        EXPECT_EQ(connected, c.read ? 0 : EACCES);
        auto peer = source.Accept();
        ASSERT_TRUE(peer);
        ASSERT_TRUE(peer->SendMessage(Packet(Alive({1}) + Set(1, "0.5", "0.5"))));
        if (c.read) {
            ASSERT_TRUE(net_test::WaitFor([&] { return records.Size() >= 3; }));
            EXPECT_EQ(records.Take()[1], "down:0@16384,16384");
        } else {
            EXPECT_TRUE(peer->WaitClosed(5000)) << "the refused connection is closed";
            EXPECT_EQ(records.Size(), 0u) << "nothing the listener sent was read";
        }
        if (!c.read) {
            // A refused listener found again on the next retry is closed again without a second
            // message.
            clock_.AdvanceMs(1000);  // found again: not said again
            auto again = source.Accept();
            ASSERT_TRUE(again);
            EXPECT_TRUE(again->WaitClosed(5000));
        }
        client.Disconnect();
        const std::string refusal = "tuio source (127.0.0.1, " + std::to_string(port) +
                                    ") refused: its listener belongs to local user " + std::to_string(c.listener) +
                                    "\n";
        // A refused case gives one log line, and the stderr text is the program name followed by
        // the same refusal.
        EXPECT_EQ(log.Count(log.Text(), " " + refusal), c.read ? 0 : 1) << log.Text();
        // Said where the user looks also with logging off, once.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.read ? "" : platform::ProgramName() + ": " + refusal);
    }
}

// The port is taken from a listener that is closed at once, so the first connect is refused with
// ECONNREFUSED. That is not EINVAL, so the keeper keeps trying.
TEST_F(FlashTuioClientTest, ASourceThatStartsLateRestartsOrIsCutOffIsConnectedAgain) {
    net_test::LogCapture log;
    unsigned port;
    {
        UserListener gone(::geteuid());
        port = gone.port();
    }
    ASSERT_TRUE(client_.CreateSocket());
    EXPECT_EQ(client_.Connect(1, "127.0.0.1", static_cast<int>(port)), ECONNREFUSED);
    int session = 1;
    const auto touchOnce = [&](net_test::LoopbackPeer& peer) {
        ASSERT_TRUE(peer.SendMessage(Packet(Alive({session}) + Set(session, "0.5", "0.5"))));
        ++session;
        ASSERT_TRUE(net_test::WaitFor([&] { return log_.Size() >= 3; }));
        const Records frame = log_.Take();
        EXPECT_EQ(frame[1], "down:0@16384,16384");
    };
    // Started late.
    auto source = std::make_unique<UserListener>(::geteuid(), port);
    ASSERT_TRUE(source->Valid());
    clock_.AdvanceMs(1000);
    auto peer = source->Accept();
    ASSERT_TRUE(peer) << "not connected once the source listened";
    touchOnce(*peer);
    // Restarted: the touch is released, and the new one taken.
    peer.reset();
    source.reset();
    ASSERT_TRUE(net_test::WaitFor([&] { return log_.Size() >= 3; }));
    EXPECT_EQ(log_.Take()[1], "up:0@16384,16384");
    source = std::make_unique<UserListener>(::geteuid(), port);
    ASSERT_TRUE(source->Valid());
    clock_.AdvanceMs(1000);
    peer = source->Accept();
    ASSERT_TRUE(peer) << "not connected again after a restart";
    touchOnce(*peer);
    // Cut off by a message over the bound: connected again.
    ASSERT_TRUE(peer->SendRaw(std::string(70 * 1024, 'x')));
    EXPECT_TRUE(peer->WaitClosed(5000));
    clock_.AdvanceMs(1000);
    peer = source->Accept();
    ASSERT_TRUE(peer) << "not connected again after an endless message";
    log_.Take();
    touchOnce(*peer);
    // Disconnected: no more attempts.
    client_.Disconnect();
    EXPECT_TRUE(peer->WaitClosed(5000));
    // Five seconds after Disconnect the listener still sees no attempt.
    clock_.AdvanceMs(5000);
    EXPECT_EQ(source->Accept(300), nullptr) << "tried again after a disconnect";
    const std::string text = log.Text();
    // Two lines, matching the restart and the cut-off; the first refused connect and the
    // Disconnect add none.
    EXPECT_EQ(log.Count(text, " tuio source (127.0.0.1, " + std::to_string(port) + "): connection lost"), 2) << text;
}

}  // namespace
}  // namespace KX_MT_Service
