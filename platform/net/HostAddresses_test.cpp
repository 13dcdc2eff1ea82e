#include "platform/net/HostAddresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/ChildProcess.h"

namespace platform {
namespace {

sockaddr_storage Address(int family, const char* text) {
    sockaddr_storage storage{};
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(storage);
        in.sin_family = AF_INET;
        ::inet_pton(AF_INET, text, &in.sin_addr);
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
        in6.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, text, &in6.sin6_addr);
    }
    return storage;
}

TEST(HostAddressesTest, LoopbackAndInterfaceAddressesAreThisMachines) {
    HostAddresses kept;
    const struct {
        int family;
        const char* address;
        bool mine;
    } cases[] = {
        {AF_INET, "127.0.0.1", true},     {AF_INET, "127.3.2.1", true}, {AF_INET6, "::1", true},
        {AF_INET, "192.0.2.77", false},  // an address kept for documentation
        {AF_INET6, "2001:db8::77", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsAddressOfThisMachine(Address(c.family, c.address)), c.mine) << c.address;
        EXPECT_EQ(kept.Contains(Address(c.family, c.address)), c.mine) << c.address;
    }
}

// Runs `ip` with `args`; false when it failed.
bool RunIp(const std::vector<std::string>& args) {
    for (const char* ip : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip"}) {
        if (::access(ip, X_OK) != 0) continue;
        testing_support::ChildOptions options;
        options.program = ip;
        options.args = args;
        testing_support::ChildProcess child(options);
        return child.Started() && child.WaitExit(std::chrono::seconds(10)) == 0;
    }
    return false;
}

TEST(HostAddressesTest, AnAddressGivenToAnInterfaceOrTakenFromItIsSeenAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving an interface an address needs root";
    // An address kept for documentation, on the loopback for a moment.
    const char* kAddress = "198.51.100.77";
    HostAddresses kept;
    ASSERT_FALSE(kept.Contains(Address(AF_INET, kAddress)));
    if (!RunIp({"addr", "add", std::string(kAddress) + "/32", "dev", "lo"})) {
        GTEST_SKIP() << "the loopback takes no address here";
    }
    const bool added = kept.Contains(Address(AF_INET, kAddress));
    ASSERT_TRUE(RunIp({"addr", "del", std::string(kAddress) + "/32", "dev", "lo"}));
    EXPECT_TRUE(added) << "the kept addresses missed one given since";
    EXPECT_FALSE(kept.Contains(Address(AF_INET, kAddress))) << "the kept addresses kept one taken away";
}

}  // namespace
}  // namespace platform
