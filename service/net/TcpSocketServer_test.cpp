/*
 * Tests the TCP server through real loopback connections. RecordingServer overrides the hooks to
 * record connects, disconnects and messages under its own mutex, and the fixture starts it on a
 * port the system chooses before each test. Peers from net_test send raw bytes or NUL-terminated
 * messages and read answers. WaitFor polls a condition until it holds. LogClock puts a fake clock
 * into the error log before any server exists, so tests advance time to control the once-a-second
 * complaints, and LogCapture reads back what was logged.
 */
#include "service/net/TcpSocketServer.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/clock/FakeClock.h"
#include "service/net/NetTestSupport.h"
#include "testing/OtherUsers.h"

namespace KX_MT_Service {
namespace {

using net_test::LogCapture;
using net_test::LoopbackPeer;
using net_test::WaitFor;

// The hooks run on the server's receive thread while the test reads the records from its own
// thread, so every record is touched only under this class's lock_.
class RecordingServer : public TcpSocketServer {
public:
    // Stopping here ends the server's threads before the recorded vectors are destroyed, so no
    // hook runs on a half-destroyed object.
    ~RecordingServer() override { Stop(); }

    // The accessors return copies, so the test can inspect them while hooks keep appending.
    std::vector<std::string> Messages() const {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }
    int Connects() const {
        std::lock_guard<std::mutex> guard(lock_);
        return connects_;
    }
    std::vector<int> ConnectedSockets() const {
        std::lock_guard<std::mutex> guard(lock_);
        return sockets_;
    }
    std::vector<int> Disconnects() const {
        std::lock_guard<std::mutex> guard(lock_);
        return disconnects_;
    }

    // New clients' sockets get this send buffer (0: the system's), so that
    // writes end part way through what they were given.
    void SetSendBuffer(int bytes) { sendBuffer_ = bytes; }

protected:
    void OnConnect(int socket) override {
        // The buffer is set only when positive, before the connection is counted. A small
        // SO_SNDBUF makes the server's writes take part of what they are given.
        if (const int bytes = sendBuffer_.load(); bytes > 0) {
            ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        }
        std::lock_guard<std::mutex> guard(lock_);
        ++connects_;
        sockets_.push_back(socket);
    }
    void OnDisconnect(int socket) override {
        std::lock_guard<std::mutex> guard(lock_);
        disconnects_.push_back(socket);
    }
    void OnMessage(int, const std::string& text) override {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back(text);
    }

private:
    // Atomic because the test thread sets it while the receive thread reads it in OnConnect.
    std::atomic<int> sendBuffer_{0};
    mutable std::mutex lock_;
    std::vector<std::string> messages_;
    int connects_ = 0;
    std::vector<int> sockets_;
    std::vector<int> disconnects_;
};

// The log's clock for what servers log of their peers, made before them.
struct LogClock {
    // The error log is global. The destructor takes the clock out again, so no later test logs
    // through a destroyed clock.
    LogClock() { GetErrorLog().SetClock(&clock); }
    ~LogClock() { GetErrorLog().SetClock(nullptr); }
    platform::FakeClock clock;
};

class TcpSocketServerTest : public ::testing::Test {
protected:
    // ASSERT in SetUp ends the test at once when the port cannot be taken.
    void SetUp() override { ASSERT_EQ(server_.Start(0), 0); }
    // A receiveBuffer of 0 keeps the system's size. EXPECT is used because ASSERT cannot return
    // from a function that returns a value.
    std::unique_ptr<LoopbackPeer> Connect(int receiveBuffer = 0) {
        auto peer = std::make_unique<LoopbackPeer>(receiveBuffer);
        EXPECT_TRUE(peer->Connect(server_.Port()));
        return peer;
    }

