#include "platform/net/HostAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <span>
#include <tuple>

#include "platform/net/Netlink.h"

namespace platform {
namespace {

using Range = HostAddresses::Range;

// A dump that a change interrupted is asked for again this often before the tables count as unreadable.
constexpr int kDumpTries = 3;
// Bytes the notice socket may hold (the kernel caps it at net.core.rmem_max and doubles it): room for a
// burst of some thousand notices of addresses and local routes between two datagrams.
constexpr int kNoticeBuffer = 1 << 20;

bool IsLoopback(const IpAddress& address) {
    IpAddress loopbackV6{};
    loopbackV6[15] = 1;
    return (IsIpv4Mapped(address) && address[12] == 127) || address == loopbackV6;
}

// A source no other machine sends from here: 0.0.0.0/8 and ::, the source of what a program here sends out
// of an interface where this machine has no address; multicast and limited broadcast sources, which the
// kernel drops from what comes in.
bool IsNoOtherMachinesSource(const IpAddress& address) {
    if (IsIpv4Mapped(address)) {
        const std::uint8_t first = address[12];
        const bool limitedBroadcast = std::all_of(address.begin() + 12, address.end(),
                                                  [](std::uint8_t byte) { return byte == 0xFF; });
        return first == 0 || (first & 0xF0) == 0xE0 || limitedBroadcast;
    }
    return address == IpAddress{} || address[0] == 0xFF;
}

bool InAny(const std::vector<Range>& ranges, const IpAddress& address) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const Range& range) { return SamePrefix(range.address, address, range.bits); });
}

// Whether `has` finds a range that holds `address` of one of the prefix lengths `held` tells: one search a
// length held.
template <typename Held, typename Has>
bool InAnyLength(const Held& held, const IpAddress& address, const Has& has) {
    for (unsigned bits = 0; bits <= 128; ++bits) {
        if (held(bits) && has(Range{Masked(address, bits), bits})) return true;
    }
    return false;
}

// The range a routing message's family, prefix length and address bytes (none: all zero) name.
Range RangeOf(unsigned char family, unsigned prefix, const void* bytes, std::size_t length) {
    Range range;
    if (family == AF_INET) {
        in_addr ipv4{};
        if (bytes != nullptr && length >= 4) std::memcpy(&ipv4, bytes, 4);
        range.address = MappedIpv4(ipv4);
        range.bits = 96 + std::min(prefix, 32u);
    } else {
        if (bytes != nullptr && length >= 16) std::memcpy(range.address.data(), bytes, 16);
        range.bits = std::min(prefix, 128u);
    }
    // Kept as the searches look for it.
    range.address = Masked(range.address, range.bits);
    return range;
}

// The range of a route the message names when it is a local one (of any table): its
// destinations are this machine's. Nothing for another route or message.
std::optional<Range> LocalRoute(const nlmsghdr& message) {
    if (message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return std::nullopt;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&message));
    if (route->rtm_type != RTN_LOCAL || (route->rtm_family != AF_INET && route->rtm_family != AF_INET6)) {
        return std::nullopt;
    }
    const void* destination = nullptr;
    std::size_t length = 0;
    int left = static_cast<int>(RTM_PAYLOAD(&message));
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type == RTA_DST) {
            destination = RTA_DATA(attribute);
            length = RTA_PAYLOAD(attribute);
        }
    }
    return RangeOf(route->rtm_family, route->rtm_dst_len, destination, length);
}

// This machine's address an address message names: its IFA_LOCAL when it has one (on a link to one peer
// IFA_ADDRESS is the peer's), else its IFA_ADDRESS.
std::optional<Range> AddressOf(const nlmsghdr& message) {
    if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return std::nullopt;
    const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(&message));
    if (address->ifa_family != AF_INET && address->ifa_family != AF_INET6) return std::nullopt;
    const rtattr* own = nullptr;
    int left = static_cast<int>(IFA_PAYLOAD(&message));
    for (const rtattr* attribute = IFA_RTA(address); RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type == IFA_LOCAL || (attribute->rta_type == IFA_ADDRESS && own == nullptr)) {
            own = attribute;
        }
    }
    if (own == nullptr) return std::nullopt;
    return RangeOf(address->ifa_family, 128, RTA_DATA(own), RTA_PAYLOAD(own));
}

