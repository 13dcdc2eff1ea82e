#include "service/tuio/DatagramSenderCheck.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace TUIO {

// How a failed check shows a verdict.
void PrintTo(const DatagramSenderCheck::Verdict& verdict, std::ostream* out) {
    *out << (verdict.taken ? "taken" : "refused") << " (refusal " << static_cast<int>(verdict.refusal) << ", user "
         << (verdict.user ? std::to_string(*verdict.user) : "none") << (verdict.local ? ", local)" : ", remote)");
}

namespace {

using Refusal = DatagramSenderCheck::Refusal;
using Verdict = DatagramSenderCheck::Verdict;
using Sockets = std::vector<platform::SocketRecord>;
using Ports = std::vector<std::uint16_t>;

constexpr uid_t kSelf = 1000;
constexpr uid_t kOther = 1001;

DatagramSenderCheck::Time At(int ms) { return DatagramSenderCheck::Time(std::chrono::milliseconds(ms)); }

constexpr std::uint16_t kInputPort = 3333;

sockaddr_in Ipv4End(const char* address, std::uint16_t port) {
    sockaddr_in end{};
    end.sin_family = AF_INET;
    end.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &end.sin_addr);
    return end;
}

platform::IpEnd IpEndOf(const char* address, std::uint16_t port) {
    sockaddr_storage storage{};
    const sockaddr_in end = Ipv4End(address, port);
    std::memcpy(&storage, &end, sizeof end);
    return *platform::IpEndOf(storage);
}

// A datagram read from `port`, sent to the input at 127.0.0.1, which came no earlier than `earliestMs`.
DatagramSenderCheck::Datagram Read(std::uint16_t port, int earliestMs, bool local = true) {
    return {Ipv4End("127.0.0.1", port), Ipv4End("127.0.0.1", kInputPort), local, At(earliestMs)};
}

const Verdict kTaken{true, Refusal::None, std::nullopt, true};
const Verdict kGone{false, Refusal::SenderGone, std::nullopt, true};
Verdict RefusedFor(Refusal why) { return {false, why, kOther, true}; }

// The sockets of this machine on each port (on any of its addresses), those
// of them that cannot send IPv4, whose IPv6-only flag is not known, that are
// bound to one address or connected (the others are bound to the wildcard
// address), the service's own sending ports, and a clock that a look moves on
// by `lookTakesMs`; a port missing has no socket, `unlisted` makes the sockets
// unknowable. Each look and the ports it asked about are counted;
// `duringLook` runs in a look before it reaches the ports.
struct Machine {
    explicit Machine(std::size_t wholeTable = SIZE_MAX, uid_t self = kSelf)
        : check({[this](std::span<const std::uint16_t> ports) { return Listed(ports); },
                 [this](std::uint16_t port, DatagramSenderCheck::Time) { return sending.contains(port); },
                 [this] { return At(nowMs); }, self, wholeTable}) {}

    std::map<std::uint16_t, Sockets> sockets;
    std::set<ino_t> ipv6Only;
    std::set<ino_t> ipv6OnlyUnknown;
    std::set<ino_t> boundToOne;
    std::map<ino_t, platform::IpEnd> connected;
    std::set<std::uint16_t> sending;
    bool unlisted = false;
    int nowMs = 0;
    int lookTakesMs = 0;
    std::function<void()> duringLook;
    std::vector<Ports> looks;
    DatagramSenderCheck check;

    std::optional<std::vector<platform::PortSocket>> Listed(std::span<const std::uint16_t> ports) {
        looks.emplace_back(ports.begin(), ports.end());
        if (duringLook) duringLook();
        nowMs += lookTakesMs;
        if (unlisted) return std::nullopt;
        std::vector<platform::PortSocket> found;
        for (const std::uint16_t port : ports) {
            const auto on = sockets.find(port);
            if (on == sockets.end()) continue;
            for (const platform::SocketRecord& socket : on->second) {
                platform::PortSocket listed;
                listed.port = port;
                listed.socket = socket;
                listed.sendsIpv4 = !ipv6Only.contains(socket.inode);
                listed.sendsIpv4Known = !ipv6OnlyUnknown.contains(socket.inode);
                listed.anyAddress = !boundToOne.contains(socket.inode) && !connected.contains(socket.inode);
                if (const auto peer = connected.find(socket.inode); peer != connected.end()) listed.peer = peer->second;
                found.push_back(listed);
            }
        }
        return found;
    }
    // A datagram from this machine's `port` that came no earlier than `earliestMs`, read and looked at `lookMs`.
    Verdict Came(std::uint16_t port, int earliestMs, int lookMs, bool local = true) {
        nowMs = lookMs;
        const DatagramSenderCheck::Datagram datagram = Read(port, earliestMs, local);
        return check.Check(std::span(&datagram, 1)).front();
    }
    std::optional<Ports> Gone(Ports ports, int lookMs) {
        nowMs = lookMs;
        return check.Gone(ports);
    }
};

