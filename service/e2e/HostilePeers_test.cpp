// The service program under a bounded attack by local programs on loopback:
// many connections, random bytes, clients that never read, a FIFO named as a
// configuration, a flood of bad datagrams at the TUIO input. Afterwards a
// normal client is served at once, the log has grown by little, and the memory
// taken meanwhile has gone back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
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
#include "testing/LogCapture.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

namespace KX_MT_Service {
namespace {

using Clock = std::chrono::steady_clock;
using core_testing::ConsoleOptions;
using core_testing::ConsoleProcess;
using net_test::LoopbackPeer;
using testing_support::LogCapture;

constexpr int kConnections = 500;
constexpr int kOpenAtOnce = 80;
constexpr std::size_t kNoiseBytes = 1024 * 1024;
constexpr int kSlowReaders = 20;
constexpr int kRequestsPerSlowReader = 20000;
constexpr int kDatagrams = 20000;
constexpr long kRssMarginKb = 10 * 1024;
constexpr std::size_t kJunkMessagesPerRound = 2 * 1024 * 1024;
constexpr long kJunkGrowthLimitKb = 1024;
constexpr std::uintmax_t kLogGrowthLimit = 256 * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The address sanitizer holds freed memory back in its quarantine; the thread
// sanitizer's allocator keeps what is freed too.
constexpr bool kFreedMemoryReturns = false;
#else
constexpr bool kFreedMemoryReturns = true;
#endif
// Rounds after the second only show memory that does not grow, which a
// sanitized build cannot measure and reads ten times slower.
constexpr int kJunkRounds = kFreedMemoryReturns ? 4 : 2;

// A field of /proc/<pid>/status in kB; -1 when absent.
long StatusKb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// The least resident memory over half a second, once what a flood left behind
// had a moment to go.
long SettledRssKb(pid_t pid) {
    long least = StatusKb(pid, "VmRSS");
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        least = std::min(least, StatusKb(pid, "VmRSS"));
    }
    return least;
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

// Bytes sent on the loopback connection `fd` that its peer has not read yet:
// those still in this end's send queue and those waiting in the peer's
// receive queue, as /proc/net/tcp lists it. Unknown (nullopt) when either
// cannot be read.
std::optional<long> UnreadBytes(int fd) {
    int unsent = 0;
    sockaddr_in self{};
    sockaddr_in peer{};
    socklen_t selfLength = sizeof self;
    socklen_t peerLength = sizeof peer;
    if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
        return std::nullopt;
    }
    // The kernel prints an address as its 32 bits in host order, a port as a number.
    const auto endText = [](const sockaddr_in& end) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X:%04X", end.sin_addr.s_addr, ntohs(end.sin_port));
        return std::string(text);
    };
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local != endText(peer) || remote != endText(self)) continue;
        const std::size_t colon = queues.find(':');
        if (colon == std::string::npos) return std::nullopt;
        return unsent + std::stol(queues.substr(colon + 1), nullptr, 16);
    }
    return std::nullopt;
}

// The built-in configuration with the log on, the gesture server on
// `serverPort` and the touches from TUIO sources: a UDP input on `udpPort`,
// and a TCP source on `tcpPort` unless it is 0; the Flash XML server on
// `flashPort` and the TUIO output to `tuioOutputPort` unless they are 0.
std::string HostileConfig(int serverPort, int udpPort, int tcpPort = 0, int flashPort = 0, int tuioOutputPort = 0) {
    std::string text = core_testing::WithLogOn(kDefaultConfigText);
    const std::string server = "<server ";
    text.insert(text.find(server) + server.size(), "socket_port=\"" + std::to_string(serverPort) + "\" ");
    std::string sources = "<tuioclient type=\"udp\" host=\"127.0.0.1\" port=\"" + std::to_string(udpPort) + "\"/>";
    if (tcpPort != 0) {
        sources += "<tuioclient type=\"tcp\" host=\"127.0.0.1\" port=\"" + std::to_string(tcpPort) + "\"/>";
    }
    std::string outputs;
    if (flashPort != 0 || tuioOutputPort != 0) {
        outputs = std::string("<tuio tuio_support=\"") + (tuioOutputPort != 0 ? "true" : "false") +
                  "\" flash_tuio_support=\"" + (flashPort != 0 ? "true" : "false") + "\">";
        if (tuioOutputPort != 0) {
            outputs += "<server type=\"udp\" host=\"127.0.0.1\" port=\"" + std::to_string(tuioOutputPort) + "\"/>";
        }
        if (flashPort != 0) {
            outputs += "<server type=\"tcp\" host=\"127.0.0.1\" port=\"" + std::to_string(flashPort) + "\"/>";
        }
        outputs += "</tuio>\n";
    }
    const std::string end = "</multitouch>";
    text.replace(text.rfind(end), end.size(),
                 "<touchdatasource type=\"tuio\">" + sources + "</touchdatasource>\n" + outputs + end);
    return text;
}

class HostilePeersTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_testing::MakeSimulatedConsoleFolders(dir_.str());
        std::ofstream(programDir() + "config.xml", std::ios::trunc) << HostileConfig(serverPort_, tuioPort_);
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
        const std::string folder = core_testing::SimulatedLogFolder(dir_.str());
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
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
    // Afterwards: greeted and touched within a few seconds, which a server stuck on any of the above never is
    // (a sanitizer build on a loaded machine takes more than one).
    const Served newcomer = ServeNormalClient(5000);
    const auto residentTouch = resident.peer->ReadMessage(5000);
    long rssAfter = StatusKb(pid, "VmRSS");
    const auto settle = Clock::now() + std::chrono::seconds(10);
    while (kFreedMemoryReturns && rssAfter - rssBefore > kRssMarginKb && Clock::now() < settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rssAfter = StatusKb(pid, "VmRSS");
    }
    const long rssPeak = StatusKb(pid, "VmHWM");
    if (!newcomer.greeting) {
        // Frees a server stuck in the FIFO; a server that refused it has no reader there, and then the open
        // fails at once instead of waiting for one.
        const platform::UniqueFd writer(::open(fifoPath().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (writer.Valid()) (void)!::write(writer.Get(), "x", 1);
    }
    ASSERT_TRUE(console.Send(core_testing::Named("quit")));
    EXPECT_EQ(console.WaitExit(std::chrono::seconds(10)), 0);
    const std::uintmax_t logAfter = LogBytes();

    std::cout << "hostile run: greeting " << (newcomer.greeting ? std::to_string(newcomer.greeting->count()) : "none")
              << " ms, touch " << (newcomer.touch ? std::to_string(newcomer.touch->count()) : "none")
              << " ms; resident memory " << rssBefore << " kB before, " << rssPeak << " kB peak, " << rssAfter
              << " kB after; log grew by " << (logAfter - logBefore) << " bytes" << std::endl;
    EXPECT_TRUE(newcomer.greeting) << "no greeting within five seconds";
    EXPECT_TRUE(newcomer.touch) << "no touch within five seconds";
    EXPECT_TRUE(residentTouch.has_value()) << "the client there all along lost its touches";
    if (kFreedMemoryReturns) {
        EXPECT_LE(rssAfter - rssBefore, kRssMarginKb);
    }
    EXPECT_LE(logAfter - logBefore, kLogGrowthLimit);
}

// The touch inputs and the client places under a second round of probes: forged
// text and a flood from the TCP TUIO source the service connects to, a datagram
// that once killed the service and thousands of its mutations, another user's
// datagrams, and one user taking every connection it can.
class HostileInputsTest : public ::testing::Test {
protected:
    static constexpr std::uint16_t kTuioSpot = 24576;  // 0.75 of the touch square

    void SetUp() override {
        core_testing::MakeSimulatedConsoleFolders(dir_.str());
        Configure(static_cast<int>(flashSource_.port()));
        // A frame nobody touches: every contact comes from a TUIO source.
        std::ofstream(dir_.str() + "quiet.scenario", std::ios::trunc)
            << "frame KXQ1 firmware=0x0140 leds=800,480 size_mm=1040,585 axes=3,3 offset=60,60 rate=100\n";
    }

    // The TCP source on `tcpPort`; the Flash XML server on `flashPort` and
    // the TUIO output to `tuioOutputPort` unless they are 0.
    void Configure(int tcpPort, int flashPort = 0, int tuioOutputPort = 0) {
        std::ofstream(dir_.str() + "program/config.xml", std::ios::trunc)
            << HostileConfig(serverPort_, tuioPort_, tcpPort, flashPort, tuioOutputPort);
    }

    // The service, up with both TUIO inputs in place, its frame open and
    // (unless the TCP source is configured elsewhere) the Flash source's
    // connection. The service answers before it opens the frame, which a
    // loaded machine may leave for seconds: the log's lines of the frame
    // (its property, tabs and all) come before any a test measures.
    void StartService(bool connectsFlashSource = true) {
        ConsoleOptions options =
            core_testing::SimulatedConsoleOptions(KORVEX_CONSOLE_PATH, dir_.str(), dir_.str() + "quiet.scenario");
        console_ = std::make_unique<ConsoleProcess>(options);
        ASSERT_TRUE(console_->Started());
        ASSERT_TRUE(console_->Send(core_testing::Named("GetVersion")));
        ASSERT_TRUE(console_->Receive()) << "the service never answered";
        ASSERT_TRUE(net_test::WaitFor(
            [&] {
                const std::string log = LogText();
                return log.find(" open device success\n") != std::string::npos &&
                       log.find("\tReverse[") != std::string::npos;
            },
            60000))
            << "the service never opened its frame: " << LogText();
        if (!connectsFlashSource) return;
        flashPeer_.Reset(flashSource_.AcceptWithin(30000));
        ASSERT_TRUE(flashPeer_.Valid()) << "the service never connected to its TCP TUIO source";
    }

    void StopService() {
        ASSERT_TRUE(console_->Send(core_testing::Named("quit")));
        EXPECT_EQ(console_->WaitExit(std::chrono::seconds(10)), 0);
    }

    std::string LogText() const {
        std::string text;
        std::error_code error;
        const std::string folder = core_testing::SimulatedLogFolder(dir_.str());
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            text += core_testing::ReadTextFile(entry.path().string());
        }
        return text;
    }

    // The service stopped (SIGSTOP) while the test sends what its input is to
    // read only after, and let go again.
    void PauseService() {
        ASSERT_EQ(::kill(console_->Pid(), SIGSTOP), 0);
        // Every thread of it stopped: none reads on meanwhile.
        const std::string tasks = "/proc/" + std::to_string(console_->Pid()) + "/task";
        ASSERT_TRUE(net_test::WaitFor([&] {
            std::error_code error;
            for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
                const std::string stat = core_testing::ReadTextFile(task.path().string() + "/stat");
                const std::size_t state = stat.rfind(')') + 2;
                if (state >= stat.size() || (stat[state] != 'T' && stat[state] != 't')) return false;
            }
            return !error;
        }));
    }
    void ResumeService() { ASSERT_EQ(::kill(console_->Pid(), SIGCONT), 0); }

    std::vector<platform::DecodedDigitizerReport> DigitizerReports() const {
        return core_testing::DecodeReportLines(core_testing::ReadTextFile(dir_.str() + "digitizer.log"));
    }
    // Contacts the digitizer was told of at a spot of the TUIO sources (x only).
    std::size_t TuioContacts(std::uint16_t spot = kTuioSpot) const {
        std::size_t count = 0;
        for (const auto& report : DigitizerReports()) {
            for (const auto& contact : report.contacts) {
                count += contact.status == platform::ContactStatus::Touching && contact.x / 4 == spot / 4 ? 1 : 0;
            }
        }
        return count;
    }
    // Contacts whose last report has them touching: held down.
    std::size_t HeldContacts() const {
        std::map<std::uint8_t, platform::ContactStatus> last;
        for (const auto& report : DigitizerReports()) {
            for (const auto& contact : report.contacts) last[contact.contactId] = contact.status;
        }
        return static_cast<std::size_t>(std::count_if(last.begin(), last.end(), [](const auto& contact) {
            return contact.second == platform::ContactStatus::Touching;
        }));
    }
    bool WaitForTuioContacts(std::size_t atLeast) const {
        const auto limit = Clock::now() + std::chrono::seconds(20);
        while (TuioContacts() < atLeast && Clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return TuioContacts() >= atLeast;
    }
    // Sends a frame of a new session every 100 ms until one reaches the
    // digitizer: right after a flood the first ones may still find the queue,
    // or the socket's buffer, full.
    bool TouchesArriveAgain(const std::function<void(std::int32_t session)>& send) const {
        const std::size_t before = TuioContacts();
        const auto limit = Clock::now() + std::chrono::seconds(10);
        for (std::int32_t session = 1000; Clock::now() < limit; ++session) {
            send(session);
            for (int i = 0; i < 20; ++i) {
                if (TuioContacts() > before) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return false;
    }

    // Once another user's socket has left its port, `source` moves touches
    // again: the first frames may still come before the input has seen the
    // port free, so the same frame goes again until one does.
    bool MovesTouchesAgain(const osc_test::DatagramSender& source, std::int32_t& session) const {
        const std::string again = UdpFrame(session++);
        return TouchesArriveAgain([&](std::int32_t) { source.Send(tuioPort_, again); });
    }
    void ExpectRefusedAsShared() const {
        EXPECT_NE(LogText().find(", which a socket of local user " + std::to_string(testing_support::OtherUser()) +
                                 " shares"),
                  std::string::npos)
            << LogText();
    }

    static std::string FlashFrame(int session) {
        const auto arg = [](const char* type, const std::string& value) {
            return std::string("<ARGUMENT TYPE=\"") + type + "\" VALUE=\"" + value + "\"/>";
        };
        const std::string id = std::to_string(session);
        return "<OSCPACKET ADDRESS=\"127.0.0.1\" PORT=\"3000\" TIME=\"1\"><MESSAGE NAME=\"/tuio/2Dcur\">" +
               arg("s", "alive") + arg("i", id) + "</MESSAGE><MESSAGE NAME=\"/tuio/2Dcur\">" + arg("s", "set") +
               arg("i", id) + arg("f", "0.75") + arg("f", "0.75") + arg("f", "0") + arg("f", "0") + arg("f", "0") +
               "</MESSAGE><MESSAGE NAME=\"/tuio/2Dcur\">" + arg("s", "fseq") + arg("i", id) + "</MESSAGE></OSCPACKET>" +
               std::string(1, '\0');
    }
    static std::string UdpFrame(std::int32_t session) {
        return osc_test::OscBundleBuilder().Alive({session}).Set(session, 0.75f, 0.75f).Fseq(session).Bytes();
    }

    // Text the service wrote after `from` bytes of the log: no control byte but
    // line ends, and no line that a peer began.
    static void ExpectNoForgery(const std::string& added) {
        EXPECT_EQ(added.find("\n[1]:[ERROR]:[1]: FORGED"), std::string::npos) << "a peer wrote a log line of its own";
        const auto controls = std::count_if(added.begin(), added.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte != '\n' && (byte < 0x20 || byte == 0x7F);
        });
        EXPECT_EQ(controls, 0) << added.substr(0, 2000);
    }

    testing_support::TempDir dir_;
    const int serverPort_ = core_testing::FreeLoopbackPort(SOCK_STREAM);
    const int tuioPort_ = core_testing::FreeLoopbackPort(SOCK_DGRAM);
    net_test::LoopbackListener flashSource_;
    platform::UniqueFd flashPeer_;
    std::unique_ptr<ConsoleProcess> console_;
};

TEST_F(HostileInputsTest, TheTcpTuioSourceCannotForgeLogLinesNorGrowTheLogOrMemory) {
    StartService();
    const pid_t pid = console_->Pid();
    SendWithin(flashPeer_.Get(), FlashFrame(1), 1000);
    ASSERT_TRUE(WaitForTuioContacts(1)) << "the TCP source's touches never arrived";
    const std::size_t logBefore = LogText().size();
    const long rssBefore = StatusKb(pid, "VmRSS");
    // The peak is measured from here on; without the reset, from the start.
    std::ofstream(std::string("/proc/") + std::to_string(pid) + "/clear_refs") << "5";

    SendWithin(flashPeer_.Get(), std::string("x\n[1]:[ERROR]:[1]: FORGED LINE\x1b[31m\a") + '\0', 1000);
    // The junk in rounds of equal size: what the service keeps of it must not
    // grow from round to round, however the allocator settles after the first.
    std::string junk;
    for (std::size_t i = 0; i < kJunkMessagesPerRound; ++i) junk += std::string("x\0", 2);
    std::vector<long> settled;
    std::chrono::milliseconds floodTime{0};
    for (int round = 0; round < kJunkRounds; ++round) {
        const auto floodStart = Clock::now();
        SendWithin(flashPeer_.Get(), junk, 60000);
        floodTime += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - floodStart);
        // The junk may wait in the socket's buffers for as long as a slow or
        // sanitized build takes to read it: touches are due once it has.
        ASSERT_TRUE(net_test::WaitFor([&] { return UnreadBytes(flashPeer_.Get()) == 0; }, 180000))
            << "the service stopped reading its TCP source in round " << round << ", "
            << UnreadBytes(flashPeer_.Get()).value_or(-1) << " bytes unread";
        ASSERT_TRUE(TouchesArriveAgain([&](std::int32_t session) {
            SendWithin(flashPeer_.Get(), FlashFrame(session), 1000);
        })) << "the source's touches stopped after round " << round;
        if (kFreedMemoryReturns) settled.push_back(SettledRssKb(pid));
    }
    const long rssPeak = StatusKb(pid, "VmHWM");
    StopService();
    const std::string added = LogText().substr(logBefore);

    std::cout << "tcp source flood: " << kJunkRounds << " rounds of " << junk.size() / (1024 * 1024) << " MiB sent in "
              << floodTime.count() << " ms; resident memory " << rssBefore << " kB before, " << rssPeak
              << " kB peak, after each round";
    for (long kb : settled) std::cout << " " << kb;
    std::cout << " kB; log grew by " << added.size() << " bytes" << std::endl;
    ExpectNoForgery(added);
    EXPECT_NE(added.find("receive invalid data:x\\n[1]:[ERROR]:[1]: FORGED LINE\\x1B[31m\\x07"), std::string::npos)
        << added.substr(0, 2000);
    EXPECT_LT(added.size(), 100u * 1024);
    // The sanitizer's quarantine holds every freed block for a while: memory is measured without it.
    if (kFreedMemoryReturns) {
        EXPECT_LT(rssPeak - rssBefore, 20 * 1024);
        // Three rounds after the first are 6 Mi junk messages: a leak of a byte
        // a message would be 6 MiB, while the allocator moves by a few pages.
        EXPECT_LT(settled.back() - settled.front(), kJunkGrowthLimitKb)
            << "memory grows with the junk the source sends";
    }
}

