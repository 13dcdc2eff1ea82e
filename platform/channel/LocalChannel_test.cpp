#include "platform/channel/LocalChannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/channel/LocalSocket.h"
#include "platform/files/UniqueFd.h"
#include "testing/TempDir.h"

namespace platform {
namespace {

struct Received {
    ReadResult result;
    std::string text;
};

bool SendText(LocalChannel& channel, const std::string& text) {
    return channel.Send(text.data(), text.size());
}

Received ReadText(LocalChannel& channel, std::size_t capacity = 8192, int timeoutMs = 2000) {
    std::vector<char> buffer(capacity + 1, '\x7f');
    Received received;
    received.result = channel.Read(buffer.data(), capacity, timeoutMs);
    received.text.assign(buffer.data(), received.result.length);
    EXPECT_EQ(buffer[capacity], '\x7f') << "read past the capacity";
    return received;
}

class LocalChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtimeDir_ = (temp_.path() / "rt").string();
        setenv("KORVEX_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    }
    void TearDown() override { unsetenv("KORVEX_RUNTIME_DIR"); }

    std::string PathOf(const std::string& name) const { return runtimeDir_ + "/" + name; }

    testing_support::TempDir temp_;
    std::string runtimeDir_;
};

TEST_F(LocalChannelTest, MessagesSentBackToBackAreReadOneByOne) {
    LocalChannelPair pair = MakeLocalChannelPair();
    ASSERT_TRUE(pair.first && pair.second);
    const std::vector<std::string> messages = {"GetVersion", "", "x", std::string(4000, 'q'), std::string("a\0b", 3)};
    for (const std::string& message : messages) {
        ASSERT_TRUE(SendText(*pair.first, message)) << std::strerror(errno);
    }
    for (const std::string& message : messages) {
        const Received got = ReadText(*pair.second);
        EXPECT_EQ(got.result.status, ReadStatus::Message);
        EXPECT_EQ(got.result.length, message.size());
        EXPECT_EQ(got.result.fullLength, message.size());
        EXPECT_EQ(got.text, message);
    }
    EXPECT_EQ(ReadText(*pair.second, 64, 0).result.status, ReadStatus::TimedOut);
}

TEST_F(LocalChannelTest, OversizeMessageIsTruncatedAndItsRestNeverRead) {
    LocalChannelPair pair = MakeLocalChannelPair();
    ASSERT_TRUE(pair.first && pair.second);
    std::string big(100, ' ');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(SendText(*pair.first, big));
    ASSERT_TRUE(SendText(*pair.first, "0123456789"));
    ASSERT_TRUE(SendText(*pair.first, "next"));

    Received got = ReadText(*pair.second, 10);
    EXPECT_EQ(got.result.status, ReadStatus::Truncated);
    EXPECT_EQ(got.result.length, 10u);
    EXPECT_EQ(got.result.fullLength, 100u);
    EXPECT_EQ(got.text, big.substr(0, 10));

    got = ReadText(*pair.second, 10);  // exactly the capacity: whole
    EXPECT_EQ(got.result.status, ReadStatus::Message);
    EXPECT_EQ(got.text, "0123456789");

    got = ReadText(*pair.second, 10);
    EXPECT_EQ(got.result.status, ReadStatus::Message);
    EXPECT_EQ(got.text, "next");
}

TEST_F(LocalChannelTest, PeerCloseIsReportedAfterQueuedMessagesAndSendFails) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "peer destroyed" : "peer closed");
        LocalChannelPair pair = MakeLocalChannelPair();
        ASSERT_TRUE(pair.first && pair.second);
        ASSERT_TRUE(SendText(*pair.second, "last words"));
        if (destroy) {
            pair.second.reset();
        } else {
            pair.second->Close();
            EXPECT_FALSE(pair.second->IsOpen());
            EXPECT_EQ(ReadText(*pair.second).result.status, ReadStatus::Closed);
            EXPECT_FALSE(SendText(*pair.second, "after close"));
        }
        EXPECT_EQ(ReadText(*pair.first).text, "last words");
        EXPECT_TRUE(pair.first->IsOpen());
        EXPECT_EQ(ReadText(*pair.first).result.status, ReadStatus::Closed);
        EXPECT_FALSE(pair.first->IsOpen());
        errno = 0;
        EXPECT_FALSE(SendText(*pair.first, "anyone?"));
        EXPECT_EQ(errno, EPIPE);
    }
}

