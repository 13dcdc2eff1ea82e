#include "platform/net/PeerUser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/UniqueFd.h"
#include "testing/UserSockets.h"

namespace platform {
namespace {

sockaddr_storage Ipv4(const char* address, std::uint16_t port) {
    sockaddr_storage storage{};
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &in.sin_addr);
    return storage;
}

sockaddr_storage Ipv6(const char* address, std::uint16_t port) {
    sockaddr_storage storage{};
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &in6.sin6_addr);
    return storage;
}

bool LittleEndian() {
    const std::uint16_t one = 1;
    return *reinterpret_cast<const std::uint8_t*>(&one) == 1;
}

TEST(PeerUserTest, FindsTheOwnerOfTheSocketWithBothEndsInATable) {
    if (!LittleEndian()) GTEST_SKIP() << "the sample tables are of a little-endian machine";
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:0BBA 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        "   1: 0100007F:C350 0100007F:0BBA 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
        "   2: 0100007F:0BBA 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n"
        "   3: garbage\n";
    EXPECT_EQ(FindTcpSocketOwner(tcp, Ipv4("127.0.0.1", 50000), Ipv4("127.0.0.1", 3002)), 1000u);
    EXPECT_EQ(FindTcpSocketOwner(tcp, Ipv4("127.0.0.1", 3002), Ipv4("127.0.0.1", 50000)), 0u);
    EXPECT_FALSE(FindTcpSocketOwner(tcp, Ipv4("127.0.0.1", 50001), Ipv4("127.0.0.1", 3002)));
    EXPECT_FALSE(FindTcpSocketOwner(tcp, Ipv4("127.0.0.2", 50000), Ipv4("127.0.0.1", 3002)));

    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:D431 00000000000000000000000001000000:0BBA 01 00000000:00000000 "
        "00:00000000 00000000  1001        0 4 1\n"
        "   1: 0000000000000000FFFF00000100007F:C351 0000000000000000FFFF00000100007F:0BBA 01 00000000:00000000 "
        "00:00000000 00000000  1002        0 5 1\n";
    EXPECT_EQ(FindTcpSocketOwner(tcp6, Ipv6("::1", 54321), Ipv6("::1", 3002)), 1001u);
    EXPECT_EQ(FindTcpSocketOwner(tcp6, Ipv4("127.0.0.1", 50001), Ipv4("127.0.0.1", 3002)), 1002u);

    // A closed peer's socket in time-wait is listed with uid 0, root's, but is nobody's.
    const std::string timeWait =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:C350 0100007F:0BBA 06 00000000:00000000 03:00000000 00000000     0        0 0 1\n";
    EXPECT_FALSE(FindTcpSocketOwner(timeWait, Ipv4("127.0.0.1", 50000), Ipv4("127.0.0.1", 3002)));
}

TEST(PeerUserTest, FindsEverySocketADatagramMayHaveComeFrom) {
    if (!LittleEndian()) GTEST_SKIP() << "the sample tables are of a little-endian machine";
    const std::string header =
        "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref "
        "pointer drops\n";
    const std::string exact =
        "  1: 0100007F:C350 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000 0 7 2 0 0\n";
    const std::string wildcard =
        "  2: 00000000:C350 00000000:0000 07 00000000:00000000 00:00000000 00000000  1001 0 8 2 0 0\n";
    const std::string otherAddress =
        "  3: 0200007F:C350 00000000:0000 07 00000000:00000000 00:00000000 00000000  1002 0 9 2 0 0\n";
    const std::string v6Wildcard =
        "  4: 00000000000000000000000000000000:C350 00000000000000000000000000000000:0000 07 00000000:00000000 "
        "00:00000000 00000000  1003 0 10 2 0 0\n";
    const std::string v6Mapped =
        "  5: 0000000000000000FFFF00000100007F:C350 00000000000000000000000000000000:0000 07 00000000:00000000 "
        "00:00000000 00000000  1004 0 11 2 0 0\n";
    const std::string v6Loopback =
        "  6: 00000000000000000000000001000000:C350 00000000000000000000000000000000:0000 07 00000000:00000000 "
        "00:00000000 00000000  1005 0 12 2 0 0\n";
    struct Case {
        const char* name;
        std::string table;
        std::vector<LocalSocket> sockets;
    };
    const Case cases[] = {
        {"bound to the sender's address", header + exact, {{7, 1000}}},
        {"shared with a socket on every address", header + exact + wildcard, {{7, 1000}, {8, 1001}}},
        {"another address on the port cannot send from this one", header + exact + otherAddress, {{7, 1000}}},
        {"a dual-stack socket on every address", header + v6Wildcard, {{10, 1003}}},
        {"an IPv6 socket on the sender's address", header + v6Mapped, {{11, 1004}}},
        {"an IPv6 socket on another address", header + v6Loopback, {}},
        {"gone", header, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindUdpSocketsSendingFrom(c.table, Ipv4("127.0.0.1", 50000)), c.sockets) << c.name;
    }
    EXPECT_TRUE(FindUdpSocketsSendingFrom(header + exact, Ipv4("127.0.0.1", 50001)).empty()) << "another port";
}

