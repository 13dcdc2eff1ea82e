// What the TUIO UDP input's receive thread spends on a live local source: a
// source of the own user that makes a contact every 10 ms (a frame that puts a
// cursor down, a frame that lifts it, 200 frames a second). The arguments:
//   1. another user's sockets that send junk meanwhile, 20 000 datagrams a
//      second in turn;
//   2. when 1, an IPv6 UDP socket is kept open meanwhile, as most desktops have
//      some (without any the input leaves the IPv6 half of its look out);
//   3. another user's idle UDP sockets, each bound to a port of a loopback
//      address (held by child processes of that user), which every look at
//      the kernel's table walks past;
//   4. another user's junk datagrams a second, each from a new socket closed
//      at once (a port the input has never seen, gone before it looks).
// Each iteration is one contact; the counters are the figures:
//   input_us_per_frame  the receive thread's CPU time per frame of the source
//                       (with junk, its whole time shared out over them)
//   input_core_share    the receive thread's share of one core
//   contacts_kept       the share of the source's contacts the input took
// Other users' sockets need root (without it those runs are skipped); the
// open-file limit is raised for the flood's as far as it goes.
//
// RaceBesideASource measures what the input cannot see: another user's socket
// that binds beside a socket of the own user's that can be a source, sends one
// frame as it and closes, after a burst of 200 junk datagrams from another
// socket or not (argument 2). Beside (argument 1):
//   0. a source connected to the input, which is bound to 127.0.0.1: the
//      stranger binds its port on 127.0.0.2 and gives its frame the source
//      address 127.0.0.1 (IP_PKTINFO); the source sends 100 frames a second;
//   1. an idle socket of the own user's bound to the wildcard address that
//      lets others share its port (SO_REUSEADDR), as mDNS and SSDP listeners
//      do, and no TUIO source: the stranger binds the same port beside it.
// Each iteration is one try; races_won is the share of tries whose frame put a
// touch down, down_ms how long such a touch stayed down on average (up to the
// 3 s each try watches), down_past_watch the share of them still down then.
// Needs root.
//
// BesideRouteChurn measures what route changes cost an input that is bound to
// an address other than a loopback one (an input on a loopback address never
// asks about addresses). In a network namespace of its own, the input listens
// on 10.88.0.1 (a virtual link) and the source sends it the contacts above,
// beside a table of 20 000 routes elsewhere, while routes through the
// loopback are changed: argument 1 changes a second (half of them taking a
// route away, half giving one, among 1000), argument 2 of routes elsewhere
// (0) or local routes (1), argument 3 spread evenly (0) or all at once at the
// start of each second (1). Its counters besides those above:
//   frames_late         frames that came over 100 ms after the one before
//   worst_gap_ms        the longest time between two frames
//   table_reads         reads of the address tables during the run
//   lost_notices        times the input's notices of changes were lost
//   route_changes_per_s the changes made a second (ip may fall behind)
// Needs root.
//
// RemoteSourceAcrossLostNotices measures what the input's not knowing this
// machine's addresses after a loss of their notices costs a source on another
// machine (a network namespace of its own over a virtual link, 10.88.0.2)
// that sends the contacts above to an input on 0.0.0.0. Each iteration holds
// the receive thread in a frame while 3000 local routes are given (or taken
// away again), far more than its notices hold, and lets it go; the frames
// after it flow for half a second past the hold of what the input could not
// know (HostAddresses::kHoldMs), as they do before the first. Its counters:
//   losses              times the input was told that notices were lost
//   waited_per_loss     the source's datagrams sent while the thread was held
//   refused_per_loss    the source's datagrams refused, a loss
//   contacts_kept       the share of the source's contacts the input took
// Needs root.
//
// SourceThatClosesAtOnce measures what a source that closes at once loses:
// the service's own TUIO output as a source (a TUIO server's own order)
// sends a touch's moves for half a second at 60 frames a second, then the
// frame that lifts it and stops at once: its full state and its empty
// bundles, then it closes its socket. Each iteration is one such source;
// end_taken is the share of them whose touch their own last frames ended
// (before the input's next look for gone senders, which its clock holds
// back), refused_per_source how many of their datagrams were refused on
// average (all sent after their last move, which sends 5 or 6).
//
// Ipv6BesideASharedPort measures a lasting forgery: beside an idle socket of
// the own user's bound to 0.0.0.0 that shares its port (SO_REUSEADDR), another
// user's IPv6 socket binds [::] on the port, connects to an IPv6 peer ([::1]
// port 9), so that the kernel lists it as bound to ::1, and sends 100 frames
// as IPv4 (to ::ffff:127.0.0.1) over 1 s, each a new touch. frames_taken is
// the share of them that put a touch down. Needs root and an IPv6 loopback.
//
// RunningService sends the same source's frames to a running service instead,
// whose process KORVEX_SERVICE_PID names and whose UDP TUIO input listens on
// loopback port KORVEX_TUIO_PORT (bench/tuio_service_load.sh starts one), and
// reads its receive thread's CPU time from /proc.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <oscpack/osc/OscOutboundPacketStream.h>

