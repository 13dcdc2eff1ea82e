#include "platform/net/HostAddresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "testing/NetworkNamespace.h"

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

sockaddr_storage Ipv4(const char* text) { return Address(AF_INET, text); }

struct Case {
    int family;
    const char* address;
    bool mine;
};

// Both ways of asking tell each address as the case has it.
void ExpectThisMachines(std::initializer_list<Case> cases) {
    HostAddresses kept;
    for (const Case& c : cases) {
        EXPECT_EQ(IsAddressOfThisMachine(Address(c.family, c.address)), c.mine) << c.address;
        EXPECT_EQ(kept.Contains(Address(c.family, c.address)), c.mine) << c.address;
    }
}

TEST(HostAddressesTest, LoopbackAndInterfaceAddressesAreThisMachines) {
    ExpectThisMachines({
        {AF_INET, "127.0.0.1", true},     {AF_INET, "127.3.2.1", true}, {AF_INET6, "::1", true},
        {AF_INET, "192.0.2.77", false},  // an address kept for documentation
        {AF_INET6, "2001:db8::77", false},
    });
}

TEST(HostAddressesTest, EveryAddressOfARangeOnTheLoopbackAndOfALocalRouteIsThisMachines) {
    const bool ran = testing_support::InOwnNetworkNamespace([] {
        // One address given to the loopback makes its whole range local; so does a local route.
        ASSERT_TRUE(testing_support::RunIp({"addr", "add", "10.77.0.1/24", "dev", "lo"}));
        ASSERT_TRUE(testing_support::RunIp({"route", "add", "local", "10.79.0.0/24", "dev", "lo"}));
        ASSERT_TRUE(testing_support::RunIp({"route", "add", "local", "2001:db8:79::/64", "dev", "lo"}));
        ExpectThisMachines({
            {AF_INET, "10.77.0.1", true},     {AF_INET, "10.77.0.55", true},   {AF_INET, "10.77.0.255", true},
            {AF_INET, "10.79.0.7", true},     {AF_INET, "10.77.1.1", false},   {AF_INET, "10.78.0.1", false},
            {AF_INET6, "2001:db8:79::9", true}, {AF_INET6, "2001:db8:78::9", false},
        });
    });
    if (!ran) GTEST_SKIP() << "no network namespace of the test's own can be made here";
}

TEST(HostAddressesTest, WhatIsGivenIsSeenAtOnceAndWhatIsTakenAwayStaysUntilLetGo) {
    const struct {
        const char* name;
        std::vector<std::string> give;
        std::vector<std::string> take;
        const char* address;
    } cases[] = {
        {"an address", {"addr", "add", "198.51.100.77/32", "dev", "lo"},
         {"addr", "del", "198.51.100.77/32", "dev", "lo"}, "198.51.100.77"},
        {"a local route", {"route", "add", "local", "198.51.100.0/28", "dev", "lo"},
         {"route", "del", "local", "198.51.100.0/28", "dev", "lo"}, "198.51.100.9"},
    };
    for (const auto& c : cases) {
        const bool ran = testing_support::InOwnNetworkNamespace([&] {
            HostAddresses kept;
            ASSERT_FALSE(kept.Contains(Ipv4(c.address))) << c.name;
            ASSERT_TRUE(testing_support::RunIp(c.give)) << c.name;
            EXPECT_TRUE(kept.Contains(Ipv4(c.address))) << c.name << ": the kept addresses missed one given since";
            const std::uint64_t before = kept.Told();
            ASSERT_TRUE(testing_support::RunIp(c.take)) << c.name;
            // What came from it before it went is still this machine's...
            EXPECT_TRUE(kept.Contains(Ipv4(c.address))) << c.name;
            kept.Forget(before);
            EXPECT_TRUE(kept.Contains(Ipv4(c.address))) << c.name << ": let go before it was taken away";
            // ...until everything that came before it was told has been asked about.
            kept.Forget(kept.Told());
            EXPECT_FALSE(kept.Contains(Ipv4(c.address))) << c.name << ": kept after it was let go";
        });
        if (!ran) GTEST_SKIP() << "no network namespace of the test's own can be made here";
    }
}

}  // namespace
}  // namespace platform
