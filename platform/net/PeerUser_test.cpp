/*
 * Tests the peer-user lookups: reading /proc-style TCP and UDP tables given as text, and asking
 * the live system through UdpPortSockets and the loopback peer functions. Ipv4 and Ipv6 build
 * zeroed socket addresses; Listed builds an expected PortSocket; Holders reduces a listing to port
 * and socket record; the InInodeOrder overloads sort by inode so listings compare whatever order
 * they come back in. Table samples hold host-order hex words, so those tests skip on big-endian
 * machines. Tests that need a socket of another user skip unless the process can act as that user.
 */
#include "platform/net/PeerUser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/files/UniqueFd.h"
#include "testing/SyscallFaults.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

namespace platform {
namespace {

// The storage is value-initialised before the family, port and address are set, so unused bytes
// are zero and two addresses built alike compare equal byte for byte.
sockaddr_storage Ipv4(const char* address, std::uint16_t port) {
    sockaddr_storage storage{};
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &in.sin_addr);
    return storage;
}

// As Ipv4, with flow info and scope id left zero.
sockaddr_storage Ipv6(const char* address, std::uint16_t port) {
    sockaddr_storage storage{};
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &in6.sin6_addr);
    return storage;
}

// A listed socket: what it may send, whether that is known, and where it is connected.
PortSocket Listed(std::uint16_t port, SocketRecord socket, bool sendsIpv4, bool anyAddress,
                  std::optional<sockaddr_storage> peer = std::nullopt, bool sendsIpv4Known = true) {
    // sendsIpv4Known defaults to true; of the expected values built here, only a [::] socket read
    // from the tables passes false, because the tables cannot say whether such a socket is
    // IPv6-only.
    PortSocket listed;
    listed.port = port;
    listed.socket = socket;
    listed.sendsIpv4 = sendsIpv4;
    listed.sendsIpv4Known = sendsIpv4Known;
    listed.anyAddress = anyAddress;
    // Left unset when no peer is given, so an unconnected socket is expected to have no peer.
    if (peer) listed.peer = IpEndOf(*peer);
    return listed;
}

using Holder = std::pair<std::uint16_t, SocketRecord>;

// The port and socket of each, in order: who holds which port, whatever else is listed of them.
std::vector<Holder> Holders(const std::vector<PortSocket>& sockets) {
    // Drops sendsIpv4, anyAddress and peer, so tests on live sockets compare only who holds which
    // port.
    std::vector<Holder> holders;
    for (const PortSocket& socket : sockets) holders.emplace_back(socket.port, socket.socket);
    return holders;
}

// Listings of live sockets come back in no order the test controls; sorting both sides by inode
// makes them comparable.
std::vector<Holder> InInodeOrder(std::vector<Holder> holders) {
    std::sort(holders.begin(), holders.end(),
              [](const auto& a, const auto& b) { return a.second.inode < b.second.inode; });
    return holders;
}

// True when the low byte of 1 is stored first.
bool LittleEndian() {
    const std::uint16_t one = 1;
    return *reinterpret_cast<const std::uint8_t*>(&one) == 1;
}