TEST(DatagramSenderCheckTest, EverySocketThatCouldHaveSentItMustBeTheOwnUsersOrRoots) {
    const std::map<std::uint16_t, Sockets> sockets = {
        {5000, {{1, kSelf}}},
        {5001, {{2, 0}}},
        {5002, {{3, kOther}}},
        {5003, {{4, kSelf}, {5, kOther}}},
        {5004, {{6, kOther}, {7, 0}}},
        {5005, {{8, kSelf}, {9, kSelf}}},
        {5007, {{10, kSelf}, {11, kOther}}},  // 11 is IPv6-only
        {5008, {{12, kOther}}},               // IPv6-only
        {5009, {{13, kSelf}}},                // a sending socket of the service
        {5010, {{14, kSelf}, {15, kOther}}},  // 15 on [::], its IPv6-only flag not known
    };
    struct Case {
        const char* name;
        std::uint16_t port;
        bool local;
        Verdict verdict;
    };
    const Case cases[] = {
        {"own user", 5000, true, kTaken},
        {"root's, which vouches for nothing", 5001, true, {false, Refusal::NoSource, std::nullopt, true}},
        {"another user", 5002, true, RefusedFor(Refusal::OtherUser)},
        {"own port shared by another user", 5003, true, RefusedFor(Refusal::SharedPort)},
        {"root's port shared by another user", 5004, true, RefusedFor(Refusal::SharedPort)},
        {"two sockets of the own user", 5005, true, kTaken},
        {"no socket, never seen", 5006, true, kGone},
        // An IPv6-only socket cannot send IPv4: it neither refuses a datagram nor holds the port.
        {"another user's IPv6-only socket beside the own one", 5007, true, kTaken},
        {"another user's IPv6-only socket alone", 5008, true, kGone},
        // One whose flag is not known may send IPv4.
        {"another user's socket on [::], IPv6-only or not", 5010, true, RefusedFor(Refusal::SharedPort)},
        {"a port of the service's own output", 5009, true, {false, Refusal::OwnOutput, std::nullopt, true}},
        {"another machine", 5002, false, {true, Refusal::None, std::nullopt, false}},
    };
    const auto prepare = [&](Machine& machine) {
        machine.sockets = sockets;
        machine.ipv6Only = {11, 12};
        machine.ipv6OnlyUnknown = {15};
        machine.sending = {5009};
    };
    // Each on its own and all read together: the same verdicts.
    Machine together;
    prepare(together);
    std::vector<DatagramSenderCheck::Datagram> batch;
    for (const Case& c : cases) {
        Machine alone;
        prepare(alone);
        EXPECT_EQ(alone.Came(c.port, 0, 0, c.local), c.verdict) << c.name;
        batch.push_back(Read(c.port, 0, c.local));
    }
    const std::vector<Verdict> verdicts = together.check.Check(batch);
    ASSERT_EQ(verdicts.size(), std::size(cases));
    for (std::size_t i = 0; i < verdicts.size(); ++i) EXPECT_EQ(verdicts[i], cases[i].verdict) << cases[i].name;
    EXPECT_EQ(together.looks.size(), 1u);
}

