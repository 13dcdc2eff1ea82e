/*
 * Exercises local message channels end to end. It covers message framing and truncation; close,
 * interrupt and time-out behaviour; senders giving up on a peer that does not read; and servers
 * and clients meeting by name in a runtime folder. It also covers refusals around stale sockets,
 * other users, wrongly moded folders, links, and socket modes that cannot be set. Fixture tests
 * point KORVEX_RUNTIME_DIR at an "rt" folder inside a fresh temporary folder, so each test starts
 * without channels. The folder-swap test sets the variable itself and needs root to act as a
 * second user.
 */
#include "platform/channel/LocalChannel.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/channel/LocalSocket.h"
#include "platform/files/UniqueFd.h"
#include "platform/instance/InstanceLock.h"
#include "testing/FileTree.h"
#include "testing/NameSwapper.h"
#include "testing/ScopedVariables.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

namespace platform {
namespace {

// The raw result plus the bytes it reports as placed in the buffer.
struct Received {
    ReadResult result;
    std::string text;
};

bool SendText(LocalChannel& channel, const std::string& text) {
    return channel.Send(text.data(), text.size());
}

// The buffer is one byte longer than the capacity given to Read and filled with 0x7f, so a write
// past the capacity changes the last byte and fails the check below. The default two-second limit
// keeps a broken test from hanging.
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
        // Only the path is set here; the first listen creates the folder.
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
    // An empty message, a 4000-byte one and one with an embedded NUL show that messages are framed
    // by length, not by text.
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
    // A zero time-out finds nothing left, so no message was merged, split or duplicated, including
    // the empty one.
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

    // A 100-byte message read with capacity 10 gives length 10 and fullLength 100; the other 90
    // bytes are discarded, not left for the next read.
    Received got = ReadText(*pair.second, 10);
    EXPECT_EQ(got.result.status, ReadStatus::Truncated);
    EXPECT_EQ(got.result.length, 10u);
    EXPECT_EQ(got.result.fullLength, 100u);
    EXPECT_EQ(got.text, big.substr(0, 10));

    got = ReadText(*pair.second, 10);  // exactly the capacity: whole
    EXPECT_EQ(got.result.status, ReadStatus::Message);
    EXPECT_EQ(got.text, "0123456789");

    // The next read starts at the following message, not in the middle of an earlier one.
    got = ReadText(*pair.second, 10);
    EXPECT_EQ(got.result.status, ReadStatus::Message);
    EXPECT_EQ(got.text, "next");
}

TEST_F(LocalChannelTest, PeerCloseIsReportedAfterQueuedMessagesAndSendFails) {
    // Destroying the peer must look the same to this end as an explicit Close.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "peer destroyed" : "peer closed");
        LocalChannelPair pair = MakeLocalChannelPair();
        ASSERT_TRUE(pair.first && pair.second);
        // Sent before the close, so it must still be delivered first.
        ASSERT_TRUE(SendText(*pair.second, "last words"));
        if (destroy) {
            pair.second.reset();
        } else {
            pair.second->Close();
            EXPECT_FALSE(pair.second->IsOpen());
            // Reading on the closed end itself reports Closed instead of failing.
            EXPECT_EQ(ReadText(*pair.second).result.status, ReadStatus::Closed);
            EXPECT_FALSE(SendText(*pair.second, "after close"));
        }
        EXPECT_EQ(ReadText(*pair.first).text, "last words");
        // The channel still counts as open until a read actually meets the close.
        EXPECT_TRUE(pair.first->IsOpen());
        EXPECT_EQ(ReadText(*pair.first).result.status, ReadStatus::Closed);
        EXPECT_FALSE(pair.first->IsOpen());
        errno = 0;
        EXPECT_FALSE(SendText(*pair.first, "anyone?"));
        // errno is cleared first so that EPIPE can only come from this Send.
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
            // The flag only shows the thread is running; Read may not be blocked yet. That is
            // fine, since both an interrupt and a close made earlier also end the read.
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
    // Interrupting before any data arrives still stops reads that find data waiting.
    pair.first->Interrupt();
    ASSERT_TRUE(SendText(*pair.second, "pending"));
    EXPECT_EQ(ReadText(*pair.first).result.status, ReadStatus::Stopped);
    EXPECT_EQ(ReadText(*pair.first).result.status, ReadStatus::Stopped);
    // Interrupt affects reads only; sending still works both ways.
    EXPECT_TRUE(SendText(*pair.first, "still sends"));
    EXPECT_EQ(ReadText(*pair.second).text, "still sends");
}

TEST_F(LocalChannelTest, ReadTimesOutAndLaterMessageStaysIntact) {
    LocalChannelPair pair = MakeLocalChannelPair();
    ASSERT_TRUE(pair.first && pair.second);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadText(*pair.first, 16, 30).result.status, ReadStatus::TimedOut);
    // One millisecond of slack below the 30 ms asked for.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
    ASSERT_TRUE(SendText(*pair.second, "late"));
    const Received got = ReadText(*pair.first, 16, 30);
    EXPECT_EQ(got.result.status, ReadStatus::Message);
    EXPECT_EQ(got.text, "late");
}