// A row is taken only when both its local and remote ends equal the ones asked for; a malformed
// row is passed over without spoiling the rows before it.
TEST(PeerUserTest, FindsTheOwnerOfTheSocketWithBothEndsInATable) {
    if (!LittleEndian()) GTEST_SKIP() << "the sample tables are of a little-endian machine";
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:0BBA 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        "   1: 0100007F:C350 0100007F:0BBA 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
        "   2: 0100007F:0BBA 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n"
        "   3: garbage\n";
    // The first end asked is the socket sought and the second its far end: row 1 has local C350
    // (50000) and remote 0BBA (3002) with uid 1000, so this asks for row 1.
    EXPECT_EQ(FindTcpSocketOwner(tcp, Ipv4("127.0.0.1", 50000), Ipv4("127.0.0.1", 3002)), 1000u);
    // The same two ends swapped match row 2, uid 0, not row 1: order of the ends matters.
    EXPECT_EQ(FindTcpSocketOwner(tcp, Ipv4("127.0.0.1", 3002), Ipv4("127.0.0.1", 50000)), 0u);
    // No row has this local port, so the answer is empty rather than a uid.
    EXPECT_FALSE(FindTcpSocketOwner(tcp, Ipv4("127.0.0.1", 50001), Ipv4("127.0.0.1", 3002)));
    // Only the local address differs from the row 1 match, and that alone is enough to find
    // nothing.
    EXPECT_FALSE(FindTcpSocketOwner(tcp, Ipv4("127.0.0.2", 50000), Ipv4("127.0.0.1", 3002)));

    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:D431 00000000000000000000000001000000:0BBA 01 00000000:00000000 "
        "00:00000000 00000000  1001        0 4 1\n"
        "   1: 0000000000000000FFFF00000100007F:C351 0000000000000000FFFF00000100007F:0BBA 01 00000000:00000000 "
        "00:00000000 00000000  1002        0 5 1\n";
    // The tcp6 table answers an IPv6 query from its row 0.
    EXPECT_EQ(FindTcpSocketOwner(tcp6, Ipv6("::1", 54321), Ipv6("::1", 3002)), 1001u);
    // IPv4 ends are also found in the tcp6 table, in row 1, whose entries are the IPv4-mapped
    // forms of those addresses.
    EXPECT_EQ(FindTcpSocketOwner(tcp6, Ipv4("127.0.0.1", 50001), Ipv4("127.0.0.1", 3002)), 1002u);

    // A closed peer's socket in time-wait is listed with uid 0, root's, but is nobody's.
    const std::string timeWait =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:C350 0100007F:0BBA 06 00000000:00000000 03:00000000 00000000     0        0 0 1\n";
    // Expected empty, not 0: a time-wait row's uid 0 must not be reported as root.
    EXPECT_FALSE(FindTcpSocketOwner(timeWait, Ipv4("127.0.0.1", 50000), Ipv4("127.0.0.1", 3002)));
}

// A listener is found by its local port among rows that are listening; its local address may be
// the wildcard or one address.
TEST(PeerUserTest, FindsTheOwnerOfAListenerOnAPort) {
    if (!LittleEndian()) GTEST_SKIP() << "the sample tables are of a little-endian machine";
    // Port 3002 (0BBA): a connection to it of user 1000, then its listener on 0.0.0.0 of user 1001.
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:0BBA 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
        "   1: 00000000:0BBA 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 2 1\n"
        "   2: 0100007F:0BBB 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 3 1\n";
    // Row 0 also has local port 3002 and comes first, but it is a connection, so the answer is the
    // listener's 1001.
    EXPECT_EQ(FindTcpListenerOwner(tcp, 3002), 1001u);
    EXPECT_EQ(FindTcpListenerOwner(tcp, 3003), 1002u);
    EXPECT_FALSE(FindTcpListenerOwner(tcp, 50000)) << "a connection's end is no listener";
    // An empty table finds nothing and does not fail.
    EXPECT_FALSE(FindTcpListenerOwner("", 3002));
}

// Each user's round binds a loopback socket to a port the kernel picks, and checks the answer
// before and after listen.
TEST(PeerUserTest, TellsTheUserOfAListenerOnThisMachine) {
    for (const uid_t user : {::geteuid(), testing_support::OtherUser()}) {
        if (user != ::geteuid() && !testing_support::CanActAsOtherUser()) {
            // Skipping here ends the test after the own user's round has already run and been
            // checked.
            GTEST_SKIP() << "a listener of another user needs root";
        }
        UniqueFd listener(testing_support::SocketOfUser(AF_INET, user));
        // Port 0 lets the kernel choose a free port; getsockname below reads it back.
        sockaddr_storage address = Ipv4("127.0.0.1", 0);
        socklen_t length = sizeof(sockaddr_in);
        ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        const auto bound = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        // A bound socket that does not listen yet is no listener, so nothing is found on its port.
        EXPECT_FALSE(TcpPortListenerUser(bound)) << "bound, not listening";
        ASSERT_EQ(::listen(listener.Get(), 4), 0);
        EXPECT_EQ(TcpPortListenerUser(bound), user);
    }
}

