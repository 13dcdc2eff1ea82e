#include "platform/instance/InstanceRequests.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/FakeClock.h"
#include "platform/files/RuntimeDir.h"
#include "platform/files/UniqueFd.h"
#include "platform/instance/InstanceLock.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

namespace platform {
namespace {

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtimeDir_ = (temp_.path() / "rt").string();
        setenv("KORVEX_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    }
    void TearDown() override { unsetenv("KORVEX_RUNTIME_DIR"); }

    testing_support::TempDir temp_;
    std::string runtimeDir_;
};

// What a server received, with a bounded wait for the next one.
struct Inbox {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::int32_t> requests;
    std::vector<std::string> rejected;

    bool WaitFor(std::size_t requestCount, std::size_t rejectCount) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] {
            return requests.size() >= requestCount && rejected.size() >= rejectCount;
        });
    }
};

std::unique_ptr<InstanceRequestServer> StartServer(Inbox& inbox) {
    return InstanceRequestServer::Start(
        "TouchQVXServer", 3,
        [&](std::int32_t code) {
            std::lock_guard<std::mutex> guard(inbox.lock);
            inbox.requests.push_back(code);
            inbox.changed.notify_all();
        },
        [&](const std::string& why) {
            std::lock_guard<std::mutex> guard(inbox.lock);
            inbox.rejected.push_back(why);
            inbox.changed.notify_all();
        });
}

TEST_F(InstanceTest, OnlyOneHolderOfTheLockAtATime) {
    std::unique_ptr<InstanceLock> first;
    std::unique_ptr<InstanceLock> second;
    ASSERT_EQ(InstanceLock::TryAcquire("TouchQVXMutex.lock", first), InstanceLock::Outcome::Acquired);
    EXPECT_EQ(InstanceLock::TryAcquire("TouchQVXMutex.lock", second), InstanceLock::Outcome::HeldByOther);
    EXPECT_FALSE(second);
    EXPECT_TRUE(InstanceLock::IsHeld("TouchQVXMutex.lock"));
    first.reset();
    EXPECT_FALSE(InstanceLock::IsHeld("TouchQVXMutex.lock"));
    EXPECT_EQ(InstanceLock::TryAcquire("TouchQVXMutex.lock", second), InstanceLock::Outcome::Acquired);
}

TEST_F(InstanceTest, AChildProcessNeverInheritsTheLock) {
    std::unique_ptr<InstanceLock> lock;
    ASSERT_EQ(InstanceLock::TryAcquire("TouchQVXMutex.lock", lock), InstanceLock::Outcome::Acquired);
    // The write end closes when the child's exec succeeds, so the read below
    // returns once the child runs "sleep", which keeps every inherited descriptor.
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char none = 0;
    EXPECT_EQ(read(ready[0], &none, 1), 0);
    close(ready[0]);
    lock.reset();
    EXPECT_FALSE(InstanceLock::IsHeld("TouchQVXMutex.lock"));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(InstanceTest, ALockPathThatIsNoPlainNameFails) {
    std::unique_ptr<InstanceLock> lock;
    std::string error;
    EXPECT_EQ(InstanceLock::TryAcquire("../escape.lock", lock, &error), InstanceLock::Outcome::Failed);
    EXPECT_FALSE(error.empty());
}

TEST_F(InstanceTest, RequestsReachTheServerAndBadOnesAreRejected) {
    Inbox inbox;
    auto server = StartServer(inbox);
    ASSERT_TRUE(server);
    FakeClock clock;
    EXPECT_TRUE(SendInstanceRequest("TouchQVXServer", 2, clock));
    EXPECT_TRUE(SendInstanceRequest("TouchQVXServer", 0, clock));
    EXPECT_TRUE(SendInstanceRequest("TouchQVXServer", 4, clock));
    EXPECT_TRUE(SendInstanceRequest("TouchQVXServer", -1, clock));
    auto peer = ConnectLocalChannel("TouchQVXServer");
    ASSERT_TRUE(peer);
    const char wrongSize[3] = {1, 0, 0};
    ASSERT_TRUE(peer->Send(wrongSize, sizeof(wrongSize)));
    ASSERT_TRUE(inbox.WaitFor(2, 3));
    std::lock_guard<std::mutex> guard(inbox.lock);
    EXPECT_EQ(inbox.requests, (std::vector<std::int32_t>{2, 0}));
    EXPECT_EQ(inbox.rejected.size(), 3u);
}

// A request from a program of another user (root's too, for a program that is
// not root's: only those can reach the runtime folder) is dropped unread and
// said; this user's requests go on being taken.
TEST_F(InstanceTest, ARequestOfAnotherUsersProgramIsDroppedUnreadAndSaid) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a program of another user needs root";
    Inbox inbox;
    auto server = StartServer(inbox);
    ASSERT_TRUE(server);
    const std::string channel = RuntimeDir() + "/TouchQVXServer";
    const uid_t other = testing_support::OtherUser();
    const UniqueFd stranger = testing_support::ConnectAsUser(channel, other);
    ASSERT_TRUE(stranger.Valid());
    const std::int32_t quit = 1;
    ::send(stranger.Get(), &quit, sizeof quit, MSG_NOSIGNAL);
    ASSERT_TRUE(inbox.WaitFor(0, 1));
    char byte = 0;
    // Closed, with the request unread (a reset) or before it came.
    const ssize_t got = ::recv(stranger.Get(), &byte, 1, 0);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "the stranger's connection was kept";
    FakeClock clock;
    EXPECT_TRUE(SendInstanceRequest("TouchQVXServer", 2, clock));
    ASSERT_TRUE(inbox.WaitFor(1, 1));
    std::lock_guard<std::mutex> guard(inbox.lock);
    EXPECT_EQ(inbox.requests, (std::vector<std::int32_t>{2})) << "the stranger's quit was taken";
    EXPECT_EQ(inbox.rejected, (std::vector<std::string>{"refused a client of " + channel +
                                                        ": the peer runs as another user (uid " +
                                                        std::to_string(other) + ")"}));
}