#include "commonlib/point/TouchPointData.h"
#include "platform/clock/FakeClock.h"
#include "platform/files/UniqueFd.h"
#include "platform/net/HostAddresses.h"
#include "platform/thread/ThreadName.h"
#include "service/tuio/OscTestSupport.h"
#include "service/tuio/SendingPorts.h"
#include "service/tuio/TuioClient.h"
#include "service/tuio/TuioListener.h"
#include "service/tuio/TuioServerWrapper.h"
#include "service/tuio/UdpTuioClientWrapper.h"
#include "testing/ChildProcess.h"
#include "testing/LinkedNetworkNamespace.h"
#include "testing/NetworkNamespace.h"
#include "testing/UserSockets.h"

namespace {

using namespace KX_MT_Service;

constexpr int kFramesPerSecond = 200;
constexpr int kFloodPerSecond = 20000;
// Ports a loopback address gives the idle sockets (the kernel picks from its ephemeral range).
constexpr int kIdlePerAddress = 20000;

// The id of the thread of process `pid` named `name`; 0 when there is none.
pid_t ThreadNamed(pid_t pid, const std::string& name) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = ::opendir(folder.c_str());
    if (tasks == nullptr) return 0;
    pid_t found = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        std::string comm;
        std::getline(std::ifstream(folder + "/" + entry->d_name + "/comm"), comm);
        if (comm == name) found = static_cast<pid_t>(std::stoi(entry->d_name));
    }
    ::closedir(tasks);
    return found;
}

// The CPU time thread `tid` of process `pid` has used, in ns: the first field
// of its schedstat, the kernel's own count.
double ThreadCpuNs(pid_t pid, pid_t tid) {
    double ns = 0;
    std::ifstream("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat") >> ns;
    return ns;
}

// The receive thread of process `pid`, waiting for it to name itself.
pid_t ReceiveThreadOf(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        if (const pid_t found = ThreadNamed(pid, "tuio-receive")) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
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

// The open-file limit as high as this process may set it; false when it stays below `wanted`.
bool RaiseOpenFiles(rlim_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_max < wanted) limit.rlim_max = wanted;  // root may raise the hard limit too
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}

// UDP sockets of another user, each bound to a port of 127.0.0.2 and the
// loopback addresses after it, held by child processes of that user (so that
// no process holds more than its open-file limit) until this object goes.
class IdleSocketsOfAnotherUser {
public:
    static constexpr int kPerProcess = 10000;

    explicit IdleSocketsOfAnotherUser(int count) {
        int stop[2];
        if (count == 0 || ::pipe2(stop, O_CLOEXEC) != 0) return;
        stop_.Reset(stop[1]);
        for (int first = 0; first < count; first += kPerProcess) {
            int ready[2];
            if (::pipe2(ready, O_CLOEXEC) != 0) break;
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(stop[1]);
                HoldSockets(first, std::min(count, first + kPerProcess), ready[1], stop[0]);
            }
            ::close(ready[1]);
            char made = 0;
            const bool held = child > 0 && ::read(ready[0], &made, 1) == 1 && made == 1;
            ::close(ready[0]);
            if (child > 0) children_.push_back(child);
            if (!held) break;
            made_ += std::min(count, first + kPerProcess) - first;
        }
        ::close(stop[0]);
    }
    ~IdleSocketsOfAnotherUser() {
        stop_.Reset();  // each child ends when it reads the end of the pipe
        for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
    }
    IdleSocketsOfAnotherUser(const IdleSocketsOfAnotherUser&) = delete;
    IdleSocketsOfAnotherUser& operator=(const IdleSocketsOfAnotherUser&) = delete;

    int Made() const { return made_; }

private:
    // In the child: only system calls, as after a fork of a process with threads.
    [[noreturn]] static void HoldSockets(int first, int end, int ready, int stop) {
        char made = 0;
        const uid_t other = testing_support::OtherUser();
        if (::setgid(other) == 0 && ::setuid(other) == 0) {
            made = 1;
            for (int i = first; i < end && made == 1; ++i) {
                const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
                sockaddr_in bound{};
                bound.sin_family = AF_INET;
                bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<std::uint32_t>(i / kIdlePerAddress));
                if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) made = 0;
            }
        }
        [[maybe_unused]] const ssize_t told = ::write(ready, &made, 1);
        char end_ = 0;
        while (::read(stop, &end_, 1) > 0) {
        }
        ::_exit(0);
    }

    platform::UniqueFd stop_;
    std::vector<pid_t> children_;
    int made_ = 0;
};

