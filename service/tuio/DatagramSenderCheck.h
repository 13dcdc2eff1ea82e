#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <vector>

#include "platform/net/PeerUser.h"

namespace TUIO {

// Decides whose datagrams the TUIO input takes, failing closed. A sender on
// another machine reaches the input only when it is bound to a configured
// host, and is taken. A datagram from this machine is taken when every socket
// that may have sent it (bound to its source port on its address or on every
// address) belongs to the service's own user or to root; a port that a socket
// of another user shares is refused.
//
// UDP names no sender, so the sockets are looked at after the datagram came,
// by when its sender may be gone (a source that sent its last frames and
// closed). Such a datagram is taken only when it came while one and the same
// set of allowed sockets (by inode and owner) held the port: after the first
// datagram taken from them and before a look that still found them. And once
// a look found another user's socket on a port, what came from that port
// before a look found the port free of it again is refused, whoever holds the
// port by the time it is read. A look answers for every datagram that came
// before it, so a backlog costs one look, not one a datagram.
class DatagramSenderCheck {
public:
    using Time = std::chrono::system_clock::time_point;
    static constexpr std::size_t kRemembered = 64;

    struct Links {
        std::function<bool(const sockaddr_in& sender)> onThisMachine;
        // The sockets of this machine a datagram from `sender` may have come
        // from, the receiving socket left out; nothing when they cannot be listed.
        std::function<std::optional<std::vector<platform::LocalSocket>>(const sockaddr_in& sender)> socketsOf;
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
    };

    explicit DatagramSenderCheck(Links links);

    // `arrived`: when the kernel took the datagram in.
    Verdict Check(const sockaddr_in& sender, Time arrived);

private:
    // What the looks found on one sender's port.
    struct Port {
        std::uint32_t address = 0;
        std::uint16_t port = 0;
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
    };

    bool Allowed(uid_t user) const { return user == links_.self || user == 0; }
    Port& Remember(const sockaddr_in& sender);
    Port* Find(const sockaddr_in& sender);

    Links links_;
    std::list<Port> ports_;  // the latest looked at first
    Time lastNow_{};
};

}  // namespace TUIO
