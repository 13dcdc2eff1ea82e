// The service program under a bounded attack by local programs on loopback:
// many connections, random bytes, clients that never read, a FIFO named as a
// configuration, a flood of bad datagrams at the TUIO input. Afterwards a
// normal client is served at once, the log has grown by little, and the memory
// taken meanwhile has gone back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/UniqueFd.h"
#include "service/config/DefaultConfigText.h"
#include "service/core/testing/ConsoleProcess.h"
#include "service/core/testing/ConsoleTestSupport.h"
#include "service/core/testing/ControlMessageBytes.h"
#include "service/gesture/server/ExternalCallCodec.h"
#include "service/net/NetTestSupport.h"
#include "service/tuio/OscTestSupport.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using Clock = std::chrono::steady_clock;
using core_testing::ConsoleOptions;
using core_testing::ConsoleProcess;
using net_test::LoopbackPeer;

constexpr int kConnections = 500;
constexpr int kOpenAtOnce = 80;
constexpr std::size_t kNoiseBytes = 1024 * 1024;
constexpr int kSlowReaders = 20;
constexpr int kRequestsPerSlowReader = 20000;
constexpr int kDatagrams = 20000;
constexpr long kRssMarginKb = 10 * 1024;
constexpr std::uintmax_t kLogGrowthLimit = 256 * 1024;
#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer holds freed memory back in its quarantine.
constexpr bool kFreedMemoryReturns = false;
#else
constexpr bool kFreedMemoryReturns = true;
#endif

// A field of /proc/<pid>/status in kB; -1 when absent.
long StatusKb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// A loopback connection that gives up after `ms`, so that a server that lets
// connections wait cannot hold the run up.
platform::UniqueFd ConnectWithin(int port, int ms, int receiveBuffer = 0) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (receiveBuffer > 0) ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        return {};
    }
    pollfd entry{fd.Get(), POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (::poll(&entry, 1, ms) != 1 || ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        return {};
    }
    return fd;
}

// Sends what the socket takes within `ms`.
void SendWithin(int fd, const std::string& bytes, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    std::size_t sent = 0;
    while (sent < bytes.size() && Clock::now() < end) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return;
        } else {
            pollfd entry{fd, POLLOUT, 0};
            ::poll(&entry, 1, 20);
        }
    }
}

class HostilePeersTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_testing::MakeSimulatedConsoleFolders(dir_.str());
        std::string text = core_testing::WithLogOn(kDefaultConfigText);
        const std::string server = "<server ";
        text.insert(text.find(server) + server.size(), "socket_port=\"" + std::to_string(serverPort_) + "\" ");
        const std::string end = "</multitouch>";
        text.replace(text.rfind(end), end.size(),
                     "<touchdatasource type=\"tuio\"><tuioclient type=\"udp\" host=\"127.0.0.1\" port=\"" +
                         std::to_string(tuioPort_) + "\"/></touchdatasource>\n" + end);
        std::ofstream(programDir() + "config.xml", std::ios::trunc) << text;
        // Touches all through the run, however slow the machine.
        std::ofstream(scenarioPath(), std::ios::trunc)
            << "frame KXH1 firmware=0x0140 leds=800,480 size_mm=1040,585 axes=3,3 offset=60,60 rate=100\n"
            << "touch KXH1 start=0 end=120000 from=4000,10000 to=28000,10000 diameter_mm=10\n"
            << "touch KXH1 start=0 end=120000 from=16000,17000 to=16000,17000 diameter_mm=10\n";
        ASSERT_EQ(::mkfifo(fifoPath().c_str(), 0600), 0);
    }

    std::string programDir() const { return dir_.str() + "program/"; }
    std::string scenarioPath() const { return dir_.str() + "hostile.scenario"; }
    std::string fifoPath() const { return dir_.str() + "config.fifo"; }

    ConsoleOptions Options() const {
        return core_testing::SimulatedConsoleOptions(KORVEX_CONSOLE_PATH, dir_.str(), scenarioPath());
    }

    std::uintmax_t LogBytes() const {
        std::uintmax_t total = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.str() + "state/korvex/log", error)) {
            total += entry.file_size(error);
        }
        return total;
    }

    // A client that was greeted and saw a touch; how long each took.
    struct Served {
        std::unique_ptr<LoopbackPeer> peer;
        std::optional<std::chrono::milliseconds> greeting;
        std::optional<std::chrono::milliseconds> touch;
    };
    Served ServeNormalClient(int limitMs) const {
        Served served;
        const auto start = Clock::now();
        served.peer = std::make_unique<LoopbackPeer>();
        if (!served.peer->Connect(static_cast<unsigned>(serverPort_))) return served;
        const auto elapsed = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start); };
        const auto first = served.peer->ReadMessage(limitMs);
        if (!first || first->rfind("<invoke name='version'", 0) != 0) return served;
        served.greeting = elapsed();
        while (elapsed().count() < limitMs) {
            const auto message = served.peer->ReadMessage(static_cast<int>(limitMs - elapsed().count()));
            if (!message) break;
            if (message->rfind("<invoke name='multiTouch'", 0) == 0) {
                served.touch = elapsed();
                break;
            }
        }
        return served;
    }

    testing_support::TempDir dir_;
    const int serverPort_ = core_testing::FreeLoopbackPort(SOCK_STREAM);
    const int tuioPort_ = core_testing::FreeLoopbackPort(SOCK_DGRAM);
};