// What sending contacts to a receive thread cost it.
struct Spent {
    double cpuNs = 0;
    double wallNs = 0;
    int contacts = 0;
};

// One contact an iteration from `source` to `port` of IPv4 address `to`, at
// 200 frames a second, with the CPU time of thread `tid` of process `pid`
// read around them.
Spent SendContacts(benchmark::State& state, const osc_test::DatagramSender& source, int port, pid_t pid, pid_t tid,
                   const char* to = "127.0.0.1") {
    const auto framePeriod = std::chrono::microseconds(1000000 / kFramesPerSecond);
    std::int32_t session = 1;
    Spent spent;
    const double cpuBefore = ThreadCpuNs(pid, tid);
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    for (auto _ : state) {
        source.Send(port, Frame(session, session), to);
        next += framePeriod;
        std::this_thread::sleep_until(next);
        source.Send(port, Frame(session + 1, std::nullopt), to);
        next += framePeriod;
        std::this_thread::sleep_until(next);
        session += 2;
        ++spent.contacts;
    }
    // The last frames read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    spent.cpuNs = ThreadCpuNs(pid, tid) - cpuBefore;
    spent.wallNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return spent;
}

void Report(benchmark::State& state, const Spent& spent) {
    state.counters["input_us_per_frame"] = spent.cpuNs / 1000.0 / (2.0 * spent.contacts);
    state.counters["input_core_share"] = spent.cpuNs / spent.wallNs;
}

// Starts `input` on a loopback port with its records to `callback`; false, with the run skipped, when it cannot.
bool Listen(benchmark::State& state, UdpTuioClientWrapper& input, TouchRecordCallback callback, void* user) {
    input.SetCallback(callback, user);
    if (input.Connect(2, "127.0.0.1", 0) == 0) return true;
    state.SkipWithError("no UDP port");
    return false;
}

void BM_TuioInputLocalSource(benchmark::State& state) {
    const auto floodPorts = static_cast<int>(state.range(0));
    const auto idleSockets = static_cast<int>(state.range(2));
    const auto oneShotPerSecond = static_cast<int>(state.range(3));
    const platform::UniqueFd ipv6(state.range(1) != 0 ? ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1);
    sockaddr_in6 anywhere{};
    anywhere.sin6_family = AF_INET6;
    if (state.range(1) != 0 && ::bind(ipv6.Get(), reinterpret_cast<sockaddr*>(&anywhere), sizeof anywhere) != 0) {
        state.SkipWithError("no IPv6 socket");
        return;
    }
    if ((floodPorts > 0 || idleSockets > 0 || oneShotPerSecond > 0) && !testing_support::CanActAsOtherUser()) {
        state.SkipWithError("another user's sockets need root");
        return;
    }
    if (!RaiseOpenFiles(static_cast<rlim_t>(floodPorts + 1024))) {
        state.SkipWithError("the open-file limit cannot be raised far enough");
        return;
    }
    const IdleSocketsOfAnotherUser idle(idleSockets);
    if (idle.Made() != idleSockets) {
        state.SkipWithError("the idle sockets could not be made");
        return;
    }
    std::atomic<int> downs{0};
    UdpTuioClientWrapper input;
    if (!Listen(state, input, &CountDowns, &downs)) return;
    const pid_t receiver = ReceiveThreadOf(::getpid());
    if (receiver == 0) {
        state.SkipWithError("no receive thread");
        return;
    }
    // Bound to the wildcard address, as the docs advise: no other user's socket shares its port.
    osc_test::DatagramSender source(testing_support::BoundDatagramSocketOfUser(::geteuid(), "0.0.0.0"));
    std::unique_ptr<osc_test::DatagramFlood> flood;
    if (floodPorts > 0) {
        osc_test::DatagramFlood::Options junk;
        junk.user = testing_support::OtherUser();
        junk.sockets = floodPorts;
        junk.perSecond = kFloodPerSecond;
        flood = std::make_unique<osc_test::DatagramFlood>(input.Port(), junk);
        if (!flood->Running()) {
            state.SkipWithError("the flood's sockets could not be made");
            return;
        }
        // Every port of the flood seen before the count starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 * (1 + floodPorts / kFloodPerSecond)));
    } else if (oneShotPerSecond > 0) {
        osc_test::DatagramFlood::Options junk;
        junk.user = testing_support::OtherUser();
        junk.oneShot = true;
        junk.perSecond = oneShotPerSecond;
        flood = std::make_unique<osc_test::DatagramFlood>(input.Port(), junk);
    }
    const int downsBefore = downs;
    const Spent spent = SendContacts(state, source, input.Port(), ::getpid(), receiver);
    flood.reset();
    input.Disconnect();
    Report(state, spent);
    state.counters["contacts_kept"] = static_cast<double>(downs - downsBefore) / spent.contacts;
}
BENCHMARK(BM_TuioInputLocalSource)
    ->Args({0, 0, 0, 0})
    ->Args({0, 1, 0, 0})
    ->Args({1000, 0, 0, 0})
    ->Args({12000, 0, 0, 0})
    ->Args({0, 0, 38000, 0})
    ->Args({0, 0, 19000, 5000})
    ->Args({0, 0, 19000, 20000})
    ->Iterations(1000)
    ->Unit(benchmark::kMillisecond);

