/*
 * Checks IPv4 peers in network byte order, 0 meaning none: PeerAddressOf reads a connected
 * socket's peer, ResolveHostAddress turns a configured host into a remote address, and
 * IsTrustedPeer accepts loopback or that remote.
 */
#include "service/gesture/server/PeerCheck.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace KX_MT_Service {

bool IsLoopbackAddress(std::uint32_t address) { return (ntohl(address) >> 24) == 127; }

bool IsTrustedPeer(std::uint32_t peerAddress, std::uint32_t remoteAddress) {
    if (IsLoopbackAddress(peerAddress)) return true;
    return remoteAddress != 0 && peerAddress == remoteAddress;
}

std::optional<std::uint32_t> PeerAddressOf(int socket) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) {
        return std::nullopt;
    }
    return peer.sin_addr.s_addr;
}

std::uint32_t ResolveHostAddress(const std::string& host) {
    if (host.empty()) return 0;
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return address.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A dotted address skips this lookup; only the first IPv4 result is used.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 0;
    const std::uint32_t resolved = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return resolved;
}

}  // namespace KX_MT_Service