TEST_F(HostileInputsTest, TheControlLinkAndGestureClientsCannotForgeLogLines) {
    StartService();
    const std::size_t logBefore = LogText().size();
    const std::u16string forged = u"x\n[1]:[ERROR]:[1]: FORGED LINE\x1b[31m\a";
    core_testing::Bytes openUsb = core_testing::Named("OpenUSB");
    core_testing::PutWide(openUsb, forged);
    core_testing::PutWide(openUsb, forged);
    core_testing::PutInt(openUsb, 7);
    ASSERT_TRUE(console_->Send(openUsb));
    ASSERT_TRUE(console_->Receive()) << "the service never answered OpenUSB";
    LoopbackPeer client;
    ASSERT_TRUE(client.Connect(static_cast<unsigned>(serverPort_)));
    ASSERT_TRUE(client.ReadMessage(5000));
    // Text-form requests (a digit first): an invalid one is logged with its text.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(client.SendMessage("7\n[1]:[ERROR]:[1]: FORGED LINE\x07"));
    ASSERT_TRUE(client.SendMessage(BuildInvokeXml("get_resolution", "")));
    ASSERT_TRUE(client.ReadMessage(5000)) << "the client's good request went unanswered";
    StopService();
    const std::string added = LogText().substr(logBefore);
    ExpectNoForgery(added);
    EXPECT_NE(added.find(" OpenUSB: x\\n[1]:[ERROR]:[1]: FORGED LINE\\x1B[31m\\x07 is not a touch frame\n"),
              std::string::npos)
        << added;
    // A thousand junk requests within a moment: a line at once and one with the count.
    const int junkLines = LogCapture::Count(added, " invalid request:7\\n[1]:[ERROR]:[1]: FORGED LINE\\x07");
    EXPECT_TRUE(junkLines >= 1 && junkLines <= 3) << added;
    EXPECT_LT(added.size(), 8u * 1024);
}

