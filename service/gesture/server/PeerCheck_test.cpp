/*
 * Tests the peer checks: a table of peer and remote pairs against IsTrustedPeer, a real loopback
 * connection and a Unix socket pair against PeerAddressOf, and a dotted and an empty host against
 * ResolveHostAddress.
 */
#include "service/gesture/server/PeerCheck.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "service/net/NetTestSupport.h"

namespace KX_MT_Service {
namespace {

std::uint32_t Address(const char* dotted) {
    in_addr address{};
    // Streams the input so a bad literal names itself in the failure.
    EXPECT_EQ(inet_pton(AF_INET, dotted, &address), 1) << dotted;
    return address.s_addr;
}

TEST(PeerCheckTest, LoopbackAndTheRemoteHostAreTrusted) {
    const struct {
        const char* peer;
        const char* remote;
        bool trusted;
    } cases[] = {
        {"127.0.0.1", nullptr, true},       {"127.45.0.9", nullptr, true},
        {"10.0.0.5", nullptr, false},       {"10.0.0.5", "10.0.0.5", true},
        {"10.0.0.6", "10.0.0.5", false},    {"128.0.0.1", nullptr, false},
        {"0.0.0.0", nullptr, false},
    };
    for (const auto& c : cases) {
        // A null remote becomes 0, the none value.
        EXPECT_EQ(IsTrustedPeer(Address(c.peer), c.remote ? Address(c.remote) : 0), c.trusted) << c.peer;
    }
}

TEST(PeerCheckTest, ReadsThePeerOfAConnection) {
    net_test::LoopbackListener listener;
    net_test::LoopbackPeer client;
    ASSERT_TRUE(client.Connect(listener.port()));
    const int accepted = listener.Accept();
    ASSERT_GE(accepted, 0);
    // Over the loopback listener the accepted socket's peer is the client at 127.0.0.1.
    EXPECT_EQ(PeerAddressOf(accepted), Address("127.0.0.1"));
    ::close(accepted);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // A Unix-domain pair has no AF_INET peer, so nothing is returned.
    EXPECT_FALSE(PeerAddressOf(pair[0]).has_value());
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(PeerCheckTest, ResolvesDottedAddresses) {
    EXPECT_EQ(ResolveHostAddress("10.1.2.3"), Address("10.1.2.3"));
    EXPECT_EQ(ResolveHostAddress(""), 0u);
}

}  // namespace
}  // namespace KX_MT_Service
