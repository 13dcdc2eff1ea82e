/*
 * Tests InputHookPipeWriter through fake links. HookServer and FakeChannel record each sent line
 * and can inject send failures, and WatchedPointer records each pointer move. The fixture's links
 * pretend a library loaded and expose CountInstall as "InstallHook". The writer works on its own
 * thread, so tests wait for moves or lines, bounded by kWait, and then call Stop. Stop joins only
 * after the record in progress has finished, so lines whose moves were seen have also been sent.
 * Other tests use the real loader, a real local channel under a temporary runtime folder, and a
 * channel served by another user.
 */
#include "service/inputhook/InputHookPipeWriter.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "commonlib/system/SystemTestSupport.h"
#include "platform/channel/LocalChannel.h"
#include "platform/files/RuntimeDir.h"
#include "platform/files/UniqueFd.h"
#include "platform/window/WindowSystem.h"
#include "testing/ScopedVariable.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

namespace KX_MT_Service {
namespace {

using test_support::FakeSystem;
using test_support::LogCapture;
using namespace std::chrono_literals;

// This bounds every wait; a wait that times out only returns, and the expectations after it report
// the failure.
constexpr auto kWait = 10s;

// The hook library's side: the lines each connection received.
class HookServer {
public:
    bool available = true;
    // Sends that fail next, each with its errno and whether the peer is gone.
    struct Failure {
        int error;
        bool peerGone;
    };

    // Failures are consumed in FIFO order, one per Send, whichever line that Send carries.
    void FailNext(int error, bool peerGone) {
        std::lock_guard<std::mutex> guard(lock_);
        failures_.push_back({error, peerGone});
    }

    std::unique_ptr<platform::LocalChannel> Connect();

    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }
    void WaitForLines(std::size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        arrived_.wait_for(guard, kWait, [&] { return lines_.size() >= count; });
    }
    int Connections() const {
        std::lock_guard<std::mutex> guard(lock_);
        return connections_;
    }

private:
    friend class FakeChannel;
    mutable std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Failure> failures_;
    std::vector<std::string> lines_;
    int connections_ = 0;
};

class FakeChannel final : public platform::LocalChannel {
public:
    explicit FakeChannel(HookServer& server) : server_(server) {}

    bool Send(const void* data, std::size_t length) override {
        std::lock_guard<std::mutex> guard(server_.lock_);
        if (!server_.failures_.empty()) {
            const HookServer::Failure failure = server_.failures_.front();
            server_.failures_.erase(server_.failures_.begin());
            // A failure marked peerGone closes the channel, so the writer sees IsOpen false as
            // well as the errno value.
            open_ = !failure.peerGone;
            // errno is set on the writer thread that called Send, which is where the writer reads
            // it.
            errno = failure.error;
            return false;
        }
        server_.lines_.emplace_back(static_cast<const char*>(data), length);
        server_.arrived_.notify_all();
        return true;
    }
    platform::ReadResult Read(void*, std::size_t, int) override { return {}; }
    void Interrupt() override {}
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }

private:
    HookServer& server_;
    bool open_ = true;
};

std::unique_ptr<platform::LocalChannel> HookServer::Connect() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!available) {
        return nullptr;
    }
    // Every successful Connect is counted, and tests compare the count to the expected reconnects.
    ++connections_;
    return std::make_unique<FakeChannel>(*this);
}

// A desktop whose pointer the writer thread moves while the test watches.
class WatchedPointer final : public platform::WindowSystem {
public:
    platform::WindowId WindowAt(int, int) override { return 0; }
    std::optional<platform::WindowStyle> Style(platform::WindowId) override { return std::nullopt; }
    platform::WindowId ForegroundWindow() override { return 0; }
    platform::WindowId FindWindow(const std::string&, const std::string&) override { return 0; }
    bool IsEnabled(platform::WindowId) override { return false; }
    std::optional<int> ProcessId(platform::WindowId) override { return std::nullopt; }
    platform::TaskbarInfo Taskbar() override { return {}; }