// Rows on asked ports are listed in table order, whatever their address; rows on other ports and
// malformed rows are skipped.
TEST(PeerUserTest, FindsEverySocketOnADatagramSendersPortWhateverItsAddress) {
    if (!LittleEndian()) GTEST_SKIP() << "the sample tables are of a little-endian machine";
    const std::string header =
        "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref "
        "pointer drops\n";
    // Every socket on port 50000 (C350) may send from it, with any address of this machine; an IPv6 one bound
    // to one IPv6 address cannot send IPv4, and whether one on [::] can is not known: the tables do not say.
    const std::string rows[] = {
        "  1: 0100007F:C350 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000 0 7 2 0 0\n",
        "  2: 00000000:C350 00000000:0000 07 00000000:00000000 00:00000000 00000000  1001 0 8 2 0 0\n",
        "  3: 0200007F:C350 0100007F:0D05 01 00000000:00000000 00:00000000 00000000  1002 0 9 2 0 0\n",
        "  4: 00000000000000000000000000000000:C350 00000000000000000000000000000000:0000 07 00000000:00000000 "
        "00:00000000 00000000  1003 0 10 2 0 0\n",
        "  5: 0000000000000000FFFF00000200007F:C350 00000000000000000000000000000000:0000 07 00000000:00000000 "
        "00:00000000 00000000  1004 0 11 2 0 0\n",
        "  6: 00000000000000000000000001000000:C350 00000000000000000000000000000000:0000 07 00000000:00000000 "
        "00:00000000 00000000  1005 0 12 2 0 0\n",
        "  7: 0100007F:C351 00000000:0000 07 00000000:00000000 00:00000000 00000000  1006 0 13 2 0 0\n",
        "  8: 0100007F:0BB8 00000000:0000 07 00000000:00000000 00:00000000 00000000  1007 0 14 2 0 0\n",
        "  9: garbage\n",
    };
    std::string table = header;
    for (const std::string& row : rows) table += row;
    // Ports are given in ascending order.
    const std::vector<std::uint16_t> ports = {3000, 50000};
    // The last expected entry is port 3000's socket: the result follows the rows of the table, not
    // the order of the asked ports. The connected row is the only one given a peer, and the [::]
    // row is the only one whose sendsIpv4 is unknown.
    EXPECT_EQ(FindUdpSocketsOnPorts(table, ports),
              (std::vector<PortSocket>{Listed(50000, {7, 1000}, true, false),
                                       Listed(50000, {8, 1001}, true, true),
                                       Listed(50000, {9, 1002}, true, false, Ipv4("127.0.0.1", 3333)),
                                       Listed(50000, {10, 1003}, true, true, std::nullopt, false),
                                       Listed(50000, {11, 1004}, true, false),
                                       Listed(50000, {12, 1005}, false, false),
                                       Listed(3000, {14, 1007}, true, false)}));
    // A table with only its header yields an empty list, not a failure.
    EXPECT_TRUE(FindUdpSocketsOnPorts(header, ports).empty()) << "gone";
}

