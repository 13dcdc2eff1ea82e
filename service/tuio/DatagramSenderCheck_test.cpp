#include "service/tuio/DatagramSenderCheck.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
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
using Sockets = std::vector<platform::LocalSocket>;

constexpr uid_t kSelf = 1000;
constexpr uid_t kOther = 1001;

sockaddr_in Sender(const char* address, std::uint16_t port) {
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sender.sin_addr);
    return sender;
}

DatagramSenderCheck::Time At(int ms) { return DatagramSenderCheck::Time(std::chrono::milliseconds(ms)); }

const Verdict kTaken{true, Refusal::None, std::nullopt, true};
const Verdict kGone{false, Refusal::SenderGone, std::nullopt, true};
Verdict RefusedFor(Refusal why) { return {false, why, kOther, true}; }

// The sockets of this machine on each port (on any of its addresses), and the
// wall clock; a port missing has no socket, `unlisted` makes the sockets
// unknowable. Each look and the ports it asked about are counted.
struct Machine {
    std::map<std::uint16_t, Sockets> sockets;
    bool unlisted = false;
    int nowMs = 0;
    std::vector<std::vector<std::uint16_t>> looks;
    DatagramSenderCheck check{
        {[](const sockaddr_in& sender) { return (ntohl(sender.sin_addr.s_addr) >> 24) == 127; },
         [this](std::span<const std::uint16_t> ports) -> std::optional<std::vector<platform::PortSocket>> {
             looks.emplace_back(ports.begin(), ports.end());
             if (unlisted) return std::nullopt;
             std::vector<platform::PortSocket> found;
             for (const std::uint16_t port : ports) {
                 const auto on = sockets.find(port);
                 if (on == sockets.end()) continue;
                 for (const platform::LocalSocket& socket : on->second) found.push_back({port, socket});
             }
             return found;
         },
         [this] { return At(nowMs); }, kSelf}};

    // A datagram that came at `arrivedMs` from loopback `port`, looked at `lookMs`.
    Verdict Datagram(std::uint16_t port, int arrivedMs, int lookMs) {
        nowMs = lookMs;
        const DatagramSenderCheck::Datagram datagram{Sender("127.0.0.1", port), At(arrivedMs)};
        return check.Check(std::span(&datagram, 1)).front();
    }
    std::vector<std::uint16_t> Gone(std::vector<std::uint16_t> ports, int lookMs) {
        nowMs = lookMs;
        return check.Gone(ports);
    }
};

TEST(DatagramSenderCheckTest, EverySocketOnTheSendersPortMustBeTheOwnUsersOrRoots) {
    Machine machine;
    machine.sockets = {{5000, {{1, kSelf}}},
                       {5001, {{2, 0}}},
                       {5002, {{3, kOther}}},
                       {5003, {{4, kSelf}, {5, kOther}}},
                       {5004, {{6, kOther}, {7, 0}}},
                       {5005, {{8, kSelf}, {9, kSelf}}}};
    struct Case {
        const char* name;
        sockaddr_in sender;
        Verdict verdict;
    };
    const Case cases[] = {
        {"own user", Sender("127.0.0.1", 5000), kTaken},
        {"root", Sender("127.0.0.1", 5001), kTaken},
        {"another user", Sender("127.0.0.1", 5002), RefusedFor(Refusal::OtherUser)},
        {"own port shared by another user", Sender("127.0.0.1", 5003), RefusedFor(Refusal::SharedPort)},
        // The other user's socket may be bound elsewhere and give its datagrams this address.
        {"the same from another loopback address", Sender("127.0.0.2", 5003), RefusedFor(Refusal::SharedPort)},
        {"root's port shared by another user", Sender("127.0.0.1", 5004), RefusedFor(Refusal::SharedPort)},
        {"two sockets of the own user", Sender("127.0.0.1", 5005), kTaken},
        {"no socket, never seen", Sender("127.0.0.1", 5006), kGone},
        {"another machine", Sender("192.0.2.8", 5002), {true, Refusal::None, std::nullopt, false}},
    };
    // Each on its own and all read together: the same verdicts.
    std::vector<DatagramSenderCheck::Datagram> batch;
    for (const Case& c : cases) {
        const DatagramSenderCheck::Datagram datagram{c.sender, At(0)};
        Machine alone;
        alone.sockets = machine.sockets;
        EXPECT_EQ(alone.check.Check(std::span(&datagram, 1)).front(), c.verdict) << c.name;
        batch.push_back(datagram);
    }
    const std::vector<Verdict> together = machine.check.Check(batch);
    ASSERT_EQ(together.size(), std::size(cases));
    for (std::size_t i = 0; i < together.size(); ++i) EXPECT_EQ(together[i], cases[i].verdict) << cases[i].name;
}

