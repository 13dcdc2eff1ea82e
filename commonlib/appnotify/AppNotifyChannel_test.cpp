/*
 * Tests AppNotifyChannel against a fake outside application over real local channels, inside a
 * fresh runtime dir per test, with the error log written into the test's temp folder.
 * FakeApplication serves the channel the service writes to and connects to the one the service
 * serves. CountingConnector stands in for the channel's connect step, so a test can count the
 * service's attempts to reach the application and hold them. Many tests stop the log and search it
 * for the exact lines the channel writes. The application has to serve before a message can reach
 * it.
 */
#include "commonlib/appnotify/AppNotifyChannel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/appnotify/AppNotifyTestSupport.h"
#include "platform/files/RuntimeDir.h"
#include "platform/files/UniqueFd.h"
#include "testing/UserSockets.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

using namespace std::chrono_literals;
using test_support::kReplyWaitMs;
using test_support::ReadMessage;
using test_support::WriteMessage;
using testing_support::WaitUntil;

// Short, so that answers that wait for the next pass come quickly.
constexpr auto kPoll = 5ms;

// A name, a zero byte, then the payload; for example Framed("marker") is the 7 bytes "marker\0",
// and Framed("second", "abc") is "second\0abc".
std::string Framed(const std::string& name, const std::string& payload = {}) {
    return name + '\0' + payload;
}

// The answer the tests expect to "servicerunning": the name "closedevice", then the test process's
// pid as decimal text ended by its own zero byte inside the payload.
std::string CloseDeviceReply() {
    return Framed("closedevice", std::to_string(getpid()) + '\0');
}

// The outside application: serves the channel the service writes to and
// connects to the one the service serves.
class FakeApplication {
public:
    // False when the client channel name cannot be served, for instance when the name is taken.
    bool Serve() {
        listener_ = platform::ListenLocalChannel(kAppNotifyClientChannel);
        return listener_ != nullptr;
    }
    // Drops all three ends, so the service's open write connection now leads nowhere; the
    // failed-write test relies on this for its EPIPE.
    void Quit() {
        received_.reset();
        listener_.reset();
        sender_.reset();
    }
    // The service's connection is accepted on first use. The result is an empty string, plus a
    // failed expectation, when the service never connected.
    std::string NextMessage() {
        if (!Accepted()) return {};
        return ReadMessage(*received_);
    }
    // How the next read ends, for a channel the service has closed.
    platform::ReadStatus NextStatus() {
        // A buffer larger than any queue entry, so only the read's status matters here, not its
        // bytes.
        if (!Accepted()) return platform::ReadStatus::Failed;
        char buffer[8192];
        return received_->Read(buffer, sizeof buffer, kReplyWaitMs).status;
    }
    bool Connect() {
        sender_ = platform::ConnectLocalChannel(kAppNotifyServerChannel);
        return sender_ != nullptr;
    }
    // False when Connect has not succeeded or the send fails.
    bool Write(const std::string& text) { return sender_ && WriteMessage(*sender_, text); }
    void Disconnect() { sender_.reset(); }

private:
    // Accepts at most once, waiting up to kReplyWaitMs; later calls reuse received_. A failed wait
    // is also recorded as a test failure.
    bool Accepted() {
        if (!received_ && listener_) received_ = listener_->Accept(kReplyWaitMs);
        EXPECT_TRUE(received_) << "the service never connected";
        return received_ != nullptr;
    }

    std::unique_ptr<platform::LocalChannelListener> listener_;
    std::unique_ptr<platform::LocalChannel> received_;
    std::unique_ptr<platform::LocalChannel> sender_;
};

// Connects for real, counting attempts; from a chosen attempt on it holds the
// caller until released.
class CountingConnector {
public:
    // The lambda captures this, so the CountingConnector must outlive every channel that uses it.
    AppNotifyChannel::Connector Get() {
        return [this](const std::string& name) { return Connect(name); };
    }
    // Attempts are numbered from 1 and 0 holds none; HoldFrom(2) lets attempt 1 through and holds
    // attempt 2 and every later one.
    void HoldFrom(int attempt) {
        std::lock_guard<std::mutex> guard(lock_);
        holdFrom_ = attempt;
    }
    // True once at least `attempts` connects have returned, successful or not; false after
    // kReplyWaitMs.
    bool WaitUntilFinished(int attempts) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(kReplyWaitMs), [&] { return finished_ >= attempts; });
    }
    bool WaitUntilHeld() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(kReplyWaitMs), [&] { return held_; });
    }
    // released_ is never reset, so this frees the held attempt and lets every later one through as
    // well.
    void Release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // The attempt number is taken under lock_. A held attempt waits on changed_, which gives up
    // lock_ so Release and the Wait calls can run. The lock is dropped around the real connect so
    // that a slow connect never blocks them.
    std::unique_ptr<platform::LocalChannel> Connect(const std::string& name) {
        std::unique_lock<std::mutex> guard(lock_);
        const int attempt = ++started_;
        if (holdFrom_ > 0 && attempt >= holdFrom_) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(guard, [&] { return released_; });
        }
        guard.unlock();
        std::unique_ptr<platform::LocalChannel> channel = platform::ConnectLocalChannel(name);
        guard.lock();
        ++finished_;
        changed_.notify_all();
        return channel;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    int started_ = 0;
    int finished_ = 0;
    int holdFrom_ = 0;
    bool held_ = false;
    bool released_ = false;
};

