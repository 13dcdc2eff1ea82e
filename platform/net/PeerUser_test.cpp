#include "platform/net/PeerUser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

TEST(PeerUserTest, FindsTheOwnerOfTheSocketADatagramCameFrom) {
    if (!LittleEndian()) GTEST_SKIP() << "the sample tables are of a little-endian machine";
    const std::string header =
        "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref "
        "pointer drops\n";
    const std::string exact =
        "  1: 0100007F:C350 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000 0 7 2 0 0\n";
    const std::string wildcard =
        "  2: 00000000:C351 00000000:0000 07 00000000:00000000 00:00000000 00000000  1001 0 8 2 0 0\n";
    const std::string otherWildcard =
        "  3: 00000000:C351 00000000:0000 07 00000000:00000000 00:00000000 00000000  1002 0 9 2 0 0\n";
    const std::string v6Wildcard =
        "  4: 00000000000000000000000000000000:C352 00000000000000000000000000000000:0000 07 00000000:00000000 "
        "00:00000000 00000000  1003 0 10 2 0 0\n";
    struct Case {
        const char* name;
        std::string table;
        sockaddr_storage sender;
        std::optional<uid_t> owner;
    };
    const Case cases[] = {
        {"bound to the sender's address", header + wildcard + exact, Ipv4("127.0.0.1", 50000), 1000u},
        {"bound to every address", header + exact + wildcard, Ipv4("127.0.0.5", 50001), 1001u},
        {"owners of the port disagree", header + wildcard + otherWildcard, Ipv4("127.0.0.1", 50001), std::nullopt},
        {"a dual-stack socket", header + v6Wildcard, Ipv4("127.0.0.1", 50002), 1003u},
        {"another address on the port", header + exact, Ipv4("127.0.0.2", 50000), std::nullopt},
        {"gone", header + exact, Ipv4("127.0.0.1", 50003), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(FindUdpSocketOwner(c.table, c.sender), c.owner) << c.name;
}

// A UDP socket bound to `address` on a port the system chooses, made by `user`.
UniqueFd BoundDatagramSocket(uid_t user, const char* address, sockaddr_storage& bound, bool reuse = false) {
    UniqueFd fd(testing_support::SocketOfUser(AF_INET, user, SOCK_DGRAM));
    const int on = 1;
    if (reuse) ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bound = Ipv4(address, 0);
    socklen_t length = sizeof bound;
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&bound), sizeof(sockaddr_in)) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return {};
    }
    return fd;
}

TEST(PeerUserTest, TellsTheUserOfALocalDatagramSender) {
    sockaddr_storage receiver{};
    sockaddr_storage sender{};
    const UniqueFd listening = BoundDatagramSocket(::geteuid(), "127.0.0.1", receiver);
    ASSERT_TRUE(listening.Valid());
    {
        UniqueFd own = BoundDatagramSocket(::geteuid(), "127.0.0.1", sender);
        ASSERT_TRUE(own.Valid());
        EXPECT_EQ(LocalUdpSenderUser(receiver, sender), ::geteuid());
    }
    EXPECT_FALSE(LocalUdpSenderUser(receiver, sender)) << "a closed socket has no user";
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "making a socket of another user needs root";
    const UniqueFd other = BoundDatagramSocket(testing_support::kOtherUser, "127.0.0.1", sender);
    ASSERT_TRUE(other.Valid());
    EXPECT_EQ(LocalUdpSenderUser(receiver, sender), testing_support::kOtherUser);
}

TEST(PeerUserTest, AReceiverOnEveryAddressIsNeverTakenForAGoneSenderOfItsPort) {
    sockaddr_storage receiver{};
    const UniqueFd listening = BoundDatagramSocket(::geteuid(), "0.0.0.0", receiver, true);
    ASSERT_TRUE(listening.Valid());
    // A sender on another loopback address with the receiver's port number, gone.
    sockaddr_storage sender = Ipv4("127.0.0.2", ntohs(reinterpret_cast<sockaddr_in&>(receiver).sin_port));
    {
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ASSERT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&sender), sizeof(sockaddr_in)), 0);
    }
    EXPECT_FALSE(LocalUdpSenderUser(receiver, sender));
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

}  // namespace
}  // namespace platform