TEST(DatagramSenderCheckTest, OneLookAnswersForEveryDatagramReadTogether) {
    Machine machine;
    machine.sockets = {{5000, {{7, kSelf}}}, {5001, {{9, kOther}}}};
    machine.nowMs = 200;
    std::vector<DatagramSenderCheck::Datagram> batch;
    for (int arrived = 100; arrived < 110; ++arrived) {
        batch.push_back({Sender("127.0.0.1", arrived % 2 == 0 ? 5000 : 5001), At(arrived)});
        batch.push_back({Sender("192.0.2.8", 5002), At(arrived)});
    }
    const std::vector<Verdict> verdicts = machine.check.Check(batch);
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        const std::uint16_t port = ntohs(batch[i].sender.sin_port);
        EXPECT_EQ(verdicts[i].taken, port != 5001) << i;
    }
    ASSERT_EQ(machine.looks.size(), 1u);
    EXPECT_EQ(machine.looks[0], (std::vector<std::uint16_t>{5000, 5001})) << "each port once, in order";
    // A backlog that came before that look: no look more.
    for (int arrived = 110; arrived < 200; ++arrived) EXPECT_TRUE(machine.Datagram(5000, arrived, 300).taken);
    EXPECT_EQ(machine.looks.size(), 1u);
    EXPECT_TRUE(machine.Datagram(5000, 201, 300).taken);
    EXPECT_EQ(machine.looks.size(), 2u) << "came after the last look";
    // The wall clock set back: nothing remembered holds, and the port is looked at again.
    machine.sockets.clear();
    EXPECT_EQ(machine.Datagram(5000, 150, 150), kGone);
    EXPECT_EQ(machine.looks.size(), 3u);
}

TEST(DatagramSenderCheckTest, AGoneSendersDatagramIsTakenOnlyWhenItCameWhileTheSameSocketsHeldThePort) {
    Machine machine;
    machine.sockets = {{5000, {{7, kSelf}}}};
    EXPECT_TRUE(machine.Datagram(5000, 100, 110).taken);
    EXPECT_TRUE(machine.Datagram(5000, 200, 250).taken) << "seen again: held from 100 to 250";
    machine.sockets.clear();  // the source sent its last frames and closed
    EXPECT_TRUE(machine.Datagram(5000, 240, 300).taken) << "came while the socket was seen holding the port";
    EXPECT_TRUE(machine.Datagram(5000, 250, 300).taken);
    EXPECT_EQ(machine.Datagram(5000, 251, 300), kGone) << "came after the last look that found the socket";
    EXPECT_FALSE(machine.Datagram(5000, 99, 300).taken) << "came before the first datagram taken from it";

    // Another socket of the own user on the port starts again from its own first datagram.
    machine.sockets = {{5000, {{8, kSelf}}}};
    EXPECT_TRUE(machine.Datagram(5000, 400, 410).taken);
    machine.sockets.clear();
    EXPECT_FALSE(machine.Datagram(5000, 240, 500).taken) << "the first socket is forgotten";
    EXPECT_TRUE(machine.Datagram(5000, 405, 500).taken);
    // Sockets that cannot be listed tell nothing: only what came while the port was seen held is taken.
    machine.unlisted = true;
    EXPECT_TRUE(machine.Datagram(5000, 410, 600).taken);
    EXPECT_FALSE(machine.Datagram(5000, 411, 600).taken);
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
        EXPECT_TRUE(machine.Datagram(5000, 100, 110).taken) << c.name;
        // The own source ends after that look; the stranger binds its port, sends at 120 and perhaps
        // closes. However late the look (junk datagrams ahead of it), the datagram came after the last
        // look that found the own socket.
        machine.sockets = {{5000, c.between}};
        EXPECT_FALSE(machine.Datagram(5000, 120, 5000).taken) << c.name;
        machine.sockets.clear();
        EXPECT_FALSE(machine.Datagram(5000, 120, 20000).taken) << c.name;
        // What the own socket sent before it went is still its own, unless another user's socket was seen.
        EXPECT_EQ(machine.Datagram(5000, 108, 20000).taken, c.between.empty()) << c.name;
    }
}