TEST_F(HostileInputsTest, TheDatagramThatKilledTheServiceAndItsMutationsLeaveTheUdpInputTakingTouches) {
    const std::string crash =
        core_testing::ReadTextFile(std::string(KORVEX_SOURCE_DIR) + "/fuzz/crashes/osc_packet/blob_claiming_54mb");
    ASSERT_FALSE(crash.empty());
    StartService();
    osc_test::DatagramSender sender;
    ASSERT_TRUE(sender.Send(tuioPort_, crash));
    std::mt19937 random(42);
    for (int i = 0; i < 3000; ++i) {
        std::string mutated = crash;
        switch (random() % 4) {
            case 0:  // bytes changed
                for (int n = 1 + random() % 4; n > 0; --n) {
                    mutated[random() % mutated.size()] = static_cast<char>(random());
                }
                break;
            case 1:  // a size or count changed, bit by bit
                mutated[random() % mutated.size()] ^= static_cast<char>(1u << (random() % 8));
                break;
            case 2:  // cut short
                mutated.resize(random() % mutated.size());
                break;
            default:  // grown
                for (int n = 1 + random() % 16; n > 0; --n) {
                    mutated.insert(mutated.begin() + random() % mutated.size(), static_cast<char>(random()));
                }
        }
        sender.Send(tuioPort_, mutated);
    }
    EXPECT_TRUE(TouchesArriveAgain([&](std::int32_t session) { sender.Send(tuioPort_, UdpFrame(session)); }))
        << "no touch after the bad datagrams";
    EXPECT_EQ(::kill(console_->Pid(), 0), 0);
    ASSERT_TRUE(console_->Send(core_testing::Named("GetVersion")));
    EXPECT_TRUE(console_->Receive()) << "the service no longer answers";
    StopService();
    const std::string log = LogText();
    ExpectNoForgery(log.substr(log.find("tuio input")));
    EXPECT_NE(log.find("malformed OSC message: argument out of range"), std::string::npos);
}