TEST_F(LocalChannelTest, InterruptAndCloseUnblockAReadOnAnotherThread) {
    for (const bool interrupt : {true, false}) {
        SCOPED_TRACE(interrupt ? "Interrupt" : "Close");
        LocalChannelPair pair = MakeLocalChannelPair();
        ASSERT_TRUE(pair.first && pair.second);
        std::atomic<bool> started{false};
        ReadResult result;
        std::thread reader([&] {
            char buffer[16];
            started = true;
            result = pair.first->Read(buffer, sizeof buffer);
        });
        while (!started) std::this_thread::yield();
        if (interrupt) {
            pair.first->Interrupt();
        } else {
            pair.first->Close();
        }
        reader.join();
        EXPECT_EQ(result.status, interrupt ? ReadStatus::Stopped : ReadStatus::Closed);
    }
}

TEST_F(LocalChannelTest, InterruptStopsEveryLaterReadEvenWithDataWaiting) {
    LocalChannelPair pair = MakeLocalChannelPair();
    ASSERT_TRUE(pair.first && pair.second);
    pair.first->Interrupt();
    ASSERT_TRUE(SendText(*pair.second, "pending"));
    EXPECT_EQ(ReadText(*pair.first).result.status, ReadStatus::Stopped);
    EXPECT_EQ(ReadText(*pair.first).result.status, ReadStatus::Stopped);
    EXPECT_TRUE(SendText(*pair.first, "still sends"));
    EXPECT_EQ(ReadText(*pair.second).text, "still sends");
}

TEST_F(LocalChannelTest, ReadTimesOutAndLaterMessageStaysIntact) {
    LocalChannelPair pair = MakeLocalChannelPair();
    ASSERT_TRUE(pair.first && pair.second);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadText(*pair.first, 16, 30).result.status, ReadStatus::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
    ASSERT_TRUE(SendText(*pair.second, "late"));
    const Received got = ReadText(*pair.first, 16, 30);
    EXPECT_EQ(got.result.status, ReadStatus::Message);
    EXPECT_EQ(got.text, "late");
}

TEST_F(LocalChannelTest, SendGivesUpWhenThePeerDoesNotRead) {
    LocalChannelPair pair = MakeLocalSocketPair(std::chrono::milliseconds(40));
    ASSERT_TRUE(pair.first && pair.second);
    const std::string chunk(16384, 'z');
    int sent = 0;
    errno = 0;
    while (sent < 100000 && SendText(*pair.first, chunk)) ++sent;
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    ASSERT_GT(sent, 0);
    ASSERT_LT(sent, 100000);
    EXPECT_EQ(ReadText(*pair.second, chunk.size()).result.fullLength, chunk.size());
    EXPECT_TRUE(SendText(*pair.first, "room again"));
}

TEST_F(LocalChannelTest, ListenerAndClientTalkThroughTheRuntimeDir) {
    std::string error;
    auto listener = ListenLocalChannel("KXTestPipe", &error);
    ASSERT_TRUE(listener) << error;
    EXPECT_TRUE(std::filesystem::is_socket(PathOf("KXTestPipe")));

    auto client = ConnectLocalChannel("KXTestPipe", &error);
    ASSERT_TRUE(client) << error;
    auto server = listener->Accept(2000);
    ASSERT_TRUE(server);

    ASSERT_TRUE(SendText(*client, "OpenUSB"));
    EXPECT_EQ(ReadText(*server).text, "OpenUSB");
    ASSERT_TRUE(SendText(*server, "reply"));
    EXPECT_EQ(ReadText(*client).text, "reply");

    listener.reset();
    EXPECT_FALSE(std::filesystem::exists(PathOf("KXTestPipe")));
    ASSERT_TRUE(SendText(*client, "still connected"));
    EXPECT_EQ(ReadText(*server).text, "still connected");
}

TEST_F(LocalChannelTest, ConnectingToAMissingNameFailsClearly) {
    std::string error;
    EXPECT_FALSE(ConnectLocalChannel("NoSuchPipe", &error));
    EXPECT_NE(error.find("no channel"), std::string::npos) << error;
    EXPECT_NE(error.find(PathOf("NoSuchPipe")), std::string::npos) << error;
}