// The forged touches a race puts down, at the right edge of the screen where only forged frames put them:
// when the last went down and came up.
struct ForgedTouches {
    std::atomic<int> downs{0};
    std::atomic<std::int64_t> downAtNs{0};
    std::atomic<std::int64_t> upAtNs{0};

    static std::int64_t NowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static void Callback(const TouchPointData* record, void* user) {
        auto* self = static_cast<ForgedTouches*>(user);
        if (record->x <= 29000) return;
        if (record->type == kTouchDown) {
            self->downAtNs = NowNs();
            ++self->downs;
        } else if (record->type == kTouchUp) {
            self->upAtNs = NowNs();
        }
    }
};

// A cursor profile frame with `alive` and one set, at the right edge when `forged`.
std::string FrameOf(std::int32_t frame, const std::vector<std::int32_t>& alive, std::int32_t session, bool forged) {
    char buffer[512];
    osc::OutboundPacketStream packet(buffer, sizeof buffer);
    packet << osc::BeginBundleImmediate << osc::BeginMessage("/tuio/2Dcur") << "alive";
    for (const std::int32_t id : alive) packet << id;
    packet << osc::EndMessage << osc::BeginMessage("/tuio/2Dcur") << "set" << session << (forged ? 0.95f : 0.5f)
           << 0.5f << 0.0f << 0.0f << 0.0f << osc::EndMessage << osc::BeginMessage("/tuio/2Dcur") << "fseq" << frame
           << osc::EndMessage << osc::EndBundle;
    return std::string(packet.Data(), packet.Size());
}

