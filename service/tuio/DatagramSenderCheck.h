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

// Decides whose datagrams the TUIO input takes, failing closed. A datagram
// from another machine is taken: the input's bound address decides who may
// reach it. One from this machine (the receiver tells, as the kernel does) is
// refused when it may have come from one of the service's own sending
// sockets, and is otherwise taken when every socket that could have sent it
// belongs to the service's own user or to root, and one of the own user's can
// be a TUIO source: bound to the wildcard address and not connected, or
// connected to the very address and port the datagram was sent to. The
// sockets that could have sent it are those bound to its source port, on any
// address, that may send IPv4 (a socket may give its datagrams any source
// address of this machine, so one on another address of the port may have
// sent it too; an IPv6 socket bound to one IPv6 address or named IPv6-only
// cannot). A socket bound to one address and not connected, or connected to
// another peer, vouches for nothing: another user can bind its port on
// another address, send as it and close before anything sees it. Nor does
// one on the IPv6 wildcard address whose IPv6-only flag the kernel did not
// name: it may be an IPv6-only socket beside which another user binds the
// port on IPv4.
//
// UDP names no sender, so the sockets are looked at after the datagram was
// read, and only what that look finds counts: a datagram whose sender's
// socket is gone by then is refused, whatever earlier looks found (a source
// that sends its last frames and closes at once loses those read after it
// closed). Once a look found another user's socket on a port, the port is
// refused without another look for kStrangerHold, and what may have come
// from it before a look found it free of that socket again is refused,
// whoever holds the port by the time it is read. One look answers for every
// datagram read before it, from any number of ports, so a backlog or a flood
// costs a look a batch. Every port seen is remembered (at most one entry for
// each of the 65 536), so that no flood of new ports makes the check forget
// a source or another user's port.
//
// When a datagram came is known to be after the receiver last found nothing
// waiting. Times are of a clock that does not go back; should the clock given
// step back all the same, the check keeps its own time where it was, and what
// it knew.
class DatagramSenderCheck {
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kStrangerHold{1000};

    struct Links {
        // Every socket of this machine bound to one of `ports` (in order, each
        // once), on any address, the receiving socket left out; nothing when
        // they cannot be listed.
        std::function<std::optional<std::vector<platform::PortSocket>>(std::span<const std::uint16_t> ports)>
            socketsOn;
        // Whether a datagram from `port` that came no earlier than `since` may
        // be from one of the service's own sending sockets; none are when empty.
        std::function<bool(std::uint16_t port, Time since)> ownSending;
        std::function<Time()> now;
        uid_t self = 0;
        // Asking socketsOn for this many ports or more costs what asking for
        // every port costs: every port is then asked for, and what the look
        // finds on each is kept.
        std::size_t wholeTable = SIZE_MAX;
    };

    enum class Refusal {
        None,
        OtherUser,        // every socket on the port is `user`'s
        SharedPort,       // a socket of `user` shares the port, or held it when the datagram may have come
        SenderGone,       // no socket found
        Unlisted,         // the sockets could not be listed
        OwnOutput,        // the port is one of the service's own sending sockets'
        NoSource,         // no socket of the own user on the port can be a TUIO source
        Ipv6OnlyUnknown,  // only a socket of the own user on [::] whose IPv6-only flag is not known could be one
    };
    struct Verdict {
        bool taken = false;
        Refusal refusal = Refusal::None;
        std::optional<uid_t> user;  // of another user's socket on the port, when known
        bool local = false;         // the sender is on this machine
        bool operator==(const Verdict&) const = default;
    };
    // A datagram read: its sender, the address and port it was sent to,
    // whether it came from this machine, and the earliest it may have come.
    struct Datagram {
        sockaddr_in sender{};
        sockaddr_in to{};
        bool local = false;
        Time earliest{};
    };

    explicit DatagramSenderCheck(Links links);

    // The verdicts on datagrams read together, in their order. What no earlier
    // look refuses is answered by one look at all their ports.
    std::vector<Verdict> Check(std::span<const Datagram> datagrams);
    // Of `ports` (of senders on this machine whose datagrams were taken), those
    // none of whose sockets is left, or that another user's socket holds now;
    // nothing when the sockets cannot be listed. One look.
    std::optional<std::vector<std::uint16_t>> Gone(std::span<const std::uint16_t> ports);

private:
    // The sockets on one port, in order of inode.
    using Sockets = std::vector<platform::PortSocket>;
    // What the looks found on one sender's port.
    struct Port {
        // The own user's sockets that held it when a look last vouched for a
        // datagram from it; empty when none.
        Sockets held;
        // When the last look that found another user's socket on it was over,
        // that user and how it held the port, and when the first look after
        // that which found the port free of it was over.
        std::optional<Time> strangerSeen;
        uid_t stranger = 0;
        Refusal strangerRefusal = Refusal::OtherUser;
        std::optional<Time> strangerGone;
    };
    // What one look found on a port.
    enum class Found { Nothing, Allowed, Stranger };
    // A look's answer: the sockets on each port that could have sent an IPv4 datagram, in order of inode.
    using Answer = std::unordered_map<std::uint16_t, Sockets>;

    bool Allowed(uid_t user) const { return user == links_.self || user == 0; }
    // Why none of `sockets` vouches for a datagram sent to `to`; None when one does.
    Refusal WhyNoSource(const Sockets& sockets, const sockaddr_in& to) const;
    // The last look that found another user's socket on the port was not followed by one that found it free.
    static bool StrangerThere(const Port& port);
    Time Now();
    Port* Find(std::uint16_t port);
    // The refusal earlier looks give a datagram, when they give one.
    std::optional<Verdict> EarlierRefusal(const Datagram& datagram, Time now);
    // Whether a look at `ports` (in order, each once) takes every port.
    bool LooksAtEveryPort(std::span<const std::uint16_t> ports) const;
    // One look at `ports`; nothing when the sockets cannot be listed.
    std::optional<Answer> Look(std::span<const std::uint16_t> ports);
    // Notes what a look that was over at `ended` found on the port.
    Found NoteLook(Port& port, const Sockets& sockets, Time ended);
    // Notes what a look at `ports` (or at every port) that was over at `ended`
    // found, and what it found on each of `ports`.
    std::unordered_map<std::uint16_t, Found> NoteAnswer(const Answer& answer, std::span<const std::uint16_t> ports,
                                                        bool everyPort, Time ended);
    // The verdict on a datagram that a look answers: it found `what` on its port, `answer` on every one.
    Verdict Judge(const Datagram& datagram, Found what, const Answer& answer);

    Links links_;
    std::unordered_map<std::uint16_t, Port> ports_;
    Time lastNow_{};
};

}  // namespace TUIO