TEST_F(HostileInputsTest, AnotherUsersDatagramsMoveNoTouch) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "sending as another local user needs root";
    StartService();
    {
        osc_test::DatagramSender stranger(
            testing_support::SocketOfUser(AF_INET, testing_support::OtherUser(), SOCK_DGRAM));
        for (std::int32_t frame = 1; frame <= 51; ++frame) ASSERT_TRUE(stranger.Send(tuioPort_, UdpFrame(frame)));
        // The own user's frame behind them shows they were all read.
        osc_test::DatagramSender own;
        ASSERT_TRUE(own.Send(tuioPort_, UdpFrame(100)));
        ASSERT_TRUE(WaitForTuioContacts(1));
    }
    EXPECT_EQ(TuioContacts(), 1u) << "another user's datagrams moved a touch";
    StopService();
    const std::string log = LogText();
    // Once a second, however many come: they all came within a moment.
    const int refusals = LogCapture::Count(
        log, " tuio input: refused datagrams of local user " + std::to_string(testing_support::OtherUser()));
    EXPECT_TRUE(refusals >= 1 && refusals <= 2) << log;
}

// Connections of another user to `port`, one after the other, each left
// open; those the server kept are still open a moment later.
std::vector<std::unique_ptr<LoopbackPeer>> ConnectAs(uid_t user, int port, int count) {
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    for (int i = 0; i < count; ++i) {
        peers.push_back(std::make_unique<LoopbackPeer>(testing_support::SocketOfUser(AF_INET, user), true));
        EXPECT_TRUE(peers.back()->Connect(static_cast<unsigned>(port)));
        // Within the server's backlog.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return peers;
}

// How many of `peers` the server kept: a refused one is reset at once.
int StillOpen(const std::vector<std::unique_ptr<LoopbackPeer>>& peers) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int open = 0;
    for (const auto& peer : peers) {
        char byte;
        const ssize_t got = ::recv(peer->fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        open += got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ? 1 : 0;
    }
    return open;
}

TEST_F(HostileInputsTest, TwoOtherUsersHoldingEveryPlaceTheyMayLeaveTheUsersClientsServed) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "connecting as another local user needs root";
    const int flashServerPort = core_testing::FreeLoopbackPort(SOCK_STREAM);
    Configure(static_cast<int>(flashSource_.port()), flashServerPort);
    StartService();
    const uid_t oneUser = testing_support::OtherUser(0);
    const uid_t anotherUser = testing_support::OtherUser(1);
    std::vector<std::unique_ptr<LoopbackPeer>> others;
    int kept = 0;
    for (const int port : {serverPort_, flashServerPort}) {
        std::vector<std::unique_ptr<LoopbackPeer>> first = ConnectAs(oneUser, port, 20);
        std::vector<std::unique_ptr<LoopbackPeer>> second = ConnectAs(anotherUser, port, 20);
        kept += StillOpen(first) + StillOpen(second);
        for (auto* peers : {&first, &second}) {
            for (auto& peer : *peers) others.push_back(std::move(peer));
        }
    }
    // The user's own clients of both servers connect and get the touches of a TUIO source.
    LoopbackPeer gesture;
    ASSERT_TRUE(gesture.Connect(static_cast<unsigned>(serverPort_)));
    const auto greeting = gesture.ReadMessage(5000);
    LoopbackPeer flash;
    ASSERT_TRUE(flash.Connect(static_cast<unsigned>(flashServerPort)));
    osc_test::DatagramSender source;
    std::optional<std::string> touch;
    std::optional<std::string> frame;
    const auto limit = Clock::now() + std::chrono::seconds(10);
    for (std::int32_t session = 1; (!touch || !frame) && Clock::now() < limit; ++session) {
        source.Send(tuioPort_, UdpFrame(session));
        for (auto message = gesture.ReadMessage(100); message && !touch; message = gesture.ReadMessage(100)) {
            if (message->rfind("<invoke name='multiTouch'", 0) == 0) touch = message;
        }
        for (auto message = flash.ReadMessage(100); message && !frame; message = flash.ReadMessage(100)) {
            if (message->find("OSCPACKET") != std::string::npos) frame = message;
        }
    }
    StopService();
    EXPECT_EQ(kept, 64) << "the other users hold half of each server's 64 places";
    ASSERT_TRUE(greeting.has_value()) << "no room was left for the user's own client";
    EXPECT_EQ(greeting->rfind("<invoke name='version'", 0), 0u);
    EXPECT_TRUE(touch.has_value()) << "the user's gesture client got no touch";
    EXPECT_TRUE(frame.has_value()) << "the user's Flash client got no frame";
    const std::string log = LogText();
    for (const int port : {serverPort_, flashServerPort}) {
        EXPECT_NE(log.find(" server on port " + std::to_string(port) + " refused a connection of user "),
                  std::string::npos)
            << log;
    }
    EXPECT_NE(log.find(": users other than the service's hold 32 of the 64 places, the rest stay for its own user"),
              std::string::npos)
        << log;
}

