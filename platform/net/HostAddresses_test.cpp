#include "platform/net/HostAddresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/clock/FakeClock.h"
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

// A clock made before the kept addresses that read it.
struct WithClock {
    FakeClock clock;
};

// Kept addresses asked only about what came after they were made, by a clock the test moves.
struct KeptFromNow : WithClock, HostAddresses {
    KeptFromNow() : HostAddresses(clock) { LetGoOfAllSoFar(); }
    // Lets go of everything read so far, once held as long as it is held.
    void LetGoOfAllSoFar() {
        clock.AdvanceMs(kHoldMs);
        ForgetRemovedUpTo(Now());
    }
};

struct Case {
    int family;
    const char* address;
    bool mine;
};

// Both ways of asking tell each address as the case has it.
void ExpectThisMachines(std::initializer_list<Case> cases) {
    KeptFromNow kept;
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

// The kernel gives 0.0.0.0 to what a program here sends out of an interface where it has no address, and
// drops multicast and limited broadcast sources from other machines: no other machine sends from them.
TEST(HostAddressesTest, SourcesNoOtherMachineSendsFromAreThisMachines) {
    ExpectThisMachines({
        {AF_INET, "0.0.0.0", true},          {AF_INET, "0.1.2.3", true},          {AF_INET, "224.0.0.1", true},
        {AF_INET, "239.255.255.250", true},  {AF_INET, "255.255.255.255", true},  {AF_INET6, "::", true},
        {AF_INET6, "ff02::1", true},         {AF_INET6, "::ffff:0.0.0.0", true},  {AF_INET, "1.0.0.0", false},
        {AF_INET, "223.255.255.255", false}, {AF_INET, "240.0.0.1", false},       {AF_INET, "255.255.255.254", false},
        {AF_INET6, "fe00::1", false},        {AF_INET6, "::2", false},
    });
}

TEST(HostAddressesTest, EveryAddressOfARangeOnTheLoopbackAndOfALocalRouteIsThisMachines) {
    const bool ran = testing_support::InOwnNetworkNamespace([] {
        // One address given to the loopback makes its whole range local; so does a local route, also one
        // inside another or of a length that is no whole number of bytes.
        ASSERT_TRUE(testing_support::RunIp({"addr", "add", "10.77.0.1/24", "dev", "lo"}));
        ASSERT_TRUE(testing_support::RunIp({"route", "add", "local", "10.79.0.0/24", "dev", "lo"}));
        ASSERT_TRUE(testing_support::RunIp({"route", "add", "local", "2001:db8:79::/64", "dev", "lo"}));
        ASSERT_TRUE(testing_support::RunIp({"route", "add", "local", "10.81.0.0/20", "dev", "lo"}));
        ASSERT_TRUE(testing_support::RunIp({"route", "add", "local", "10.81.64.0/27", "dev", "lo"}));
        ASSERT_TRUE(testing_support::RunIp({"route", "add", "local", "10.82.0.0/15", "dev", "lo"}));
        ExpectThisMachines({
            {AF_INET, "10.77.0.1", true},     {AF_INET, "10.77.0.55", true},   {AF_INET, "10.77.0.255", true},
            {AF_INET, "10.79.0.7", true},     {AF_INET, "10.77.1.1", false},   {AF_INET, "10.78.0.1", false},
            {AF_INET6, "2001:db8:79::9", true}, {AF_INET6, "2001:db8:78::9", false},
            {AF_INET, "10.81.0.0", true},     {AF_INET, "10.81.15.255", true}, {AF_INET, "10.81.16.0", false},
            {AF_INET, "10.81.64.31", true},   {AF_INET, "10.81.64.32", false}, {AF_INET, "10.80.255.255", false},
            {AF_INET, "10.83.255.255", true}, {AF_INET, "10.84.0.0", false},   {AF_INET, "10.82.0.0", true},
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
            KeptFromNow kept;
            ASSERT_FALSE(kept.Contains(Ipv4(c.address))) << c.name;
            ASSERT_TRUE(testing_support::RunIp(c.give)) << c.name;
            EXPECT_TRUE(kept.Contains(Ipv4(c.address))) << c.name << ": the kept addresses missed one given since";
            HostAddresses::Mark before = kept.Now();
            before.atMs += HostAddresses::kHoldMs;
            ASSERT_TRUE(testing_support::RunIp(c.take)) << c.name;
            // What came from it before it went is still this machine's...
            EXPECT_TRUE(kept.Contains(Ipv4(c.address))) << c.name;
            kept.ForgetRemovedUpTo(before);
            EXPECT_TRUE(kept.Contains(Ipv4(c.address))) << c.name << ": let go before it was taken away";
            // ...also once everything that came before it was told has been asked about, while the kernel may
            // still hold a datagram sent from it...
            kept.ForgetRemovedUpTo(kept.Now());
            EXPECT_TRUE(kept.Contains(Ipv4(c.address))) << c.name << ": let go at once";
            kept.clock.AdvanceMs(HostAddresses::kHoldMs - 1);
            kept.ForgetRemovedUpTo(kept.Now());
            EXPECT_TRUE(kept.Contains(Ipv4(c.address))) << c.name << ": let go before the hold was over";
            // ...until the hold is over.
            kept.clock.AdvanceMs(1);
            kept.ForgetRemovedUpTo(kept.Now());
            EXPECT_FALSE(kept.Contains(Ipv4(c.address))) << c.name << ": kept after it was let go";
        });
        if (!ran) GTEST_SKIP() << "no network namespace of the test's own can be made here";
    }
}

using testing_support::RunIpBatch;

// `count` routes of `type` through the loopback to 10.<first>.0.0/32 and on.
std::string Routes(const char* verb, const char* type, int first, int count) {
    return testing_support::RouteLines(verb, type, first, 0, count);
}

TEST(HostAddressesTest, RoutesElsewhereNeitherReachTheNoticesNorMakeTheTablesReadAgain) {
    const bool ran = testing_support::InOwnNetworkNamespace([] {
        KeptFromNow kept;
        ASSERT_FALSE(kept.Contains(Ipv4("192.0.2.77")));
        const std::uint64_t reads = kept.TableReads();
        // Far more than the notices hold, added and taken away: the kernel lets none of them through.
        ASSERT_TRUE(RunIpBatch(Routes("add", "unicast", 20, 20000)));
        ASSERT_TRUE(RunIpBatch(Routes("del", "unicast", 20, 20000)));
        EXPECT_FALSE(kept.Contains(Ipv4("192.0.2.77")));
        EXPECT_EQ(kept.LostNotices(), 0u) << "routes elsewhere filled the notices";
        EXPECT_EQ(kept.TableReads(), reads) << "an unrelated route made the tables read again";
        ASSERT_TRUE(testing_support::RunIp({"route", "add", "local", "192.0.2.0/28", "dev", "lo"}));
        EXPECT_TRUE(kept.Contains(Ipv4("192.0.2.7")));
        EXPECT_EQ(kept.TableReads(), reads + 1);
    });
    if (!ran) GTEST_SKIP() << "no network namespace of the test's own can be made here";
}

TEST(HostAddressesTest, ABurstOfFourHundredLocalRoutesFitsTheNotices) {
    const bool ran = testing_support::InOwnNetworkNamespace([] {
        KeptFromNow kept;
        ASSERT_FALSE(kept.Contains(Ipv4("192.0.2.77")));
        // Twice what the kernel's default buffer holds (about 830 bytes a notice), while nothing is asked.
        ASSERT_TRUE(RunIpBatch(Routes("add", "local", 20, 400)));
        EXPECT_TRUE(kept.Contains(Ipv4("10.20.1.7")));
        EXPECT_EQ(kept.LostNotices(), 0u);
    });
    if (!ran) GTEST_SKIP() << "no network namespace of the test's own can be made here";
}

TEST(HostAddressesTest, WhatIsTakenAwayWhileNoticesAreLostStaysThisMachinesUntilLetGo) {
    const bool ran = testing_support::InOwnNetworkNamespace([] {
        KeptFromNow kept;
        ASSERT_TRUE(testing_support::RunIp({"addr", "add", "198.51.100.77/32", "dev", "lo"}));
        ASSERT_TRUE(testing_support::RunIp({"route", "add", "local", "203.0.113.0/28", "dev", "lo"}));
        ASSERT_TRUE(kept.Contains(Ipv4("198.51.100.77")));
        ASSERT_TRUE(kept.Contains(Ipv4("203.0.113.9")));
        ASSERT_FALSE(kept.Contains(Ipv4("192.0.2.77")));
        HostAddresses::Mark before = kept.Now();
        before.atMs += HostAddresses::kHoldMs;
        // Far more local routes than the notices hold: the notices after them are lost, among them those
        // of an address and a local route taken away, of a local route given, and of an address given and
        // taken away again, which no read of the tables ever lists.
        ASSERT_TRUE(RunIpBatch(Routes("add", "local", 20, 20000) + "addr del 198.51.100.77/32 dev lo\n" +
                               "route del local 203.0.113.0/28 dev lo\n" + "route add local 192.0.2.0/28 dev lo\n" +
                               "addr add 198.51.100.60/32 dev lo\n" + "addr del 198.51.100.60/32 dev lo\n"));
        // What came from them before they went is still this machine's...
        using Whose = HostAddresses::Whose;
        EXPECT_EQ(kept.Of(Ipv4("198.51.100.77")), Whose::ThisMachine) << "an address taken away among the lost notices";
        EXPECT_EQ(kept.Of(Ipv4("203.0.113.9")), Whose::ThisMachine) << "a local route taken away among the lost notices";
        ASSERT_GT(kept.LostNotices(), 0u) << "no notice was lost";
        EXPECT_EQ(kept.Of(Ipv4("192.0.2.7")), Whose::ThisMachine) << "a local route given among the lost notices";
        // ...and so is every address, for what came before the read that followed the loss: it may have
        // been given and taken away unseen.
        EXPECT_EQ(kept.Of(Ipv4("198.51.100.60")), Whose::NotKnown) << "an address given and taken away unseen";
        EXPECT_EQ(kept.Of(Ipv4("198.18.0.1")), Whose::NotKnown);
        kept.ForgetRemovedUpTo(before);
        EXPECT_EQ(kept.Of(Ipv4("198.51.100.77")), Whose::ThisMachine) << "let go before it was taken away";
        EXPECT_EQ(kept.Of(Ipv4("198.51.100.60")), Whose::NotKnown) << "let go before the read after the loss";
        kept.ForgetRemovedUpTo(kept.Now());
        EXPECT_EQ(kept.Of(Ipv4("198.51.100.77")), Whose::ThisMachine) << "let go before the hold was over";
        EXPECT_EQ(kept.Of(Ipv4("198.51.100.60")), Whose::NotKnown) << "let go before the hold was over";
        // ...until everything that came before the read that found them gone has been asked about, and the
        // hold is over.
        kept.LetGoOfAllSoFar();
        EXPECT_EQ(kept.Of(Ipv4("198.51.100.77")), Whose::OtherMachine);
        EXPECT_EQ(kept.Of(Ipv4("203.0.113.9")), Whose::OtherMachine);
        EXPECT_EQ(kept.Of(Ipv4("198.51.100.60")), Whose::OtherMachine);
        EXPECT_EQ(kept.Of(Ipv4("198.18.0.1")), Whose::OtherMachine);
    });
    if (!ran) GTEST_SKIP() << "no network namespace of the test's own can be made here";
}

TEST(HostAddressesTest, ThePeerOfAnAddressOnALinkToOnePeerIsNeverThisMachines) {
    const bool ran = testing_support::InOwnNetworkNamespace([] {
        using testing_support::RunIp;
        if (!RunIp({"link", "add", "kxt0", "type", "veth", "peer", "name", "kxt1"}) ||
            !RunIp({"link", "set", "kxt0", "up"})) {
            GTEST_SKIP() << "no virtual link can be made here";
        }
        KeptFromNow kept;
        ASSERT_FALSE(kept.Contains(Ipv4("10.66.0.1")));
        ASSERT_TRUE(RunIp({"addr", "add", "10.66.0.1", "peer", "10.66.0.2", "dev", "kxt0"}));
        EXPECT_TRUE(kept.Contains(Ipv4("10.66.0.1")));
        EXPECT_FALSE(kept.Contains(Ipv4("10.66.0.2")));
        ASSERT_TRUE(RunIp({"addr", "del", "10.66.0.1", "peer", "10.66.0.2", "dev", "kxt0"}));
        EXPECT_TRUE(kept.Contains(Ipv4("10.66.0.1"))) << "taken away: this machine's for what came before";
        EXPECT_FALSE(kept.Contains(Ipv4("10.66.0.2"))) << "the peer's address taken for one of this machine's";
    });
    if (!ran) GTEST_SKIP() << "no network namespace of the test's own can be made here";
}

TEST(HostAddressesTest, WhatCameBeforeTheFirstReadIsNotKnownUntilLetGo) {
    using Whose = HostAddresses::Whose;
    FakeClock clock;
    HostAddresses kept(clock);
    EXPECT_GT(kept.TableReads(), 0u) << "the tables were not read when it was made";
    // Until what came before that read has been asked about, any address may have been taken away unseen.
    EXPECT_EQ(kept.Of(Ipv4("192.0.2.77")), Whose::NotKnown);
    EXPECT_EQ(::testing::PrintToString(kept.Of(Ipv4("192.0.2.77"))), "NotKnown") << "a failed check names it";
    EXPECT_EQ(kept.Of(Ipv4("127.0.0.1")), Whose::ThisMachine);
    kept.ForgetRemovedUpTo({kept.ChangesRead() - 1, clock.NowMs() + HostAddresses::kHoldMs});
    EXPECT_EQ(kept.Of(Ipv4("192.0.2.77")), Whose::NotKnown) << "let go before the first read";
    kept.ForgetRemovedUpTo(kept.Now());
    EXPECT_EQ(kept.Of(Ipv4("192.0.2.77")), Whose::NotKnown) << "let go before the hold was over";
    clock.AdvanceMs(HostAddresses::kHoldMs);
    kept.ForgetRemovedUpTo(kept.Now());
    EXPECT_EQ(kept.Of(Ipv4("192.0.2.77")), Whose::OtherMachine);
}

}  // namespace
}  // namespace platform