TEST_F(LocalChannelTest, InvalidNamesAreRejected) {
    for (const std::string& name : {std::string(), std::string("a/b"), std::string(".."), std::string(200, 'n'),
                                    std::string("nul\0x", 5)}) {
        std::string error;
        EXPECT_FALSE(ListenLocalChannel(name, &error)) << name;
        EXPECT_FALSE(error.empty());
        error.clear();
        EXPECT_FALSE(ConnectLocalChannel(name, &error)) << name;
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(LocalChannelTest, StaleSocketIsReplacedButALiveServerOrOtherFileIsKept) {
    std::string error;
    ASSERT_TRUE(ListenLocalChannel("probe", &error)) << error;  // creates the runtime dir
    {
        // A socket file left by a process that ended without removing it.
        UniqueFd dead(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, PathOf("Stale").c_str());
        ASSERT_EQ(bind(dead.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(dead.Get(), 1), 0);
    }
    EXPECT_FALSE(ConnectLocalChannel("Stale", &error));
    auto listener = ListenLocalChannel("Stale", &error);
    ASSERT_TRUE(listener) << error;

    EXPECT_FALSE(ListenLocalChannel("Stale", &error));
    EXPECT_NE(error.find("already served"), std::string::npos) << error;
    auto client = ConnectLocalChannel("Stale", &error);
    ASSERT_TRUE(client) << error;
    // The refused second server's probe was the first peer; the real client follows.
    auto first = listener->Accept(2000);
    auto second = listener->Accept(2000);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(SendText(*client, "hello"));
    EXPECT_EQ(ReadText(*second).text, "hello");

    std::filesystem::create_directories(runtimeDir_);
    temp_.WriteFile("rt/plain", "keep me");
    EXPECT_FALSE(ListenLocalChannel("plain", &error));
    EXPECT_NE(error.find("not a channel socket"), std::string::npos) << error;
    EXPECT_EQ(temp_.ReadFile("rt/plain"), "keep me");
}

TEST_F(LocalChannelTest, PeersOfAnotherUserAreRefusedOnBothSides) {
    std::string error;
    const std::string path = LocalChannelPath("Guarded", &error);
    ASSERT_FALSE(path.empty()) << error;
    LocalSocketOptions mine = DefaultLocalSocketOptions();
    LocalSocketOptions otherUser = mine;
    otherUser.allowedUid = mine.allowedUid + 1;

    // A server that expects another user drops this process's connection.
    {
        auto listener = ListenLocalSocket(path, otherUser, &error);
        ASSERT_TRUE(listener) << error;
        auto client = ConnectLocalSocket(path, mine, &error);
        ASSERT_TRUE(client) << error;
        EXPECT_FALSE(listener->Accept(100));
        EXPECT_EQ(ReadText(*client).result.status, ReadStatus::Closed);
    }
    // A client that expects another user refuses this process's server.
    auto listener = ListenLocalSocket(path, mine, &error);
    ASSERT_TRUE(listener) << error;
    EXPECT_FALSE(ConnectLocalSocket(path, otherUser, &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
    EXPECT_TRUE(ConnectLocalSocket(path, mine, &error)) << error;
}

TEST_F(LocalChannelTest, InterruptEndsAWaitingAccept) {
    std::string error;
    auto listener = ListenLocalChannel("Waiting", &error);
    ASSERT_TRUE(listener) << error;
    std::unique_ptr<LocalChannel> accepted;
    std::atomic<bool> started{false};
    std::thread waiter([&] {
        started = true;
        accepted = listener->Accept();
    });
    while (!started) std::this_thread::yield();
    listener->Interrupt();
    waiter.join();
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(listener->Accept(0));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST_F(LocalChannelTest, EachEndKnowsThePeerProcess) {
    auto listener = ListenLocalChannel("peer-pid");
    ASSERT_TRUE(listener);
    auto client = ConnectLocalChannel("peer-pid");
    ASSERT_TRUE(client);
    auto server = listener->Accept(2000);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->PeerProcessId(), getpid());
    EXPECT_EQ(client->PeerProcessId(), getpid());
}

}  // namespace
}  // namespace platform