ino_t InodeOf(const UniqueFd& fd) {
    struct stat status {};
    return ::fstat(fd.Get(), &status) == 0 ? status.st_ino : 0;
}

TEST(PeerUserTest, ListsTheSocketsOfALocalDatagramSendersPort) {
    sockaddr_storage sender{};
    {
        UniqueFd own(testing_support::BoundDatagramSocketOfUser(::geteuid(), "127.0.0.1"));
        ASSERT_TRUE(own.Valid());
        sender = Ipv4("127.0.0.1", testing_support::BoundPort(own.Get()));
        EXPECT_EQ(UdpSocketsSendingFrom(sender), (std::vector<LocalSocket>{{InodeOf(own), ::geteuid()}}));
    }
    const auto gone = UdpSocketsSendingFrom(sender);
    ASSERT_TRUE(gone.has_value());
    EXPECT_TRUE(gone->empty()) << "a closed socket is listed no more";
}

TEST(PeerUserTest, ListsAnotherUsersSocketThatSharesThePort) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "making a socket of another user needs root";
    // Either end may be on every address, and either may come first.
    const struct {
        const char* first;
        const char* second;
    } orders[] = {{"127.0.0.1", "0.0.0.0"}, {"0.0.0.0", "127.0.0.1"}};
    for (const auto& order : orders) {
        const UniqueFd mine(testing_support::BoundDatagramSocketOfUser(::geteuid(), order.first, 0, true));
        ASSERT_TRUE(mine.Valid());
        const std::uint16_t port = testing_support::BoundPort(mine.Get());
        const UniqueFd theirs(
            testing_support::BoundDatagramSocketOfUser(testing_support::kOtherUser, order.second, port, true));
        ASSERT_TRUE(theirs.Valid()) << order.first;
        auto sockets = UdpSocketsSendingFrom(Ipv4("127.0.0.1", port));
        ASSERT_TRUE(sockets.has_value());
        std::sort(sockets->begin(), sockets->end(), [](const auto& a, const auto& b) { return a.inode < b.inode; });
        std::vector<LocalSocket> expected = {{InodeOf(mine), ::geteuid()},
                                             {InodeOf(theirs), testing_support::kOtherUser}};
        std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.inode < b.inode; });
        EXPECT_EQ(*sockets, expected) << order.first;
    }
}

TEST(PeerUserTest, LoopbackAndInterfaceAddressesAreThisMachines) {
    EXPECT_TRUE(IsAddressOfThisMachine(Ipv4("127.0.0.1", 1)));
    EXPECT_TRUE(IsAddressOfThisMachine(Ipv4("127.3.2.1", 1)));
    EXPECT_TRUE(IsAddressOfThisMachine(Ipv6("::1", 1)));
    EXPECT_FALSE(IsAddressOfThisMachine(Ipv4("192.0.2.77", 1))) << "an address kept for documentation";
    EXPECT_FALSE(IsAddressOfThisMachine(Ipv6("2001:db8::77", 1)));
}

// A loopback connection to a listener of this process from a socket of `user`.
struct Connection {
    UniqueFd server;
    UniqueFd client;
};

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
    if (::connect(connection.client.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return {};
    connection.server.Reset(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    return connection;
}

TEST(PeerUserTest, TellsTheUserOfALoopbackPeer) {
    for (int family : {AF_INET, AF_INET6}) {
        const Connection own = Connect(family, ::geteuid());
        ASSERT_TRUE(own.server.Valid()) << family;
        EXPECT_EQ(LocalTcpPeerUser(own.server.Get()), ::geteuid()) << family;
        EXPECT_EQ(LocalTcpPeerUser(own.client.Get()), ::geteuid()) << family;
    }
}

TEST(PeerUserTest, TellsAnotherUsersPeerApart) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "making a socket of another user needs root";
    for (int family : {AF_INET, AF_INET6}) {
        const Connection other = Connect(family, testing_support::kOtherUser);
        ASSERT_TRUE(other.server.Valid()) << family;
        EXPECT_EQ(LocalTcpPeerUser(other.server.Get()), testing_support::kOtherUser) << family;
    }
}

TEST(PeerUserTest, TellsTheUserOfTheListenerAConnectionWentTo) {
    const bool otherUser = testing_support::CanActAsOtherUser();
    for (const uid_t user : {::geteuid(), testing_support::kOtherUser}) {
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
        EXPECT_EQ(LocalTcpListenerUser(client.Get()), user);
    }
}

}  // namespace
}  // namespace platform
