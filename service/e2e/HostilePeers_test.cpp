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

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The built-in configuration with the log on, the gesture server on
// `serverPort` and the touches from TUIO sources: a UDP input on `udpPort`,
// and a TCP source on `tcpPort` unless it is 0.
std::string HostileConfig(int serverPort, int udpPort, int tcpPort = 0) {
    std::string text = core_testing::WithLogOn(kDefaultConfigText);
    const std::string server = "<server ";
    text.insert(text.find(server) + server.size(), "socket_port=\"" + std::to_string(serverPort) + "\" ");
    std::string sources = "<tuioclient type=\"udp\" host=\"127.0.0.1\" port=\"" + std::to_string(udpPort) + "\"/>";
    if (tcpPort != 0) {
        sources += "<tuioclient type=\"tcp\" host=\"127.0.0.1\" port=\"" + std::to_string(tcpPort) + "\"/>";
    }
    const std::string end = "</multitouch>";
    text.replace(text.rfind(end), end.size(),
                 "<touchdatasource type=\"tuio\">" + sources + "</touchdatasource>\n" + end);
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

// The touch inputs and the client places under a second round of probes: forged
// text and a flood from the TCP TUIO source the service connects to, a datagram
// that once killed the service and thousands of its mutations, another user's
// datagrams, and one user taking every connection it can.
class HostileInputsTest : public ::testing::Test {
protected:
    static constexpr std::uint16_t kTuioSpot = 24576;  // 0.75 of the touch square

    void SetUp() override {
        core_testing::MakeSimulatedConsoleFolders(dir_.str());
        std::ofstream(dir_.str() + "program/config.xml", std::ios::trunc)
            << HostileConfig(serverPort_, tuioPort_, static_cast<int>(flashSource_.port()));
        // A frame nobody touches: every contact comes from a TUIO source.
        std::ofstream(dir_.str() + "quiet.scenario", std::ios::trunc)
            << "frame KXQ1 firmware=0x0140 leds=800,480 size_mm=1040,585 axes=3,3 offset=60,60 rate=100\n";
    }

    // The service, up with both TUIO inputs in place, and the Flash source's connection.
    void StartService() {
        ConsoleOptions options =
            core_testing::SimulatedConsoleOptions(KORVEX_CONSOLE_PATH, dir_.str(), dir_.str() + "quiet.scenario");
        console_ = std::make_unique<ConsoleProcess>(options);
        ASSERT_TRUE(console_->Started());
        ASSERT_TRUE(console_->Send(core_testing::Named("GetVersion")));
        ASSERT_TRUE(console_->Receive()) << "the service never answered";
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

    // Contacts the digitizer was told of at the TUIO sources' spot.
    std::size_t TuioContacts() const {
        std::size_t count = 0;
        for (const auto& report :
             core_testing::DecodeReportLines(core_testing::ReadTextFile(dir_.str() + "digitizer.log"))) {
            for (const auto& contact : report.contacts) {
                count += contact.status == platform::ContactStatus::Touching && contact.x / 4 == kTuioSpot / 4 ? 1 : 0;
            }
        }
        return count;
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
    std::string junk;
    for (std::size_t i = 0; i < 8 * 1024 * 1024; ++i) junk += std::string("x\0", 2);
    const auto floodStart = Clock::now();
    SendWithin(flashPeer_.Get(), junk, 60000);
    const auto floodTime = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - floodStart);
    EXPECT_TRUE(TouchesArriveAgain([&](std::int32_t session) {
        SendWithin(flashPeer_.Get(), FlashFrame(session), 1000);
    })) << "the source's touches stopped after the flood";
    const long rssPeak = StatusKb(pid, "VmHWM");
    long rssAfter = StatusKb(pid, "VmRSS");
    const auto settle = Clock::now() + std::chrono::seconds(10);
    while (kFreedMemoryReturns && rssAfter - rssBefore > 2048 && Clock::now() < settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rssAfter = StatusKb(pid, "VmRSS");
    }
    StopService();
    const std::string added = LogText().substr(logBefore);

    std::cout << "tcp source flood: 16 MiB sent in " << floodTime.count() << " ms; resident memory " << rssBefore
              << " kB before, " << rssPeak << " kB peak, " << rssAfter << " kB after; log grew by " << added.size()
              << " bytes" << std::endl;
    ExpectNoForgery(added);
    EXPECT_NE(added.find("receive invalid data:x\\n[1]:[ERROR]:[1]: FORGED LINE\\x1B[31m\\x07"), std::string::npos)
        << added.substr(0, 2000);
    EXPECT_LT(added.size(), 100u * 1024);
    // The sanitizer's quarantine holds every freed block for a while: memory is measured without it.
    if (kFreedMemoryReturns) {
        EXPECT_LT(rssPeak - rssBefore, 20 * 1024);
        EXPECT_LE(rssAfter - rssBefore, 2048) << "memory not given back within 10 s";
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
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(client.SendMessage("y\n[1]:[ERROR]:[1]: FORGED LINE\x07"));
    ASSERT_TRUE(client.SendMessage(BuildInvokeXml("get_resolution", "")));
    ASSERT_TRUE(client.ReadMessage(5000)) << "the client's good request went unanswered";
    StopService();
    const std::string added = LogText().substr(logBefore);
    ExpectNoForgery(added);
    EXPECT_NE(added.find(" OpenUSB: x\\n[1]:[ERROR]:[1]: FORGED LINE\\x1B[31m\\x07 is not a touch frame\n"),
              std::string::npos)
        << added;
    // A thousand junk requests within a moment: a line at once and one with the count.
    const int junkLines = LogCapture::Count(added, " invalid request:y\\n[1]:[ERROR]:[1]: FORGED LINE\\x07");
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
            testing_support::SocketOfUser(AF_INET, testing_support::kOtherUser, SOCK_DGRAM));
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
        log, " tuio input: refused datagrams of local user " + std::to_string(testing_support::kOtherUser));
    EXPECT_TRUE(refusals >= 1 && refusals <= 2) << log;
}

TEST_F(HostileInputsTest, OneUsersConnectionsLeaveRoomForAnother) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "connecting as another local user needs root";
    StartService();
    std::vector<std::unique_ptr<LoopbackPeer>> greedy;
    int kept = 0;
    for (int i = 0; i < 64; ++i) {
        greedy.push_back(
            std::make_unique<LoopbackPeer>(testing_support::SocketOfUser(AF_INET, testing_support::kOtherUser), true));
        ASSERT_TRUE(greedy.back()->Connect(static_cast<unsigned>(serverPort_)));
        if (greedy.back()->ReadMessage(2000)) ++kept;
    }
    LoopbackPeer own;
    ASSERT_TRUE(own.Connect(static_cast<unsigned>(serverPort_)));
    const auto greeting = own.ReadMessage(2000);
    StopService();
    EXPECT_EQ(kept, 32) << "one user holds half the places";
    ASSERT_TRUE(greeting.has_value()) << "no room was left for another user";
    EXPECT_EQ(greeting->rfind("<invoke name='version'", 0), 0u);
    EXPECT_NE(LogText().find("refused a connection of user " + std::to_string(testing_support::kOtherUser) +
                             ": it holds 32 of the 64 places, the rest stay for others"),
              std::string::npos);
}

}  // namespace
}  // namespace KX_MT_Service