TEST(DatagramSenderCheckTest, APortAnotherUsersSocketHeldIsRefusedForASecondAndUntilALookFindsItFree) {
    Machine machine;
    machine.sockets = {{5000, {{7, kSelf}}}};
    EXPECT_TRUE(machine.Datagram(5000, 100, 110).taken);
    machine.sockets = {{5000, {{7, kSelf}, {9, kOther}}}};
    EXPECT_EQ(machine.Datagram(5000, 200, 210), RefusedFor(Refusal::SharedPort));
    // The stranger leaves at once; the port is refused without a look for a second after it was seen.
    machine.sockets = {{5000, {{7, kSelf}}}};
    const std::size_t looks = machine.looks.size();
    for (const auto& [arrived, looked] : {std::pair{205, 211}, std::pair{290, 300}, std::pair{1200, 1209}}) {
        EXPECT_EQ(machine.Datagram(5000, arrived, looked), RefusedFor(Refusal::SharedPort)) << arrived;
    }
    EXPECT_EQ(machine.looks.size(), looks) << "a flood from the port costs no look";
    // A second on, a look finds the port free: what came before it is refused all the same.
    EXPECT_EQ(machine.Datagram(5000, 1205, 1215), RefusedFor(Refusal::SharedPort));
    EXPECT_EQ(machine.looks.size(), looks + 1);
    EXPECT_EQ(machine.Datagram(5000, 1210, 1300), RefusedFor(Refusal::SharedPort));
    EXPECT_TRUE(machine.Datagram(5000, 1216, 1300).taken) << "came after the first look without the stranger";
    machine.sockets.clear();
    EXPECT_TRUE(machine.Datagram(5000, 1250, 1400).taken);
    EXPECT_FALSE(machine.Datagram(5000, 1214, 1400).taken);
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
    };
    for (const Case& c : cases) {
        Machine machine;
        machine.sockets = {{5000, {{7, kSelf}, {8, kSelf}}}, {5001, {{10, kSelf}}}};
        ASSERT_TRUE(machine.Datagram(5000, 100, 110).taken);
        ASSERT_TRUE(machine.Datagram(5001, 100, 110).taken);
        machine.sockets[5000] = c.after;
        const std::size_t looks = machine.looks.size();
        using Ports = std::vector<std::uint16_t>;
        EXPECT_EQ(machine.Gone({5000, 5001}, 500), c.gone ? Ports{5000} : Ports{}) << c.name;
        EXPECT_EQ(machine.looks.size(), looks + 1) << "one look for both";
    }
    // Never taken, forgotten, or not to be listed: gone, which at worst ends touches.
    Machine machine;
    machine.sockets = {{5000, {{7, kSelf}}}};
    EXPECT_EQ(machine.Gone({5000}, 100), std::vector<std::uint16_t>{5000});
    ASSERT_TRUE(machine.Datagram(5000, 100, 110).taken);
    machine.unlisted = true;
    EXPECT_EQ(machine.Gone({5000}, 200), std::vector<std::uint16_t>{5000});
}

TEST(DatagramSenderCheckTest, WhatIsRememberedIsBoundedAndTheLeastRecentlyLookedAtGoFirst) {
    Machine machine;
    for (std::uint16_t port = 1; port <= DatagramSenderCheck::kRemembered; ++port) {
        machine.sockets[port] = {{port, kSelf}};
        EXPECT_TRUE(machine.Datagram(port, port, port + 1).taken);
    }
    // One more: the quarter looked at longest ago is let go.
    machine.sockets[60000] = {{60000, kSelf}};
    EXPECT_TRUE(machine.Datagram(60000, 20000, 20001).taken);
    machine.sockets.clear();
    const auto quarter = static_cast<std::uint16_t>(DatagramSenderCheck::kRemembered / 4);
    EXPECT_FALSE(machine.Datagram(1, 1, 30000).taken) << "let go";
    EXPECT_FALSE(machine.Datagram(quarter, quarter, 30000).taken) << "let go";
    EXPECT_TRUE(machine.Datagram(quarter + 2, quarter + 2, 30000).taken);
    EXPECT_TRUE(machine.Datagram(60000, 20000, 30000).taken);
}

}  // namespace
}  // namespace TUIO
