/*
 * Converts socket addresses of either family into one 16-byte form, with IPv4 held IPv4-mapped,
 * and compares or masks such addresses by prefix length. IpAddressOf and IpEndOf take a
 * sockaddr_storage in, and MappedIpv4 builds the mapped form they and IsAnyAddress share, so an
 * IPv4 address always becomes the same bytes wherever it is read.
 */
#include "platform/net/IpAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace platform {

IpAddress MappedIpv4(const in_addr& address) {
    IpAddress bytes{};
    bytes[10] = bytes[11] = 0xFF;
    std::memcpy(bytes.data() + 12, &address, 4);
    return bytes;
}

std::optional<IpAddress> IpAddressOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return MappedIpv4(reinterpret_cast<const sockaddr_in&>(address).sin_addr);
    if (address.ss_family == AF_INET6) {
        IpAddress bytes{};
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
        return bytes;
    }
    return std::nullopt;
}

bool IsIpv4Mapped(const IpAddress& address) {
    return address[10] == 0xFF && address[11] == 0xFF &&
           std::all_of(address.begin(), address.begin() + 10, [](std::uint8_t byte) { return byte == 0; });
}

bool IsAnyAddress(const IpAddress& address) {
    return address == IpAddress{} || address == MappedIpv4(in_addr{});
}

bool SamePrefix(const IpAddress& a, const IpAddress& b, unsigned bits) {
    bits = std::min(bits, 128u);
    const unsigned whole = bits / 8;
    if (std::memcmp(a.data(), b.data(), whole) != 0) return false;
    if (bits % 8 == 0) return true;
    // Example: bits 20 gives whole 2, so bytes 0-1 are compared whole and byte 2 under mask 0xF0.
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits % 8));
    return (a[whole] & mask) == (b[whole] & mask);
}

IpAddress Masked(IpAddress address, unsigned bits) {
    bits = std::min(bits, 128u);
    const unsigned whole = bits / 8;
    // At 128 bits whole is 16, one past the last byte, so nothing is cleared.
    if (whole == address.size()) return address;
    // Bits 20 gives 0xFF00 >> 4 = 0x0FF0, which is 0xF0 as a byte; bits 16 gives 0x00, clearing
    // byte 2.
    address[whole] &= static_cast<std::uint8_t>(0xFF00 >> (bits % 8));
    std::fill(address.begin() + whole + 1, address.end(), std::uint8_t{0});
    return address;
}

std::optional<IpEnd> IpEndOf(const sockaddr_storage& address) {
    const std::optional<IpAddress> bytes = IpAddressOf(address);
    if (!bytes) return std::nullopt;
    // IpAddressOf has already accepted the family, so it is one of these two; ntohs turns the
    // network-order port into this machine's order.
    const in_port_t port = address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                                                        : reinterpret_cast<const sockaddr_in6&>(address).sin6_port;
    return IpEnd{*bytes, ntohs(port)};
}

}  // namespace platform
