#include "platform/net/HostAddresses.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace platform {
namespace {

using Address = std::array<std::uint8_t, 16>;

// The address's 16 bytes, IPv4 in its IPv4-mapped IPv6 form.
std::optional<Address> AddressOf(const sockaddr* address) {
    Address bytes{};
    if (address->sa_family == AF_INET) {
        bytes[10] = bytes[11] = 0xFF;
        std::memcpy(bytes.data() + 12, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
        return bytes;
    }
    if (address->sa_family == AF_INET6) {
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
        return bytes;
    }
    return std::nullopt;
}

bool IsLoopback(const Address& address) {
    Address loopbackV6{};
    loopbackV6[15] = 1;
    const bool mapped = address[10] == 0xFF && address[11] == 0xFF &&
                        std::all_of(address.begin(), address.begin() + 10, [](std::uint8_t byte) { return byte == 0; });
    return (mapped && address[12] == 127) || address == loopbackV6;
}

// The addresses of this machine's interfaces; nothing when they cannot be read.
std::optional<std::vector<Address>> InterfaceAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<Address> addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        if (const std::optional<Address> address = AddressOf(entry->ifa_addr)) addresses.push_back(*address);
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace

bool IsAddressOfThisMachine(const sockaddr_storage& address) {
    const std::optional<Address> wanted = AddressOf(reinterpret_cast<const sockaddr*>(&address));
    if (!wanted) return false;
    if (IsLoopback(*wanted)) return true;
    const std::optional<std::vector<Address>> mine = InterfaceAddresses();
    return !mine || std::find(mine->begin(), mine->end(), *wanted) != mine->end();
}

HostAddresses::HostAddresses()
    : changes_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE)) {
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (changes_.Valid() && ::bind(changes_.Get(), reinterpret_cast<sockaddr*>(&groups), sizeof groups) != 0) {
        changes_.Reset();
    }
}

bool HostAddresses::Changed() {
    if (!changes_.Valid()) return true;
    bool changed = false;
    char message[8192];
    for (;;) {
        const ssize_t received = ::recv(changes_.Get(), message, sizeof message, MSG_DONTWAIT);
        if (received > 0) {
            changed = true;
        } else if (received < 0 && errno == EINTR) {
            continue;
        } else {
            // ENOBUFS: notifications were lost, so anything may have changed.
            return changed || (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
}

bool HostAddresses::Contains(const sockaddr_storage& address) {
    const std::optional<Address> wanted = AddressOf(reinterpret_cast<const sockaddr*>(&address));
    if (!wanted) return false;
    if (IsLoopback(*wanted)) return true;
    if (Changed()) known_ = false;
    if (!known_) {
        std::optional<std::vector<Address>> mine = InterfaceAddresses();
        if (!mine) return true;
        addresses_ = std::move(*mine);
        known_ = true;
    }
    return std::find(addresses_.begin(), addresses_.end(), *wanted) != addresses_.end();
}

}  // namespace platform