// runtime_ is built before SetUp, so the log's base folder is already the test's fresh temp
// folder.
class AppNotifyChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetErrorLog().SetBaseFolder(runtime_.temp().str());
        GetErrorLog().StartLog("appnotify.log");
    }
    void TearDown() override { GetErrorLog().StopLog(); }

    // Stops the log before reading log/appnotify.log under the temp folder, so the file holds the
    // line that StopLog writes.
    std::string StopAndReadLog() {
        GetErrorLog().StopLog();
        return runtime_.temp().ReadFile("log/appnotify.log");
    }
    // Client name first, server name second; every test expects 1.
    static int Open(AppNotifyChannel& channel) {
        return channel.Open(kAppNotifyClientChannel, kAppNotifyServerChannel);
    }

    test_support::ScopedRuntimeDir runtime_;
};

// Open's own attempt is attempt 1 and SendCloseDevice's is attempt 2; both find nobody. Once the
// application serves, the next message reaches it. The log holds only StopLog's line, so nothing
// was said about the drops.
TEST_F(AppNotifyChannelTest, WithoutTheApplicationMessagesAreDroppedSilentlyUntilItServes) {
    CountingConnector connector;
    FakeApplication app;
    AppNotifyChannel channel(kPoll, connector.Get());
    ASSERT_EQ(Open(channel), 1);  // first attempt: nobody serves
    channel.SendCloseDevice();
    ASSERT_TRUE(connector.WaitUntilFinished(2));  // the write's attempt found nobody either: dropped

    ASSERT_TRUE(app.Serve());
    // A 4x4 identity matrix in row order.
    const std::array<double, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    channel.SendCalibration(identity, CalibrationTextLayout::DeviceOpen);
    // The calibration text travels as the payload, with its own zero byte after it.
    EXPECT_EQ(app.NextMessage(),
              Framed("calibration", FormatCalibrationText(identity, CalibrationTextLayout::DeviceOpen) + '\0'));
    channel.Close();
    const std::string log = StopAndReadLog();
    // Stopping the log writes its one line.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("StopLog"), std::string::npos) << log;
}

// Each request is followed by a plain "servicerunning" whose answer is the
// reference point: an answer to the request itself would come before it. A
// marker sent after the reference answer then shows that nothing else came.
TEST_F(AppNotifyChannelTest, ServiceRunningIsAnsweredWithCloseDeviceAndNothingElseIs) {
    struct Case {
        std::string request;
        bool answered;
    };
    // "servicerunning" is 14 bytes; adding 1009 'z' gives 1023 bytes, the longest request that is
    // still answered. One more 'z' makes 1024, which is logged and dropped.
    const std::string padded1023 = "servicerunning" + std::string(1023 - 14, 'z');
    // The answered cases show that a request matches when it starts with the exact, case-sensitive
    // 14 bytes, whatever follows. A shorter request, other case, or a leading byte is not
    // answered.
    const Case cases[] = {
        {"servicerunning", true},
        {std::string("servicerunning\0", 15), true},
        {"servicerunningXYZ", true},
        {padded1023, true},
        {"ServiceRunning", false},
        {"SERVICERUNNING", false},
        {"servicerunnin", false},
        {"", false},
        {"xservicerunning", false},
        {padded1023 + "z", false},  // 1024 bytes: too long to read
        {std::string(2000, 's'), false},
    };
    FakeApplication app;
    ASSERT_TRUE(app.Serve());
    AppNotifyChannel channel(kPoll);
    ASSERT_EQ(Open(channel), 1);
    ASSERT_TRUE(app.Connect());
    for (const Case& c : cases) {
        // Only the first 20 bytes and the size go into the trace, which keeps the 2000-byte case
        // readable.
        SCOPED_TRACE(c.request.substr(0, 20) + " (" + std::to_string(c.request.size()) + " bytes)");
        ASSERT_TRUE(app.Write(c.request));
        ASSERT_TRUE(app.Write("servicerunning"));
        if (c.answered) {
            EXPECT_EQ(app.NextMessage(), CloseDeviceReply());
        }
        EXPECT_EQ(app.NextMessage(), CloseDeviceReply());
        // Sent by the service after the reference answer. Reading it next proves that no second
        // closedevice came in between.
        channel.Send("marker", 0, nullptr);
        EXPECT_EQ(app.NextMessage(), Framed("marker"));
    }
    channel.Close();
    const std::string log = StopAndReadLog();
    // The log names each dropped message's full length, not the buffer's size.
    EXPECT_NE(log.find("]:app-notify message too long:1024, dropped\n"), std::string::npos) << log;
    EXPECT_NE(log.find("]:app-notify message too long:2000, dropped\n"), std::string::npos) << log;
}