    // This always succeeds, so the writer always moves the pointer.
    bool CursorPosition(int& x, int& y) override {
        std::lock_guard<std::mutex> guard(lock_);
        x = x_;
        y = y_;
        return true;
    }
    bool SetCursorPosition(int x, int y) override {
        std::lock_guard<std::mutex> guard(lock_);
        x_ = x;
        y_ = y;
        moves_.emplace_back(x, y);
        moved_.notify_all();
        return true;
    }
    // Unlike SetCursorPosition, Place sets the position without recording a move.
    void Place(int x, int y) {
        std::lock_guard<std::mutex> guard(lock_);
        x_ = x;
        y_ = y;
    }
    // Waits until `count` moves were made; the moves.
    std::vector<std::pair<int, int>> WaitForMoves(std::size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        moved_.wait_for(guard, kWait, [&] { return moves_.size() >= count; });
        return moves_;
    }

private:
    std::mutex lock_;
    std::condition_variable moved_;
    int x_ = 0;
    int y_ = 0;
    std::vector<std::pair<int, int>> moves_;
};

// A global counter is used because findSymbol must return a plain function pointer, which cannot
// capture state.
int installCalls = 0;
void CountInstall() {
    ++installCalls;
}

// Only the address matters: it gives the writer a non-null library handle.
int libraryToken = 0;

class InputHookWriterTest : public ::testing::Test {
protected:
    InputHookLinks Links() {
        InputHookLinks links;
        links.programFolder = folder_.str();
        // The fake records the path asked for and always succeeds, so a writer built from these
        // links always starts its thread.
        links.openLibrary = [this](const std::string& path, std::string&) -> void* {
            openedPaths_.push_back(path);
            return &libraryToken;
        };
        links.findSymbol = [](void*, const char* name) -> void* {
            return std::string(name) == "InstallHook" ? reinterpret_cast<void*>(&CountInstall) : nullptr;
        };
        links.connect = [this] { return server_.Connect(); };
        links.cursor = &pointer_;
        return links;
    }

    static HookMouseInput Record(std::int32_t dx, std::int32_t dy, std::uint32_t flags, std::uint32_t data = 0) {
        HookMouseInput record;
        record.dx = dx;
        record.dy = dy;
        record.flags = flags;
        record.mouseData = data;
        return record;
    }

    FakeSystem system_;
    testing_support::TempDir folder_;
    std::vector<std::string> openedPaths_;
    HookServer server_;
    WatchedPointer pointer_;
};

TEST_F(InputHookWriterTest, LinesCarryMovementDataAndHeldButtons) {
    InputHookPipeWriter writer(Links());
    ASSERT_EQ(openedPaths_, std::vector<std::string>{folder_.str() + "KXDINPUT.so"});
    pointer_.Place(500, 400);
    // From the pointer at (500, 400), the move (5, -3) goes to (505, 397) and the line shows left
    // held (128). Flag 0x0001 changes no field.
    writer.Post(Record(5, -3, 0x0001 | kMouseLeftDown));
    writer.Post(Record(0, 0, 0x0001));
    writer.Post(Record(2, 2, kMouseLeftUp));
    writer.Post(Record(0, 0, kMouseRightDown | kMouseMiddleDown));
    // The wheel value is passed as unsigned and comes back as -120 in the third field.
    writer.Post(Record(0, 0, 0x0800, static_cast<std::uint32_t>(-120)));
    // Right and middle are released and left is pressed in one record, so only left reads 128.
    writer.Post(Record(-1, 0, kMouseRightUp | kMouseMiddleUp | kMouseLeftDown));
    // Seeing six moves and then calling Stop guarantees six sent lines, because each move comes
    // just before its line's send.
    const auto moves = pointer_.WaitForMoves(6);
    writer.Stop();
    const std::vector<std::string> expected = {
        "5 -3 0 128 0 0 0", "0 0 0 128 0 0 0",     "2 2 0 0 0 0 0",
        "0 0 0 0 128 128 0", "0 0 -120 0 128 128 0", "-1 0 0 128 0 0 0",
    };
    EXPECT_EQ(server_.Lines(), expected);
    const std::vector<std::pair<int, int>> expectedMoves = {{505, 397}, {505, 397}, {507, 399},
                                                            {507, 399}, {507, 399}, {506, 399}};
    EXPECT_EQ(moves, expectedMoves);
    EXPECT_EQ(server_.Connections(), 1);
}

