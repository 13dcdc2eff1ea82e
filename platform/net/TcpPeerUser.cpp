/*
 * Finds which user owns the far end of a local TCP connection by reading the kernel's text tables
 * of TCP sockets. LocalTcpPeerUser takes both ends of a connected descriptor, swaps them, and
 * hands each table to FindTcpSocketOwner. That function brings the wanted ends and every row's
 * ends into one 16-byte form with EndOf and ParseEnd, so IPv4, IPv6 and IPv4-mapped rows compare
 * alike. It returns the uid column of the first row whose two ends both match.
 */
#include "platform/net/TcpPeerUser.h"

#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {
namespace {

// An end of a socket as the tables hold it: 16 address bytes (IPv4 as
// IPv4-mapped IPv6) and the port.
struct End {
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
    bool operator==(const End&) const = default;
};

// IPv4 becomes ::ffff:a.b.c.d: bytes 10 and 11 are 0xFF, the four address bytes go last, the rest
// stay zero, and the port leaves network order. Any other family gives nothing, so no row can
// match.
std::optional<End> EndOf(const sockaddr_storage& storage) {
    End end;
    if (storage.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
        end.address[10] = end.address[11] = 0xFF;
        std::memcpy(end.address.data() + 12, &in.sin_addr, 4);
        end.port = ntohs(in.sin_port);
        return end;
    }
    if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        std::memcpy(end.address.data(), &in6.sin6_addr, 16);
        end.port = ntohs(in6.sin6_port);
        return end;
    }
    return std::nullopt;
}

// "0100007F:0BB8" (IPv4) or 32 hex digits and a port (IPv6). The kernel prints
// each 32-bit word of the address as a number of this machine's byte order.
std::optional<End> ParseEnd(std::string_view text) {
    const std::size_t colon = text.find(':');
    // Only 8 hex digits (one word, IPv4) or 32 (four words, IPv6) may come before the colon, and
    // exactly four port digits after it.
    if (colon != 8 && colon != 32) return std::nullopt;
    if (text.size() != colon + 5) return std::nullopt;
    const auto hex = [](std::string_view digits, std::uint32_t& value) {
        value = 0;
        for (char c : digits) {
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
            else return false;
        }
        return true;
    };
    End end;
    // Copying each parsed word in host order gives back the bytes the kernel printed: on a
    // little-endian machine 0100007F is the number 0x0100007F, stored as 7F 00 00 01, which is
    // 127.0.0.1. The port is plain hex, so 0BB8 is 3000.
    const std::size_t words = colon / 8;
    std::uint8_t* into = end.address.data() + (words == 1 ? 12 : 0);
    if (words == 1) end.address[10] = end.address[11] = 0xFF;
    for (std::size_t i = 0; i < words; ++i) {
        std::uint32_t word = 0;
        if (!hex(text.substr(i * 8, 8), word)) return std::nullopt;
        std::memcpy(into + i * 4, &word, 4);
    }
    std::uint32_t port = 0;
    if (!hex(text.substr(colon + 1, 4), port)) return std::nullopt;
    end.port = static_cast<std::uint16_t>(port);
    return end;
}

// An unreadable table gives an empty text, in which no row matches.
std::string ReadTable(const char* path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

std::optional<uid_t> FindTcpSocketOwner(std::string_view table, const sockaddr_storage& local,
                                        const sockaddr_storage& remote) {
    const std::optional<End> wantedLocal = EndOf(local);
    const std::optional<End> wantedRemote = EndOf(remote);
    if (!wantedLocal || !wantedRemote) return std::nullopt;
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits;
        long long uid = -1;
        // A row with too few fields or a non-numeric uid is skipped, not treated as an error.
        if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid)) continue;
        if (uid < 0) continue;
        if (ParseEnd(localText) == wantedLocal && ParseEnd(remoteText) == wantedRemote) {
            return static_cast<uid_t>(uid);
        }
    }
    return std::nullopt;
}

std::optional<uid_t> LocalTcpPeerUser(int fd) {
    sockaddr_storage mine{};
    sockaddr_storage peer{};
    socklen_t mineLength = sizeof mine;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
        return std::nullopt;
    }
    // The peer's socket has the ends the other way round.
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (const auto owner = FindTcpSocketOwner(ReadTable(path), peer, mine)) return owner;
    }
    return std::nullopt;
}

}  // namespace platform