TEST(DatagramSenderCheckTest, OnlyASocketOfTheOwnUserThatCanBeASourceVouchesForADatagram) {
    const Verdict noSource{false, Refusal::NoSource, std::nullopt, true};
    const Verdict unknown{false, Refusal::Ipv6OnlyUnknown, std::nullopt, true};
    struct Case {
        const char* name;
        Sockets sockets;
        std::set<ino_t> boundToOne;
        std::map<ino_t, platform::IpEnd> connected;
        uid_t self;
        Verdict verdict;
        std::set<ino_t> ipv6OnlyUnknown = {};
    };
    const platform::IpEnd input = IpEndOf("127.0.0.1", kInputPort);
    const Case cases[] = {
        {"bound to the wildcard address, not connected", {{1, kSelf}}, {}, {}, kSelf, kTaken},
        {"connected to the input", {{1, kSelf}}, {}, {{1, input}}, kSelf, kTaken},
        {"bound to one address, not connected", {{1, kSelf}}, {1}, {}, kSelf, noSource},
        {"connected elsewhere", {{1, kSelf}}, {}, {{1, IpEndOf("127.0.0.1", 9)}}, kSelf, noSource},
        {"connected to the input's port at another address",
         {{1, kSelf}}, {}, {{1, IpEndOf("127.0.0.2", kInputPort)}}, kSelf, noSource},
        {"bound to one address beside one bound to the wildcard", {{1, kSelf}, {2, kSelf}}, {1}, {}, kSelf, kTaken},
        {"root's, the service another user's", {{1, 0}}, {}, {}, kSelf, noSource},
        {"root's beside the own user's bound to one address", {{1, 0}, {2, kSelf}}, {2}, {}, kSelf, noSource},
        {"root's, the service root's", {{1, 0}}, {}, {}, 0, kTaken},
        // Whether a socket on [::] is IPv6-only is not known (the /proc tables never say): it vouches for
        // nothing, and it is said why.
        {"on [::], IPv6-only or not", {{1, kSelf}}, {}, {}, kSelf, unknown, {1}},
        {"on [::], IPv6-only or not, beside one bound to one address", {{1, kSelf}, {2, kSelf}}, {2}, {}, kSelf,
         unknown, {1}},
        {"on [::], IPv6-only or not, beside one on the wildcard address", {{1, kSelf}, {2, kSelf}}, {}, {}, kSelf,
         kTaken, {1}},
        {"on [::], IPv6-only or not, beside one connected to the input", {{1, kSelf}, {2, kSelf}}, {}, {{2, input}},
         kSelf, kTaken, {1}},
    };
    for (const Case& c : cases) {
        Machine machine(SIZE_MAX, c.self);
        machine.sockets = {{5000, c.sockets}};
        machine.boundToOne = c.boundToOne;
        machine.connected = c.connected;
        machine.ipv6OnlyUnknown = c.ipv6OnlyUnknown;
        EXPECT_EQ(machine.Came(5000, 100, 110), c.verdict) << c.name;
        // Read later, while the same sockets hold the port: another look, the same verdict.
        EXPECT_EQ(machine.Came(5000, 105, 300), c.verdict) << c.name;
        EXPECT_EQ(machine.looks.size(), 2u) << c.name;
    }
}

TEST(DatagramSenderCheckTest, ASocketConnectedToTheInputVouchesOnlyForWhatWasSentToItsPeer) {
    Machine machine;
    machine.sockets = {{5000, {{1, kSelf}}}};
    machine.connected = {{1, IpEndOf("127.0.0.1", kInputPort)}};
    ASSERT_TRUE(machine.Came(5000, 100, 110).taken);
    // Sent to another address of the input's (it is bound to the wildcard address), or where it was not told.
    for (const char* to : {"127.0.0.2", "0.0.0.0"}) {
        DatagramSenderCheck::Datagram datagram = Read(5000, 105);
        datagram.to = Ipv4End(to, kInputPort);
        EXPECT_EQ(machine.check.Check(std::span(&datagram, 1)).front(),
                  (Verdict{false, Refusal::NoSource, std::nullopt, true}))
            << to;
    }
}