TEST_F(InputHookWriterTest, AbsoluteRecordsBecomeMovesFromThePointer) {
    InputHookPipeWriter writer(Links());
    pointer_.Place(960, 540);
    // With the fake system's display, the centre (32768, 32768) maps onto the pointer at (960,
    // 540), giving a move of 0 0. The position (0, 0) then gives a move of -960 -540.
    writer.Post(Record(32768, 32768, kMouseAbsolute));
    pointer_.WaitForMoves(1);
    writer.Post(Record(0, 0, kMouseAbsolute | kMouseLeftDown));
    const auto moves = pointer_.WaitForMoves(2);
    writer.Stop();
    EXPECT_EQ(server_.Lines(), (std::vector<std::string>{"0 0 0 0 0 0 0", "-960 -540 0 128 0 0 0"}));
    EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{960, 540}, {0, 0}}));
}

TEST_F(InputHookWriterTest, WithoutAServerLinesAreDroppedButThePointerMoves) {
    // Connect returns null, so every line is dropped, but each record still moves the pointer:
    // (10, 10), then (13, 14), then (16, 18).
    server_.available = false;
    InputHookPipeWriter writer(Links());
    pointer_.Place(10, 10);
    writer.Post(Record(3, 4, 0));
    writer.Post(Record(3, 4, 0));
    const auto moves = pointer_.WaitForMoves(2);
    writer.Stop();
    EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{13, 14}, {16, 18}}));
    EXPECT_TRUE(server_.Lines().empty());
}

TEST_F(InputHookWriterTest, BrokenChannelIsReopenedForOneRetry) {
    InputHookPipeWriter writer(Links());
    writer.Post(Record(1, 0, 0));
    server_.WaitForLines(1);
    EXPECT_EQ(server_.Connections(), 1);

    // The peer went away: a new connection carries the same line.
    server_.FailNext(EPIPE, true);
    writer.Post(Record(2, 0, 0));
    server_.WaitForLines(2);
    // Gone again, and the retry fails too: the line is lost, no third try.
    server_.FailNext(EPIPE, true);
    server_.FailNext(EPIPE, true);
    writer.Post(Record(3, 0, 0));
    // Record 3 sends no line, so the test waits for its move. Its two failures sit ahead of the
    // EAGAIN failure queued next, so FIFO order gives EAGAIN to record 4.
    pointer_.WaitForMoves(3);
    // A send that fails while the peer stays (a full channel) is dropped.
    server_.FailNext(EAGAIN, false);
    writer.Post(Record(4, 0, 0));
    writer.Post(Record(5, 0, 0));
    pointer_.WaitForMoves(5);
    writer.Stop();
    EXPECT_EQ(server_.Lines(), (std::vector<std::string>{"1 0 0 0 0 0 0", "2 0 0 0 0 0 0", "5 0 0 0 0 0 0"}));
    // One open at the start, one per broken send, one after the failed retry.
    EXPECT_EQ(server_.Connections(), 4);
}

TEST_F(InputHookWriterTest, InstallHookIsCalledOnce) {
    // The counter is global, so it is reset before the writer can call it.
    installCalls = 0;
    InputHookPipeWriter writer(Links());
    EXPECT_TRUE(writer.CallInstallHook());
    EXPECT_TRUE(writer.CallInstallHook());
    EXPECT_EQ(installCalls, 1);
}

TEST_F(InputHookWriterTest, StoppedWriterQueuesNothing) {
    InputHookPipeWriter writer(Links());
    writer.Stop();
    // Stop has joined the thread, so `joinable()` is false and Post drops the record.
    writer.Post(Record(1, 1, 0));
    EXPECT_EQ(writer.QueueLength(), 0u);
}

