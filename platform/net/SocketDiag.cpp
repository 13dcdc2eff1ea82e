#include "platform/net/SocketDiag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/files/UniqueFd.h"
#include "platform/net/IpAddress.h"
#include "platform/net/Netlink.h"

namespace platform {
namespace {

struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// Puts one end's address and port into the request's fields for it.
bool FillEnd(const sockaddr_storage& end, __be32 (&address)[4], __be16& port) {
    if (end.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(end);
        std::memcpy(address, &in.sin_addr, 4);
        port = in.sin_port;
        return true;
    }
    if (end.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(end);
        std::memcpy(address, &in6.sin6_addr, 16);
        port = in6.sin6_port;
        return true;
    }
    return false;
}

// One end of a socket the diagnostics list: its address and port as they give them.
sockaddr_storage EndOf(std::uint8_t family, const __be32 (&address)[4], __be16 port) {
    sockaddr_storage end{};
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(end);
        in.sin_family = AF_INET;
        std::memcpy(&in.sin_addr, address, 4);
        in.sin_port = port;
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(end);
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_addr, address, 16);
        in6.sin6_port = port;
    }
    return end;
}

sockaddr_storage LocalEnd(const inet_diag_msg& found) {
    return EndOf(found.idiag_family, found.id.idiag_src, found.id.idiag_sport);
}

sockaddr_storage RemoteEnd(const inet_diag_msg& found) {
    return EndOf(found.idiag_family, found.id.idiag_dst, found.id.idiag_dport);
}

// The socket found is the one sought: its port, and its address or the
// address of every interface it is bound to.
bool IsSought(const inet_diag_msg& found, const sockaddr_storage& sought) {
    const std::optional<IpEnd> wanted = IpEndOf(sought);
    const std::optional<IpEnd> bound = IpEndOf(LocalEnd(found));
    if (!wanted || !bound || bound->port != wanted->port) return false;
    if (IsAnyAddress(bound->address)) return true;
    return bound->address == wanted->address;
}

// The kernel reads a request's ends by protocol: for TCP the "source" is the
// socket sought and the "destination" its far end; for UDP the other way
// round (it finds the socket that would receive from the source). An answer
// is taken only for the socket sought, so a reading other than this one ends
// in "missing", never in somebody else's socket.
SocketOwner Ask(int fd, int protocol, const sockaddr_storage& local, const sockaddr_storage& remote) {
    const bool udp = protocol == IPPROTO_UDP;
    const sockaddr_storage& source = udp ? remote : local;
    const sockaddr_storage& destination = udp ? local : remote;
    Request request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = static_cast<std::uint8_t>(local.ss_family);
    request.body.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    request.body.idiag_states = ~0u;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!FillEnd(source, request.body.id.idiag_src, request.body.id.idiag_sport) ||
        !FillEnd(destination, request.body.id.idiag_dst, request.body.id.idiag_dport)) {
        return {};
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return {};

    alignas(nlmsghdr) char buffer[8192];
    const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
    if (received <= 0) return {};
    auto left = static_cast<unsigned>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return {};
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            return {error->error == -ENOENT ? SocketLookup::Missing : SocketLookup::Unavailable, 0, 0};
        }
        if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return {};
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // A socket in time-wait or a connection not yet accepted names no owner (the kernel gives 0, root's).
            if (!IsSought(*found, local) || (!udp && !TcpStateHasOwner(found->idiag_state))) {
                return {SocketLookup::Missing, 0, 0};
            }
            return {SocketLookup::Found, static_cast<uid_t>(found->idiag_uid), found->idiag_inode};
        }
    }
    return {};
}

// A filter that keeps the sockets bound to one of `ports`: for each port a
// pair of comparisons, "no" going on to the next port's pair, then a jump
// past every later pair to the end, where a socket is kept; the last pair's
// "no" jumps beyond the end, where a socket is dropped.
std::vector<inet_diag_bc_op> PortFilter(std::span<const std::uint16_t> ports) {
    constexpr auto kOp = static_cast<unsigned short>(sizeof(inet_diag_bc_op));
    constexpr unsigned short kPortBlock = 5 * kOp;  // a port's two comparisons of two ops each, and its jump
    const auto length = static_cast<unsigned short>(ports.size() * kPortBlock);
    std::vector<inet_diag_bc_op> ops;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const auto at = static_cast<unsigned short>(i * kPortBlock);
        const bool last = i + 1 == ports.size();
        const auto next = static_cast<unsigned short>(at + kPortBlock + (last ? 4 : 0));
        ops.push_back({INET_DIAG_BC_S_GE, 2 * kOp, static_cast<unsigned short>(next - at)});
        ops.push_back({0, 0, ports[i]});
        ops.push_back({INET_DIAG_BC_S_LE, 2 * kOp, static_cast<unsigned short>(next - at - 2 * kOp)});
        ops.push_back({0, 0, ports[i]});
        ops.push_back({INET_DIAG_BC_JMP, kOp, static_cast<unsigned short>(length - at - 4 * kOp)});
    }
    return ops;
}

