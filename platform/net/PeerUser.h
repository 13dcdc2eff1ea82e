#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace platform {

// The user that owns the far end of connected TCP socket `fd` when that end is
// a socket of this machine; nothing when it is not found (gone, or remote).
std::optional<uid_t> LocalTcpPeerUser(int fd);

// The user that owns the socket of this machine that sent a datagram from
// `sender` to the socket bound at `receiver` (both IPv4 or both IPv6); nothing
// when no such socket is found (the sender closed it, or it is not here).
std::optional<uid_t> LocalUdpSenderUser(const sockaddr_storage& receiver, const sockaddr_storage& sender);

// True for a loopback address and for an address of one of this machine's
// interfaces: a peer there is a program on this machine.
bool IsAddressOfThisMachine(const sockaddr_storage& address);

// The owner in one of the kernel's tables of TCP sockets (/proc/net/tcp, tcp6)
// of the socket whose local end is `local` and whose remote end is `remote`
// (IPv4 or IPv6; an IPv4 pair is also found in its IPv4-mapped IPv6 form).
// Sockets in time-wait are no program's and are not found.
std::optional<uid_t> FindTcpSocketOwner(std::string_view table, const sockaddr_storage& local,
                                        const sockaddr_storage& remote);

// The owner in a table of UDP sockets (/proc/net/udp, udp6) of the socket that
// datagrams from `local` come from: one bound to exactly that end, else one
// bound to the port on every address. Nothing when owners of such sockets
// disagree.
std::optional<uid_t> FindUdpSocketOwner(std::string_view table, const sockaddr_storage& local);

}  // namespace platform
