#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/files/UniqueFd.h"

namespace platform {

enum class SocketLookup {
    Found,       // the kernel named the socket and its owner
    Missing,     // no such socket, or no diagnostics for the protocol (the kernel says both alike)
    Unavailable  // the kernel could not be asked
};

struct SocketOwner {
    SocketLookup lookup = SocketLookup::Unavailable;
    uid_t uid = 0;
    ino_t inode = 0;  // tells sockets apart
};

// Whether a TCP socket in kernel state `state` is a program's: one in
// time-wait (TCP_TIME_WAIT) or a connection not yet accepted
// (TCP_NEW_SYN_RECV) is listed with uid 0, root's, but is nobody's.
bool TcpStateHasOwner(unsigned state);

// Asks the kernel's socket diagnostics (netlink) for the owner of the socket of
// this machine whose own end is `local` and whose far end is `remote`, both of
// one family; IPPROTO_TCP or IPPROTO_UDP. A UDP socket that is bound but not
// connected is found for any far end. One exact lookup: cheap where reading
// the whole /proc/net tables is not.
SocketOwner AskSocketOwner(int protocol, const sockaddr_storage& local, const sockaddr_storage& remote);

// A socket of this machine as the diagnostics list it.
struct ListedSocket {
    sockaddr_storage local{};   // the address and port it is bound to
    sockaddr_storage remote{};  // the far end it is connected to; port 0 when it is not
    uid_t uid = 0;
    ino_t inode = 0;
    // Of an IPv6 socket that is not connected, whether it is IPv6-only (the
    // kernel makes one so when it is bound to an address that is not
    // IPv4-mapped); nothing where the kernel does not say.
    std::optional<bool> ipv6Only;
};

// The kernel's socket diagnostics over one netlink socket kept open, for a
// thread that asks often: each dump walks the kernel's whole table of the
// protocol's sockets, so one dump answers for many ports. One thread's.
class SocketDiagnostics {
public:
    // Past this many ports a dump takes every socket and keeps those of the
    // ports here: the kernel's filter runs once a socket and port. A dump for
    // one port needs no filter.
    static constexpr std::size_t kFilteredPorts = 16;

    SocketDiagnostics();
    SocketDiagnostics(const SocketDiagnostics&) = delete;
    SocketDiagnostics& operator=(const SocketDiagnostics&) = delete;

    // Every socket of `family` (AF_INET or AF_INET6) and `protocol` bound to
    // one of `ports` (in order, each once), whatever its address and state;
    // nothing when the kernel could not be asked or has no diagnostics for
    // the protocol.
    std::optional<std::vector<ListedSocket>> SocketsOnPorts(int protocol, int family,
                                                            std::span<const std::uint16_t> ports);

private:
    UniqueFd fd_;
    std::uint32_t sequence_ = 0;
    std::vector<char> request_;
    std::vector<char> answer_;
};

}  // namespace platform
