#include "service/tuio/DatagramSenderCheck.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace TUIO {
namespace {

using Refusal = DatagramSenderCheck::Refusal;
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

// The sockets of this machine on each port, and the wall clock; a port
// missing has no socket, `unlisted` makes the sockets unknowable.
struct Machine {
    std::map<std::uint16_t, Sockets> sockets;
    bool unlisted = false;
    int nowMs = 0;
    int looks = 0;
    DatagramSenderCheck check{{[](const sockaddr_in& sender) { return (ntohl(sender.sin_addr.s_addr) >> 24) == 127; },
                               [this](const sockaddr_in& sender) -> std::optional<Sockets> {
                                   ++looks;
                                   if (unlisted) return std::nullopt;
                                   const auto found = sockets.find(ntohs(sender.sin_port));
                                   return found == sockets.end() ? Sockets{} : found->second;
                               },
                               [this] { return At(nowMs); }, kSelf}};

    // A datagram that came at `arrivedMs` from loopback `port`, looked at `lookMs`.
    DatagramSenderCheck::Verdict Datagram(std::uint16_t port, int arrivedMs, int lookMs) {
        nowMs = lookMs;
        return check.Check(Sender("127.0.0.1", port), At(arrivedMs));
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
        bool taken;
        Refusal refusal;
        std::optional<uid_t> user;
    };
    const Case cases[] = {
        {"own user", Sender("127.0.0.1", 5000), true, Refusal::None, std::nullopt},
        {"root", Sender("127.0.0.1", 5001), true, Refusal::None, std::nullopt},
        {"another user", Sender("127.0.0.1", 5002), false, Refusal::OtherUser, kOther},
        {"own port shared by another user", Sender("127.0.0.1", 5003), false, Refusal::SharedPort, kOther},
        {"root's port shared by another user", Sender("127.0.0.1", 5004), false, Refusal::SharedPort, kOther},
        {"two sockets of the own user", Sender("127.0.0.1", 5005), true, Refusal::None, std::nullopt},
        {"no socket, never seen", Sender("127.0.0.1", 5006), false, Refusal::SenderGone, std::nullopt},
        {"another machine", Sender("192.0.2.8", 5002), true, Refusal::None, std::nullopt},
    };
    for (const Case& c : cases) {
        const DatagramSenderCheck::Verdict verdict = machine.check.Check(c.sender, At(0));
        EXPECT_EQ(verdict.taken, c.taken) << c.name;
        EXPECT_EQ(verdict.refusal, c.refusal) << c.name;
        EXPECT_EQ(verdict.user, c.user) << c.name;
    }
}

TEST(DatagramSenderCheckTest, AGoneSendersDatagramIsTakenOnlyWhenItCameWhileTheSameSocketsHeldThePort) {
    Machine machine;
    machine.sockets = {{5000, {{7, kSelf}}}};
    EXPECT_TRUE(machine.Datagram(5000, 100, 110).taken);
    EXPECT_TRUE(machine.Datagram(5000, 200, 250).taken) << "seen again: held from 100 to 250";
    machine.sockets.clear();  // the source sent its last frames and closed
    EXPECT_TRUE(machine.Datagram(5000, 240, 300).taken) << "came while the socket was seen holding the port";
    EXPECT_TRUE(machine.Datagram(5000, 250, 300).taken);
    const DatagramSenderCheck::Verdict late = machine.Datagram(5000, 251, 300);
    EXPECT_FALSE(late.taken) << "came after the last look that found the socket";
    EXPECT_EQ(late.refusal, Refusal::SenderGone);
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

TEST(DatagramSenderCheckTest, WhatCameWhileAnotherUsersSocketHeldThePortIsRefusedAfterItLeftToo) {
    Machine machine;
    machine.sockets = {{5000, {{7, kSelf}}}};
    EXPECT_TRUE(machine.Datagram(5000, 100, 110).taken);
    machine.sockets = {{5000, {{7, kSelf}, {9, kOther}}}};
    const DatagramSenderCheck::Verdict shared = machine.Datagram(5000, 200, 210);
    EXPECT_FALSE(shared.taken);
    EXPECT_EQ(shared.refusal, Refusal::SharedPort);
    // The stranger leaves; datagrams queued while it was there are read after.
    machine.sockets = {{5000, {{7, kSelf}}}};
    for (const int arrived : {205, 290, 300}) {
        const DatagramSenderCheck::Verdict late = machine.Datagram(5000, arrived, 300);
        EXPECT_FALSE(late.taken) << arrived << ": came before the port was seen free of the stranger";
        EXPECT_EQ(late.refusal, Refusal::SharedPort) << arrived;
        EXPECT_EQ(late.user, kOther) << arrived;
    }
    EXPECT_TRUE(machine.Datagram(5000, 301, 320).taken) << "came after the first look without the stranger";
    machine.sockets.clear();
    EXPECT_TRUE(machine.Datagram(5000, 310, 400).taken);
    EXPECT_FALSE(machine.Datagram(5000, 250, 400).taken);
}

TEST(DatagramSenderCheckTest, ALookAnswersForEveryDatagramThatCameBeforeIt) {
    Machine machine;
    machine.sockets = {{5000, {{7, kSelf}}}, {5001, {{9, kOther}}}};
    // A backlog read after the first look: one look for all of it.
    for (int arrived = 100; arrived < 110; ++arrived) EXPECT_TRUE(machine.Datagram(5000, arrived, 200).taken);
    EXPECT_EQ(machine.looks, 1);
    EXPECT_TRUE(machine.Datagram(5000, 201, 300).taken);
    EXPECT_EQ(machine.looks, 2) << "came after the last look";
    for (int arrived = 100; arrived < 110; ++arrived) EXPECT_FALSE(machine.Datagram(5001, arrived, 200).taken);
    EXPECT_EQ(machine.looks, 3);
    const DatagramSenderCheck::Verdict later = machine.Datagram(5001, 201, 300);
    EXPECT_FALSE(later.taken);
    EXPECT_EQ(later.refusal, Refusal::OtherUser);
    EXPECT_EQ(later.user, kOther);
    EXPECT_EQ(machine.looks, 4);
    // The wall clock set back: nothing remembered holds, and the port is looked at again.
    machine.sockets.clear();
    EXPECT_FALSE(machine.Datagram(5000, 150, 150).taken);
    EXPECT_EQ(machine.looks, 5);
}

TEST(DatagramSenderCheckTest, WhatIsRememberedIsBounded) {
    Machine machine;
    for (std::uint16_t port = 1; port <= DatagramSenderCheck::kRemembered + 1; ++port) {
        machine.sockets = {{port, {{port, kSelf}}}};
        EXPECT_TRUE(machine.Datagram(port, 10, 20).taken);
    }
    machine.sockets.clear();
    EXPECT_FALSE(machine.Datagram(1, 15, 30).taken) << "the oldest was let go";
    EXPECT_TRUE(machine.Datagram(2, 15, 30).taken);
}

}  // namespace
}  // namespace TUIO