// Without socket diagnostics the tables are read; a table that is there but
// cannot be read hides sockets, and then nothing is listed rather than too little.
TEST(PeerUserTest, TablesThatCannotBeReadListNothingAndAMissingIpv6TableIsNoSocket) {
    // Each case lays out udp and udp6 in a fresh folder as a readable file, no file, or an
    // unreadable one, and compares the whole optional result.
    if (!LittleEndian()) GTEST_SKIP() << "the sample tables are of a little-endian machine";
    const std::string header =
        "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref "
        "pointer drops\n";
    const std::string v4 = header +
        "  1: 0100007F:C350 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000 0 7 2 0 0\n";
    const std::string v6 = header +
        "  1: 00000000000000000000000000000000:C350 00000000000000000000000000000000:0000 07 00000000:00000000 "
        "00:00000000 00000000  1001 0 8 2 0 0\n";
    // How a table is laid out in a case's folder.
    enum class Table { File, Missing, Unreadable };
    const struct {
        const char* name;
        Table udp;
        Table udp6;
        // nullopt when the case expects the listing to fail rather than return a partial list.
        std::optional<std::vector<PortSocket>> listed;
    } cases[] = {
        {"both tables", Table::File, Table::File,
         std::vector<PortSocket>{Listed(50000, {7, 1000}, true, false),
                                 Listed(50000, {8, 1001}, true, true, std::nullopt, false)}},
        {"a machine without IPv6", Table::File, Table::Missing,
         std::vector<PortSocket>{Listed(50000, {7, 1000}, true, false)}},
        {"an IPv6 table that cannot be read", Table::File, Table::Unreadable, std::nullopt},
        {"an IPv4 table that cannot be read", Table::Unreadable, Table::File, std::nullopt},
        {"no IPv4 table", Table::Missing, Table::File, std::nullopt},
    };
    const std::uint16_t ports[] = {50000};
    for (const auto& c : cases) {
        // A fresh folder per case, so one case's tables cannot leak into the next.
        testing_support::TempDir folder;
        // A folder in a table's place opens but cannot be read, as a table can fail mid-read.
        const auto place = [&](const char* name, Table table, const std::string& text) {
            // A Missing table writes nothing, so no file of that name exists.
            if (table == Table::File) folder.WriteFile(name, text);
            if (table == Table::Unreadable) {
                // A directory with the table's name stands in its place.
                ASSERT_EQ(::mkdir((folder.str() + name).c_str(), 0700), 0);
            }
        };
        place("udp", c.udp, v4);
        place("udp6", c.udp6, v6);
        // The folder path is passed as the place to read udp and udp6 from.
        EXPECT_EQ(UdpSocketsInTables(folder.path().string(), ports), c.listed) << c.name;
    }
}

// The inode fstat reports for a socket descriptor is the one listed for that socket; 0 if fstat
// fails.
ino_t InodeOf(const UniqueFd& fd) {
    struct stat status {};
    return ::fstat(fd.Get(), &status) == 0 ? status.st_ino : 0;
}

// Same sort as for holders, over full records, so whole listings can be compared.
std::vector<PortSocket> InInodeOrder(std::vector<PortSocket> sockets) {
    std::sort(sockets.begin(), sockets.end(),
              [](const auto& a, const auto& b) { return a.socket.inode < b.socket.inode; });
    return sockets;
}

// The lister must give an answer: an empty optional fails the expectation and is then treated as
// an empty list. The result is sorted by inode.
std::vector<PortSocket> ListedOn(UdpPortSockets& lister, std::span<const std::uint16_t> ports) {
    std::optional<std::vector<PortSocket>> found = lister.On(ports);
    EXPECT_TRUE(found.has_value());
    return InInodeOrder(found.value_or(std::vector<PortSocket>{}));
}

// Two sockets share one port on different loopback addresses and a third has its own port; only
// the first two are expected, and once all close, the same lister finds none.
TEST(PeerUserTest, ListsTheSocketsOfADatagramSendersPortOnAnyAddressAndNoneOnceTheyClosed) {
    UdpPortSockets lister;
    std::uint16_t port = 0;
    {
        UniqueFd own(testing_support::BoundDatagramSocketOfUser(::geteuid(), "127.0.0.1"));
        ASSERT_TRUE(own.Valid());
        // The port own was given is the one the second socket is then bound to.
        port = testing_support::BoundPort(own.Get());
        // The second sits on another address of the loopback, sharing nothing.
        UniqueFd second(testing_support::BoundDatagramSocketOfUser(::geteuid(), "127.0.0.2", port));
        ASSERT_TRUE(second.Valid());
        // Bound without the asked port, it is expected not to be listed.
        UniqueFd elsewhere(testing_support::BoundDatagramSocketOfUser(::geteuid(), "127.0.0.1"));
        const std::uint16_t ports[] = {port};
        EXPECT_EQ(Holders(ListedOn(lister, ports)),
                  InInodeOrder(std::vector<Holder>({{port, {InodeOf(own), ::geteuid()}}, {port, {InodeOf(second), ::geteuid()}}})));
    }
    // All three sockets closed at the end of the scope above; the lister is reused to show it
    // keeps no earlier results.
    const std::uint16_t ports[] = {port};
    EXPECT_TRUE(ListedOn(lister, ports).empty()) << "a closed socket is listed no more";
}