// A source connected to the input that sends a frame of its one cursor every 10 ms on a thread of its own.
class LiveConnectedSource {
public:
    explicit LiveConnectedSource(int input) : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(input));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket_.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
        thread_ = std::thread([this, input] {
            platform::NameCurrentThread("live-source");
            while (!stop_) {
                socket_.Send(input, FrameOf(++frame_, {1}, 1, false));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~LiveConnectedSource() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    LiveConnectedSource(const LiveConnectedSource&) = delete;
    LiveConnectedSource& operator=(const LiveConnectedSource&) = delete;

    bool Running() const { return thread_.joinable(); }
    std::uint16_t Port() const { return testing_support::BoundPort(socket_.fd()); }
    std::int32_t Frame() const { return frame_; }

private:
    osc_test::DatagramSender socket_;
    std::atomic<std::int32_t> frame_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_TuioInputRaceBesideASource(benchmark::State& state) {
    constexpr int kJunkBurst = 200;
    constexpr auto kWatch = std::chrono::seconds(3);
    const bool shared = state.range(0) == 1;
    const bool burst = state.range(1) != 0;
    if (!testing_support::CanActAsOtherUser()) {
        state.SkipWithError("another user's sockets need root");
        return;
    }
    ForgedTouches forged;
    UdpTuioClientWrapper input;
    if (!Listen(state, input, &ForgedTouches::Callback, &forged)) return;
    std::unique_ptr<LiveConnectedSource> source;
    std::unique_ptr<osc_test::DatagramSender> listener;
    std::uint16_t port = 0;
    if (shared) {
        listener = std::make_unique<osc_test::DatagramSender>(
            testing_support::BoundDatagramSocketOfUser(::geteuid(), "0.0.0.0", 0, true));
        port = testing_support::BoundPort(listener->fd());
    } else {
        source = std::make_unique<LiveConnectedSource>(input.Port());
        port = source->Running() ? source->Port() : 0;
    }
    if (port == 0) {
        state.SkipWithError("the own user's socket could not be made");
        return;
    }
    osc_test::DatagramSender junk(testing_support::BoundDatagramSocketOfUser(testing_support::OtherUser(), "127.0.0.1"));
    const std::string junkBytes(64, 'j');
    std::int32_t frame = 1000000;
    int tries = 0;
    double downNs = 0;
    int pastWatch = 0;
    for (auto _ : state) {
        // A try the input saw refuses the port for a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const int downsBefore = forged.downs;
        // The junk first, so that the input reads the frame late; the stranger's socket lives only while it sends.
        if (burst) {
            for (int i = 0; i < kJunkBurst; ++i) junk.Send(input.Port(), junkBytes);
        }
        {
            osc_test::DatagramSender stranger(testing_support::BoundDatagramSocketOfUser(
                testing_support::OtherUser(), shared ? "0.0.0.0" : "127.0.0.2", port, shared));
            // A new session at the right edge, in the live source's frame sequence.
            const std::int32_t session = frame++;
            const std::int32_t sequence = source ? source->Frame() + 1 : session;
            stranger.SendAs(shared ? nullptr : "127.0.0.1", input.Port(), FrameOf(sequence, {1, session}, session, true));
        }
        ++tries;
        const auto watched = std::chrono::steady_clock::now() + kWatch;
        while (forged.downs == downsBefore && std::chrono::steady_clock::now() < watched) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (forged.downs == downsBefore) continue;
        const std::int64_t down = forged.downAtNs;
        while (forged.upAtNs < down && std::chrono::steady_clock::now() < watched) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (forged.upAtNs < down) {
            ++pastWatch;
            downNs += std::chrono::duration<double, std::nano>(kWatch).count();
            // Nothing else ends it: the own user's socket sends an empty frame far ahead.
            if (listener) listener->Send(input.Port(), FrameOf(frame += 1000, {}, 0, false));
        } else {
            downNs += static_cast<double>(forged.upAtNs - down);
        }
    }
    input.Disconnect();
    const int won = forged.downs;
    state.counters["races_won"] = static_cast<double>(won) / tries;
    state.counters["down_ms"] = won > 0 ? downNs / 1e6 / won : 0;
    state.counters["down_past_watch"] = won > 0 ? static_cast<double>(pastWatch) / won : 0;
}
BENCHMARK(BM_TuioInputRaceBesideASource)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// What a TUIO input reports, as its listener: the cursors it added and removed, when the last was
// removed, and the times between its frames.
class InputWatch : public TUIO::TuioListener {
public:
    using Clock = std::chrono::steady_clock;

    void OnObjectAdded(TUIO::TuioObject*) override {}
    void OnObjectUpdated(TUIO::TuioObject*) override {}
    void OnObjectRemoved(TUIO::TuioObject*) override {}
    void OnCursorAdded(TUIO::TuioCursor*) override { ++added; }
    void OnCursorUpdated(TUIO::TuioCursor*) override {}
    void OnCursorRemoved(TUIO::TuioCursor*) override {
        removedAtNs = Clock::now().time_since_epoch().count();
        ++removed;
    }
    void OnFrame(TUIO::TuioTimeStamp) override {
        const Clock::time_point now = Clock::now();
        if (!fresh.exchange(false)) {
            const double gapMs = std::chrono::duration<double, std::milli>(now - last_).count();
            worstGapMs = std::max(worstGapMs.load(), gapMs);
            if (gapMs > 100) ++late;
        }
        last_ = now;
        std::unique_lock<std::mutex> guard(lock_);
        if (!holding_) return;
        held_ = true;
        changed_.notify_all();
        changed_.wait(guard, [this] { return !holding_; });
        held_ = false;
    }
    // The receive thread waits in the next frame until Release; true once it does.
    bool HoldNextFrame() {
        std::unique_lock<std::mutex> guard(lock_);
        holding_ = true;
        return changed_.wait_for(guard, std::chrono::seconds(10), [this] { return held_; });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            holding_ = false;
        }
        changed_.notify_all();
    }
    // The times between frames count again from the next frame on.
    void Restart() {
        late = 0;
        worstGapMs = 0;
        fresh = true;
    }

    std::atomic<int> added{0};
    std::atomic<int> removed{0};
    std::atomic<Clock::rep> removedAtNs{0};
    std::atomic<int> late{0};
    std::atomic<double> worstGapMs{0};

private:
    std::atomic<bool> fresh{true};
    Clock::time_point last_;  // the receive thread's
    std::mutex lock_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool held_ = false;
};

// Route changes at a steady rate through one `ip -batch -` in the calling
// thread's network namespace, fed on a thread of its own until destroyed:
// `table` routes elsewhere through the loopback (10.20.0.0 and on, /32) and
// `pool` routes of `type` (10.100.0.0 and on) are given first, then each
// change takes the oldest of the latter away or gives a new one, in turn.
// The changes are spread evenly over each second, or with `bursts` all made
// at once at its start (as `ip -batch` or a VPN client makes them).
class RouteChurn {
public:
    RouteChurn(int perSecond, bool bursts, const char* type, int table, int pool) : type_(type), pool_(pool) {
        const std::string first = testing_support::RouteLines("add", "unicast", 20, 0, table) +
                                  testing_support::RouteLines("add", type_, 100, 0, pool);
        testing_support::ChildOptions options;
        options.program = "/usr/sbin/ip";
        options.args = {"-batch", "-"};
        ip_ = std::make_unique<testing_support::ChildProcess>(options);
        if (!ip_->Started() || !ip_->WriteInput(first)) return;
        if (perSecond == 0) return;
        thread_ = std::thread([this, perSecond, bursts] {
            platform::NameCurrentThread("route-churn");
            const auto slice = std::chrono::milliseconds(1);
            auto next = std::chrono::steady_clock::now();
            double owed = 0;
            int oldest = 0;
            int newest = pool_;
            bool give = false;
            for (long tick = 0; !stop_; ++tick) {
                if (!bursts) owed += perSecond / 1000.0;
                if (bursts && tick % 1000 == 0) owed += perSecond;
                std::string lines;
                for (; owed >= 1; owed -= 1, ++changes_, give = !give) {
                    lines += give ? testing_support::RouteLines("add", type_, 100, newest++, 1)
                                  : testing_support::RouteLines("del", type_, 100, oldest++, 1);
                }
                if (!ip_->WriteInput(lines)) return;
                next += slice;
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~RouteChurn() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    RouteChurn(const RouteChurn&) = delete;
    RouteChurn& operator=(const RouteChurn&) = delete;

    bool Started() const { return ip_ && ip_->Started(); }
    long Changes() const { return changes_; }
    // Waits until ip has made every change written so far; false when it failed.
    bool Finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ip_->CloseInput();
        return ip_->WaitExit(std::chrono::seconds(60)) == 0;
    }

private:
    const char* type_;
    int pool_;
    std::unique_ptr<testing_support::ChildProcess> ip_;
    std::atomic<bool> stop_{false};
    std::atomic<long> changes_{0};
    std::thread thread_;
};

void BM_TuioInputBesideRouteChurn(benchmark::State& state) {
    constexpr int kTable = 20000;
    constexpr int kPool = 1000;
    const auto perSecond = static_cast<int>(state.range(0));
    const bool local = state.range(1) != 0;
    const bool bursts = state.range(2) != 0;
    const bool ran = testing_support::InOwnNetworkNamespace([&] {
        using testing_support::RunIp;
        if (!RunIp({"link", "add", "kxt0", "type", "veth", "peer", "name", "kxt1"}) ||
            !RunIp({"link", "set", "kxt0", "up"}) || !RunIp({"addr", "add", "10.88.0.1/24", "dev", "kxt0"})) {
            state.SkipWithError("no virtual link");
            return;
        }
        RouteChurn churn(perSecond, bursts, local ? "local" : "unicast", kTable, kPool);
        if (!churn.Started()) {
            state.SkipWithError("ip cannot be run");
            return;
        }
        InputWatch watch;
        TUIO::TuioClient input("10.88.0.1", 0);
        input.AddListener(&watch);
        input.Connect();
        const pid_t receiver = ReceiveThreadOf(::getpid());
        if (!input.IsBound() || receiver == 0) {
            state.SkipWithError("no input");
            return;
        }
        osc_test::DatagramSender source(testing_support::BoundDatagramSocketOfUser(::geteuid(), "0.0.0.0"));
        // The routes given, and the input's first read of the tables done, before the count starts.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        source.Send(input.Port(), Frame(0, std::nullopt), "10.88.0.1");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::uint64_t readsBefore = input.AddressTableReads();
        const std::uint64_t lostBefore = input.LostAddressNotices();
        const long changesBefore = churn.Changes();
        const int addedBefore = watch.added;
        watch.Restart();
        const Spent spent = SendContacts(state, source, input.Port(), ::getpid(), receiver, "10.88.0.1");
        state.counters["route_changes_per_s"] = (churn.Changes() - changesBefore) / (spent.wallNs / 1e9);
        state.counters["table_reads"] = static_cast<double>(input.AddressTableReads() - readsBefore);
        state.counters["lost_notices"] = static_cast<double>(input.LostAddressNotices() - lostBefore);
        input.StopReceiving();
        input.Disconnect();
        if (!churn.Finish()) state.SkipWithError("ip failed");
        Report(state, spent);
        state.counters["contacts_kept"] = static_cast<double>(watch.added - addedBefore) / spent.contacts;
        state.counters["frames_late"] = watch.late.load();
        state.counters["worst_gap_ms"] = watch.worstGapMs.load();
    });
    if (!ran) state.SkipWithError("no network namespace of its own (needs root)");
}
BENCHMARK(BM_TuioInputBesideRouteChurn)
    ->Args({0, 0, 0})
    ->Args({10000, 0, 0})
    ->Args({30000, 0, 0})
    ->Args({10, 1, 0})
    ->Args({10, 1, 1})
    ->Args({100, 1, 0})
    ->Iterations(1000)
    ->Unit(benchmark::kMillisecond);

void BM_TuioInputRemoteSourceAcrossLostNotices(benchmark::State& state) {
    constexpr int kBurst = 3000;
    const bool ran = testing_support::InOwnNetworkNamespace([&] {
        testing_support::LinkedNetworkNamespace other("10.88.0.1/24", "10.88.0.2/24");
        if (!other.Made()) {
            state.SkipWithError("no virtual link");
            return;
        }
        int fd = -1;
        other.Run([&] { fd = testing_support::BoundDatagramSocketOfUser(::geteuid(), "10.88.0.2"); });
        const osc_test::DatagramSender remote(fd);
        InputWatch watch;
        TUIO::TuioClient input("0.0.0.0", 0);
        input.AddListener(&watch);
        input.Connect();
        if (!input.IsBound() || fd == -1) {
            state.SkipWithError("no input or no source");
            return;
        }
        // The source's contacts, as SendContacts sends them, on a thread of its own while the losses come.
        std::atomic<bool> stop{false};
        std::atomic<long> sent{0};
        std::thread source([&] {
            platform::NameCurrentThread("remote-source");
            const auto framePeriod = std::chrono::microseconds(1000000 / kFramesPerSecond);
            auto next = std::chrono::steady_clock::now();
            for (std::int32_t frame = 1; !stop; ++frame) {
                const bool down = frame % 2 == 1;
                remote.Send(input.Port(), down ? Frame(frame, frame) : Frame(frame, std::nullopt), "10.88.0.1");
                ++sent;
                next += framePeriod;
                std::this_thread::sleep_until(next);
            }
        });
        // The frames after the loss's hold, and the start's, flow for this long.
        const auto flowing = std::chrono::milliseconds(platform::HostAddresses::kHoldMs + 500);
        std::this_thread::sleep_for(flowing);
        const long sentBefore = sent;
        const int addedBefore = watch.added;
        const std::uint64_t refusedBefore = input.RefusedDatagrams();
        const std::uint64_t lostBefore = input.LostAddressNotices();
        long waited = 0;
        bool give = true;
        watch.Restart();
        for (auto _ : state) {
            if (!watch.HoldNextFrame()) {
                state.SkipWithError("the input was never held");
                break;
            }
            const long sentAtHold = sent;
            const std::uint64_t lost = input.LostAddressNotices();
            const bool changed = testing_support::RunIpBatch(
                testing_support::RouteLines(give ? "add" : "del", "local", 100, 0, kBurst));
            waited += sent - sentAtHold;
            watch.Release();
            give = !give;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (input.LostAddressNotices() == lost && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (!changed || input.LostAddressNotices() == lost) {
                state.SkipWithError("no notice was lost");
                break;
            }
            // The frames after it flow for a while before the next.
            std::this_thread::sleep_for(flowing);
        }
        stop = true;
        source.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double losses = static_cast<double>(input.LostAddressNotices() - lostBefore);
        const double refused = static_cast<double>(input.RefusedDatagrams() - refusedBefore);
        state.counters["losses"] = losses;
        state.counters["waited_per_loss"] = static_cast<double>(waited) / static_cast<double>(state.iterations());
        state.counters["refused_per_loss"] = refused / static_cast<double>(state.iterations());
        state.counters["contacts_kept"] =
            static_cast<double>(watch.added - addedBefore) / (static_cast<double>(sent - sentBefore) / 2);
        input.StopReceiving();
        input.Disconnect();
    });
    if (!ran) state.SkipWithError("no network namespace of its own (needs root)");
}
BENCHMARK(BM_TuioInputRemoteSourceAcrossLostNotices)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_TuioInputSourceThatClosesAtOnce(benchmark::State& state) {
    constexpr int kMoves = 30;
    const auto framePeriod = std::chrono::microseconds(1000000 / 60);
    // The input's looks for gone senders wait for this clock: what ends a touch before it moves on is the
    // source's own frames.
    platform::FakeClock clock;
    InputWatch watch;
    TUIO::TuioClient input("127.0.0.1", 0, &clock);
    input.AddListener(&watch);
    input.Connect();
    if (!input.IsBound()) {
        state.SkipWithError("no UDP port");
        return;
    }
    int tries = 0;
    int endsTaken = 0;
    std::uint64_t refused = 0;
    for (auto _ : state) {
        const int removedBefore = watch.removed;
        const std::uint64_t refusedBefore = input.RefusedDatagrams();
        {
            TuioServerWrapper source;
            source.AddTarget("127.0.0.1", input.Port());
            if (source.Start() != 0) {
                state.SkipWithError("the source did not start");
                break;
            }
            for (int frame = 0; frame < kMoves; ++frame) {
                source.PushTouchPoint(frame, kFrameBegin, 0, 0, 0, 0);
                source.PushTouchPoint(1, frame == 0 ? kTouchDown : kTouchMove, 1000 + 100 * frame, 16384, 0, 0);
                source.PushTouchPoint(frame, kFrameEnd, 0, 0, 0, 0);
                std::this_thread::sleep_for(framePeriod);
            }
            source.PushTouchPoint(kMoves, kFrameBegin, 0, 0, 0, 0);
            source.PushTouchPoint(1, kTouchUp, 1000 + 100 * kMoves, 16384, 0, 0);
            source.PushTouchPoint(kMoves, kFrameEnd, 0, 0, 0, 0);
            source.Stop();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ++tries;
        if (watch.removed != removedBefore) ++endsTaken;
        refused += input.RefusedDatagrams() - refusedBefore;
        // The next look for gone senders ends a touch whose end was refused.
        clock.AdvanceMs(TUIO::TuioClient::kGoneLookMs);
        const auto watched = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (watch.removed == removedBefore && std::chrono::steady_clock::now() < watched) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    input.StopReceiving();
    input.Disconnect();
    state.counters["end_taken"] = static_cast<double>(endsTaken) / tries;
    state.counters["refused_per_source"] = static_cast<double>(refused) / tries;
}
BENCHMARK(BM_TuioInputSourceThatClosesAtOnce)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_TuioInputIpv6BesideASharedPort(benchmark::State& state) {
    constexpr int kFrames = 100;
    if (!testing_support::CanActAsOtherUser()) {
        state.SkipWithError("another user's sockets need root");
        return;
    }
    ForgedTouches forged;
    UdpTuioClientWrapper input;
    if (!Listen(state, input, &ForgedTouches::Callback, &forged)) return;
    osc_test::DatagramSender listener(testing_support::BoundDatagramSocketOfUser(::geteuid(), "0.0.0.0", 0, true));
    const std::uint16_t port = testing_support::BoundPort(listener.fd());
    const osc_test::SocketAddress to =
        osc_test::AddressOf(AF_INET6, "::ffff:127.0.0.1", static_cast<std::uint16_t>(input.Port()));
    int sent = 0;
    std::int32_t session = 1000000;
    for (auto _ : state) {
        const platform::UniqueFd stranger(
            testing_support::SocketOfUser(AF_INET6, testing_support::OtherUser(), SOCK_DGRAM));
        const int on = 1;
        ::setsockopt(stranger.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const osc_test::SocketAddress any = osc_test::AddressOf(AF_INET6, "::", port);
        const osc_test::SocketAddress peer = osc_test::AddressOf(AF_INET6, "::1", 9);
        if (::bind(stranger.Get(), any.get(), any.length) != 0 ||
            ::connect(stranger.Get(), peer.get(), peer.length) != 0) {
            state.SkipWithError("no IPv6 loopback, or the port cannot be shared");
            return;
        }
        for (int i = 0; i < kFrames; ++i, ++session) {
            const std::string frame = FrameOf(session, {session}, session, true);
            if (::sendto(stranger.Get(), frame.data(), frame.size(), 0, to.get(), to.length) > 0) ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    input.Disconnect();
    state.counters["frames_taken"] = sent > 0 ? static_cast<double>(forged.downs) / sent : 0;
    state.counters["frames_sent"] = sent;
}
BENCHMARK(BM_TuioInputIpv6BesideASharedPort)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_TuioInputOfARunningService(benchmark::State& state) {
    const char* pidText = std::getenv("KORVEX_SERVICE_PID");
    const char* portText = std::getenv("KORVEX_TUIO_PORT");
    if (pidText == nullptr || portText == nullptr) {
        state.SkipWithError("KORVEX_SERVICE_PID and KORVEX_TUIO_PORT name no running service");
        return;
    }
    const auto pid = static_cast<pid_t>(std::atoi(pidText));
    const pid_t receiver = ReceiveThreadOf(pid);
    if (receiver == 0) {
        state.SkipWithError("the service has no TUIO receive thread");
        return;
    }
    osc_test::DatagramSender source(testing_support::BoundDatagramSocketOfUser(::geteuid(), "0.0.0.0"));
    Report(state, SendContacts(state, source, std::atoi(portText), pid, receiver));
}
BENCHMARK(BM_TuioInputOfARunningService)->Iterations(2000)->Unit(benchmark::kMillisecond);

}  // namespace
