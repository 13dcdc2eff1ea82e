#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// The user that owns the far end of connected TCP socket `fd` when that end is
// a socket of this machine; nothing when it is not found (gone, or remote).
std::optional<uid_t> LocalTcpPeerUser(int fd);

// The user of the listener that took the connection `fd` made (the owner of
// the peer's socket is the listener's) when the peer is a socket of this
// machine; nothing when it is not found. Asked again for a moment while the
// peer's end of a new connection is still being set up.
std::optional<uid_t> LocalTcpListenerUser(int fd);

// A socket of this machine: its inode tells it from every other socket.
struct LocalSocket {
    ino_t inode = 0;
    uid_t uid = 0;
    bool operator==(const LocalSocket&) const = default;
};

// Every UDP socket of this machine that a datagram from `sender` may have come
// from: bound to the sender's port on its address or on every address, IPv4
// or IPv6. Empty when there is none (the sender closed its socket, or it is
// not here); nothing when the sockets cannot be listed.
std::optional<std::vector<LocalSocket>> UdpSocketsSendingFrom(const sockaddr_storage& sender);

// True for a loopback address and for an address of one of this machine's
// interfaces: a peer there is a program on this machine.
bool IsAddressOfThisMachine(const sockaddr_storage& address);

// The owner in one of the kernel's tables of TCP sockets (/proc/net/tcp, tcp6)
// of the socket whose local end is `local` and whose remote end is `remote`
// (IPv4 or IPv6; an IPv4 pair is also found in its IPv4-mapped IPv6 form).
// Sockets in time-wait are no program's and are not found.
std::optional<uid_t> FindTcpSocketOwner(std::string_view table, const sockaddr_storage& local,
                                        const sockaddr_storage& remote);

// The sockets in a table of UDP sockets (/proc/net/udp, udp6) that datagrams
// from `sender` may come from, as UdpSocketsSendingFrom tells them.
std::vector<LocalSocket> FindUdpSocketsSendingFrom(std::string_view table, const sockaddr_storage& sender);

}  // namespace platform