TEST_F(HostileInputsTest, AnotherUsersSocketSharingTheSourcesPortMovesNoTouch) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "sending as another local user needs root";
    StartService();
    // Its frames behind the others show that those were read.
    osc_test::DatagramSender marker;
    std::size_t expected = 0;
    std::int32_t session = 1;
    // The source on the wildcard address and the stranger on one address or the wildcard address too, with
    // SO_REUSEADDR both.
    for (const auto& [own, other] : {std::pair{"0.0.0.0", "127.0.0.1"}, std::pair{"0.0.0.0", "0.0.0.0"}}) {
        osc_test::DatagramSender source(testing_support::BoundDatagramSocketOfUser(::geteuid(), own, 0, true));
        const std::uint16_t port = testing_support::BoundPort(source.fd());
        ASSERT_NE(port, 0);
        ASSERT_TRUE(source.Send(tuioPort_, UdpFrame(session++)));
        ASSERT_TRUE(WaitForTuioContacts(++expected)) << "the user's own SO_REUSEADDR source moved no touch";
        {
            osc_test::DatagramSender stranger(
                testing_support::BoundDatagramSocketOfUser(testing_support::OtherUser(), other, port, true));
            ASSERT_EQ(testing_support::BoundPort(stranger.fd()), port) << other;
            for (int i = 0; i < 25; ++i) {
                ASSERT_TRUE(stranger.Send(tuioPort_, UdpFrame(session++)));
                ASSERT_TRUE(source.Send(tuioPort_, UdpFrame(session++)));
            }
            ASSERT_TRUE(marker.Send(tuioPort_, UdpFrame(session++)));
            ASSERT_TRUE(WaitForTuioContacts(++expected));
            EXPECT_EQ(TuioContacts(), expected) << "a datagram from the shared port moved a touch";
        }
        ASSERT_TRUE(MovesTouchesAgain(source, session))
            << "the user's own source moved no touch once the stranger had gone";
        ++expected;
    }
    EXPECT_EQ(TuioContacts(), expected);
    StopService();
    ExpectRefusedAsShared();
}

TEST_F(HostileInputsTest, AVanishedSendersPortTakenOverByAnotherUserWhileTheServiceWaitsMovesNoTouch) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "sending as another local user needs root";
    StartService();
    std::uint16_t port;
    {
        osc_test::DatagramSender source(testing_support::BoundDatagramSocketOfUser(::geteuid(), "0.0.0.0"));
        port = testing_support::BoundPort(source.fd());
        ASSERT_TRUE(source.Send(tuioPort_, UdpFrame(1)));
        ASSERT_TRUE(WaitForTuioContacts(1));
    }
    // The stranger takes the port, sends and closes while the service cannot look.
    PauseService();
    {
        osc_test::DatagramSender stranger(
            testing_support::BoundDatagramSocketOfUser(testing_support::OtherUser(), "127.0.0.1", port));
        EXPECT_EQ(testing_support::BoundPort(stranger.fd()), port);
        EXPECT_TRUE(stranger.Send(tuioPort_, UdpFrame(2)));
    }
    osc_test::DatagramSender own;
    EXPECT_TRUE(own.Send(tuioPort_, UdpFrame(3)));
    ResumeService();
    ASSERT_TRUE(WaitForTuioContacts(2));
    EXPECT_EQ(TuioContacts(), 2u) << "the stranger's datagram moved a touch";
    StopService();
    const std::string log = LogText();
    EXPECT_NE(log.find(" tuio input: refused datagrams from port " + std::to_string(port) +
                       " of a local sender whose user is unknown (its socket is gone)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(" tuio input: refused datagrams of local user"), std::string::npos) << log;
}

TEST_F(HostileInputsTest, AnotherUsersSocketOnAUsersPortAtAnotherAddressSendingAsItMovesNoTouch) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "sending as another local user needs root";
    osc_test::UdpSink output;
    Configure(static_cast<int>(flashSource_.port()), 0, output.port());
    StartService();
    // Its frames behind the others show that those were read.
    osc_test::DatagramSender marker;
    std::int32_t session = 1;
    std::size_t expected = 0;
    // A source bound to 127.0.0.1 and not connected is no source: another user could bind its port on any
    // other address and send as it. One that connects to the input from 127.0.0.1 is.
    osc_test::DatagramSender bound(testing_support::BoundDatagramSocketOfUser(::geteuid(), "127.0.0.1"));
    ASSERT_TRUE(bound.Send(tuioPort_, UdpFrame(session++)));
    osc_test::DatagramSender connected(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in input{};
    input.sin_family = AF_INET;
    input.sin_port = htons(static_cast<std::uint16_t>(tuioPort_));
    input.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(connected.fd(), reinterpret_cast<sockaddr*>(&input), sizeof input), 0);
    ASSERT_TRUE(connected.Send(tuioPort_, UdpFrame(session++)));
    ASSERT_TRUE(WaitForTuioContacts(++expected)) << "the connected source moved no touch";
    EXPECT_EQ(TuioContacts(), expected) << "the source bound to one address moved a touch";
    // The service's own TUIO output sends those touches from a port of its own.
    std::uint16_t outputPort = 0;
    for (int i = 0; i < 100 && outputPort == 0; ++i) outputPort = output.ReceiveFrom(100).value_or(0);
    ASSERT_NE(outputPort, 0) << "the service's TUIO output sent nothing";
    const struct {
        const char* name;
        std::uint16_t port;
        const osc_test::DatagramSender* own;  // the user's source on the port, if any
    } targets[] = {{"a connected source's port", testing_support::BoundPort(connected.fd()), &connected},
                   {"the service's TUIO output port", outputPort, nullptr}};
    for (const auto& target : targets) {
        {
            osc_test::DatagramSender stranger(
                testing_support::BoundDatagramSocketOfUser(testing_support::OtherUser(), "127.0.0.2", target.port));
            if (target.own == nullptr) {
                // The output's socket holds its port on every IPv4 address.
                EXPECT_EQ(stranger.fd(), -1) << "another user bound " << target.name << " on 127.0.0.2";
                continue;
            }
            ASSERT_EQ(testing_support::BoundPort(stranger.fd()), target.port) << target.name;
            for (int i = 0; i < 20; ++i) {
                ASSERT_TRUE(stranger.SendAs("127.0.0.1", tuioPort_, UdpFrame(session++))) << target.name;
            }
            ASSERT_TRUE(marker.Send(tuioPort_, UdpFrame(session++)));
            ASSERT_TRUE(WaitForTuioContacts(++expected)) << target.name;
            EXPECT_EQ(TuioContacts(), expected) << target.name << ": the stranger's datagrams moved a touch";
        }
        if (target.own == nullptr) continue;
        ASSERT_TRUE(MovesTouchesAgain(*target.own, session)) << target.name;
        ++expected;
    }
    EXPECT_EQ(TuioContacts(), expected);
    StopService();
    ExpectRefusedAsShared();
    EXPECT_NE(LogText().find(" tuio input: refused datagrams from port " + std::to_string(testing_support::BoundPort(
                                                                            bound.fd())) +
                             ": no socket of the service's user on it can be a TUIO source (root's count only for "
                             "a service run as root); run the source as the service's user, bound to the wildcard "
                             "address (0.0.0.0) or connected to the input\n"),
              std::string::npos)
        << LogText();
}