TEST_F(LocalChannelTest, SendGivesUpWhenThePeerDoesNotRead) {
    // A 40 ms send time-out keeps the test short while the unread peer's queue fills.
    LocalChannelPair pair = MakeLocalSocketPair(std::chrono::milliseconds(40));
    ASSERT_TRUE(pair.first && pair.second);
    const std::string chunk(16384, 'z');
    int sent = 0;
    errno = 0;
    while (sent < 100000 && SendText(*pair.first, chunk)) ++sent;
    // The failing Send gives up with EAGAIN or EWOULDBLOCK rather than blocking.
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    ASSERT_GT(sent, 0);
    // At least one chunk fit, and the loop ended on a failure rather than on the bound.
    ASSERT_LT(sent, 100000);
    // Reading one chunk frees room, so a small message fits again.
    EXPECT_EQ(ReadText(*pair.second, chunk.size()).result.fullLength, chunk.size());
    EXPECT_TRUE(SendText(*pair.first, "room again"));
}

TEST_F(LocalChannelTest, ListenerAndClientTalkThroughTheRuntimeDir) {
    std::string error;
    auto listener = ListenLocalChannel("KXTestPipe", &error);
    ASSERT_TRUE(listener) << error;
    // The listener creates a socket file named after the channel in the runtime folder.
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
    // Destroying the listener removes the socket file, yet connections it already accepted keep
    // working.
    EXPECT_FALSE(std::filesystem::exists(PathOf("KXTestPipe")));
    ASSERT_TRUE(SendText(*client, "still connected"));
    EXPECT_EQ(ReadText(*server).text, "still connected");
}

TEST_F(LocalChannelTest, ConnectingToAMissingNameFailsClearly) {
    std::string error;
    EXPECT_FALSE(ConnectLocalChannel("NoSuchPipe", &error));
    // The error says no channel is there and names the full path.
    EXPECT_NE(error.find("no channel"), std::string::npos) << error;
    EXPECT_NE(error.find(PathOf("NoSuchPipe")), std::string::npos) << error;
}

TEST_F(LocalChannelTest, InvalidNamesAreRejected) {
    // Empty, containing a slash, "..", 200 characters long, and containing a NUL; each must be
    // refused by both calls with a reason.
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
    // The listener dies at the end of this statement, leaving the folder it created.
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
    // The file exists but nobody listens on it, so connecting fails, and listening then replaces
    // it.
    EXPECT_FALSE(ConnectLocalChannel("Stale", &error));
    auto listener = ListenLocalChannel("Stale", &error);
    ASSERT_TRUE(listener) << error;

    // A second listen finds a live server behind the file, keeps it and reports "already served".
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

    // The folder already exists; this only makes sure of it before a plain file is written there.
    std::filesystem::create_directories(runtimeDir_);
    temp_.WriteFile("rt/plain", "keep me");
    // A regular file at the name is neither replaced nor changed.
    EXPECT_FALSE(ListenLocalChannel("plain", &error));
    EXPECT_NE(error.find("not a channel socket"), std::string::npos) << error;
    EXPECT_EQ(temp_.ReadFile("rt/plain"), "keep me");
}

