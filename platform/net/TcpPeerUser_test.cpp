/*
 * Tests the TCP peer-owner lookup two ways: against sample kernel tables given as text, and
 * against live loopback connections read from /proc. Connect builds a listener on a loopback port
 * the kernel picks and connects to it from a socket for a chosen user, in IPv4 and in IPv6. The
 * live tests then ask for the owner of each descriptor's far end.
 */
#include "platform/net/TcpPeerUser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

// True when the low byte of a 16-bit one is stored first; only on such a machine do the sample
// tables' hex words give the right address bytes.
bool LittleEndian() {
    const std::uint16_t one = 1;
    return *reinterpret_cast<const std::uint8_t*>(&one) == 1;
}

TEST(TcpPeerUserTest, FindsTheOwnerOfTheSocketWithBothEndsInATable) {
    if (!LittleEndian()) GTEST_SKIP() << "the sample tables are of a little-endian machine";
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:0BBA 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        "   1: 0100007F:C350 0100007F:0BBA 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
        "   2: 0100007F:0BBA 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n"
        "   3: garbage\n";
    EXPECT_EQ(FindTcpSocketOwner(tcp, Ipv4("127.0.0.1", 50000), Ipv4("127.0.0.1", 3002)), 1000u);
    EXPECT_EQ(FindTcpSocketOwner(tcp, Ipv4("127.0.0.1", 3002), Ipv4("127.0.0.1", 50000)), 0u);
    // Only a row with both ends exactly equal counts: a different local port or a different local
    // address finds nothing.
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
}

// A loopback connection to a listener of this process from a socket of `user`.
struct Connection {
    UniqueFd server;
    UniqueFd client;
};

Connection Connect(int family, uid_t user) {
    UniqueFd listener(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Port 0 lets the kernel choose a free port; getsockname then reads it back into `address` for
    // connect.
    sockaddr_storage address = family == AF_INET ? Ipv4("127.0.0.1", 0) : Ipv6("::1", 0);
    socklen_t length = sizeof address;
    if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener.Get(), 1) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // An empty Connection has no valid server, which the tests' assertions catch.
        return {};
    }
    Connection connection;
    connection.client.Reset(testing_support::SocketOfUser(family, user));
    if (::connect(connection.client.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return {};
    connection.server.Reset(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    return connection;
}

TEST(TcpPeerUserTest, TellsTheUserOfALoopbackPeer) {
    for (int family : {AF_INET, AF_INET6}) {
        const Connection own = Connect(family, ::geteuid());
        ASSERT_TRUE(own.server.Valid()) << family;
        // The server's peer is the client and the client's peer is the accepted socket, both of
        // this user, so both ends are checked.
        EXPECT_EQ(LocalTcpPeerUser(own.server.Get()), ::geteuid()) << family;
        EXPECT_EQ(LocalTcpPeerUser(own.client.Get()), ::geteuid()) << family;
    }
}

TEST(TcpPeerUserTest, TellsAnotherUsersPeerApart) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "making a socket of another user needs root";
    for (int family : {AF_INET, AF_INET6}) {
        const Connection other = Connect(family, testing_support::kOtherUser);
        ASSERT_TRUE(other.server.Valid()) << family;
        EXPECT_EQ(LocalTcpPeerUser(other.server.Get()), testing_support::kOtherUser) << family;
    }
}

}  // namespace
}  // namespace platform
