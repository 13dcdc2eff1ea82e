#include "service/tuio/DatagramSenderCheck.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "platform/clock/FakeClock.h"

namespace TUIO {
namespace {

constexpr uid_t kSelf = 1000;
constexpr uid_t kOther = 1001;

sockaddr_in Sender(const char* address, std::uint16_t port) {
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sender.sin_addr);
    return sender;
}

// Sockets of this machine by port, with their users; a port missing is a socket gone.
struct Machine {
    platform::FakeClock clock;
    std::map<std::uint16_t, uid_t> sockets;
    DatagramSenderCheck check{clock,
                              {[](const sockaddr_in& sender) { return (ntohl(sender.sin_addr.s_addr) >> 24) == 127; },
                               [this](const sockaddr_in& sender) -> std::optional<uid_t> {
                                   const auto found = sockets.find(ntohs(sender.sin_port));
                                   if (found == sockets.end()) return std::nullopt;
                                   return found->second;
                               },
                               kSelf}};
};

TEST(DatagramSenderCheckTest, LocalSendersOfTheOwnUserOrRootAndRemoteOnesAreTaken) {
    Machine machine;
    machine.sockets = {{5000, kSelf}, {5001, 0}, {5002, kOther}};
    struct Case {
        const char* name;
        sockaddr_in sender;
        bool taken;
        std::optional<uid_t> user;
    };
    const Case cases[] = {
        {"own user", Sender("127.0.0.1", 5000), true, std::nullopt},
        {"root", Sender("127.0.0.1", 5001), true, std::nullopt},
        {"another user", Sender("127.0.0.1", 5002), false, kOther},
        {"no socket, never seen", Sender("127.0.0.1", 5003), false, std::nullopt},
        {"another machine", Sender("192.0.2.8", 5002), true, std::nullopt},
    };
    for (const Case& c : cases) {
        const DatagramSenderCheck::Verdict verdict = machine.check.Check(c.sender);
        EXPECT_EQ(verdict.taken, c.taken) << c.name;
        EXPECT_EQ(verdict.user, c.user) << c.name;
    }
}

TEST(DatagramSenderCheckTest, ASenderWhoseSocketIsGoneIsTakenOnlyBrieflyAndNeverAfterAnotherUserHeldItsPort) {
    Machine machine;
    const sockaddr_in tracker = Sender("127.0.0.1", 5000);
    machine.sockets = {{5000, kSelf}};
    EXPECT_TRUE(machine.check.Check(tracker).taken);
    machine.sockets.clear();  // the tracker sent its last frame and closed
    machine.clock.AdvanceMs(DatagramSenderCheck::kRememberMs);
    EXPECT_TRUE(machine.check.Check(tracker).taken) << "its last datagrams are read after it closed";
    machine.clock.AdvanceMs(1);
    EXPECT_FALSE(machine.check.Check(tracker).taken) << "remembered for a moment only";

    // The port taken over by another user: that user's datagrams are refused,
    // and the tracker's memory is gone with it.
    machine.sockets = {{5000, kSelf}};
    EXPECT_TRUE(machine.check.Check(tracker).taken);
    machine.sockets = {{5000, kOther}};
    EXPECT_FALSE(machine.check.Check(tracker).taken);
    machine.sockets.clear();
    EXPECT_FALSE(machine.check.Check(tracker).taken);
}

TEST(DatagramSenderCheckTest, WhatIsRememberedIsBounded) {
    Machine machine;
    for (std::uint16_t port = 1; port <= DatagramSenderCheck::kRemembered + 1; ++port) {
        machine.sockets = {{port, kSelf}};
        EXPECT_TRUE(machine.check.Check(Sender("127.0.0.1", port)).taken);
    }
    machine.sockets.clear();
    EXPECT_FALSE(machine.check.Check(Sender("127.0.0.1", 1)).taken) << "the oldest was let go";
    EXPECT_TRUE(machine.check.Check(Sender("127.0.0.1", 2)).taken);
}

}  // namespace
}  // namespace TUIO