TEST_F(InputHookWriterTest, LibraryIsLoadedOnlyFromAnAbsoluteProgramFolder) {
    for (const std::string folder : {"", "relative/dir/", "/no/trailing/slash"}) {
        SCOPED_TRACE(folder);
        InputHookLinks links = Links();
        links.programFolder = folder;
        LogCapture log;
        InputHookPipeWriter writer(links);
        EXPECT_EQ(writer.library(), nullptr);
        EXPECT_NE(log.Text().find("input hook library not loaded: program folder \"" + folder +
                                  "\" is not an absolute folder\n"),
                  std::string::npos);
    }
    // Each folder is rejected before openLibrary is reached, so no path was ever asked for.
    EXPECT_TRUE(openedPaths_.empty());
}

TEST_F(InputHookWriterTest, AbsentLibraryIsSkippedAndLogged) {
    // The system loader, with a copy of the library in the working folder that
    // must not be found: only the program folder counts.
    const std::filesystem::path previous = std::filesystem::current_path();
    testing_support::TempDir work;
    // A file in the working folder must not be picked up: the writer hands dlopen an absolute path
    // inside the empty program folder.
    work.WriteFile("KXDINPUT.so", "not a library");
    std::filesystem::current_path(work.path());
    InputHookLinks links = SystemInputHookLinks();
    links.programFolder = folder_.str();
    links.connect = [this] { return server_.Connect(); };
    LogCapture log;
    InputHookPipeWriter writer(links);
    // The working folder is restored before any expectation runs.
    std::filesystem::current_path(previous);
    const std::string text = log.Text();
    EXPECT_EQ(writer.library(), nullptr);
    EXPECT_NE(text.find("input hook library " + folder_.str() + "KXDINPUT.so not loaded: "), std::string::npos)
        << text;
    EXPECT_FALSE(writer.CallInstallHook());
    writer.Post(Record(1, 1, 0));
    // Without a library there is no thread, so Post refuses the record.
    EXPECT_EQ(writer.QueueLength(), 0u) << "nothing would ever empty the queue";
}

TEST_F(InputHookWriterTest, RealLibraryInTheProgramFolderIsLoaded) {
    // Any shared library serves: a copy of the compression library, which has
    // no "InstallHook", so the call is skipped.
    Dl_info info{};
    // dladdr on a zlib function gives the file zlib was loaded from, and that file is copied in as
    // the hook library.
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&zlibVersion), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    std::filesystem::copy_file(info.dli_fname, folder_.path() / "KXDINPUT.so");
    InputHookLinks links = SystemInputHookLinks();
    links.programFolder = folder_.str();
    links.connect = [this] { return server_.Connect(); };
    links.cursor = &pointer_;
    InputHookPipeWriter writer(links);
    ASSERT_NE(writer.library(), nullptr);
    // The real dlsym finds no "InstallHook", so CallInstallHook returns false, but the thread
    // still runs.
    EXPECT_FALSE(writer.CallInstallHook());
    writer.Post(Record(7, 8, 0));
    // The pointer starts at (0, 0), so the record moves it to (7, 8).
    pointer_.WaitForMoves(1);
    writer.Stop();
    EXPECT_EQ(server_.Lines(), std::vector<std::string>{"7 8 0 0 0 0 0"});
}

