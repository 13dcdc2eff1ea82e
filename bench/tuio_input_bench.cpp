// What the TUIO UDP input's receive thread spends on a live local source: a
// source of the own user that makes a contact every 10 ms (a frame that puts a
// cursor down, a frame that lifts it, 200 frames a second), alone or while
// another user's 1000 sockets send junk at 20 000 datagrams a second. The
// first argument is the flood's sockets; the second, when 1, keeps an IPv6 UDP
// socket open meanwhile, as most desktops have some (without any the input
// leaves the IPv6 half of its look out). Each iteration is one contact; the
// counters are the figures:
//   input_us_per_frame  the receive thread's CPU time per frame of the source
//                       (with the flood, its whole time shared out over them)
//   input_core_share    the receive thread's share of one core
//   contacts_kept       the share of the source's contacts the input took
// The flood needs root (to make another user's sockets); without it that run
// is skipped.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <oscpack/osc/OscOutboundPacketStream.h>

#include "platform/files/UniqueFd.h"
#include "service/tuio/OscTestSupport.h"
#include "service/tuio/UdpTuioClientWrapper.h"
#include "testing/UserSockets.h"

namespace {

using namespace KX_MT_Service;

constexpr int kFramesPerSecond = 200;
constexpr int kFloodPerSecond = 20000;

// The id of this process's thread named `name`; 0 when there is none.
pid_t ThreadNamed(const std::string& name) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    pid_t found = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        std::string comm;
        std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), comm);
        if (comm == name) found = static_cast<pid_t>(std::stoi(entry->d_name));
    }
    ::closedir(tasks);
    return found;
}

// The CPU time thread `tid` of this process has used, in ns (the kernel's
// per-thread scheduler clock).
double ThreadCpuNs(pid_t tid) {
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
    timespec spent{};
    if (::clock_gettime(clock, &spent) != 0) return 0;
    return static_cast<double>(spent.tv_sec) * 1e9 + static_cast<double>(spent.tv_nsec);
}

// A TUIO frame of the cursor profile: the session alive and set at the middle,
// or nothing alive.
std::string Frame(std::int32_t frame, std::optional<std::int32_t> session) {
    char buffer[256];
    osc::OutboundPacketStream packet(buffer, sizeof buffer);
    packet << osc::BeginBundleImmediate << osc::BeginMessage("/tuio/2Dcur") << "alive";
    if (session) packet << *session;
    packet << osc::EndMessage;
    if (session) {
        packet << osc::BeginMessage("/tuio/2Dcur") << "set" << *session << 0.5f << 0.5f << 0.0f << 0.0f << 0.0f
               << osc::EndMessage;
    }
    packet << osc::BeginMessage("/tuio/2Dcur") << "fseq" << frame << osc::EndMessage << osc::EndBundle;
    return std::string(packet.Data(), packet.Size());
}

void CountDowns(const TouchPointData* record, void* user) {
    if (record->type == kTouchDown) ++*static_cast<std::atomic<int>*>(user);
}

void BM_TuioInputLocalSource(benchmark::State& state) {
    const auto floodPorts = static_cast<int>(state.range(0));
    const platform::UniqueFd ipv6(state.range(1) != 0 ? ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1);
    sockaddr_in6 anywhere{};
    anywhere.sin6_family = AF_INET6;
    if (state.range(1) != 0 && ::bind(ipv6.Get(), reinterpret_cast<sockaddr*>(&anywhere), sizeof anywhere) != 0) {
        state.SkipWithError("no IPv6 socket");
        return;
    }
    if (floodPorts > 0 && !testing_support::CanActAsOtherUser()) {
        state.SkipWithError("another user's sockets need root");
        return;
    }
    std::atomic<int> downs{0};
    UdpTuioClientWrapper input;
    input.SetCallback(&CountDowns, &downs);
    if (input.Connect(2, "127.0.0.1", 0) != 0) {
        state.SkipWithError("no UDP port");
        return;
    }
    // The receive thread names itself once it runs.
    pid_t receiver = 0;
    for (int i = 0; i < 1000 && receiver == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        receiver = ThreadNamed("tuio-receive");
    }
    if (receiver == 0) {
        state.SkipWithError("no receive thread");
        return;
    }
    osc_test::DatagramSender source(testing_support::BoundDatagramSocketOfUser(::geteuid(), "127.0.0.1"));
    std::unique_ptr<osc_test::DatagramFlood> flood;
    if (floodPorts > 0) {
        osc_test::DatagramFlood::Options junk;
        junk.user = testing_support::kOtherUser;
        junk.sockets = floodPorts;
        junk.perSecond = kFloodPerSecond;
        flood = std::make_unique<osc_test::DatagramFlood>(input.Port(), junk);
        if (!flood->Running()) {
            state.SkipWithError("the flood's sockets could not be made");
            return;
        }
        // Every port of the flood seen once before the count starts.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const auto framePeriod = std::chrono::microseconds(1000000 / kFramesPerSecond);
    std::int32_t session = 1;
    int contacts = 0;
    const int downsBefore = downs;
    const double cpuBefore = ThreadCpuNs(receiver);
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    for (auto _ : state) {
        source.Send(input.Port(), Frame(session, session));
        next += framePeriod;
        std::this_thread::sleep_until(next);
        source.Send(input.Port(), Frame(session + 1, std::nullopt));
        next += framePeriod;
        std::this_thread::sleep_until(next);
        session += 2;
        ++contacts;
    }
    // The last frames read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double cpu = ThreadCpuNs(receiver) - cpuBefore;
    const double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    flood.reset();
    input.Disconnect();
    state.counters["input_us_per_frame"] = cpu / 1000.0 / (2.0 * contacts);
    state.counters["input_core_share"] = cpu / wall;
    state.counters["contacts_kept"] = static_cast<double>(downs - downsBefore) / contacts;
}
BENCHMARK(BM_TuioInputLocalSource)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1000, 0})
    ->Iterations(1000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
