/*
 * Tests drive the wrapper over real loopback TCP connections with a fake clock. Each frame is
 * compared byte for byte and also parsed with tinyxml2. The fixture installs the clock, restarts
 * the session time and builds a server with a recording notifier and a fixed address. Client
 * completes the policy exchange so the server counts the client before any point is pushed, since
 * points pushed with no client are dropped. Tests that need root, a network namespace or a virtual
 * link skip themselves when those cannot be had.
 */
#include "service/tuio/FlashTuioServerWrapper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <tinyxml2.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/FakeClock.h"
#include "platform/notifier/RecordingNotifier.h"
#include "service/net/NetTestSupport.h"
#include "service/tuio/FlashXmlTestSupport.h"
#include "testing/LinkedNetworkNamespace.h"
#include "testing/NetworkNamespace.h"
#include "testing/OtherUsers.h"

namespace KX_MT_Service {
namespace {

using flash_xml_test::Arg;
using net_test::LoopbackPeer;

const std::string kMsg = "<MESSAGE NAME=\"/tuio/2Dcur\">";

class FlashTuioServerTest : public ::testing::Test {
protected:
    FlashTuioServerTest() {
        // The clock is set before the server exists because its constructor reads the session time
        // for the first frame.
        TUIO::TuioTimeStamp::SetClock(&clock_);
        // Session times count from now on this clock, whatever an earlier test of this program started.
        TUIO::TuioTimeStamp::StartSession();
        options_.notifier = notifier_;
        options_.localAddress = [] { return std::string("10.0.0.7"); };
        server_ = std::make_unique<FlashTuioServerWrapper>(options_);
    }
    ~FlashTuioServerTest() override {
        // The server goes first, while the clock and the notifier it was given are still alive;
        // its destructor still builds an empty frame.
        server_.reset();
        TUIO::TuioTimeStamp::SetClock(nullptr);
    }

    // Connects a client and waits until the server knows it, through the policy exchange.
    std::unique_ptr<LoopbackPeer> Client() {
        auto peer = std::make_unique<LoopbackPeer>();
        EXPECT_TRUE(peer->Connect(server_->ListeningPort()));
        EXPECT_TRUE(peer->SendMessage("<policy-file-request/>"));
        // The reply names the listening port; value_or turns a missing reply into a failed
        // comparison instead of an exception.
        EXPECT_EQ(peer->ReadMessage().value_or("?"),
                  "<?xml version=\"1.0\"?><cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"" +
                      std::to_string(server_->ListeningPort()) + "\"/></cross-domain-policy>");
        return peer;
    }
    void Frame(std::initializer_list<TouchPoint> points) {
        // Every frame is bracketed by begin and end so the server sends exactly one packet per
        // call; width and height are always 0.
        server_->PushTouchPoint(0, kFrameBegin, 0, 0, 0, 0);
        for (const TouchPoint& p : points) server_->PushTouchPoint(p.id, p.type, p.x, p.y, 0, 0);
        server_->PushTouchPoint(0, kFrameEnd, 0, 0, 0, 0);
    }
    std::string Head() const {
        return "<OSCPACKET ADDRESS=\"10.0.0.7\" PORT=\"" + std::to_string(server_->ListeningPort()) +
               "\" TIME=\"1\">";
    }
    static std::string Fseq(int frame) {
        return kMsg + Arg("s", "fseq") + Arg("i", std::to_string(frame)) + "</MESSAGE></OSCPACKET>";
    }
    // Reads one frame, checks that the XML library reads it as one packet with
    // the expected messages, and returns its text.
    static std::string ReadFrame(LoopbackPeer& peer, int messages) {
        const auto text = peer.ReadMessage();
        EXPECT_TRUE(text.has_value());
        tinyxml2::XMLDocument document;
        EXPECT_EQ(document.Parse(text.value_or("").c_str()), tinyxml2::XML_SUCCESS);
        const tinyxml2::XMLElement* root = document.RootElement();
        EXPECT_TRUE(root && std::string(root->Name()) == "OSCPACKET");
        int count = 0;
        for (auto* m = root ? root->FirstChildElement("MESSAGE") : nullptr; m; m = m->NextSiblingElement("MESSAGE")) {
            EXPECT_STREQ(m->Attribute("NAME"), "/tuio/2Dcur");
            ++count;
        }
        EXPECT_EQ(count, messages);
        return text.value_or("");
    }