TEST_F(InputHookWriterTest, LinesTravelOverTheLocalChannel) {
    testing_support::TempDir runtime;
    const char* previous = std::getenv("KORVEX_RUNTIME_DIR");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("KORVEX_RUNTIME_DIR", (runtime.path() / "rt").c_str(), 1);
    std::string error;
    auto listener = platform::ListenLocalChannel("KXDInput-Hook", &error);
    ASSERT_NE(listener, nullptr) << error;
    InputHookLinks links = Links();
    links.connect = SystemInputHookLinks().connect;
    InputHookPipeWriter writer(links);
    writer.Post(Record(-4, 6, kMouseLeftDown));
    // The writer connects lazily, on its first line, so the accept comes after the first Post.
    auto peer = listener->Accept(10000);
    ASSERT_NE(peer, nullptr);
    writer.Post(Record(1, 1, kMouseLeftUp));
    char buffer[64];
    std::vector<std::string> received;
    for (int i = 0; i < 2; ++i) {
        const platform::ReadResult r = peer->Read(buffer, sizeof(buffer), 10000);
        // Each line arrives as its own message, so two reads give the two lines.
        ASSERT_EQ(r.status, platform::ReadStatus::Message);
        received.emplace_back(buffer, r.length);
    }
    writer.Stop();
    if (previous != nullptr) {
        ::setenv("KORVEX_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        ::unsetenv("KORVEX_RUNTIME_DIR");
    }
    EXPECT_EQ(received, (std::vector<std::string>{"-4 6 0 128 0 0 0", "1 1 0 0 0 0 0"}));
}

// The library's channel must be served by a program of the service's own
// user: one of another user's gets no line, and the refusal is said; the
// pointer still moves.
TEST_F(InputHookWriterTest, AChannelServedByAnotherUsersProgramGetsNoLineAndIsSaid) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "a program of another user needs root";
    testing_support::TempDir runtime;
    const testing_support::ScopedVariable scoped("KORVEX_RUNTIME_DIR", (runtime.path() / "rt").string());
    const std::string path = platform::RuntimeDir() + "/" + InputHookPipeWriter::kChannelName;
    const uid_t other = testing_support::OtherUser();
    // This test stands in for another user's program by listening on the writer's channel path as
    // another uid.
    const platform::UniqueFd foreign = testing_support::ServeAsUser(path, other);
    ASSERT_TRUE(foreign.Valid());
    LogCapture log;
    InputHookLinks links = Links();
    links.connect = SystemInputHookLinks().connect;
    pointer_.Place(10, 10);
    {
        InputHookPipeWriter writer(links);
        writer.Post(Record(3, 4, kMouseLeftDown));
        EXPECT_EQ(pointer_.WaitForMoves(1), (std::vector<std::pair<int, int>>{{13, 14}}));
        writer.Stop();
    }
    // A pending connection shows that the writer did try the channel; the socket is non-blocking
    // so the accept cannot hang.
    const platform::UniqueFd reached(::accept4(foreign.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    ASSERT_TRUE(reached.Valid()) << "the writer never looked for the channel";
    char line[64];
    // recv returning 0 means the writer's side closed without sending a byte.
    EXPECT_EQ(::recv(reached.Get(), line, sizeof line, 0), 0) << "a line went to the other user's program";
    const std::string text = log.Text();
    // The message carries the "input hook channel" label that SystemInputHookLinks gives its
    // refusal logger.
    EXPECT_TRUE(log.HasError(text, " input hook channel refused: refused " + path +
                                       ": the peer runs as another user (uid " + std::to_string(other) + ")"))
        << text;
}

TEST(TransformPointForInputTest, HalvesIntoTheTouchSquareThroughTheInverseRotation) {
    FakeSystem system;
    struct Case {
        int degrees;
        std::int32_t x;
        std::int32_t y;
        std::int32_t expectedX;
        std::int32_t expectedY;
    };
    // Working back from the 65536 space: 180° maps (1000, 3000) to (64536, 62536), which halves to
    // (32268, 31268). 270° maps it to (62536, 1000), which halves to (31268, 500).
    const Case cases[] = {
        {0, 65535, 1001, 32767, 500},
        {0, 0, 0, 0, 0},
        {90, 1000, 3000, 1500, 32268},   // the inverse of a quarter turn: (y, W - x)
        {180, 1000, 3000, 32268, 31268},
        {270, 1000, 3000, 31268, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        // Width and height are swapped for 90° and 270°, which matches a portrait display.
        system.display.SetSingle(c.degrees % 180 ? 1080 : 1920, c.degrees % 180 ? 1920 : 1080, c.degrees);
        UpdateOrientationTransform(true);
        std::int32_t x = c.x;
        std::int32_t y = c.y;
        TransformPointForInput(x, y);
        EXPECT_EQ(x, c.expectedX);
        EXPECT_EQ(y, c.expectedY);
    }
}

}  // namespace
}  // namespace KX_MT_Service