    // Declared before server_, so it is destroyed after it: members go in reverse order, and
    // whatever the server logs while stopping still has a clock.
    LogClock logClock_;
    RecordingServer server_;
};

// The string literals keep their embedded NULs. The sleeps make separate reads, which split into
// "hel" + "lo", "two", "" (between the two NULs) and "thr" + "ee".
TEST_F(TcpSocketServerTest, SplitMergedAndPartialReadsBecomeWholeMessagesInOrder) {
    auto peer = Connect();
    using namespace std::string_literals;
    ASSERT_TRUE(peer->SendRaw("hel"s));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(peer->SendRaw("lo\0two\0\0thr"s));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(peer->SendRaw("ee\0"s));
    ASSERT_TRUE(WaitFor([&] { return server_.Messages().size() == 4; }));
    EXPECT_EQ(server_.Messages(), (std::vector<std::string>{"hello", "two", "", "three"}));
    EXPECT_EQ(server_.Connects(), 1);
}

// The first client leaves "unfinished" without a NUL. If the buffer kept for the reused descriptor
// survived, the next message would read "unfinishedfresh".
TEST_F(TcpSocketServerTest, AClientOnAReusedSocketStartsWithAnEmptyBuffer) {
    auto first = Connect();
    ASSERT_TRUE(first->SendRaw("unfinished"));
    ASSERT_TRUE(WaitFor([&] { return server_.Connects() == 1; }));
    first->Close();
    ASSERT_TRUE(WaitFor([&] { return server_.Disconnects().size() == 1; }));
    auto second = Connect();  // the system hands out the freed descriptor again
    ASSERT_TRUE(second->SendMessage("fresh"));
    ASSERT_TRUE(WaitFor([&] { return !server_.Messages().empty(); }));
    EXPECT_EQ(server_.Messages(), (std::vector<std::string>{"fresh"}));
}

// The mixed case checks that the request is matched regardless of case. The answer carries the
// server's port, and the request never reaches OnMessage.
TEST_F(TcpSocketServerTest, PolicyRequestInAnyCaseIsAnsweredWithThePortAndConsumed) {
    auto peer = Connect();
    ASSERT_TRUE(peer->SendMessage("<POLICY-file-Request/>"));
    const auto answer = peer->ReadMessage();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "<?xml version=\"1.0\"?><cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"" +
                           std::to_string(server_.Port()) + "\"/></cross-domain-policy>");
    ASSERT_TRUE(peer->SendMessage("after"));
    ASSERT_TRUE(WaitFor([&] { return !server_.Messages().empty(); }));
    EXPECT_EQ(server_.Messages(), (std::vector<std::string>{"after"}));
}

// One peer leaves through Reset and the other through Close. Each is reported once, and the later
// Stop adds no disconnect because both were already retired.
TEST_F(TcpSocketServerTest, BroadcastReachesEveryClientAndDisconnectIsReportedOnce) {
    auto first = Connect();
    auto second = Connect();
    ASSERT_TRUE(WaitFor([&] { return server_.Connects() == 2; }));
    EXPECT_TRUE(server_.HasClients());
    server_.SendToAllClients("frame 1");
    server_.SendToAllClients("frame 2");
    for (LoopbackPeer* peer : {first.get(), second.get()}) {
        EXPECT_EQ(peer->ReadMessage().value_or("?"), "frame 1");
        EXPECT_EQ(peer->ReadMessage().value_or("?"), "frame 2");
    }
    first->Reset();
    ASSERT_TRUE(WaitFor([&] { return server_.Disconnects().size() == 1; }));
    second->Close();
    ASSERT_TRUE(WaitFor([&] { return server_.Disconnects().size() == 2; }));
    EXPECT_FALSE(server_.HasClients());
    server_.Stop();
    EXPECT_EQ(server_.Disconnects().size(), 2u);
    EXPECT_FALSE(server_.IsListening());
}

// A letter every 1000 bytes makes a misplaced or repeated piece change the content. Buffers of
// 4096 bytes on both sides force many partial sends of the 2 MiB.
TEST_F(TcpSocketServerTest, LargeMessageToASlowReaderArrivesIntactAfterPartialSends) {
    server_.SetSendBuffer(4096);
    auto peer = Connect(4096);
    ASSERT_TRUE(WaitFor([&] { return server_.HasClients(); }));
    std::string big(2 * 1024 * 1024, 'x');
    for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + (i / 1000) % 26);
    server_.SendToAllClients(big);
    server_.SendToAllClients("next");
    const auto first = peer->ReadMessage(5000);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(*first == big);
    EXPECT_EQ(peer->ReadMessage().value_or("?"), "next");
}

// Messages go out many to a write; a reader with a small buffer takes them in
// pieces that end anywhere inside a message, so each write's remainder must
// resume exactly where the socket stopped taking it.
TEST_F(TcpSocketServerTest, ManySmallMessagesToASlowReaderArriveWholeAndInOrder) {
    server_.SetSendBuffer(4096);
    auto peer = Connect(4096);
    ASSERT_TRUE(WaitFor([&] { return server_.HasClients(); }));
    constexpr int kMessages = 5000;
    for (int i = 0; i < kMessages; ++i) {
        server_.SendToAllClients("message " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), '.'));
    }
    for (int i = 0; i < kMessages; ++i) {
        const auto got = peer->ReadMessage(5000);
        ASSERT_TRUE(got.has_value()) << i;
        ASSERT_EQ(*got, "message " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), '.'));
    }
    EXPECT_TRUE(WaitFor([&] { return server_.QueuedBytes() == 0; }));
}