// Whether an IPv6 socket is IPv6-only, from the attributes after its message; nothing when they do not say.
std::optional<bool> Ipv6OnlyOf(const nlmsghdr& answer) {
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(&answer));
    int left = static_cast<int>(answer.nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
    for (auto* attribute = reinterpret_cast<const rtattr*>(found + 1); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1) {
            return *static_cast<const std::uint8_t*>(RTA_DATA(attribute)) != 0;
        }
    }
    return std::nullopt;
}

}  // namespace

bool TcpStateHasOwner(unsigned state) {
    constexpr unsigned kTimeWait = 6;         // TCP_TIME_WAIT
    constexpr unsigned kNewSynReceived = 12;  // TCP_NEW_SYN_RECV
    return state != kTimeWait && state != kNewSynReceived;
}

SocketDiagnostics::SocketDiagnostics() : fd_(NetlinkSocket(NETLINK_SOCK_DIAG)), answer_(32 * 1024) {}

std::optional<std::vector<ListedSocket>> SocketDiagnostics::SocketsOnPorts(int protocol, int family,
                                                                           std::span<const std::uint16_t> ports) {
    if ((family != AF_INET && family != AF_INET6) || (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP)) {
        return std::nullopt;
    }
    std::vector<ListedSocket> sockets;
    if (ports.empty()) return sockets;
    // A dump that failed part way may have left answers behind: a new socket has none.
    if (!fd_.Valid()) fd_ = NetlinkSocket(NETLINK_SOCK_DIAG);
    if (!fd_.Valid()) return std::nullopt;
    // One port the kernel compares itself, cheaper than a filter's program run for every socket; a few
    // ports by a filter; more by taking every socket and keeping those of the ports here.
    const bool onePort = ports.size() == 1;
    const std::vector<inet_diag_bc_op> filter =
        !onePort && ports.size() <= kFilteredPorts ? PortFilter(ports) : std::vector<inet_diag_bc_op>{};
    const std::size_t filterBytes = filter.size() * sizeof(inet_diag_bc_op);
    request_.assign(NLMSG_LENGTH(sizeof(inet_diag_req_v2)) + (filter.empty() ? 0 : NLA_HDRLEN + filterBytes), 0);
    auto* header = reinterpret_cast<nlmsghdr*>(request_.data());
    header->nlmsg_len = static_cast<std::uint32_t>(request_.size());
    header->nlmsg_type = SOCK_DIAG_BY_FAMILY;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header->nlmsg_seq = ++sequence_;
    auto* body = static_cast<inet_diag_req_v2*>(NLMSG_DATA(header));
    body->sdiag_family = static_cast<std::uint8_t>(family);
    body->sdiag_protocol = static_cast<std::uint8_t>(protocol);
    body->idiag_states = ~0u;
    if (onePort) body->id.idiag_sport = htons(ports.front());
    if (!filter.empty()) {
        auto* attribute = reinterpret_cast<nlattr*>(request_.data() + NLMSG_LENGTH(sizeof(inet_diag_req_v2)));
        attribute->nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + filterBytes);
        attribute->nla_type = INET_DIAG_REQ_BYTECODE;
        std::memcpy(reinterpret_cast<char*>(attribute) + NLA_HDRLEN, filter.data(), filterBytes);
    }
    const DumpEnd end = NetlinkDump(fd_.Get(), request_, sequence_, answer_, [&](const nlmsghdr& answer) {
        if (answer.nlmsg_type != SOCK_DIAG_BY_FAMILY) return true;
        if (answer.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return false;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(&answer));
        if (found->idiag_family == family &&
            std::binary_search(ports.begin(), ports.end(), ntohs(found->id.idiag_sport))) {
            sockets.push_back({LocalEnd(*found), RemoteEnd(*found), static_cast<uid_t>(found->idiag_uid),
                               found->idiag_inode, family == AF_INET6 ? Ipv6OnlyOf(answer) : std::nullopt});
        }
        return true;
    });
    // A broken dump may have left answers behind: the next one starts on a new socket.
    if (end == DumpEnd::Broken) fd_.Reset();
    // Inet diagnostics never say a dump was interrupted; should one, what it missed is unknown.
    if (end != DumpEnd::Done) return std::nullopt;
    return sockets;
}

SocketOwner AskSocketOwner(int protocol, const sockaddr_storage& local, const sockaddr_storage& remote) {
    if (local.ss_family != remote.ss_family || (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP)) return {};
    const UniqueFd fd = NetlinkSocket(NETLINK_SOCK_DIAG);
    if (!fd.Valid()) return {};
    return Ask(fd.Get(), protocol, local, remote);
}

}  // namespace platform