TEST_F(HostileInputsTest, TwentySourcesThatLiftAndCloseAtOnceLeaveNoTouchHeldDown) {
    constexpr int kSources = 20;
    StartService();
    std::vector<std::unique_ptr<osc_test::DatagramSender>> sources;
    for (std::int32_t session = 1; session <= kSources; ++session) {
        sources.push_back(std::make_unique<osc_test::DatagramSender>(
            testing_support::BoundDatagramSocketOfUser(::geteuid(), "0.0.0.0")));
        ASSERT_TRUE(sources.back()->Send(tuioPort_, UdpFrame(session)));
    }
    ASSERT_TRUE(WaitForTuioContacts(kSources));
    ASSERT_GE(HeldContacts(), 1u);
    // Each lifts its cursor and closes its socket at once; the service reads the lifts only after.
    PauseService();
    for (std::int32_t session = 1; session <= kSources; ++session) {
        EXPECT_TRUE(sources[static_cast<std::size_t>(session - 1)]->Send(
            tuioPort_, osc_test::OscBundleBuilder().Alive({}).Fseq(session + kSources).Bytes()));
    }
    sources.clear();
    ResumeService();
    // Ended within a second of the service looking again.
    const auto resumed = Clock::now();
    const bool ended = net_test::WaitFor([&] { return HeldContacts() == 0; }, 5000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - resumed);
    std::cout << "twenty sources gone: every touch up " << took.count() << " ms after the service ran again"
              << std::endl;
    EXPECT_TRUE(ended) << HeldContacts() << " touches held down";
    StopService();
    // The lifts came after the sources' sockets had gone: refused, the touches ended all the same.
    EXPECT_NE(LogText().find(" of a local sender whose user is unknown (its socket is gone)"), std::string::npos)
        << LogText();
}

TEST_F(HostileInputsTest, AFloodFromAThousandPortsOfAnotherUserLeavesTheUsersSourceItsContacts) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "sending as another local user needs root";
    constexpr int kContacts = 100;
    constexpr auto kContactPeriod = std::chrono::milliseconds(25);
    constexpr std::uint16_t kForgedSpot = 8192;
    StartService();
    osc_test::DatagramSender source(testing_support::BoundDatagramSocketOfUser(::geteuid(), "0.0.0.0"));
    std::int32_t session = 1;
    // Contacts of the source, 40 a second, each a frame that puts a cursor down and one that lifts it: how many
    // reached the digitizer.
    const auto makeContacts = [&] {
        const std::size_t before = TuioContacts();
        auto next = Clock::now();
        for (int i = 0; i < kContacts; ++i) {
            source.Send(tuioPort_, UdpFrame(session));
            next += kContactPeriod / 2;
            std::this_thread::sleep_until(next);
            source.Send(tuioPort_, osc_test::OscBundleBuilder().Alive({}).Fseq(session + 1).Bytes());
            next += kContactPeriod / 2;
            std::this_thread::sleep_until(next);
            session += 2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return TuioContacts() - before;
    };
    const std::size_t alone = makeContacts();
    osc_test::DatagramFlood::Options junk;
    junk.user = testing_support::OtherUser();
    junk.sockets = 1000;
    junk.perSecond = 20000;
    // Now and then a well-formed frame at a spot of its own.
    junk.forged = osc_test::OscBundleBuilder().Alive({7}).Set(7, 0.25f, 0.25f).Fseq(7).Bytes();
    junk.forgedEvery = 50;
    std::size_t flooded = 0;
    {
        osc_test::DatagramFlood flood(tuioPort_, junk);
        ASSERT_TRUE(flood.Running());
        flooded = makeContacts();
    }
    std::cout << "flood of 20 000 datagrams a second from 1000 ports: " << flooded << " of the source's contacts, "
              << alone << " without it" << std::endl;
    EXPECT_GE(flooded * 10, alone * 9) << "the flood cost the source more than a tenth of its contacts";
    EXPECT_EQ(TuioContacts(kForgedSpot), 0u) << "a forged frame moved a touch";
    StopService();
}