TEST(DatagramSenderCheckTest, OneLookAnswersForEveryDatagramReadTogether) {
    Machine machine;
    machine.sockets = {{5000, {{7, kSelf}}}, {5001, {{9, kOther}}}};
    machine.nowMs = 200;
    std::vector<DatagramSenderCheck::Datagram> batch;
    for (int arrived = 100; arrived < 110; ++arrived) {
        batch.push_back(Read(arrived % 2 == 0 ? 5000 : 5001, arrived));
        batch.push_back(Read(5002, arrived, false));
    }
    const std::vector<Verdict> verdicts = machine.check.Check(batch);
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        const std::uint16_t port = ntohs(batch[i].sender.sin_port);
        EXPECT_EQ(verdicts[i].taken, port != 5001) << i;
    }
    ASSERT_EQ(machine.looks.size(), 1u);
    EXPECT_EQ(machine.looks[0], (Ports{5000, 5001})) << "each port once, in order";
}

// The receiver reads what waits, then looks: each datagram of a sender on this machine is read before the
// look that answers for it, and only that look counts.
TEST(DatagramSenderCheckTest, ADatagramIsTakenOnlyWhenTheLookAfterItsReadFindsASourceOfItsSender) {
    Machine machine;
    machine.sockets = {{5000, {{7, kSelf}}}};
    EXPECT_TRUE(machine.Came(5000, 100, 110).taken);
    EXPECT_TRUE(machine.Came(5000, 200, 250).taken);
    // The source sends its last frames and closes before they are read: they are refused, also one that
    // waited since before the last look that found its socket.
    machine.sockets.clear();
    EXPECT_EQ(machine.Came(5000, 240, 300), kGone);
    EXPECT_EQ(machine.Came(5000, 100, 300), kGone);
    EXPECT_EQ(machine.looks.size(), 4u) << "each read was looked at";
    // Another socket of the own user on the port is a source of its own.
    machine.sockets = {{5000, {{8, kSelf}}}};
    EXPECT_TRUE(machine.Came(5000, 240, 500).taken);
    // Sockets that cannot be listed vouch for nothing.
    machine.unlisted = true;
    EXPECT_EQ(machine.Came(5000, 400, 600), (Verdict{false, Refusal::Unlisted, std::nullopt, true}));
}

TEST(DatagramSenderCheckTest, APortTakenOverByAnotherUserIsNeverTakenForTheOwnUsersAgain) {
    struct Case {
        const char* name;
        Sockets between;  // what a look between the own user's datagrams and the stranger's finds
    };
    const Case cases[] = {
        {"the stranger sends and closes before any look", {}},
        {"a look finds the stranger's socket alone", {{9, kOther}}},
        {"a look finds it sharing the port", {{7, kSelf}, {9, kOther}}},
    };
    for (const Case& c : cases) {
        Machine machine;
        machine.sockets = {{5000, {{7, kSelf}}}};
        EXPECT_TRUE(machine.Came(5000, 100, 110).taken) << c.name;
        // The own source ends after that look; the stranger binds its port, sends at 120 and perhaps
        // closes. However late the look (junk datagrams ahead of it), the datagram came after the last
        // look that found the own socket.
        machine.sockets = {{5000, c.between}};
        EXPECT_FALSE(machine.Came(5000, 120, 5000).taken) << c.name;
        machine.sockets.clear();
        EXPECT_FALSE(machine.Came(5000, 120, 20000).taken) << c.name;
        // Nor what the own socket sent before it went: nothing vouches for it once it is gone.
        EXPECT_FALSE(machine.Came(5000, 108, 20000).taken) << c.name;
    }
}

// The own source's datagram from port 5000 taken at 110, then another user's socket seen sharing the port at 210.
void TakenThenShared(Machine& machine) {
    machine.sockets = {{5000, {{7, kSelf}}}};
    EXPECT_TRUE(machine.Came(5000, 100, 110).taken);
    machine.sockets = {{5000, {{7, kSelf}, {9, kOther}}}};
    EXPECT_EQ(machine.Came(5000, 200, 210), RefusedFor(Refusal::SharedPort));
}