TEST_F(HostilePeersTest, TheServiceHoldsAndServesNormalClientsAfterwards) {
    ConsoleProcess console(Options());
    ASSERT_TRUE(console.Started());
    const pid_t pid = console.Pid();

    // The service is up once a normal client is greeted and sees touches.
    Served resident;
    const auto startLimit = Clock::now() + std::chrono::seconds(30);
    while (!resident.touch && Clock::now() < startLimit) {
        resident = ServeNormalClient(2000);
        if (!resident.touch) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(resident.touch) << "the service never served a client";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rssBefore = StatusKb(pid, "VmRSS");
    const std::uintmax_t logBefore = LogBytes();
    ASSERT_GT(rssBefore, 0);

    // Many connections, most closed at once, some while the server is full.
    {
        std::vector<platform::UniqueFd> open;
        for (int i = 0; i < kConnections; ++i) {
            open.push_back(ConnectWithin(serverPort_, 200));
            if (open.size() > static_cast<std::size_t>(kOpenAtOnce)) open.erase(open.begin());
        }
    }
    // Random bytes, NULs and all.
    {
        std::mt19937 random(22);
        std::string noise(kNoiseBytes / 4, '\0');
        std::vector<platform::UniqueFd> noisy;
        for (int i = 0; i < 4; ++i) {
            for (char& byte : noise) byte = static_cast<char>(random() & 0xFF);
            noisy.push_back(ConnectWithin(serverPort_, 1000));
            if (noisy.back().Valid()) SendWithin(noisy.back().Get(), noise, 3000);
        }
    }
    // A configuration that is a FIFO nobody writes to.
    platform::UniqueFd fifoAsker = ConnectWithin(serverPort_, 1000);
    ASSERT_TRUE(fifoAsker.Valid());
    SendWithin(fifoAsker.Get(), "34,,," + fifoPath() + ",,," + std::string(1, '\0'), 1000);
    // Clients that ask for much and read nothing.
    {
        std::string requests;
        const std::string ask = BuildInvokeXml("get_resolution", "") + std::string(1, '\0');
        for (int i = 0; i < kRequestsPerSlowReader; ++i) requests += ask;
        std::vector<platform::UniqueFd> slow;
        for (int i = 0; i < kSlowReaders; ++i) {
            slow.push_back(ConnectWithin(serverPort_, 1000, 4096));
            if (slow.back().Valid()) SendWithin(slow.back().Get(), requests, 3000);
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    // Bad datagrams at the TUIO input.
    {
        std::mt19937 random(3334);
        for (int i = 0; i < kDatagrams; ++i) {
            std::string datagram(64, '\0');
            for (char& byte : datagram) byte = static_cast<char>(random() & 0xFF);
            osc_test::SendDatagram(tuioPort_, datagram);
        }
    }
    // Afterwards: greeted and touched within a second.
    const Served newcomer = ServeNormalClient(1000);
    const auto residentTouch = resident.peer->ReadMessage(1000);
    long rssAfter = StatusKb(pid, "VmRSS");
    const auto settle = Clock::now() + std::chrono::seconds(10);
    while (kFreedMemoryReturns && rssAfter - rssBefore > kRssMarginKb && Clock::now() < settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rssAfter = StatusKb(pid, "VmRSS");
    }
    const long rssPeak = StatusKb(pid, "VmHWM");
    if (!newcomer.greeting) std::ofstream{fifoPath()} << "x";  // frees a server stuck in the FIFO
    ASSERT_TRUE(console.Send(core_testing::Named("quit")));
    EXPECT_EQ(console.WaitExit(std::chrono::seconds(10)), 0);
    const std::uintmax_t logAfter = LogBytes();

    std::cout << "hostile run: greeting " << (newcomer.greeting ? std::to_string(newcomer.greeting->count()) : "none")
              << " ms, touch " << (newcomer.touch ? std::to_string(newcomer.touch->count()) : "none")
              << " ms; resident memory " << rssBefore << " kB before, " << rssPeak << " kB peak, " << rssAfter
              << " kB after; log grew by " << (logAfter - logBefore) << " bytes" << std::endl;
    EXPECT_TRUE(newcomer.greeting) << "no greeting within a second";
    EXPECT_TRUE(newcomer.touch) << "no touch within a second";
    EXPECT_TRUE(residentTouch.has_value()) << "the client there all along lost its touches";
    if (kFreedMemoryReturns) {
        EXPECT_LE(rssAfter - rssBefore, kRssMarginKb);
    }
    EXPECT_LE(logAfter - logBefore, kLogGrowthLimit);
}

}  // namespace
}  // namespace KX_MT_Service