// The reader takes each 32 KiB chunk before the next one is sent, so only the idle client's queue
// grows. Once it passes the 256 KiB limit, that client alone is dropped, and the loop ends at the
// first disconnect.
TEST_F(TcpSocketServerTest, AClientThatDoesNotReadIsDroppedWithoutStallingTheOthers) {
    LogCapture log;
    server_.SetSendQueueLimit(256 * 1024);
    auto idle = Connect(4096);
    auto reader = Connect();
    ASSERT_TRUE(WaitFor([&] { return server_.Connects() == 2; }));
    const std::string chunk(32 * 1024, 'm');
    std::size_t read = 0;
    for (int i = 0; i < 200 && server_.Disconnects().empty(); ++i) {
        server_.SendToAllClients(chunk + std::to_string(i));
        const auto got = reader->ReadMessage();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, chunk + std::to_string(i));
        ++read;
    }
    ASSERT_TRUE(WaitFor([&] { return server_.Disconnects().size() == 1; }));
    server_.SendToAllClients("still here");
    EXPECT_EQ(reader->ReadMessage().value_or("?"), "still here");
    EXPECT_TRUE(idle->WaitClosed());
    EXPECT_GT(read, 0u);
    EXPECT_NE(log.Text().find("does not read its messages, dropped"), std::string::npos);
}

// 70 KiB with no NUL passes the bound of 65536 bytes for one message. The flooder is closed, and a
// later client is served normally.
TEST_F(TcpSocketServerTest, AnEndlessMessageDropsItsClientAndTheServerGoesOn) {
    LogCapture log;
    auto flooder = Connect();
    const std::string noNul(70 * 1024, 'z');
    flooder->SendRaw(noNul);
    ASSERT_TRUE(WaitFor([&] { return server_.Disconnects().size() == 1; }));
    EXPECT_TRUE(flooder->WaitClosed());
    auto polite = Connect();
    ASSERT_TRUE(polite->SendMessage("ok"));
    ASSERT_TRUE(WaitFor([&] { return !server_.Messages().empty(); }));
    EXPECT_EQ(server_.Messages(), (std::vector<std::string>{"ok"}));
    EXPECT_NE(log.Text().find("over 65536 bytes"), std::string::npos);
}

// The peer-user hook names every connection the server's own user, so the others' half does not
// apply and all 64 places can fill.
TEST_F(TcpSocketServerTest, AFullServerClosesNewcomersAtOnceAndLogsOncePerBurst) {
    LogCapture log;
    // Every connection of the service's own user, whose places are not bounded but by the server's.
    server_.SetPeerUser([](int) -> std::optional<uid_t> { return ::geteuid(); });
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    // One at a time, so that the backlog of 10 never overflows.
    for (int i = 1; i <= 64; ++i) {
        peers.push_back(Connect());
        ASSERT_TRUE(WaitFor([&] { return server_.Connects() == i; }));
    }
    for (int burst = 0; burst < 2; ++burst) {
        for (int i = 0; i < 5; ++i) {
            auto late = Connect();
            EXPECT_TRUE(late->WaitClosed(5000)) << "a newcomer to a full server is not left hanging";
        }
        // In the second burst the replacement from the first burst is counted too, hence 64 +
        // burst.
        EXPECT_EQ(server_.Connects(), 64 + burst);
        // A place comes free: the next one is taken, and the server is full again.
        peers.front()->Close();
        peers.erase(peers.begin());
        ASSERT_TRUE(WaitFor([&] { return server_.Disconnects().size() == static_cast<std::size_t>(burst + 1); }));
        peers.push_back(Connect());
        ASSERT_TRUE(WaitFor([&] { return server_.Connects() == 65 + burst; }));
        // Each burst logs once. Advancing the log clock by a second lets the next burst's
        // complaint through, so two lines are expected in all.
        logClock_.clock.AdvanceMs(1000);
    }
    server_.SendToAllClients("all here");
    for (auto& peer : peers) EXPECT_EQ(peer->ReadMessage().value_or("?"), "all here");
    EXPECT_EQ(log.Count(log.Text(), "is full (64 clients), closing new connections"), 2);
}