// Each round binds this process's socket first and another user's second on the same port, in each
// address order, shared or on separate addresses; both must be listed with their users.
TEST(PeerUserTest, ListsAnotherUsersSocketsOnThePortOnAnyAddressAndInEitherFamily) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "making a socket of another user needs root";
    UdpPortSockets lister;
    // Either end may be on every address, shared or not, and either may come first.
    const struct {
        const char* first;
        const char* second;
        bool shared;
    } orders[] = {{"127.0.0.1", "0.0.0.0", true}, {"0.0.0.0", "127.0.0.1", true}, {"127.0.0.1", "127.0.0.2", false}};
    for (const auto& order : orders) {
        const UniqueFd mine(testing_support::BoundDatagramSocketOfUser(::geteuid(), order.first, 0, order.shared));
        ASSERT_TRUE(mine.Valid());
        const std::uint16_t port = testing_support::BoundPort(mine.Get());
        const UniqueFd theirs(
            testing_support::BoundDatagramSocketOfUser(testing_support::OtherUser(), order.second, port, order.shared));
        ASSERT_TRUE(theirs.Valid()) << order.second;
        // Ports are asked for in order; the others have no socket here.
        const std::uint16_t ports[] = {1, port, 65535};
        EXPECT_EQ(Holders(ListedOn(lister, ports)),
                  InInodeOrder(std::vector<Holder>(
                      {{port, {InodeOf(mine), ::geteuid()}}, {port, {InodeOf(theirs), testing_support::OtherUser()}}})))
            << order.second;
    }
    // An IPv6 socket that takes IPv4, on an IPv4-mapped address of the port.
    const UniqueFd mine(testing_support::BoundDatagramSocketOfUser(::geteuid(), "127.0.0.1"));
    const std::uint16_t port = testing_support::BoundPort(mine.Get());
    const UniqueFd theirs(testing_support::SocketOfUser(AF_INET6, testing_support::OtherUser(), SOCK_DGRAM));
    sockaddr_storage mapped = Ipv6("::ffff:127.0.0.3", port);
    // An IPv6 datagram socket of the other user bound to an IPv4-mapped address on the same port
    // as the IPv4 socket; both are expected under that one port.
    ASSERT_EQ(::bind(theirs.Get(), reinterpret_cast<sockaddr*>(&mapped), sizeof(sockaddr_in6)), 0);
    const std::uint16_t ports[] = {port};
    EXPECT_EQ(Holders(ListedOn(lister, ports)),
              InInodeOrder(std::vector<Holder>(
                  {{port, {InodeOf(mine), ::geteuid()}}, {port, {InodeOf(theirs), testing_support::OtherUser()}}})));
}

