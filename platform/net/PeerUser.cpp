#include "platform/net/PeerUser.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/IpAddress.h"

namespace platform {
namespace {

// "0100007F:0BB8" (IPv4) or 32 hex digits and a port (IPv6). The kernel prints
// each 32-bit word of the address as a number of this machine's byte order.
std::optional<IpEnd> ParseEnd(std::string_view text) {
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
    IpEnd end;
    const std::size_t words = colon / 8;
    std::uint8_t* into = end.address.data() + (words == 1 ? 12 : 0);
    for (std::size_t i = 0; i < words; ++i) {
        std::uint32_t word = 0;
        if (!hex(text.substr(i * 8, 8), word)) return std::nullopt;
        std::memcpy(into + i * 4, &word, 4);
    }
    if (words == 1) {
        in_addr ipv4{};
        std::memcpy(&ipv4, into, 4);
        end.address = MappedIpv4(ipv4);
    }
    std::uint32_t port = 0;
    if (!hex(text.substr(colon + 1, 4), port)) return std::nullopt;
    end.port = static_cast<std::uint16_t>(port);
    return end;
}

// One row of a socket table: its two ends, its state, its owner and its inode.
struct Row {
    IpEnd local;
    IpEnd remote;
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
        const std::optional<IpEnd> local = ParseEnd(localText);
        const std::optional<IpEnd> remote = ParseEnd(remoteText);
        if (uid < 0 || !local || !remote) continue;
        rows.push_back({*local, *remote, static_cast<unsigned>(std::strtoul(state.c_str(), nullptr, 16)),
                        static_cast<uid_t>(uid), static_cast<ino_t>(inode)});
    }
    return rows;
}

// Waits between looks for a peer's end that is still being set up.
constexpr int kListenerLooks = 50;
constexpr auto kListenerLookPause = std::chrono::milliseconds(2);

// The kernel's tables of the calling thread's network namespace.
constexpr char kTablesFolder[] = "/proc/thread-self/net";

// One table of `folder` ("udp", "tcp6"...): its text; "" when there is no such
// table (a machine without IPv6 has no table of its sockets); nothing when it
// is there but cannot be read.
std::optional<std::string> ReadTable(const std::string& folder, const std::string& name) {
    UniqueFd file(::open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) return errno == ENOENT ? std::optional<std::string>("") : std::nullopt;
    std::string text;
    char block[16384];
    for (;;) {
        const ssize_t got = ::read(file.Get(), block, sizeof block);
        if (got == 0) return text;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        text.append(block, static_cast<std::size_t>(got));
    }
}

// The count of in-use sockets the kernel's sockstat6 names for `protocol`
// ("UDP6: inuse 3"); nothing when it names none.
std::optional<long> InUseCount(std::string_view sockstat, std::string_view protocol) {
    const std::string key = std::string(protocol) + ": inuse ";
    for (std::size_t at = 0; at < sockstat.size();) {
        const std::size_t end = std::min(sockstat.find('\n', at), sockstat.size());
        const std::string_view line = sockstat.substr(at, end - at);
        if (line.substr(0, key.size()) == key) {
            const std::string count(line.substr(key.size()));
            char* stop = nullptr;
            const long value = std::strtol(count.c_str(), &stop, 10);
            if (stop == count.c_str()) return std::nullopt;
            return value;
        }
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<uid_t> FindTcpSocketOwner(std::string_view table, const sockaddr_storage& local,
                                        const sockaddr_storage& remote) {
    const std::optional<IpEnd> wantedLocal = IpEndOf(local);
    const std::optional<IpEnd> wantedRemote = IpEndOf(remote);
    if (!wantedLocal || !wantedRemote) return std::nullopt;
    for (const Row& row : ParseRows(table)) {
        if (!TcpStateHasOwner(row.state)) continue;
        if (row.local == *wantedLocal && row.remote == *wantedRemote) return row.uid;
    }
    return std::nullopt;
}

std::optional<uid_t> FindTcpListenerOwner(std::string_view table, std::uint16_t port) {
    constexpr unsigned kListen = 10;  // TCP_LISTEN
    for (const Row& row : ParseRows(table)) {
        if (row.state == kListen && row.local.port == port) return row.uid;
    }
    return std::nullopt;
}

std::optional<uid_t> TcpPortListenerUser(std::uint16_t port) {
    for (const char* table : {"tcp", "tcp6"}) {
        if (const auto found = FindTcpListenerOwner(ReadTable(kTablesFolder, table).value_or(""), port)) return found;
    }
    return std::nullopt;
}

PortSocket UdpPortSocket(const IpEnd& local, const IpEnd& remote, SocketRecord socket,
                         std::optional<bool> ipv6Only) {
    PortSocket listed;
    listed.port = local.port;
    listed.socket = socket;
    listed.anyAddress = IsAnyAddress(local.address);
    // An IPv4 socket is listed with its address IPv4-mapped, as an IPv6 socket bound to such an address is.
    if (local.address == IpAddress{}) {
        listed.sendsIpv4 = !ipv6Only.value_or(false);
        listed.sendsIpv4Known = ipv6Only.has_value();
    } else {
        listed.sendsIpv4 = IsIpv4Mapped(local.address);
    }
    if (remote.port != 0) listed.peer = remote;
    return listed;
}

std::vector<PortSocket> FindUdpSocketsOnPorts(std::string_view table, std::span<const std::uint16_t> ports) {
    std::vector<PortSocket> sockets;
    for (const Row& row : ParseRows(table)) {
        if (std::binary_search(ports.begin(), ports.end(), row.local.port)) {
            sockets.push_back(UdpPortSocket(row.local, row.remote, {row.inode, row.uid}));
        }
    }
    return sockets;
}

UdpPortSockets::UdpPortSockets() : ipv6Counts_(::open("/proc/thread-self/net/sockstat6", O_RDONLY | O_CLOEXEC)) {}

bool UdpPortSockets::MayHaveIpv6Sockets() {
    char text[512];
    const ssize_t read = ipv6Counts_.Valid() ? ::pread(ipv6Counts_.Get(), text, sizeof text - 1, 0) : -1;
    if (read <= 0) return true;
    const std::optional<long> count = InUseCount(std::string_view(text, static_cast<std::size_t>(read)), "UDP6");
    return !count || *count != 0;
}

std::optional<std::vector<PortSocket>> UdpPortSockets::On(std::span<const std::uint16_t> ports) {
    std::vector<PortSocket> sockets;
    bool listed = true;
    for (int family : {AF_INET, AF_INET6}) {
        // Read after the datagrams came: no IPv6 socket then is none on their ports.
        if (family == AF_INET6 && !MayHaveIpv6Sockets()) break;
        const auto found = diagnostics_.SocketsOnPorts(IPPROTO_UDP, family, ports);
        if (!found) {
            listed = false;
            break;
        }
        for (const ListedSocket& socket : *found) {
            const std::optional<IpEnd> bound = IpEndOf(socket.local);
            const std::optional<IpEnd> remote = IpEndOf(socket.remote);
            if (bound && remote) {
                sockets.push_back(UdpPortSocket(*bound, *remote, {socket.inode, socket.uid}, socket.ipv6Only));
            }
        }
    }
    if (listed) return sockets;
    // Without diagnostics the kernel's tables tell the same, more slowly.
    return UdpSocketsInTables(kTablesFolder, ports);
}

std::optional<std::vector<PortSocket>> UdpSocketsInTables(const std::string& folder,
                                                          std::span<const std::uint16_t> ports) {
    const std::optional<std::string> v4 = ReadTable(folder, "udp");
    const std::optional<std::string> v6 = ReadTable(folder, "udp6");
    // Every namespace has the IPv4 table; one that cannot be read hides sockets.
    if (!v4 || v4->empty() || !v6) return std::nullopt;
    std::vector<PortSocket> sockets = FindUdpSocketsOnPorts(*v4, ports);
    for (const PortSocket& socket : FindUdpSocketsOnPorts(*v6, ports)) sockets.push_back(socket);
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
    for (const char* table : {"tcp", "tcp6"}) {
        if (const auto found = FindTcpSocketOwner(ReadTable(kTablesFolder, table).value_or(""), peer, mine)) return found;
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

}  // namespace platform