    platform::FakeClock clock_;
    std::shared_ptr<platform::RecordingNotifier> notifier_ = std::make_shared<platform::RecordingNotifier>();
    FlashTuioServerWrapper::Options options_;
    std::unique_ptr<FlashTuioServerWrapper> server_;
};

TEST_F(FlashTuioServerTest, FramesCarryTheLiveCursorsByteForByte) {
    // With no port set, ListeningPort reports the chosen one, which Head uses for the expected
    // PORT attribute.
    ASSERT_EQ(server_->Start(), 0);  // no port set: the system chooses one
    auto peer = Client();

    // 16384 and 8192 map to 0.5 and 0.25 here, so full scale is 32768; touch id 2 takes session 0
    // and the frame counter reaches 1.
    Frame({{2, 16384, 8192, 0, 0, kTouchDown}});
    EXPECT_EQ(ReadFrame(*peer, 3), Head() + kMsg + Arg("s", "alive") + Arg("i", "0") + "</MESSAGE>" + kMsg +
                                        Arg("s", "set") + Arg("i", "0") + Arg("f", "0.5") + Arg("f", "0.25") +
                                        Arg("f", "0") + Arg("f", "0") + Arg("f", "0") + "</MESSAGE>" + Fseq(1));
    clock_.AdvanceMs(100);
    // Id 2 moves by 8192, a quarter of the width, in 0.1 s, so the expected x speed is 2.5 and the
    // acceleration is 25. Id 7 is new, so it gets session 1 at (0, 1) with zero motion.
    Frame({{2, 24576, 8192, 0, 0, kTouchMove}, {7, 0, 32768, 0, 0, kTouchMove}});
    EXPECT_EQ(ReadFrame(*peer, 4), Head() + kMsg + Arg("s", "alive") + Arg("i", "0") + Arg("i", "1") +
                                        "</MESSAGE>" + kMsg + Arg("s", "set") + Arg("i", "0") + Arg("f", "0.75") +
                                        Arg("f", "0.25") + Arg("f", "2.5") + Arg("f", "0") + Arg("f", "25") +
                                        "</MESSAGE>" + kMsg + Arg("s", "set") + Arg("i", "1") + Arg("f", "0") +
                                        Arg("f", "1") + Arg("f", "0") + Arg("f", "0") + Arg("f", "0") +
                                        "</MESSAGE>" + Fseq(2));
    clock_.AdvanceMs(100);
    // Lifting id 2 drops session 0; session 1 keeps its last values because it did not move.
    Frame({{2, 0, 0, 0, 0, kTouchUp}});
    const std::string third = Head() + kMsg + Arg("s", "alive") + Arg("i", "1") + "</MESSAGE>" + kMsg +
                              Arg("s", "set") + Arg("i", "1") + Arg("f", "0") + Arg("f", "1") + Arg("f", "0") +
                              Arg("f", "0") + Arg("f", "0") + "</MESSAGE>" + Fseq(3);
    EXPECT_EQ(ReadFrame(*peer, 3), third);

    // Stop sends the current frame again, then the empty one.
    server_->Stop();
    // The resent frame still says fseq 3; the empty frame has only the alive and fseq messages,
    // with fseq -1.
    EXPECT_EQ(ReadFrame(*peer, 3), third);
    EXPECT_EQ(ReadFrame(*peer, 2), Head() + kMsg + Arg("s", "alive") + "</MESSAGE>" + Fseq(-1));
}

TEST_F(FlashTuioServerTest, AddTargetTakesTheDefaultPortOnlyOnce) {
    EXPECT_EQ(server_->AddTarget(nullptr, 0), 0);
    EXPECT_EQ(server_->ConfiguredPort(), FlashTuioServerWrapper::kDefaultPort);
    // A loopback host with port 0 fails once a port is set, and the port stays as it was.
    EXPECT_EQ(server_->AddTarget("127.0.0.1", 0), -1);
    EXPECT_EQ(server_->ConfiguredPort(), FlashTuioServerWrapper::kDefaultPort);
    EXPECT_EQ(server_->AddTarget(nullptr, 4123), 0);
    EXPECT_EQ(server_->ConfiguredPort(), 4123);
}

TEST_F(FlashTuioServerTest, ABusyPortIsToldWithoutBlockingAndStartFails) {
    TcpSocketServer holder;
    // Port 0 makes the holder take a free port chosen by the system, which stays busy until
    // holder.Stop.
    ASSERT_EQ(holder.Start(0), 0);
    server_->AddTarget(nullptr, static_cast<int>(holder.Port()));
    EXPECT_EQ(server_->Start(), -1);
    const auto notices = notifier_->Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, platform::NoticeKind::Warning);
    EXPECT_EQ(notices[0].title, "FlashTUIO Socket Port Occupied");
    // rfind at position 0 checks that the notice starts with this text, which comes from the
    // format string plus PortHolderSentence.
    EXPECT_EQ(notices[0].text.rfind("Listen to flash tuio socket port:" + std::to_string(holder.Port()) +
                                        " Failed. The port is held by another program of this user (uid " +
                                        std::to_string(::geteuid()) + ").\n",
                                    0),
              0u);
    holder.Stop();
    // Once the port is free, Start succeeds; a second Start fails because the server is already
    // listening.
    EXPECT_EQ(server_->Start(), 0);
    EXPECT_EQ(server_->Start(), -1);
}

// Another user's program on the port would take this user's Flash clients:
// the notice says whose it is.
TEST_F(FlashTuioServerTest, APortAnotherUserHoldsIsToldWithThatUser) {
    // A listener owned by another uid can only be opened with root rights, so the test skips
    // without them.
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a listener of another user needs root";
    const uid_t other = testing_support::OtherUser();
    net_test::UserListener holder(other);
    ASSERT_TRUE(holder.Valid());
    server_->AddTarget(nullptr, static_cast<int>(holder.port()));
    EXPECT_EQ(server_->Start(), -1);
    const auto notices = notifier_->Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text.rfind("Listen to flash tuio socket port:" + std::to_string(holder.port()) +
                                        " Failed. The port is held by a program of local user " +
                                        std::to_string(other) +
                                        ": clients that connect to it talk to that program, not to this service.\n",
                                    0),
              0u)
        << notices[0].text;
}