// After each application disconnects, the served end takes the next one; three rounds show this
// repeats.
TEST_F(AppNotifyChannelTest, ANewApplicationConnectionWorksAfterTheLastOneWentAway) {
    FakeApplication app;
    ASSERT_TRUE(app.Serve());
    AppNotifyChannel channel(kPoll);
    ASSERT_EQ(Open(channel), 1);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(app.Connect());
        ASSERT_TRUE(app.Write("servicerunning"));
        EXPECT_EQ(app.NextMessage(), CloseDeviceReply());
        app.Disconnect();
    }
}

// Another listener holds the server name when Open runs. Open still returns 1, and the channel
// serves the name once it is free. The loop below retries every kPoll until kReplyWaitMs.
TEST_F(AppNotifyChannelTest, ServedEndIsCreatedLaterWhenItsNameWasTaken) {
    std::unique_ptr<platform::LocalChannelListener> squatter = platform::ListenLocalChannel(kAppNotifyServerChannel);
    ASSERT_TRUE(squatter);
    FakeApplication app;
    ASSERT_TRUE(app.Serve());
    AppNotifyChannel channel(kPoll);
    ASSERT_EQ(Open(channel), 1);
    squatter.reset();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    while (!app.Connect() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
    }
    ASSERT_TRUE(app.Write("servicerunning"));
    EXPECT_EQ(app.NextMessage(), CloseDeviceReply());
}

// After the restart, "lost" goes to the dead connection; the write fails with EPIPE, is logged and
// is dropped. "second" then connects anew and arrives whole.
TEST_F(AppNotifyChannelTest, FailedWriteIsLoggedAndTheNextMessageReopensTheClientEnd) {
    FakeApplication app;
    ASSERT_TRUE(app.Serve());
    AppNotifyChannel channel(kPoll);
    ASSERT_EQ(Open(channel), 1);
    channel.Send("first", 0, nullptr);
    EXPECT_EQ(app.NextMessage(), Framed("first"));

    app.Quit();  // the application restarts
    ASSERT_TRUE(app.Serve());
    channel.Send("lost", 0, nullptr);
    channel.Send("second", 3, "abc");
    EXPECT_EQ(app.NextMessage(), Framed("second", "abc"));
    channel.Close();

    const std::string log = StopAndReadLog();
    // The failure is logged as an error line.
    EXPECT_NE(log.find("]:[ERROR]:["), std::string::npos) << log;
    EXPECT_NE(log.find("]:write pipe fail:" + std::to_string(EPIPE) + "\n"), std::string::npos) << log;
}

TEST_F(AppNotifyChannelTest, MessageLongerThanAQueueEntryIsRefusedWithALogLine) {
    FakeApplication app;
    ASSERT_TRUE(app.Serve());
    AppNotifyChannel channel(kPoll);
    ASSERT_EQ(Open(channel), 1);
    const std::string fits(PipeMessage::kCapacity - 5, 'f');  // with "fits" and its zero byte: 4096
    // "long" plus its zero byte is 5 bytes, and the payload is kCapacity - 4, which makes 4097.
    // That is one past an entry, so it is refused, as the log line below shows.
    const std::string tooLong(PipeMessage::kCapacity - 4, 't');
    channel.Send("fits", fits.size(), fits.data());
    channel.Send("long", tooLong.size(), tooLong.data());
    channel.Send("marker", 0, nullptr);
    EXPECT_EQ(app.NextMessage(), Framed("fits", fits));
    EXPECT_EQ(app.NextMessage(), Framed("marker"));
    channel.Close();
    const std::string log = StopAndReadLog();
    EXPECT_NE(log.find("]:app-notify message long too long:4097\n"), std::string::npos) << log;
}