// A routing netlink socket subscribed to the changes of addresses and routes, with room for a burst of
// them, that the kernel lets only the notices of addresses and of local routes reach, so that routes
// elsewhere, however many, never fill it. Invalid when it cannot be made; without its filter or its
// room where the kernel refuses them, which `faults` tells.
UniqueFd NoticeSocket(HostAddresses::NoticeFaults& faults) {
    errno = 0;
    UniqueFd fd = NetlinkSocket(NETLINK_ROUTE, RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                                                   RTMGRP_IPV6_ROUTE);
    if (!fd.Valid()) {
        faults.socket = errno != 0 ? errno : EIO;
        return fd;
    }
    if (::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &kNoticeBuffer, sizeof kNoticeBuffer) != 0) faults.room = errno;
    // A filter reads a half word as big-endian: the message type compares with its own bytes so read.
    const auto type = [](std::uint16_t value) { return static_cast<std::uint32_t>(htons(value)); };
    // A jump's offsets count the instructions it skips: 0 is the next one.
    sock_filter program[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offsetof(nlmsghdr, nlmsg_type)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, type(RTM_NEWADDR), 5, 0),  // an address given: to 7, pass
        /* 2 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, type(RTM_DELADDR), 4, 0),  // an address taken away: to 7, pass
        /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, type(RTM_NEWROUTE), 1, 0),  // a route given: to 5, its type
        /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, type(RTM_DELROUTE), 0, 3),  // a route taken away: to 5; else to 8
        /* 5 */ BPF_STMT(BPF_LD | BPF_B | BPF_ABS, NLMSG_HDRLEN + offsetof(rtmsg, rtm_type)),
        /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, RTN_LOCAL, 0, 1),  // a local route: to 7; else to 8
        /* 7 */ BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),  // pass whole
        /* 8 */ BPF_STMT(BPF_RET | BPF_K, 0),           // drop
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    if (::setsockopt(fd.Get(), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0) faults.filter = errno;
    return fd;
}

// Dumps the local routes of `family`, handing each to `visit`. The kernel sends only those where it
// filters dumps by the request (strict checking); elsewhere it sends every route, and LocalRoute tells.
DumpEnd DumpLocalRoutes(int fd, unsigned char family, std::uint32_t sequence,
                        const std::function<void(const nlmsghdr&)>& visit) {
    struct {
        nlmsghdr header;
        rtmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.rtm_family = family;
    request.body.rtm_type = RTN_LOCAL;
    std::vector<char> buffer(32 * 1024);
    return NetlinkDump(fd, std::span(reinterpret_cast<const char*>(&request), sizeof request), sequence, buffer,
                       [&](const nlmsghdr& answer) {
                           if (answer.nlmsg_type == RTM_NEWROUTE) visit(answer);
                           return true;
                       });
}

// The addresses of this machine's interfaces and the ranges of its local
// routes; nothing when they cannot be read.
std::optional<std::vector<Range>> ReadHostAddresses() {
    std::vector<Range> ranges;
    const UniqueFd fd = NetlinkSocket(NETLINK_ROUTE);
    if (!fd.Valid()) return std::nullopt;
    // Beside tens of thousands of routes elsewhere, a dump of the local ones alone costs a sixth.
    const int on = 1;
    ::setsockopt(fd.Get(), SOL_NETLINK, NETLINK_GET_STRICT_CHK, &on, sizeof on);
    const auto visit = [&](const nlmsghdr& message) {
        if (const std::optional<Range> local = LocalRoute(message)) ranges.push_back(*local);
    };
    DumpEnd dump = DumpEnd::Interrupted;
    std::uint32_t sequence = 0;
    for (int attempt = 1; attempt <= kDumpTries && dump == DumpEnd::Interrupted; ++attempt) {
        ranges.clear();
        dump = DumpLocalRoutes(fd.Get(), AF_INET, ++sequence, visit);
        if (dump == DumpEnd::Done) dump = DumpLocalRoutes(fd.Get(), AF_INET6, ++sequence, visit);
    }
    if (dump != DumpEnd::Done) return std::nullopt;
    // An interface's address whose local route was taken away is still one a program here may send from.
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        sockaddr_storage storage{};
        std::memcpy(&storage, entry->ifa_addr,
                    entry->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
        if (const std::optional<IpAddress> address = IpAddressOf(storage)) ranges.push_back({*address, 128});
    }
    ::freeifaddrs(list);
    return ranges;
}

bool Before(const Range& a, const Range& b) { return std::tie(a.address, a.bits) < std::tie(b.address, b.bits); }

}  // namespace

bool HostAddresses::RangeBefore::operator()(const Range& a, const Range& b) const { return Before(a, b); }

std::ostream& operator<<(std::ostream& out, HostAddresses::Whose whose) {
    switch (whose) {
        case HostAddresses::Whose::OtherMachine:
            return out << "OtherMachine";
        case HostAddresses::Whose::ThisMachine:
            return out << "ThisMachine";
        case HostAddresses::Whose::NotKnown:
            return out << "NotKnown";
    }
    return out << "Whose(" << static_cast<int>(whose) << ")";
}

bool IsAddressOfThisMachine(const sockaddr_storage& address) {
    const std::optional<IpAddress> wanted = IpAddressOf(address);
    if (!wanted) return false;
    if (IsLoopback(*wanted) || IsNoOtherMachinesSource(*wanted)) return true;
    const std::optional<std::vector<Range>> mine = ReadHostAddresses();
    return !mine || InAny(*mine, *wanted);
}

HostAddresses::HostAddresses(Clock& clock) : clock_(clock), changes_(NoticeSocket(faults_)) {
    if (changes_.Valid()) ReadTables();
}