// Any program of this machine may read the frames (loopback is open to every
// user); a peer on another machine only when the configuration names it as
// the host: otherwise nothing listens where it can reach, or it is closed
// unread and said.
TEST_F(FlashTuioServerTest, APeerElsewhereIsServedOnlyWhenTheConfigurationNamesIt) {
    const struct {
        const char* what;
        const char* host;
        bool reached;  // a listener answers on the address the peer reaches
        bool served;
    } cases[] = {
        {"loopback named", "127.0.0.1", false, false},
        {"the peer named", "10.88.0.2", true, true},
        {"another host named", "10.88.0.3", true, false},
    };
    // The whole case runs in a namespace of its own so the fixed default port cannot clash with
    // another program of the machine.
    const bool ran = testing_support::InOwnNetworkNamespace([&] {
        testing_support::LinkedNetworkNamespace elsewhere("10.88.0.1/24", "10.88.0.2/24");
        if (!elsewhere.Made()) GTEST_SKIP() << "no virtual link can be made here";
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            net_test::LogCapture log;
            // Each case builds a fresh server, which also destroys the one from the case before.
            server_ = std::make_unique<FlashTuioServerWrapper>(options_);
            ASSERT_EQ(server_->AddTarget(c.host, FlashTuioServerWrapper::kDefaultPort), 0);
            ASSERT_EQ(server_->Start(), 0);
            const auto local = Client();
            int fd = -1;
            elsewhere.Run([&] { fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
            LoopbackPeer remote(fd, true);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(FlashTuioServerWrapper::kDefaultPort);
            ASSERT_EQ(::inet_pton(AF_INET, "10.88.0.1", &address.sin_addr), 1);
            const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            EXPECT_EQ(connected, c.reached);
            if (connected && c.served) {
                EXPECT_TRUE(remote.SendMessage("<policy-file-request/>"));
                EXPECT_TRUE(remote.ReadMessage(5000).has_value()) << "the named host is not served";
            } else if (connected) {
                EXPECT_TRUE(remote.WaitClosed(5000)) << "a peer elsewhere was kept";
            }
            Frame({{1, 16384, 16384, 0, 0, kTouchDown}});
            EXPECT_EQ(ReadFrame(*local, 3).rfind(Head(), 0), 0u) << "a local client is not served";
            server_.reset();
            // The log is read after the server is destroyed so its refusal line is surely written;
            // one line is expected only in the third case.
            EXPECT_EQ(log.Count(log.Text(), "refused a connection from 10.88.0.2\n"), c.reached && !c.served ? 1 : 0);
        }
    });
    if (!ran) GTEST_SKIP() << "no network namespace of the test's own can be made here";
}

TEST_F(FlashTuioServerTest, EveryFrameAsksForTheAddressAndStopKeepsTheCursors) {
    // Asked also while the fixture destroys the server, so the lookup owns its state.
    const std::vector<std::string> addresses = {"10.0.0.8", "10.0.0.9", "10.0.0.10", "10.0.0.11"};
    // The counter is shared so every copy of the lambda counts the same calls; min keeps later
    // calls, such as those in Stop and the destructor, on the last address instead of throwing.
    const auto asked = std::make_shared<std::size_t>(0);
    options_.localAddress = [addresses, asked] { return addresses.at(std::min((*asked)++, addresses.size() - 1)); };
    server_ = std::make_unique<FlashTuioServerWrapper>(options_);
    ASSERT_EQ(server_->Start(), 0);
    auto peer = Client();
    Frame({{3, 16384, 16384, 0, 0, kTouchDown}});
    // Connecting asks for no address, so the first frame gets the first one and the second frame
    // the next.
    EXPECT_NE(ReadFrame(*peer, 3).find("ADDRESS=\"10.0.0.8\""), std::string::npos);
    Frame({{3, 16384, 16384, 0, 0, kTouchMove}});
    EXPECT_NE(ReadFrame(*peer, 3).find("ADDRESS=\"10.0.0.9\""), std::string::npos);

    // Restarted, the touch still down keeps its session and the count goes on.
    server_->Stop();
    // Stop's two frames use the third and fourth addresses.
    ReadFrame(*peer, 3);
    ReadFrame(*peer, 2);
    ASSERT_EQ(server_->Start(), 0);
    auto again = Client();
    // Even with no points, the frame lists touch id 3 as session 0, and the counter goes on from 2
    // to 3 across the restart.
    Frame({});
    const std::string frame = ReadFrame(*again, 3);
    EXPECT_NE(frame.find(kMsg + Arg("s", "alive") + Arg("i", "0") + "</MESSAGE>"), std::string::npos) << frame;
    EXPECT_NE(frame.find(Fseq(3)), std::string::npos) << frame;
}

TEST_F(FlashTuioServerTest, ATouchLiftedWhileNoClientListensDoesNotHauntTheNextClient) {
    ASSERT_EQ(server_->Start(), 0);
    // With no client the down is dropped, so touch id 4 never takes a session id.
    Frame({{4, 100, 100, 0, 0, kTouchDown}});  // nobody listens: not tracked
    {
        auto first = Client();
        Frame({{5, 16384, 16384, 0, 0, kTouchDown}});
        // Touch id 5 therefore gets session 0.
        EXPECT_NE(ReadFrame(*first, 3).find(Arg("i", "0") + "</MESSAGE>"), std::string::npos);
    }
    // The up below must come after the server sees the client leave, so it shows that an up passes
    // the no-client check.
    ASSERT_TRUE(net_test::WaitFor([&] { return !server_->HasClients(); }));
    // The up is pushed without a frame around it, yet it still removes the cursor on the handler
    // thread before the next frame.
    server_->PushTouchPoint(5, kTouchUp, 0, 0, 0, 0);
    auto second = Client();
    Frame({});
    const std::string frame = ReadFrame(*second, 2);
    EXPECT_NE(frame.find(kMsg + Arg("s", "alive") + "</MESSAGE>"), std::string::npos);
}

}  // namespace
}  // namespace KX_MT_Service