// The others' half is 32 places: 20 go to the first user and 12 to the second. After that every
// other user, or an unknown one, is closed at once, while the service's own user still fills the
// remaining 32.
TEST_F(TcpSocketServerTest, OtherUsersTogetherHoldHalfThePlacesAndTheServicesOwnUserAlwaysConnects) {
    LogCapture log;
    // Which user made each connection (nothing: unknown); every peer stays
    // until the end, so that the server may ask of any.
    std::mutex lock;
    std::vector<std::pair<std::unique_ptr<LoopbackPeer>, std::optional<uid_t>>> peers;
    // The hook runs on the server's thread while connectAs appends, so both sides take the same
    // mutex. No peer is removed, so the server can ask about any socket it has.
    server_.SetPeerUser([&](int socket) -> std::optional<uid_t> {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [peer, user] : peers) {
            if (peer->IsPeerOf(socket)) return user;
        }
        return std::nullopt;
    });
    const auto connectAs = [&](std::optional<uid_t> user) {
        LoopbackPeer* peer;
        {
            std::lock_guard<std::mutex> guard(lock);
            // The entry is recorded before Connect, so it already exists when the server asks
            // about the new socket.
            peers.emplace_back(std::make_unique<LoopbackPeer>(), user);
            peer = peers.back().first.get();
        }
        EXPECT_TRUE(peer->Connect(server_.Port()));
        return peer;
    };
    const uid_t self = ::geteuid();
    const uid_t first = testing_support::OtherUser(0);
    const uid_t second = testing_support::OtherUser(1);
    const uid_t third = testing_support::OtherUser(2);
    // Two other users take every place they may between them, one at a time.
    std::vector<LoopbackPeer*> others;
    for (std::size_t i = 0; i < TcpSocketServer::kPlacesForOthers; ++i) {
        others.push_back(connectAs(i < 20 ? first : second));
        ASSERT_TRUE(WaitFor([&] { return server_.Connects() == static_cast<int>(i + 1); }));
    }
    // Then neither of them, nor a third user, an unknown one or the first with what the second left, gets more.
    for (const std::optional<uid_t> user : {std::optional<uid_t>(first), std::optional<uid_t>(second),
                                            std::optional<uid_t>(third), std::optional<uid_t>()}) {
        EXPECT_TRUE(connectAs(user)->WaitClosed(5000)) << "past the others' half the newcomer is let go at once";
    }
    // The service's own user still gets the other half.
    std::vector<LoopbackPeer*> own;
    for (std::size_t i = 0; i < SocketSet::kCapacity - TcpSocketServer::kPlacesForOthers; ++i) {
        own.push_back(connectAs(self));
        // Each count is 33 + i: the 32 others plus the i + 1 connections of the service's own user
        // so far.
        ASSERT_TRUE(WaitFor([&] { return server_.Connects() == static_cast<int>(33 + i); })) << i;
    }
    server_.SendToAllClients("served");
    for (LoopbackPeer* peer : own) EXPECT_EQ(peer->ReadMessage().value_or("?"), "served");
    // A place another user gives up is the other users' again.
    own.front()->Close();
    others.front()->Close();
    ASSERT_TRUE(WaitFor([&] { return server_.Disconnects().size() == 2; }));
    connectAs(third);
    ASSERT_TRUE(WaitFor([&] { return server_.Connects() == 65; }));
    EXPECT_TRUE(connectAs(first)->WaitClosed(5000));
    connectAs(self);
    ASSERT_TRUE(WaitFor([&] { return server_.Connects() == 66; }));
    const std::string text = log.Text();
    EXPECT_TRUE(log.HasError(text, " refused a connection of user " + std::to_string(first) +
                                       ": users other than the service's hold 32 of the 64 places, the rest stay for "
                                       "its own user\n"))
        << text;
    // The clock never advances in this test, so all the refusals fall in one second and only the
    // first is logged.
    EXPECT_EQ(log.Count(text, " refused a connection of "), 1) << "told once a second: " << text;
}

