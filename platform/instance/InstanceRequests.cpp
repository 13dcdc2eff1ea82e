#include "platform/instance/InstanceRequests.h"

#include <pthread.h>

#include <array>
#include <cstring>

#include "platform/instance/InstanceLock.h"
#include "platform/thread/ThreadName.h"

namespace platform {
namespace {

constexpr int kPeerReadTimeoutMs = 2000;
constexpr std::uint32_t kConnectRetryMs = 100;

}  // namespace

std::unique_ptr<InstanceRequestServer> InstanceRequestServer::Start(const std::string& name, std::int32_t maxCode,
                                                                    Handler handler, Rejected rejected,
                                                                    std::string* error) {
    // A peer of another user is dropped by the listener and said as a request that is no request.
    auto listener = ListenLocalChannel(name, error, [rejected](const std::string& reason) {
        if (rejected) rejected(reason);
    });
    if (!listener) return nullptr;
    return std::make_unique<InstanceRequestServer>(std::move(listener), maxCode, std::move(handler),
                                                   std::move(rejected));
}

InstanceRequestServer::InstanceRequestServer(std::unique_ptr<LocalChannelListener> listener, std::int32_t maxCode,
                                             Handler handler, Rejected rejected)
    : listener_(std::move(listener)),
      maxCode_(maxCode),
      handler_(std::move(handler)),
      rejected_(std::move(rejected)),
      thread_([this] { Serve(); }) {}

InstanceRequestServer::~InstanceRequestServer() {
    listener_->Interrupt();
    thread_.join();
}

void InstanceRequestServer::Serve() {
    platform::NameCurrentThread("kx-requests");
    for (;;) {
        std::unique_ptr<LocalChannel> peer = listener_->Accept();
        if (!peer) return;
        std::array<std::uint8_t, 16> buffer{};
        const ReadResult read = peer->Read(buffer.data(), buffer.size(), kPeerReadTimeoutMs);
        if (read.status != ReadStatus::Message || read.length != sizeof(std::int32_t)) {
            if (rejected_) rejected_("request of " + std::to_string(read.fullLength) + " bytes ignored");
            continue;
        }
        std::int32_t code = 0;
        std::memcpy(&code, buffer.data(), sizeof(code));
        if (code < 0 || code > maxCode_) {
            if (rejected_) rejected_("unknown request " + std::to_string(code) + " ignored");
            continue;
        }
        handler_(code);
    }
}

bool SendInstanceRequest(const std::string& name, std::int32_t request, Clock& clock, std::uint32_t retryMs,
                         ProcessEndWatch* taker) {
    const std::uint64_t end = clock.NowMs() + retryMs;
    for (;;) {
        if (auto channel = ConnectLocalChannel(name)) {
            // Watched before the request can end it, so its pid cannot have gone to another.
            if (taker) *taker = ProcessEndWatch(channel->PeerProcessId());
            return channel->Send(&request, sizeof(request));
        }
        if (clock.NowMs() >= end) return false;
        clock.SleepMs(kConnectRetryMs);
    }
}

bool WaitForInstanceEnd(const std::string& lockName, const ProcessEndWatch& taker, Clock& clock,
                         std::uint32_t pollMs, std::uint32_t limitMs) {
    const std::uint64_t end = clock.NowMs() + limitMs;
    for (;;) {
        if (taker.Ended() || !InstanceLock::IsHeld(lockName)) return true;
        if (clock.NowMs() >= end) return false;
        clock.SleepMs(pollMs);
    }
}

}  // namespace platform
