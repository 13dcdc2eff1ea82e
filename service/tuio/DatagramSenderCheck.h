#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/net/PeerUser.h"

namespace TUIO {

// Decides whose datagrams the TUIO input takes, failing closed. A sender on
// another machine reaches the input only when it is bound to a configured
// host, and is taken. A datagram from this machine is taken when every socket
// bound to its source port, on any address, belongs to the service's own user
// or to root: a socket may give its datagrams any source address of this
// machine, so one on another address of the port may have sent it too.
//
// UDP names no sender, so the sockets are looked at after the datagram came,
// by when its sender may be gone (a source that sent its last frames and
// closed). Such a datagram is taken only when it came while one and the same
// set of allowed sockets (by inode and owner) held the port: after the first
// datagram taken from them and before a look that still found them. Once a
// look found another user's socket on a port, the port is refused without
// another look for kStrangerHold, and what came from it before a look found
// it free of that socket again is refused, whoever holds the port by the time
// it is read. One look answers for every datagram read before it, from any
// number of ports, so a backlog or a flood costs a look a batch.
class DatagramSenderCheck {
public:
    using Time = std::chrono::system_clock::time_point;
    // Ports remembered at most; past that, those looked at longest ago are let go.
    static constexpr std::size_t kRemembered = 8192;
    static constexpr std::chrono::milliseconds kStrangerHold{1000};

    struct Links {
        std::function<bool(const sockaddr_in& sender)> onThisMachine;
        // Every socket of this machine bound to one of `ports` (in order, each
        // once), on any address, the receiving socket left out; nothing when
        // they cannot be listed.
        std::function<std::optional<std::vector<platform::PortSocket>>(std::span<const std::uint16_t> ports)>
            socketsOn;
        // The wall clock, on which the kernel stamps a datagram's arrival.
        std::function<Time()> now;
        uid_t self = 0;
    };

    enum class Refusal {
        None,
        OtherUser,   // every socket on the port is `user`'s
        SharedPort,  // a socket of `user` shares the port, or held it when the datagram came
        SenderGone,  // no socket found, and the datagram cannot be told to be an allowed one's
    };
    struct Verdict {
        bool taken = false;
        Refusal refusal = Refusal::None;
        std::optional<uid_t> user;  // of another user's socket on the port, when known
        bool local = false;         // the sender is on this machine
        bool operator==(const Verdict&) const = default;
    };
    // A datagram read, and when the kernel took it in.
    struct Datagram {
        sockaddr_in sender{};
        Time arrived{};
    };

    explicit DatagramSenderCheck(Links links);

    // The verdicts on datagrams read together, in their order. What no earlier
    // look answers for is answered by one look at all their ports.
    std::vector<Verdict> Check(std::span<const Datagram> datagrams);
    // Of `ports` (of senders on this machine whose datagrams were taken), those
    // none of whose sockets is left, or that another user's socket holds now;
    // every one of them when the sockets cannot be listed. One look.
    std::vector<std::uint16_t> Gone(std::span<const std::uint16_t> ports);

private:
    // What the looks found on one sender's port.
    struct Port {
        // The allowed sockets that held it (by inode), datagrams from `from`
        // until `until` having come while they did; empty when none.
        std::vector<platform::LocalSocket> held;
        Time from{};
        Time until{};
        // The last look that found another user's socket on it, that user
        // and how it held the port, and the first look after that found the
        // port free of it.
        std::optional<Time> strangerSeen;
        uid_t stranger = 0;
        Refusal strangerRefusal = Refusal::OtherUser;
        std::optional<Time> strangerGone;
        Time lookedAt{};
    };
    // What one look found on a port.
    enum class Found { Nothing, Allowed, Stranger };

    bool Allowed(uid_t user) const { return user == links_.self || user == 0; }
    // The wall clock now; a clock set back makes every time remembered meaningless.
    Time Now();
    Port& Remember(std::uint16_t port);
    Port* Find(std::uint16_t port);
    // The verdict of earlier looks on a datagram from `port`, when they give one.
    std::optional<Verdict> Remembered(std::uint16_t port, Time arrived, Time now);
    // Notes what a look at `lookedAt` found on the port (inodes in order).
    Found Saw(Port& port, const std::vector<platform::LocalSocket>& sockets, Time lookedAt);
    // One look at `ports`: the sockets on each, in order of inode; nothing when they cannot be listed.
    std::optional<std::unordered_map<std::uint16_t, std::vector<platform::LocalSocket>>> Look(
        std::span<const std::uint16_t> ports);

    Links links_;
    std::unordered_map<std::uint16_t, Port> ports_;
    Time lastNow_{};
};

}  // namespace TUIO