TEST_F(HostileInputsTest, AnotherUsersListenerOnTheTcpSourcesPortMovesNoTouch) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "listening as another local user needs root";
    net_test::UserListener stranger(testing_support::OtherUser());
    ASSERT_TRUE(stranger.Valid());
    const int port = static_cast<int>(stranger.port());
    Configure(port);
    StartService(false);
    // Connected, found another user's and closed unread; again a second later, and again closed.
    for (std::int32_t session = 1; session <= 2; ++session) {
        auto peer = stranger.Accept(10000);
        ASSERT_TRUE(peer) << "the service did not try its TCP source";
        peer->SendRaw(FlashFrame(session));
        EXPECT_TRUE(peer->WaitClosed(5000)) << "the service kept another user's source";
    }
    osc_test::DatagramSender own;
    ASSERT_TRUE(own.Send(tuioPort_, UdpFrame(3)));
    ASSERT_TRUE(WaitForTuioContacts(1));
    EXPECT_EQ(TuioContacts(), 1u) << "another user's TCP source moved a touch";
    StopService();
    const std::string log = LogText();
    const std::string source = " tuio source (127.0.0.1, " + std::to_string(port) + ")";
    EXPECT_EQ(LogCapture::Count(log, source + " refused: its listener belongs to local user " +
                                         std::to_string(testing_support::OtherUser())),
              1)
        << "one line however often it is tried: " << log;
}

TEST_F(HostileInputsTest, ATcpSourceStartedLateOrRestartedMovesTouchesOnceItListens) {
    const int port = core_testing::FreeLoopbackPort(SOCK_STREAM);
    Configure(port);
    StartService(false);
    // The service tries once a second: 3 s before the source listens, and
    // after each time it goes, whatever the reason. That the first try after
    // the source listens connects is asserted on the keeper's clock
    // (FlashTuioClientTest.ASourceThatStartsLateRestartsOrIsCutOffIsConnectedAgain);
    // here the wall clock only bounds the wait, loosely enough for a loaded machine.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::int32_t session = 1;
    const auto listenAndTouch = [&](const char* when) {
        net_test::UserListener source(::geteuid(), static_cast<unsigned>(port));
        EXPECT_TRUE(source.Valid()) << when;
        const auto listening = Clock::now();
        auto peer = source.Accept(20000);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - listening);
        if (!peer) {
            ADD_FAILURE() << when << ": the service did not connect";
            return std::unique_ptr<LoopbackPeer>();
        }
        const std::size_t before = TuioContacts();
        EXPECT_TRUE(peer->SendRaw(FlashFrame(session++))) << when;
        EXPECT_TRUE(WaitForTuioContacts(before + 1)) << when << ": no touch";
        std::cout << when << ": connected " << waited.count() << " ms after the source listened" << std::endl;
        return peer;
    };
    listenAndTouch("started 3 s late");
    {
        auto peer = listenAndTouch("restarted");
        ASSERT_TRUE(peer);
        // A message over the bound ends the connection; the source is still there.
        peer->SendRaw(std::string(70 * 1024, 'x'));
        EXPECT_TRUE(peer->WaitClosed(5000));
    }
    const auto last = listenAndTouch("after an endless message");
    StopService();
    const std::string log = LogText();
    EXPECT_EQ(LogCapture::Count(log, " connect tuio source (127.0.0.1, " + std::to_string(port) + ") fail"), 1) << log;
    EXPECT_EQ(LogCapture::Count(log, " tuio source (127.0.0.1, " + std::to_string(port) + "): connection lost"), 2)
        << "one line an outage: " << log;
}

TEST_F(HostileInputsTest, BundlesOfAHundredCursorsOf6And60KilobytesMoveTouches) {
    StartService();
    osc_test::DatagramSender source;
    for (const auto& [rounds, first] : {std::pair{1, 1}, std::pair{11, 201}}) {
        std::vector<std::int32_t> sessions;
        for (std::int32_t id = first; id < first + 100; ++id) sessions.push_back(id);
        osc_test::OscBundleBuilder builder;
        builder.Alive(sessions);
        // The first at the sources' spot; a source may send a cursor more than once a frame.
        for (int round = 0; round < rounds; ++round) {
            for (std::int32_t id : sessions) {
                builder.Set(id, id == first ? 0.75f : 0.1f + (id - first) / 200.0f, 0.25f + round / 100.0f);
            }
        }
        const std::string bundle = builder.Fseq(first).Bytes();
        EXPECT_GT(bundle.size(), rounds == 1 ? 5000u : 60000u);
        const std::size_t before = TuioContacts();
        ASSERT_TRUE(source.Send(tuioPort_, bundle)) << bundle.size();
        EXPECT_TRUE(WaitForTuioContacts(before + 1)) << "a bundle of " << bundle.size() << " bytes moved no touch";
    }
    StopService();
    EXPECT_EQ(LogText().find("malformed OSC"), std::string::npos);
}

}  // namespace
}  // namespace KX_MT_Service