// The per-client limit is four times the server's, so only the server bound can drop anyone. Ten
// 64 KiB chunks sent to the first client alone put it 640 KiB ahead, so it holds the most queued
// bytes and is dropped first.
TEST_F(TcpSocketServerTest, QueuedBytesAreBoundedForTheServerAndTheSlowestReaderGoesFirst) {
    LogCapture log;
    constexpr std::size_t kServerLimit = 1024 * 1024;
    server_.SetSendQueueLimit(4 * kServerLimit);
    server_.SetServerQueueLimit(kServerLimit);
    auto slower = Connect(4096);
    auto slow = Connect(4096);
    auto reader = Connect();
    ASSERT_TRUE(WaitFor([&] { return server_.Connects() == 3; }));
    const std::vector<int> sockets = server_.ConnectedSockets();
    const std::string chunk(64 * 1024, 'q');
    SocketSet ahead;
    AddToSocketSet(ahead, sockets[0]);
    for (int i = 0; i < 10; ++i) server_.SendToClients(ahead, chunk);
    std::size_t highest = 0;
    // The system's socket buffers take their share first; far more than they hold is sent.
    for (int i = 0; i < 1000 && server_.Disconnects().size() < 2; ++i) {
        server_.SendToAllClients(chunk);
        ASSERT_EQ(reader->ReadMessage().value_or("?"), chunk) << i;
        highest = std::max(highest, server_.QueuedBytes());
    }
    ASSERT_TRUE(WaitFor([&] { return server_.Disconnects().size() == 2; })) << server_.Disconnects().size();
    // The highest value seen never passes the server limit, because the slowest readers are
    // dropped before more is queued.
    EXPECT_LE(highest, kServerLimit);
    EXPECT_EQ(server_.Disconnects().front(), sockets[0]) << "the client furthest behind goes first";
    EXPECT_TRUE(slower->WaitClosed());
    EXPECT_TRUE(slow->WaitClosed());
    server_.SendToAllClients("still served");
    EXPECT_EQ(reader->ReadMessage().value_or("?"), "still served");
    EXPECT_TRUE(WaitFor([&] { return server_.QueuedBytes() == 0; }));
    const std::string text = log.Text();
    // The second drop comes within the second of the first: one line tells of it.
    EXPECT_EQ(log.Count(text, "is the slowest reader with"), 1) << text;
    // The per-client limit is never reached, so no "does not read" line appears.
    EXPECT_EQ(log.Count(text, "does not read its messages"), 0) << text;
}

// A failed Start leaves nothing listening, and the same object can start on that port once it is
// free.
TEST(TcpSocketServerStartTest, BusyPortFailsCleanlyAndALaterStartSucceeds) {
    RecordingServer holder;
    ASSERT_EQ(holder.Start(0), 0);
    const unsigned port = holder.Port();
    RecordingServer second;
    EXPECT_EQ(second.Start(port), -1);
    EXPECT_FALSE(second.IsListening());
    holder.Stop();
    EXPECT_EQ(second.Start(port), 0);
    EXPECT_EQ(second.Port(), port);

    LoopbackPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(WaitFor([&] { return second.Connects() == 1; }));
    // Starting a running server stops it first: the client is let go.
    EXPECT_EQ(second.Start(port), 0);
    EXPECT_EQ(second.Disconnects().size(), 1u);
    EXPECT_TRUE(peer.WaitClosed());
    LoopbackPeer again;
    EXPECT_TRUE(again.Connect(port));
    EXPECT_TRUE(WaitFor([&] { return second.Connects() == 2; }));
}

// A server whose send thread, once it waits for room, waits for its wake alone.
class WakeOnlyServer final : public RecordingServer {
public:
    ~WakeOnlyServer() override { Stop(); }
    bool WaitingForRoom() const { return waiting_; }

protected:
    int WaitForRoom(pollfd* fds, std::size_t, int) override {
        waiting_ = true;
        return ::poll(fds, 1, -1);
    }

private:
    // Atomic because the send thread sets it while the test reads it.
    std::atomic<bool> waiting_{false};
};

// The stop's wake finds the send thread waiting for room on a client that does
// not read: the frame queued for another client just before the stop still goes out.
TEST(TcpSocketServerStopTest, AFrameQueuedJustBeforeAStopGoesOutWhileAnotherClientIsFull) {
    WakeOnlyServer server;
    server.SetSendBuffer(4096);
    ASSERT_EQ(server.Start(0), 0);
    LoopbackPeer full(4096);
    ASSERT_TRUE(full.Connect(server.Port()));
    ASSERT_TRUE(WaitFor([&] { return server.Connects() == 1; }));
    LoopbackPeer reader;
    ASSERT_TRUE(reader.Connect(server.Port()));
    ASSERT_TRUE(WaitFor([&] { return server.Connects() == 2; }));
    const std::vector<int> sockets = server.ConnectedSockets();
    SocketSet toFull;
    AddToSocketSet(toFull, sockets[0]);
    server.SendToClients(toFull, std::string(1024 * 1024, 'f'));
    ASSERT_TRUE(WaitFor([&] { return server.WaitingForRoom(); }));
    // A frame's messages do not wake the thread: the stop's wake is the only one.
    server.DeferWakes(true);
    SocketSet toReader;
    AddToSocketSet(toReader, sockets[1]);
    server.SendToClients(toReader, "closing frame");
    server.Stop();
    EXPECT_EQ(reader.ReadMessage().value_or("?"), "closing frame");
}

}  // namespace
}  // namespace KX_MT_Service