TEST(DatagramSenderCheckTest, APortAnotherUsersSocketHeldIsRefusedForASecondAndUntilALookFindsItFree) {
    Machine machine;
    TakenThenShared(machine);
    // The stranger leaves at once; the port is refused without a look for a second after it was seen.
    machine.sockets = {{5000, {{7, kSelf}}}};
    const std::size_t looks = machine.looks.size();
    for (const auto& [arrived, looked] : {std::pair{205, 211}, std::pair{290, 300}, std::pair{1200, 1209}}) {
        EXPECT_EQ(machine.Came(5000, arrived, looked), RefusedFor(Refusal::SharedPort)) << arrived;
    }
    EXPECT_EQ(machine.looks.size(), looks) << "a flood from the port costs no look";
    // A second on, a look finds the port free: what came before it is refused all the same.
    EXPECT_EQ(machine.Came(5000, 1205, 1215), RefusedFor(Refusal::SharedPort));
    EXPECT_EQ(machine.looks.size(), looks + 1);
    EXPECT_EQ(machine.Came(5000, 1210, 1300), RefusedFor(Refusal::SharedPort));
    EXPECT_TRUE(machine.Came(5000, 1216, 1300).taken) << "came after the first look without the stranger";
    machine.sockets.clear();
    EXPECT_EQ(machine.Came(5000, 1250, 1400), kGone);
    EXPECT_EQ(machine.Came(5000, 1214, 1400), RefusedFor(Refusal::SharedPort));
}

TEST(DatagramSenderCheckTest, AStrangerThatSendsAndClosesWhileALookIsUnderWayIsRefused) {
    Machine machine;
    TakenThenShared(machine);
    // Two seconds on, a look begins at 2300 and takes 10 ms; before it reaches the port the stranger
    // sends (its datagram comes at 2303) and closes.
    machine.lookTakesMs = 10;
    machine.duringLook = [&] { machine.sockets = {{5000, {{7, kSelf}}}}; };
    EXPECT_EQ(machine.Came(5000, 2299, 2300), RefusedFor(Refusal::SharedPort));
    machine.duringLook = nullptr;
    EXPECT_EQ(machine.Came(5000, 2303, 2400), RefusedFor(Refusal::SharedPort))
        << "the stranger was seen gone only once the look was over";
    EXPECT_TRUE(machine.Came(5000, 2311, 2400).taken) << "came after that look was over";
}

TEST(DatagramSenderCheckTest, ASourceIsGoneWhenNoneOfItsSocketsIsLeftOrAnotherUsersHoldsItsPort) {
    struct Case {
        const char* name;
        Sockets after;  // the port's sockets when the source is asked about
        bool gone;
    };
    const Case cases[] = {
        {"its socket is still there", {{7, kSelf}}, false},
        {"one of its two sockets is left", {{8, kSelf}}, false},
        {"its sockets closed", {}, true},
        {"another socket of the own user in their place", {{11, kSelf}}, true},
        {"another user's socket shares the port", {{7, kSelf}, {8, kSelf}, {9, kOther}}, true},
        {"another user's IPv6-only socket shares the port", {{7, kSelf}, {12, kOther}}, false},
    };
    for (const Case& c : cases) {
        Machine machine;
        machine.ipv6Only = {12};
        machine.sockets = {{5000, {{7, kSelf}, {8, kSelf}}}, {5001, {{10, kSelf}}}};
        ASSERT_TRUE(machine.Came(5000, 100, 110).taken);
        ASSERT_TRUE(machine.Came(5001, 100, 110).taken);
        machine.sockets[5000] = c.after;
        const std::size_t looks = machine.looks.size();
        EXPECT_EQ(machine.Gone({5000, 5001}, 500), c.gone ? Ports{5000} : Ports{}) << c.name;
        EXPECT_EQ(machine.looks.size(), looks + 1) << "one look for both";
    }
    // Never taken: gone, which at worst ends touches. Not to be listed: not known.
    Machine machine;
    machine.sockets = {{5000, {{7, kSelf}}}};
    EXPECT_EQ(machine.Gone({5000}, 100), Ports{5000});
    ASSERT_TRUE(machine.Came(5000, 100, 110).taken);
    machine.unlisted = true;
    EXPECT_EQ(machine.Gone({5000}, 200), std::nullopt);
}