void HostAddresses::ReadNotices() {
    if (!changes_.Valid()) return;
    alignas(nlmsghdr) char buffer[16384];
    bool read = false;
    bool lost = false;
    for (;;) {
        const ssize_t received = ::recv(changes_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && errno == ENOBUFS) {
            // The notices after the loss are read on.
            ++lostNotices_;
            lost = true;
            continue;
        }
        if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // Some may have been missed all the same.
            lost = true;
            break;
        }
        if (received <= 0) break;
        auto left = static_cast<unsigned>(received);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            const bool address = message->nlmsg_type == RTM_NEWADDR || message->nlmsg_type == RTM_DELADDR;
            const std::optional<Range> localRoute =
                message->nlmsg_type == RTM_NEWROUTE || message->nlmsg_type == RTM_DELROUTE ? LocalRoute(*message)
                                                                                          : std::nullopt;
            // Only addresses and local routes say what is this machine's; other routes change nothing here.
            if (!address && !localRoute) continue;
            read = true;
            std::optional<Range> went;
            if (message->nlmsg_type == RTM_DELADDR) went = AddressOf(*message);
            if (message->nlmsg_type == RTM_DELROUTE) went = localRoute;
            if (went) NoteRemoved(*went, {changesRead_ + 1, clock_.NowMs()});
        }
    }
    if (read) {
        ++changesRead_;
        known_ = false;
    }
    if (lost) {
        // An address may have been given and taken away again unseen: what came up to the read that
        // follows counts as this machine's, whatever its source. That read comes at once, so that it
        // is over before what comes next.
        unseen_ = true;
        known_ = false;
        ReadTables();
    }
}

HostAddresses::Whose HostAddresses::Of(const sockaddr_storage& address) {
    const std::optional<IpAddress> wanted = IpAddressOf(address);
    if (!wanted) return Whose::OtherMachine;
    if (IsLoopback(*wanted) || IsNoOtherMachinesSource(*wanted)) return Whose::ThisMachine;
    // Without the notices, an address taken away between a datagram's coming and its reading is never seen.
    if (!changes_.Valid()) return Whose::NotKnown;
    ReadNotices();
    if (!known_ && !ReadTables()) return Whose::NotKnown;
    // Tens of thousands of local routes are searched, each prefix length once, not walked.
    const auto listedLength = [&](unsigned bits) { return addressLengths_.test(bits); };
    const auto listed = [&](const Range& range) {
        return std::binary_search(addresses_.begin(), addresses_.end(), range, Before);
    };
    const auto removedLength = [&](unsigned bits) { return removedLengths_[bits] != 0; };
    const auto removed = [&](const Range& range) { return removed_.contains(range); };
    if (InAnyLength(listedLength, *wanted, listed) || InAnyLength(removedLength, *wanted, removed)) {
        return Whose::ThisMachine;
    }
    return everyAddressTaken_ ? Whose::NotKnown : Whose::OtherMachine;
}

bool HostAddresses::ReadTables() {
    std::optional<std::vector<Range>> mine = ReadHostAddresses();
    ++tableReads_;
    if (!mine) return false;
    NoteTakenAway(*mine);
    addresses_ = std::move(*mine);
    addressLengths_.reset();
    for (const Range& range : addresses_) addressLengths_.set(range.bits);
    known_ = true;
    return true;
}

void HostAddresses::NoteTakenAway(std::vector<Range>& now) {
    // Tens of thousands of local routes are read in sorted, and kept so for the next read.
    std::sort(now.begin(), now.end(), Before);
    now.erase(std::unique(now.begin(), now.end()), now.end());
    const Stamp read{changesRead_ + 1, clock_.NowMs()};
    bool noted = false;
    auto listed = now.begin();
    for (const Range& range : addresses_) {
        listed = std::lower_bound(listed, now.end(), range, Before);
        if (listed == now.end() || !(*listed == range)) {
            NoteRemoved(range, read);
            noted = true;
        }
    }
    if (unseen_) {
        everyAddressTaken_ = read;
        unseen_ = false;
        noted = true;
    }
    if (noted) changesRead_ = read.changesRead;
}

void HostAddresses::NoteRemoved(const Range& range, Stamp by) {
    const auto [at, added] = removed_.insert_or_assign(range, by);
    if (added) ++removedLengths_[at->first.bits];
}

bool HostAddresses::Over(Stamp by, const Mark& mark) {
    return by.changesRead <= mark.changesRead && by.readMs + kHoldMs <= mark.atMs;
}

void HostAddresses::ForgetRemovedUpTo(const Mark& mark) {
    for (auto gone = removed_.begin(); gone != removed_.end();) {
        if (Over(gone->second, mark)) {
            --removedLengths_[gone->first.bits];
            gone = removed_.erase(gone);
        } else {
            ++gone;
        }
    }
    if (everyAddressTaken_ && Over(*everyAddressTaken_, mark)) everyAddressTaken_.reset();
}

}  // namespace platform