// Each case checks the three flags of one socket alone on its port: what it may send, whether it
// is on any address, and its peer.
TEST(PeerUserTest, TellsWhatEachSocketOnAPortMaySendAndWhereItIsConnected) {
    // Each socket of its own port, bound and perhaps connected as the case says.
    const struct {
        const char* name;
        int family;
        const char* bound;
        const char* connectedTo;  // a loopback port 9 of the family, or none
        bool ipv6Only;
        bool sendsIpv4;
        bool anyAddress;
    } cases[] = {
        {"IPv4, wildcard", AF_INET, "0.0.0.0", nullptr, false, true, true},
        {"IPv4, one address", AF_INET, "127.0.0.1", nullptr, false, true, false},
        {"IPv4, connected", AF_INET, "0.0.0.0", "127.0.0.1", false, true, false},
        {"IPv6, dual-stack wildcard", AF_INET6, "::", nullptr, false, true, true},
        {"IPv6, IPv6-only wildcard", AF_INET6, "::", nullptr, true, false, true},
        {"IPv6, IPv4-mapped address, connected", AF_INET6, "::", "::ffff:127.0.0.1", false, true, false},
        {"IPv6, one IPv6 address", AF_INET6, "::1", nullptr, false, false, false},
        // The kernel does not say whether a connected socket is IPv6-only; bound to ::1 it cannot send IPv4.
        {"IPv6, one IPv6 address, connected", AF_INET6, "::1", "::1", false, false, false},
    };
    // One lister serves every case.
    UdpPortSockets lister;
    for (const auto& c : cases) {
        const UniqueFd socket(::socket(c.family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const int only = c.ipv6Only ? 1 : 0;
        // IPV6_V6ONLY is set both ways, so the system default cannot change a case's outcome.
        if (c.family == AF_INET6) ::setsockopt(socket.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_storage bound = c.family == AF_INET ? Ipv4(c.bound, 0) : Ipv6(c.bound, 0);
        const socklen_t length = c.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // Only an IPv6 case may fail to bind and be passed over; an IPv4 failure fails the test.
        if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&bound), length) != 0) {
            // A machine without IPv6 has no ::1.
            if (c.family == AF_INET6) continue;
            FAIL() << c.name;
        }
        std::optional<sockaddr_storage> peer;
        if (c.connectedTo != nullptr) {
            // Connecting a datagram socket only records its peer, so nothing needs to listen on
            // port 9.
            peer = c.family == AF_INET ? Ipv4(c.connectedTo, 9) : Ipv6(c.connectedTo, 9);
            // The connected cases expect anyAddress false even when bound to a wildcard.
            ASSERT_EQ(::connect(socket.Get(), reinterpret_cast<sockaddr*>(&*peer), length), 0) << c.name;
        }
        // Read after any connect, so the port asked for is the one the socket ended up with.
        sockaddr_storage name{};
        socklen_t nameLength = sizeof name;
        ASSERT_EQ(::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&name), &nameLength), 0);
        const std::uint16_t ports[] = {IpEndOf(name)->port};
        // The expected peer is the address connected to, or none.
        EXPECT_EQ(ListedOn(lister, ports),
                  std::vector<PortSocket>{Listed(ports[0], {InodeOf(socket), ::geteuid()}, c.sendsIpv4,
                                                 c.anyAddress, peer)})
            << c.name;
    }
}