TEST_F(LocalChannelTest, PeersOfAnotherUserAreRefusedOnBothSides) {
    std::string error;
    // Throws instead of asserting, because gtest's ASSERT macros need a function returning void.
    // Each call builds a fresh place, because a listener takes its place over.
    const auto place = [&] {
        std::optional<ChannelPlace> opened = LocalChannelPlace("Guarded", &error);
        if (!opened) throw std::runtime_error(error);
        return std::move(*opened);
    };
    const std::string path = place().Path();
    std::vector<std::string> refusals;
    LocalSocketOptions mine = DefaultLocalSocketOptions();
    mine.onRefused = [&](const std::string& reason) { refusals.push_back(reason); };
    LocalSocketOptions otherUser = mine;
    // A uid other than this process's, so this process counts as another user to an end using
    // these options.
    otherUser.allowedUid = mine.allowedUid + 1;

    // A server that expects another user drops this process's connection.
    {
        auto listener = ListenLocalSocket(place(), otherUser, &error);
        ASSERT_TRUE(listener) << error;
        auto client = ConnectLocalSocket(place(), mine, &error);
        ASSERT_TRUE(client) << error;
        // The server drops the peer and returns nothing within 100 ms, and the client then sees
        // its end closed.
        EXPECT_FALSE(listener->Accept(100));
        EXPECT_EQ(ReadText(*client).result.status, ReadStatus::Closed);
    }
    // Both ends share one sink, and only the server side reported a refusal.
    ASSERT_EQ(refusals.size(), 1u);
    // The reason starts with the refusal text and the path; anything after it is left open.
    EXPECT_EQ(refusals[0].find("refused a client of " + path + ": the peer runs as another user"), 0u) << refusals[0];
    // A client that expects another user refuses this process's server.
    auto listener = ListenLocalSocket(place(), mine, &error);
    ASSERT_TRUE(listener) << error;
    EXPECT_FALSE(ConnectLocalSocket(place(), otherUser, &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
    ASSERT_EQ(refusals.size(), 2u);
    // The client side reports the same text through the sink and through error.
    EXPECT_EQ(refusals[1], error);
    EXPECT_TRUE(ConnectLocalSocket(place(), mine, &error)) << error;
    EXPECT_EQ(refusals.size(), 2u) << "an accepted peer is no refusal";
}

TEST_F(LocalChannelTest, ARuntimeDirOfTheWrongModeIsARefusalAndAnAbsentChannelIsNot) {
    std::vector<std::string> refusals;
    const RefusalSink sink = [&](const std::string& reason) { refusals.push_back(reason); };
    std::string error;
    EXPECT_FALSE(ConnectLocalChannel("Absent", &error, sink));
    // A channel that does not exist is a plain failure, not a refusal.
    EXPECT_TRUE(refusals.empty()) << refusals.front();
    // Adding group read takes the folder off mode 0700, so both connect and listen refuse, with
    // the same reason.
    std::filesystem::permissions(temp_.path() / "rt", std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    EXPECT_FALSE(ConnectLocalChannel("Absent", &error, sink));
    EXPECT_FALSE(ListenLocalChannel("Absent", &error, sink));
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_NE(refusals[0].find("mode must be 0700"), std::string::npos) << refusals[0];
    EXPECT_EQ(refusals[1], refusals[0]);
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
    // The waiting Accept ends with null, and the interrupt stays in force for the later Accept
    // too.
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
    // Both ends live in this process, so each sees its own pid as the peer.
    EXPECT_EQ(server->PeerProcessId(), getpid());
    EXPECT_EQ(client->PeerProcessId(), getpid());
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// The folder above the runtime folder is a link in a folder of the user's
// that others may write, and another user swaps it, again and again, with a
// link there to a folder of theirs that holds a "korvex" folder open to all.
// Starting instances take their lock, make their channels and connect while
// it swaps: each lock and each channel walks to the runtime folder, checks it
// on the descriptor it opened and goes through that descriptor, so nothing of
// the user's ever lands in the other user's folder.
TEST(RuntimeFolderSwapTest, ALinkSwappedUnderStartingInstancesLeavesNothingInTheOtherUsersFolder) {
    // Skipped without root, because the test must chown folders to a second user and swap names as
    // that user.
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
    testing_support::TempDir dir;
    const std::string shared = dir.str() + "shared";
    const std::string mine = dir.str() + "mine";
    const std::string theirs = dir.str() + "theirs";
    const uid_t other = testing_support::OtherUser();
    std::filesystem::create_directories(shared);
    std::filesystem::create_directories(mine);
    std::filesystem::create_directories(theirs + "/korvex");
    // Anyone may write to shared, so the other user can replace the links in it; mine is closed to
    // others.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
    for (const std::string& folder : {theirs, theirs + "/korvex"}) {
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        ASSERT_EQ(::chown(folder.c_str(), other, other), 0);
    }
    // run points at the user's folder and decoy at the other user's; the swapper trades these two
    // names.
    for (const auto& [name, target] : {std::pair{"run", mine}, std::pair{"decoy", theirs}}) {
        std::filesystem::create_directory_symlink(target, shared + "/" + name);
    }
    testing_support::ScopedVariables variables;
    // The runtime path goes through the swapped link, so each start resolves it while it may point
    // either way.
    variables.Set("KORVEX_RUNTIME_DIR", shared + "/run/korvex");

    int listened = 0;
    int locked = 0;
    long swaps = 0;
    {
        testing_support::NameSwapper swapper(shared, "run", "decoy", other);
        ASSERT_TRUE(swapper.Started());
        const long first = swapper.Swaps();
        // The swaps can fall into step with the starts, so that every start
        // for a while meets the other user's folder: go on until starts in
        // the user's own folder came too. Bounded by starts, not by time, which
        // a loaded machine stretches: a sixth to two thirds of the starts
        // found the user's folder in runs here, so the bound lies far above
        // what a sound run needs.
        constexpr int kMostStarts = 100000;
        // Stops after at least 300 starts and 1000 swaps since the loop began, once at least one
        // lock and one channel were made in the user's own folder.
        const auto enough = [&](int i) {
            return i >= 300 && swapper.Swaps() - first >= 1000 && locked > 0 && listened > 0;
        };
        for (int i = 0; !enough(i) && i < kMostStarts; ++i) {
            std::unique_ptr<InstanceLock> lock;
            // The lock object dies at the end of each round, releasing the lock so the next round
            // can take it again.
            if (InstanceLock::TryAcquire("TouchQVXMutex.lock", lock) == InstanceLock::Outcome::Acquired) ++locked;
            if (auto listener = ListenLocalChannel("qvmultitouchfromapp")) {
                ++listened;
                // The connection is dropped at once; it only has to walk the path while swaps run.
                ConnectLocalChannel("qvmultitouchfromapp");
            }
        }
        swaps = swapper.Swaps() - first;
    }
    EXPECT_GT(swaps, 0) << "the swaps ran while the instances started";
    EXPECT_GT(locked, 0) << "the lock was taken in the user's folder between swaps";
    EXPECT_GT(listened, 0) << "the channel was made in the user's folder between swaps";
    // Nothing landed in the other user's folder, neither a lock file nor a socket.
    EXPECT_EQ(testing_support::FolderNames(theirs + "/korvex"), std::vector<std::string>{});
    EXPECT_EQ(testing_support::FolderNames(theirs), std::vector<std::string>{"korvex"});
    // The lock file stays after its lock is released, while each channel's socket went with its
    // listener.
    EXPECT_EQ(testing_support::FolderNames(mine + "/korvex"), std::vector<std::string>{"TouchQVXMutex.lock"});
}

// A link at a channel's name is never followed: a client does not reach the
// socket it points at, and a server neither binds through it nor removes it.
TEST_F(LocalChannelTest, ALinkAtAChannelsNameIsNeverFollowed) {
    std::string error;
    auto real = ListenLocalChannel("Real", &error);
    ASSERT_TRUE(real) << error;
    // Real is served, and Alias is a link to its socket.
    std::filesystem::create_symlink(PathOf("Real"), PathOf("Alias"));
    EXPECT_FALSE(ConnectLocalChannel("Alias", &error));
    EXPECT_EQ(error, "no server listens on " + PathOf("Alias"));
    EXPECT_FALSE(real->Accept(0)) << "nothing reached the socket behind the link";
    // Listening on the link's name refuses it as not a channel socket and leaves the link in
    // place.
    EXPECT_FALSE(ListenLocalChannel("Alias", &error));
    EXPECT_EQ(error, PathOf("Alias") + " exists and is not a channel socket");
    EXPECT_TRUE(std::filesystem::is_symlink(PathOf("Alias")));
}

// Runs `work` on a thread of its own on which every change of a file's mode
// fails with EOPNOTSUPP, as where the kernel cannot change a mode without
// following a link; false where no such filter can be set.
bool WithModeChangesUnsupported(const std::function<void()>& work) {
#if defined(__x86_64__)
    // System call numbers differ per architecture, so the filter acts only on calls made under the
    // native one.
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
    constexpr long kChmod = __NR_chmod;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
    constexpr long kChmod = __NR_fchmodat;  // no chmod call of its own
#else
    return false;
#endif
#ifndef __NR_fchmodat2
    constexpr long kChmodAt2 = 452;
#else
    constexpr long kChmodAt2 = __NR_fchmodat2;
#endif
    // Traced through: 0 loads the architecture, and on a match 1 jumps over the allow at 2. Then 3
    // loads the call number. The matches at 4, 5 and 6 jump 3, 2 and 1 ahead, each landing on 8,
    // which fails the call with EOPNOTSUPP; any other call reaches the allow at 7. fchmod on a
    // descriptor is not listed and still works.
    sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(kChmod), 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(__NR_fchmodat), 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(kChmodAt2), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(rules)), rules};
    bool filtered = false;
    // The filter and the flag it needs hold for that thread alone.
    std::thread([&] {
        // No-new-privileges must be set first, or an unprivileged process cannot install the
        // filter; if either step fails, work does not run and false is returned.
        filtered = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                   ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
        if (filtered) work();
    }).join();
    return filtered;
}

// Where the socket's mode cannot be changed (EOPNOTSUPP), a socket in the
// checked runtime folder, which no one else may enter, is the user's alone
// already: the channel is served. In a folder others may enter it is not.
TEST_F(LocalChannelTest, ASocketWhoseModeCannotBeChangedIsServedOnlyInAClosedFolder) {
    // 0700 is the closed folder. 0711 lets others pass through, so a socket whose mode cannot be
    // set must be refused there.
    for (const mode_t mode : {0700, 0711}) {
        SCOPED_TRACE(mode);
        std::string error;
        std::optional<ChannelPlace> place = LocalChannelPlace("NoModes", &error);
        ASSERT_TRUE(place) << error;
        // fchmod through the place's descriptor changes the very folder the place opened.
        ASSERT_EQ(::fchmod(place->folder.Fd(), mode), 0);
        std::unique_ptr<LocalChannelListener> listener;
        ASSERT_TRUE(WithModeChangesUnsupported(
            [&] { listener = ListenLocalSocket(std::move(*place), DefaultLocalSocketOptions(), &error); }))
            << "no system call filter here";
        ::chmod(runtimeDir_.c_str(), 0700);
        // The mode was restored to 0700 outside the filtered thread, so the next round and the
        // connect below pass the folder check.
        if (mode != 0700) {
            EXPECT_FALSE(listener);
            // Refused with the system's text for EOPNOTSUPP, and the socket it bound is removed
            // rather than left behind.
            EXPECT_EQ(error, "cannot protect " + PathOf("NoModes") + ": Operation not supported");
            EXPECT_FALSE(std::filesystem::exists(PathOf("NoModes")));
            continue;
        }
        ASSERT_TRUE(listener) << error;
        EXPECT_TRUE(ConnectLocalChannel("NoModes", &error)) << error;
        EXPECT_TRUE(listener->Accept(2000)) << "served";
    }
}

// A channel's socket is the user's alone whatever the process's umask.
TEST_F(LocalChannelTest, AChannelsSocketIsTheUsersAloneWhateverTheUmask) {
    // With a zero umask a freshly bound socket would be open to all, yet the channel's socket must
    // still end up 0600.
    const ::mode_t mask = ::umask(0);
    auto listener = ListenLocalChannel("Open");
    ::umask(mask);
    ASSERT_TRUE(listener);
    EXPECT_EQ(testing_support::PermissionBits(PathOf("Open")), 0600u);
    EXPECT_TRUE(ConnectLocalChannel("Open"));
}

}  // namespace
}  // namespace platform
