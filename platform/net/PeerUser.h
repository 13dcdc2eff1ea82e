#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/UniqueFd.h"
#include "platform/net/IpAddress.h"
#include "platform/net/SocketDiag.h"

namespace platform {

// The user that owns the far end of connected TCP socket `fd` when that end is
// a socket of this machine; nothing when it is not found (gone, or remote).
std::optional<uid_t> LocalTcpPeerUser(int fd);

// The user of the listener that took the connection `fd` made (the owner of
// the peer's socket is the listener's) when the peer is a socket of this
// machine; nothing when it is not found. Asked again for a moment while the
// peer's end of a new connection is still being set up.
std::optional<uid_t> LocalTcpListenerUser(int fd);

// The user of a TCP listener of this machine on `port`, on any address, as the
// kernel's tables of the calling thread's network namespace list it; nothing
// when none is listed there (another namespace's is not seen).
std::optional<uid_t> TcpPortListenerUser(std::uint16_t port);
// The same, in one table's text (/proc/net/tcp, tcp6).
std::optional<uid_t> FindTcpListenerOwner(std::string_view table, std::uint16_t port);

// The record of a socket of this machine in the kernel's tables: its inode
// tells it from every other socket, and its owner.
struct SocketRecord {
    ino_t inode = 0;
    uid_t uid = 0;
    bool operator==(const SocketRecord&) const = default;
};

// A socket of this machine and the port it is bound to.
struct PortSocket {
    std::uint16_t port = 0;
    SocketRecord socket;
    // It may send IPv4 datagrams: an IPv4 socket, an IPv6 one bound to an
    // IPv4-mapped address, or one bound to the wildcard address unless the
    // kernel names it IPv6-only. An IPv6 socket bound to one IPv6 address
    // cannot, whatever else the kernel says of it.
    bool sendsIpv4 = true;
    // Whether the kernel said what it may send: not of an IPv6 socket bound to
    // the wildcard address whose IPv6-only flag it did not name (the /proc
    // tables never do), which may send IPv4 or not.
    bool sendsIpv4Known = true;
    // Bound to the wildcard address of its family.
    bool anyAddress = false;
    // The far end it is connected to; nothing when it is not connected.
    std::optional<IpEnd> peer;
    bool operator==(const PortSocket&) const = default;
};

// A UDP socket as the kernel lists it: bound to `local`, connected to `remote`
// (port 0: not connected), and, for an IPv6 one, whether it is IPv6-only when
// the kernel says.
PortSocket UdpPortSocket(const IpEnd& local, const IpEnd& remote, SocketRecord socket,
                         std::optional<bool> ipv6Only = std::nullopt);

// Lists every UDP socket of this machine bound to a port, on any address,
// IPv4 and IPv6: each of them may send datagrams from that port, and with any
// source address of this machine (IP_PKTINFO), whatever address it is bound
// to. Asks the kernel's socket diagnostics over a socket kept open (reads the
// /proc tables where they are missing), and leaves the IPv6 dump out while
// the network namespace has no IPv6 UDP socket at all. One thread's, and of
// the network namespace of the thread that made it.
class UdpPortSockets {
public:
    UdpPortSockets();
    UdpPortSockets(const UdpPortSockets&) = delete;
    UdpPortSockets& operator=(const UdpPortSockets&) = delete;

    // `ports` in order, each once; nothing when the sockets cannot be listed.
    std::optional<std::vector<PortSocket>> On(std::span<const std::uint16_t> ports);

private:
    // False only when the kernel counts no IPv6 UDP socket at all.
    bool MayHaveIpv6Sockets();

    SocketDiagnostics diagnostics_;
    UniqueFd ipv6Counts_;  // /proc/net/sockstat6
};

// The owner in one of the kernel's tables of TCP sockets (/proc/net/tcp, tcp6)
// of the socket whose local end is `local` and whose remote end is `remote`
// (IPv4 or IPv6; an IPv4 pair is also found in its IPv4-mapped IPv6 form).
// Sockets in time-wait are no program's and are not found.
std::optional<uid_t> FindTcpSocketOwner(std::string_view table, const sockaddr_storage& local,
                                        const sockaddr_storage& remote);

// The sockets in a table of UDP sockets (/proc/net/udp, udp6) bound to one of
// `ports` (in order, each once), whatever their address.
std::vector<PortSocket> FindUdpSocketsOnPorts(std::string_view table, std::span<const std::uint16_t> ports);

// The sockets bound to one of `ports` in the UDP tables of `folder` (its "udp"
// and "udp6"); nothing when a table that is there cannot be read, so an
// unknown socket is never taken for none.
std::optional<std::vector<PortSocket>> UdpSocketsInTables(const std::string& folder,
                                                          std::span<const std::uint16_t> ports);

}  // namespace platform
