// The network outputs and input per frame: a TUIO frame of 1, 10 and 32
// moving cursors encoded into OSC bundles and sent over UDP to a loopback
// socket; a Flash XML frame of the same cursors built and handed to the TCP
// server's connected client; and the TUIO input's decode of one such bundle.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/tuio/FlashTuioServerWrapper.h"
#include "service/tuio/OscTestSupport.h"
#include "service/tuio/TuioClient.h"
#include "service/tuio/TuioServerWrapper.h"

namespace {

using namespace KX_MT_Service;

// The outputs' queue threads call `handle`; the benchmark calls it itself, so
// that only the frame's encoding and sending is timed.
template <typename Server>
class Direct : public Server {
public:
    using Server::Server;
    void Handle(TouchPoint point) { this->handle(point); }
};

// One output frame of `cursors` touches at step `frame`, as the screen layer
// hands it on: frame begin, a move per touch, frame end.
template <typename Server>
void SendFrame(Direct<Server>& server, int cursors, int frame) {
    server.Handle({0, 0, frame, 0, 0, kFrameBegin});
    for (int id = 0; id < cursors; ++id) {
        const auto x = static_cast<std::int32_t>(16384 + 12000 * std::sin(frame * 0.01 + id));
        const auto y = static_cast<std::int32_t>(16384 + 12000 * std::cos(frame * 0.013 + id));
        server.Handle({static_cast<std::int16_t>(id), x, y, 300, 300, frame == 0 ? kTouchDown : kTouchMove});
    }
    server.Handle({0, 0, 0, 0, 0, kFrameEnd});
}

void BM_TuioUdpFrame(benchmark::State& state) {
    const auto cursors = static_cast<int>(state.range(0));
    osc_test::UdpSink sink;
    Direct<TuioServerWrapper> server;
    server.AddTarget("127.0.0.1", sink.port());
    if (server.Start() != 0) {
        state.SkipWithError("no UDP target");
        return;
    }
    int frame = 0;
    SendFrame(server, cursors, frame++);
    for (auto _ : state) {
        SendFrame(server, cursors, frame++);
        // The receiver's buffer is left to fill: the sender's cost does not
        // depend on whether a datagram finds room.
    }
    state.SetItemsProcessed(state.iterations());
    server.Stop();
}
BENCHMARK(BM_TuioUdpFrame)->Arg(1)->Arg(10)->Arg(32);

// A loopback client of the Flash XML server that reads and drops what comes.
class XmlClient {
public:
    explicit XmlClient(unsigned port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("no connection to the XML server");
        }
    }
    ~XmlClient() { ::close(fd_); }
    XmlClient(const XmlClient&) = delete;
    XmlClient& operator=(const XmlClient&) = delete;

    void Drain() {
        char buffer[65536];
        pollfd entry{fd_, POLLIN, 0};
        while (::poll(&entry, 1, 0) > 0 && ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }

private:
    int fd_;
};

// A TCP port of the loopback that nothing listens on now.
unsigned FreeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0) ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

void BM_FlashXmlFrame(benchmark::State& state) {
    const auto cursors = static_cast<int>(state.range(0));
    FlashTuioServerWrapper::Options options;
    options.localAddress = [] { return std::string("127.0.0.1"); };
    Direct<FlashTuioServerWrapper> server(options);
    server.AddTarget("127.0.0.1", static_cast<int>(FreeTcpPort()));
    if (server.Start() != 0) {
        state.SkipWithError("XML server not listening");
        return;
    }
    XmlClient client(server.ListeningPort());
    for (int i = 0; i < 200 && !server.HasClients(); ++i) {
        ::usleep(5000);
    }
    if (!server.HasClients()) {
        state.SkipWithError("client not accepted");
        return;
    }
    int frame = 0;
    SendFrame(server, cursors, frame++);
    for (auto _ : state) {
        SendFrame(server, cursors, frame++);
        if (frame % 64 == 0) {
            state.PauseTiming();
            client.Drain();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    server.Stop();
}
BENCHMARK(BM_FlashXmlFrame)->Arg(1)->Arg(10)->Arg(32);

// Bundles of consecutive TUIO frames of `cursors` moving cursors, as the
// output sends them.
std::vector<std::string> CapturedBundles(int cursors, int frames) {
    osc_test::UdpSink sink;
    Direct<TuioServerWrapper> server;
    server.AddTarget("127.0.0.1", sink.port());
    if (server.Start() != 0) {
        throw std::runtime_error("no UDP target");
    }
    std::vector<std::string> bundles;
    for (int frame = 0; frame < frames; ++frame) {
        SendFrame(server, cursors, frame);
        while (std::optional<std::string> packet = sink.Receive(20)) {
            bundles.push_back(std::move(*packet));
        }
    }
    server.Stop();
    return bundles;
}

void BM_TuioInputDecode(benchmark::State& state) {
    const auto cursors = static_cast<int>(state.range(0));
    const std::vector<std::string> bundles = CapturedBundles(cursors, 256);
    if (bundles.empty()) {
        state.SkipWithError("no bundles captured");
        return;
    }
    auto client = std::make_unique<TUIO::TuioClient>("127.0.0.1", 0);
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string& bundle = bundles[next];
        client->HandlePacket(bundle.data(), bundle.size());
        if (++next == bundles.size()) {
            // The frame numbers start again: a fresh client takes them.
            state.PauseTiming();
            client = std::make_unique<TUIO::TuioClient>("127.0.0.1", 0);
            next = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bundles_per_frame"] = static_cast<double>(bundles.size()) / 256;
}
BENCHMARK(BM_TuioInputDecode)->Arg(1)->Arg(10)->Arg(32);

}  // namespace