TEST(DatagramSenderCheckTest, AHeldPortIsRememberedHoweverManyOtherPortsCome) {
    Machine machine;
    machine.sockets[1] = {{1, kSelf}};
    ASSERT_TRUE(machine.Came(1, 10, 20).taken);
    // Every other port sends once, half of them another user's.
    for (int port = 2; port <= 65535; ++port) {
        const auto number = static_cast<std::uint16_t>(port);
        machine.sockets[number] = {{static_cast<ino_t>(port), port % 2 == 0 ? kSelf : kOther}};
        EXPECT_EQ(machine.Came(number, 30, 40).taken, port % 2 == 0) << port;
    }
    const std::size_t looks = machine.looks.size();
    EXPECT_FALSE(machine.Came(3, 35, 50).taken) << "another user's port is still refused";
    EXPECT_EQ(machine.looks.size(), looks) << "without a look";
    EXPECT_EQ(machine.Gone({1}, 60), Ports{}) << "the source was forgotten";
    machine.sockets[1] = {{70000, kSelf}};
    EXPECT_EQ(machine.Gone({1}, 70), Ports{1}) << "another socket in its place taken for the source";
}

TEST(DatagramSenderCheckTest, AClockThatStepsBackForgetsNothingAndEndsNoLiveSource) {
    Machine machine;
    machine.sockets = {{5000, {{7, kSelf}}}, {5001, {{9, kOther}}}};
    ASSERT_TRUE(machine.Came(5000, 10000, 10010).taken);
    ASSERT_EQ(machine.Came(5001, 10000, 10010), RefusedFor(Refusal::OtherUser));
    const std::size_t looks = machine.looks.size();
    // The clock given steps back by five seconds.
    EXPECT_EQ(machine.Gone({5000}, 5000), Ports{}) << "the live source was ended";
    EXPECT_EQ(machine.Came(5001, 4000, 5000), RefusedFor(Refusal::OtherUser)) << "the other user was forgotten";
    EXPECT_EQ(machine.looks.size(), looks + 1) << "only the look for the live source";
}

TEST(DatagramSenderCheckTest, ALookAtEveryPortLearnsAndRenewsEveryOtherUsersPort) {
    constexpr std::size_t kEveryPort = 65535;
    Machine machine(4);
    // Another user's sockets on ten ports, two of which have sent.
    for (std::uint16_t port = 6001; port <= 6010; ++port) machine.sockets[port] = {{port, kOther}};
    for (std::uint16_t port : {6001, 6002}) {
        ASSERT_EQ(machine.Came(port, 100, 100), RefusedFor(Refusal::OtherUser)) << port;
    }
    // A second on, one of them again: two are few, and its port alone is looked at.
    ASSERT_EQ(machine.Came(6001, 1150, 1200), RefusedFor(Refusal::OtherUser));
    EXPECT_EQ(machine.looks.back(), Ports{6001});
    // A batch from four new ports costs a look at every port...
    std::vector<DatagramSenderCheck::Datagram> batch;
    for (std::uint16_t port : {7001, 7002, 7003, 7004}) {
        machine.sockets[port] = {{port, kSelf}};
        batch.push_back(Read(port, 1250));
    }
    machine.nowMs = 1300;
    for (const Verdict& verdict : machine.check.Check(batch)) EXPECT_EQ(verdict, kTaken);
    EXPECT_EQ(machine.looks.back().size(), kEveryPort);
    // ...which learns every other user's port: none costs a look for a second after it.
    std::size_t looks = machine.looks.size();
    for (std::uint16_t port = 6001; port <= 6010; ++port) {
        EXPECT_EQ(machine.Came(port, 1350, 2200), RefusedFor(Refusal::OtherUser)) << port;
    }
    EXPECT_EQ(machine.looks.size(), looks);
    // Once their second is over, the first of them to send again makes a look at every port, which renews
    // them all.
    EXPECT_EQ(machine.Came(6005, 2350, 2400), RefusedFor(Refusal::OtherUser));
    EXPECT_EQ(machine.looks.back().size(), kEveryPort);
    looks = machine.looks.size();
    EXPECT_EQ(machine.Came(6009, 2450, 3300), RefusedFor(Refusal::OtherUser));
    EXPECT_EQ(machine.looks.size(), looks);
    // A port found free of its other user is looked at on its own again.
    machine.sockets.erase(6001);
    EXPECT_EQ(machine.Came(6001, 3500, 3500), kGone);
    EXPECT_EQ(machine.Came(6001, 3650, 3700), kGone);
    EXPECT_EQ(machine.looks.back(), Ports{6001});
}

}  // namespace
}  // namespace TUIO
