#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>

namespace platform {

// An IP address in 16 bytes, as the kernel's IPv6 side holds it: an IPv6
// address as it is, an IPv4 address in its IPv4-mapped form (::ffff:a.b.c.d).
using IpAddress = std::array<std::uint8_t, 16>;

IpAddress MappedIpv4(const in_addr& address);
// The address of an AF_INET or AF_INET6 socket address; nothing for another family.
std::optional<IpAddress> IpAddressOf(const sockaddr_storage& address);
bool IsIpv4Mapped(const IpAddress& address);
// The wildcard address of either family (:: or ::ffff:0.0.0.0): a socket bound to it is bound to every address.
bool IsAnyAddress(const IpAddress& address);
// Whether the first `bits` bits of the two are the same.
bool SamePrefix(const IpAddress& a, const IpAddress& b, unsigned bits);
// The first `bits` bits of `address`, the rest zero.
IpAddress Masked(IpAddress address, unsigned bits);

// An end of a socket as the kernel's tables hold it: the address in 16 bytes
// and the port, in this machine's byte order.
struct IpEnd {
    IpAddress address{};
    std::uint16_t port = 0;
    bool operator==(const IpEnd&) const = default;
};
// The end an AF_INET or AF_INET6 socket address names; nothing for another family.
std::optional<IpEnd> IpEndOf(const sockaddr_storage& address);

}  // namespace platform