// The outside application must be a program of this user: a channel that
// another user's program serves gets no message, and one that connects to the
// served channel is dropped unread; both are said.
TEST_F(AppNotifyChannelTest, ProgramsOfAnotherUserAreRefusedOnBothChannelsAndSaid) {
    // Acting as another user needs root, so the test is skipped otherwise.
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a program of another user needs root";
    const std::string folder = platform::RuntimeDir();
    const std::string served = folder + "/" + kAppNotifyServerChannel;
    const std::string written = folder + "/" + kAppNotifyClientChannel;
    const uid_t other = testing_support::OtherUser();
    // The other user serves the client channel's path before the channel opens, so every attempt
    // to reach the application lands there.
    const platform::UniqueFd foreign = testing_support::ServeAsUser(written, other);
    ASSERT_TRUE(foreign.Valid());
    {
        AppNotifyChannel channel(kPoll);
        ASSERT_EQ(Open(channel), 1);
        channel.SendCloseDevice();
        const platform::UniqueFd stranger = testing_support::ConnectAsUser(served, other);
        ASSERT_TRUE(stranger.Valid());
        // The channel may have closed the connection before the message is sent.
        const ssize_t sent = ::send(stranger.Get(), "servicerunning", 15, MSG_NOSIGNAL);
        ASSERT_TRUE(sent == 15 || (sent < 0 && (errno == EPIPE || errno == ECONNRESET))) << std::strerror(errno);
        char byte = 0;
        // Closed with its message unread: a reset.
        const ssize_t got = ::recv(stranger.Get(), &byte, 1, 0);
        // Either an orderly end or a reset counts as closing the stranger out.
        EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "the stranger's connection was kept";
        // Waits until the queue has drained, so SendCloseDevice's message is no longer waiting
        // when the channel is destroyed.
        ASSERT_TRUE(WaitUntil([&] { return channel.QueuedCount() == 0; }));
    }
    // After the channel is gone, the foreign listener is drained without waiting; each connection
    // the service made there must end with no bytes. The loop stops at the first failed accept and
    // needs at least one connection.
    ASSERT_EQ(::fcntl(foreign.Get(), F_SETFL, O_NONBLOCK), 0);
    for (int reached = 0;; ++reached) {
        const platform::UniqueFd peer(::accept4(foreign.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!peer.Valid()) {
            EXPECT_GE(reached, 1) << "the service never looked for the application";
            break;
        }
        char message[64];
        EXPECT_EQ(::recv(peer.Get(), message, sizeof message, 0), 0) << "a message went to the other user's program";
    }
    const std::string log = StopAndReadLog();
    // Both refusals name the path and the peer's uid in the same wording.
    const std::string who = ": the peer runs as another user (uid " + std::to_string(other) + ")";
    EXPECT_NE(log.find(" app notify channel refused: refused " + written + who), std::string::npos) << log;
    EXPECT_NE(log.find(" app notify channel refused: refused a client of " + served + who), std::string::npos) << log;
}

TEST_F(AppNotifyChannelTest, CloseDropsQueuedMessagesUnwritten) {
    CountingConnector connector;
    // Attempt 1 is Open's; attempt 2 belongs to the write of "first" and is held, so "first" is
    // taken out of the queue but not yet written.
    connector.HoldFrom(2);  // the first write's attempt to reach the application
    FakeApplication app;
    AppNotifyChannel channel(kPoll, connector.Get());
    ASSERT_EQ(Open(channel), 1);
    channel.Send("first", 0, nullptr);
    ASSERT_TRUE(connector.WaitUntilHeld());
    // The application serves while attempt 2 is held, so the released connect reaches it.
    ASSERT_TRUE(app.Serve());
    channel.Send("second", 0, nullptr);
    channel.Send("third", 0, nullptr);
    // Only "second" and "third" wait; "first" is no longer counted.
    EXPECT_EQ(channel.QueuedCount(), 2u);

    // Close runs on another thread because it does not return while attempt 2 is held. The queue
    // must empty before Release, which shows Close drops queued messages rather than writing them.
    std::thread closer([&] { channel.Close(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    while (channel.QueuedCount() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(channel.QueuedCount(), 0u);
    connector.Release();
    closer.join();

    EXPECT_EQ(app.NextMessage(), Framed("first"));  // already being written when Close came
    // Nothing follows "first": the channel closed without writing the dropped two.
    EXPECT_EQ(app.NextStatus(), platform::ReadStatus::Closed);
}

}  // namespace
}  // namespace KX_MT_Service