// A later start never hands its request to a channel another user serves, and
// never takes a lock file of another user for its own.
TEST_F(InstanceTest, AChannelOrALockOfAnotherUserIsNeverUsed) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a channel and a lock of another user need root";
    const std::string folder = RuntimeDir();
    const uid_t other = testing_support::OtherUser();
    const UniqueFd served = testing_support::ServeAsUser(folder + "/Scopewell", other);
    ASSERT_TRUE(served.Valid());
    FakeClock clock;
    clock.SetAutoAdvance(true);
    EXPECT_FALSE(SendInstanceRequest("Scopewell", 1, clock, 300));
    const UniqueFd reached(::accept4(served.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    ASSERT_TRUE(reached.Valid()) << "the later start never connected";
    char byte = 0;
    EXPECT_EQ(::recv(reached.Get(), &byte, 1, 0), 0) << "a request went to the other user's program";

    const std::string lock = folder + "/ScopewellMutex.lock";
    const UniqueFd file(::open(lock.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.Valid());
    ASSERT_EQ(::fchown(file.Get(), other, other), 0);
    std::unique_ptr<InstanceLock> held;
    std::string error;
    EXPECT_EQ(InstanceLock::TryAcquire("ScopewellMutex.lock", held, &error), InstanceLock::Outcome::Failed);
    EXPECT_EQ(error, lock + ": not a lock file of this user");
    EXPECT_FALSE(InstanceLock::IsHeld("ScopewellMutex.lock"));
}

TEST_F(InstanceTest, SenderRetriesForItsPeriodThenGivesUp) {
    FakeClock clock;
    clock.SetAutoAdvance(true);
    const std::uint64_t start = clock.NowMs();
    EXPECT_FALSE(SendInstanceRequest("TouchQVXServer", 0, clock, 2000));
    EXPECT_GE(clock.NowMs() - start, 2000u);
    EXPECT_LE(clock.NowMs() - start, 2200u);
}

TEST_F(InstanceTest, QuitWaitEndsWhenTheLockGoesOrAfterItsLimit) {
    FakeClock clock;
    clock.SetAutoAdvance(true);
    std::unique_ptr<InstanceLock> lock;
    ASSERT_EQ(InstanceLock::TryAcquire("TouchQVXMutex.lock", lock), InstanceLock::Outcome::Acquired);
    const std::uint64_t start = clock.NowMs();
    EXPECT_FALSE(WaitForInstanceEnd("TouchQVXMutex.lock", ProcessEndWatch(), clock, 500, 15000));
    EXPECT_GE(clock.NowMs() - start, 15000u);
    EXPECT_LE(clock.NowMs() - start, 15500u);
    lock.reset();
    EXPECT_TRUE(WaitForInstanceEnd("TouchQVXMutex.lock", ProcessEndWatch(), clock, 500, 15000));
}

}  // namespace
}  // namespace platform
