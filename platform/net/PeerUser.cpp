#include "platform/net/PeerUser.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/SocketDiag.h"

namespace platform {
namespace {

// An end of a socket as the tables hold it: 16 address bytes (IPv4 as
// IPv4-mapped IPv6) and the port.
struct End {
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
    bool operator==(const End&) const = default;
};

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

// One row of a socket table: its two ends, its state, its owner and its inode.
struct Row {
    End local;
    End remote;
    unsigned state = 0;
    uid_t uid = 0;
    ino_t inode = 0;
};

std::vector<Row> ParseRows(std::string_view table) {
    std::vector<Row> rows;
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits, timeout;
        long long uid = -1;
        unsigned long long inode = 0;
        if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid >> timeout >>
              inode)) {
            continue;
        }
        const std::optional<End> local = ParseEnd(localText);
        const std::optional<End> remote = ParseEnd(remoteText);
        if (uid < 0 || !local || !remote) continue;
        rows.push_back({*local, *remote, static_cast<unsigned>(std::strtoul(state.c_str(), nullptr, 16)),
                        static_cast<uid_t>(uid), static_cast<ino_t>(inode)});
    }
    return rows;
}

// The address of a socket bound to every address: 0.0.0.0 (in its mapped
// form) or ::.
bool IsWildcard(const End& end) {
    End anyV4;
    anyV4.address[10] = anyV4.address[11] = 0xFF;
    const End anyV6;
    return end.address == anyV4.address || end.address == anyV6.address;
}

// TCP_TIME_WAIT and TCP_NEW_SYN_RECV: such sockets are listed with uid 0.
constexpr unsigned kTimeWait = 0x06;
constexpr unsigned kNewSynReceived = 0x0C;

// A socket bound at `bound` may send datagrams from `sender`.
bool MaySendFrom(const End& bound, const End& sender) {
    return bound.port == sender.port && (bound.address == sender.address || IsWildcard(bound));
}

// Waits between looks for a peer's end that is still being set up.
constexpr int kListenerLooks = 50;
constexpr auto kListenerLookPause = std::chrono::milliseconds(2);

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
    for (const Row& row : ParseRows(table)) {
        if (row.state == kTimeWait || row.state == kNewSynReceived) continue;
        if (row.local == *wantedLocal && row.remote == *wantedRemote) return row.uid;
    }
    return std::nullopt;
}

std::vector<LocalSocket> FindUdpSocketsSendingFrom(std::string_view table, const sockaddr_storage& sender) {
    std::vector<LocalSocket> sockets;
    const std::optional<End> wanted = EndOf(sender);
    if (!wanted) return sockets;
    for (const Row& row : ParseRows(table)) {
        if (MaySendFrom(row.local, *wanted)) sockets.push_back({row.inode, row.uid});
    }
    return sockets;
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
    const SocketOwner owner = AskSocketOwner(IPPROTO_TCP, peer, mine);
    if (owner.lookup == SocketLookup::Found) return owner.uid;
    // "Missing" is believed once the kernel finds this end, which surely exists;
    // otherwise it has no diagnostics for TCP and the tables are read.
    if (owner.lookup == SocketLookup::Missing &&
        AskSocketOwner(IPPROTO_TCP, mine, peer).lookup == SocketLookup::Found) {
        return std::nullopt;
    }
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (const auto found = FindTcpSocketOwner(ReadTable(path), peer, mine)) return found;
    }
    return std::nullopt;
}

std::optional<uid_t> LocalTcpListenerUser(int fd) {
    // Right after connect the peer's end may still be a connection the
    // listener has not taken in, which names no owner yet.
    for (int look = 0; look < kListenerLooks; ++look) {
        if (const std::optional<uid_t> user = LocalTcpPeerUser(fd)) return user;
        std::this_thread::sleep_for(kListenerLookPause);
    }
    return std::nullopt;
}

std::optional<std::vector<LocalSocket>> UdpSocketsSendingFrom(const sockaddr_storage& sender) {
    const std::optional<End> wanted = EndOf(sender);
    if (!wanted) return std::nullopt;
    std::vector<LocalSocket> sockets;
    bool listed = true;
    for (int family : {AF_INET, AF_INET6}) {
        const auto found = ListSocketsOnPort(IPPROTO_UDP, family, wanted->port);
        if (!found) {
            listed = false;
            break;
        }
        for (const ListedSocket& socket : *found) {
            const std::optional<End> bound = EndOf(socket.local);
            if (bound && MaySendFrom(*bound, *wanted)) sockets.push_back({socket.inode, socket.uid});
        }
    }
    if (listed) return sockets;
    // Without diagnostics the kernel's tables tell the same, more slowly.
    sockets.clear();
    const std::string v4 = ReadTable("/proc/net/udp");
    if (v4.empty()) return std::nullopt;
    // A machine without IPv6 has no table of its sockets.
    for (const std::string& table : {v4, ReadTable("/proc/net/udp6")}) {
        for (const LocalSocket& socket : FindUdpSocketsSendingFrom(table, sender)) sockets.push_back(socket);
    }
    return sockets;
}

bool IsAddressOfThisMachine(const sockaddr_storage& address) {
    const std::optional<End> wanted = EndOf(address);
    if (!wanted) return false;
    End loopbackV6;
    loopbackV6.address[15] = 1;
    const bool mapped = wanted->address[10] == 0xFF && wanted->address[11] == 0xFF &&
                        std::all_of(wanted->address.begin(), wanted->address.begin() + 10,
                                    [](std::uint8_t byte) { return byte == 0; });
    if ((mapped && wanted->address[12] == 127) || wanted->address == loopbackV6.address) return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        sockaddr_storage mine{};
        const std::size_t length = entry->ifa_addr->sa_family == AF_INET    ? sizeof(sockaddr_in)
                                   : entry->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                                            : 0;
        if (length == 0) continue;
        std::memcpy(&mine, entry->ifa_addr, length);
        const std::optional<End> end = EndOf(mine);
        found = end && end->address == wanted->address;
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace platform