// Only the diagnostics can tell that this [::] socket is IPv6-only: the expected record says it
// cannot send IPv4 and that this is known, which a table read could not give.
TEST(PeerUserTest, ASignalWhileADumpWaitsIsWaitedThroughOnTheSameSocket) {
    // An IPv6-only socket on [::]: the diagnostics name it so, the /proc tables read where they fail cannot.
    const UniqueFd only(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(only.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_storage any = Ipv6("::", 0);
    socklen_t length = sizeof(sockaddr_in6);
    if (::bind(only.Get(), reinterpret_cast<sockaddr*>(&any), length) != 0) GTEST_SKIP() << "no IPv6 here";
    ASSERT_EQ(::getsockname(only.Get(), reinterpret_cast<sockaddr*>(&any), &length), 0);
    const std::uint16_t ports[] = {IpEndOf(any)->port};
    // The lister is made before the socket set is taken, so whatever socket it opens when made is
    // in both sets.
    UdpPortSockets lister;
    const std::set<ino_t> before = testing_support::SocketsOfThisProcess();
    std::optional<std::vector<PortSocket>> found;
    int interrupted = 0;
    // Runs one listing with the first recvmsg of the process failing as if interrupted, and counts
    // the interruptions.
    if (!testing_support::WithFirstRecvmsgInterrupted([&] { found = lister.On(ports); }, interrupted)) {
        GTEST_SKIP() << "no system call can be made to fail here";
    }
    // Exactly one call was interrupted, so the listing went through the path that waits again.
    EXPECT_EQ(interrupted, 1);
    EXPECT_EQ(found, std::vector<PortSocket>{Listed(ports[0], {InodeOf(only), ::geteuid()}, false, true)})
        << "the look was not the diagnostics'";
    // The same sockets before and after: waiting through the interruption neither kept an extra
    // socket nor replaced one.
    EXPECT_EQ(testing_support::SocketsOfThisProcess(), before) << "the diagnostics' socket was not kept";
}

TEST(PeerUserTest, AskingForManyPortsAtOnceFindsWhatAskingForAFewAtATimeFinds) {
    std::vector<UniqueFd> sockets;
    std::vector<std::uint16_t> ports;
    // kFilteredPorts plus four sockets, each on its own port, so the whole list has more ports
    // than SocketDiagnostics puts in a filter.
    for (std::size_t i = 0; i < SocketDiagnostics::kFilteredPorts + 4; ++i) {
        sockets.emplace_back(testing_support::BoundDatagramSocketOfUser(::geteuid(), "127.0.0.1"));
        ports.push_back(testing_support::BoundPort(sockets.back().Get()));
    }
    // SocketDiagnostics finds a socket's port in the asked ports by binary search, so they must be
    // ascending.
    std::sort(ports.begin(), ports.end());
    UdpPortSockets lister;
    std::vector<PortSocket> few;
    // Groups of four, the last one shorter when the count is not a multiple of four: with 10
    // ports, 4, 4 and 2.
    for (std::size_t at = 0; at < ports.size(); at += 4) {
        const std::vector<PortSocket> some =
            ListedOn(lister, std::span(ports).subspan(at, std::min<std::size_t>(4, ports.size() - at)));
        few.insert(few.end(), some.begin(), some.end());
    }
    const std::vector<PortSocket> many = ListedOn(lister, ports);
    // One socket per port, so the count must match the number of ports.
    EXPECT_EQ(many.size(), ports.size());
    // Both ways must list the same sockets; the grouped results are sorted by inode to match.
    EXPECT_EQ(many, InInodeOrder(few));
}

// A loopback connection to a listener of this process from a socket of `user`.
struct Connection {
    // The accepted end; stays invalid if any step of Connect fails.
    UniqueFd server;
    UniqueFd client;
};

// The listener is bound to a loopback port the kernel picks, with a backlog of one; the client, a
// socket of user, connects before the accept. The listener closes on return, leaving only the
// connection. Any failed step returns an empty Connection, which callers catch by checking server.
Connection Connect(int family, uid_t user) {
    UniqueFd listener(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage address = family == AF_INET ? Ipv4("127.0.0.1", 0) : Ipv6("::1", 0);
    socklen_t length = sizeof address;
    if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener.Get(), 1) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    Connection connection;
    connection.client.Reset(testing_support::SocketOfUser(family, user));
    // A blocking loopback connect completes through the listener's backlog, so accept4 afterwards
    // takes it without waiting.
    if (::connect(connection.client.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return {};
    connection.server.Reset(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    return connection;
}

// The peer's user is asked from both ends, in both families; both ends belong to this process.
TEST(PeerUserTest, TellsTheUserOfALoopbackPeer) {
    for (int family : {AF_INET, AF_INET6}) {
        const Connection own = Connect(family, ::geteuid());
        ASSERT_TRUE(own.server.Valid()) << family;
        EXPECT_EQ(LocalTcpPeerUser(own.server.Get()), ::geteuid()) << family;
        EXPECT_EQ(LocalTcpPeerUser(own.client.Get()), ::geteuid()) << family;
    }
}

// The client belongs to the other user, so the server end must name that user.
TEST(PeerUserTest, TellsAnotherUsersPeerApart) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "making a socket of another user needs root";
    for (int family : {AF_INET, AF_INET6}) {
        const Connection other = Connect(family, testing_support::OtherUser());
        ASSERT_TRUE(other.server.Valid()) << family;
        EXPECT_EQ(LocalTcpPeerUser(other.server.Get()), testing_support::OtherUser()) << family;
    }
}

// The client belongs to this process; the listener belongs to each user in turn, and its user must
// be told from the client's connection alone.
TEST(PeerUserTest, TellsTheUserOfTheListenerAConnectionWentTo) {
    // Checked once, before the loop.
    const bool otherUser = testing_support::CanActAsOtherUser();
    for (const uid_t user : {::geteuid(), testing_support::OtherUser()}) {
        if (user != ::geteuid() && !otherUser) GTEST_SKIP() << "a listener of another user needs root";
        UniqueFd listener(testing_support::SocketOfUser(AF_INET, user));
        sockaddr_storage address = Ipv4("127.0.0.1", 0);
        socklen_t length = sizeof(sockaddr_in);
        ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(::listen(listener.Get(), 4), 0);
        ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        // Asked before the listener has taken the connection in, as a client asks.
        UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        // The connection is still queued on the listener, not yet accepted.
        EXPECT_EQ(LocalTcpListenerUser(client.Get()), user);
    }
}

}  // namespace
}  // namespace platform
