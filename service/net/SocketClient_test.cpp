/*
 * Drives SocketClient against a loopback listener from the test support. RecordingClient stores
 * each message delivered on the handler thread under its own lock and counts closes that find it
 * connected. The tests check splitting across reads, closing when the peer closes, reconnecting,
 * and the errno values of failed connects.
 */
#include "service/net/SocketClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "service/net/NetTestSupport.h"

namespace KX_MT_Service {
namespace {

using net_test::LoopbackListener;
using net_test::LoopbackPeer;
using net_test::WaitFor;

class RecordingClient : public SocketClient {
public:
    // Close and then WaitThreadsEnded, as the base class asks of a class that overrides Close, so
    // no client thread is still running once this part is destroyed.
    ~RecordingClient() override {
        Close();
        WaitThreadsEnded();
    }

    // Counts only closes of a connected client, so the destructor's Close of an already closed
    // client leaves closes as it was.
    void Close() override {
        if (!IsConnected()) {
            SocketClient::Close();
            return;
        }
        ++closes;
        SocketClient::Close();
    }
    // Returns a copy under the lock, since the handler thread appends while the test reads.
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }

    std::atomic<int> closes{0};

protected:
    int OnMessage(const std::string& text) override {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back(text);
        return 0;
    }

private:
    std::mutex lock_;
    std::vector<std::string> messages_;
};

TEST(SocketClientTest, DeliversNonEmptyMessagesInOrderAcrossReads) {
    LoopbackListener listener;
    RecordingClient client;
    ASSERT_TRUE(client.CreateSocket());
    ASSERT_EQ(client.Connect("127.0.0.1", listener.port()), 0);
    LoopbackPeer server(listener.Accept(), true);
    using namespace std::string_literals;
    // The s suffix keeps embedded NULs in the string. The pauses make separate reads likely, so
    // "first" is split across reads and an empty message sits between two NULs; only three
    // messages are expected.
    ASSERT_TRUE(server.SendRaw("fir"s));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(server.SendRaw("st\0\0second\0th"s));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(server.SendRaw("ird\0"s));
    ASSERT_TRUE(WaitFor([&] { return client.Messages().size() == 3; }));
    EXPECT_EQ(client.Messages(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST(SocketClientTest, PeerCloseClosesTheClientItselfAndItCanConnectAgain) {
    LoopbackListener listener;
    RecordingClient client;
    ASSERT_TRUE(client.CreateSocket());
    ASSERT_EQ(client.Connect("127.0.0.1", listener.port()), 0);
    {
        LoopbackPeer server(listener.Accept(), true);
        ASSERT_TRUE(server.SendMessage("bye"));
    }
    // closes reaching 1 shows that the receive thread ran the overriding Close itself.
    ASSERT_TRUE(WaitFor([&] { return client.closes == 1 && !client.IsConnected(); }));
    ASSERT_TRUE(WaitFor([&] { return client.Messages().size() == 1; }));
    EXPECT_EQ(client.Messages(), (std::vector<std::string>{"bye"}));

    ASSERT_TRUE(client.CreateSocket());
    ASSERT_EQ(client.Connect("127.0.0.1", listener.port()), 0);
    LoopbackPeer server(listener.Accept(), true);
    ASSERT_TRUE(server.SendMessage("again"));
    ASSERT_TRUE(WaitFor([&] { return client.Messages().size() == 2; }));
    const auto started = std::chrono::steady_clock::now();
    client.Close();
    // Well under the receive thread's 2 s poll, which Close must not wait out,
    // yet loose enough for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(server.WaitClosed());
}

TEST(SocketClientTest, FailedConnectsReportTheErrorAndLeaveNothingOpen) {
    RecordingClient client;
    EXPECT_EQ(client.Connect("127.0.0.1", 1), EBADF);
    ASSERT_TRUE(client.CreateSocket());
    EXPECT_EQ(client.Connect("not an address", 80), EINVAL);
    // The port comes from a listener that is then destroyed, so the connect below finds nothing
    // listening there.
    unsigned freePort;
    {
        LoopbackListener closed;
        freePort = closed.port();
    }
    ASSERT_TRUE(client.CreateSocket());
    EXPECT_EQ(client.Connect("127.0.0.1", freePort), ECONNREFUSED);
    EXPECT_FALSE(client.IsConnected());
    // The refused connect closed the socket, so without a new CreateSocket the next Connect has no
    // socket to use.
    EXPECT_EQ(client.Connect("127.0.0.1", freePort), EBADF);
}

}  // namespace
}  // namespace KX_MT_Service
