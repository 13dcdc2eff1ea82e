#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace KX_MT_Service {

// IPv4 addresses in network byte order; 0 stands for "none".
// A peer may change the system when it is on loopback or is the configured
// remote host.
bool IsTrustedPeer(std::uint32_t peerAddress, std::uint32_t remoteAddress);
bool IsLoopbackAddress(std::uint32_t address);
// The IPv4 address of a connected socket's peer; nothing for other families.
std::optional<std::uint32_t> PeerAddressOf(int socket);
// A dotted address or a host name to an IPv4 address; 0 when unknown.
std::uint32_t ResolveHostAddress(const std::string& host);

}  // namespace KX_MT_Service
