/*
 * Datagrams from other machines are taken at once. Local ones are tested for own output and
 * against what earlier looks left in ports_, and the rest are answered by one socket listing. That
 * listing is recorded per port and then judged datagram by datagram. The per-port record links the
 * calls: NoteAnswer stores strangers and Judge stores the vouching sockets; EarlierRefusal reads
 * these records on later batches, and Gone compares the stored sockets with a fresh look. Every
 * timestamp comes from Now, so stored times never run backwards.
 */
#include "service/tuio/DatagramSenderCheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <utility>

namespace TUIO {
namespace {

using Verdict = DatagramSenderCheck::Verdict;
using Refusal = DatagramSenderCheck::Refusal;

// Taken(false) marks a datagram from another machine; Judge gives Taken(true) to one that a look
// vouched for.
Verdict Taken(bool local) { return {true, Refusal::None, std::nullopt, local}; }
// Only a datagram from this machine is ever refused.
Verdict Refused(Refusal why, std::optional<uid_t> user) { return {false, why, user, true}; }

// Every port a sender can have, in order, for a look at them all.
constexpr auto kEveryPort = [] {
    // Ports 1 to 65535 are filled at compile time; port 0 is left out.
    std::array<std::uint16_t, 65535> ports{};
    std::iota(ports.begin(), ports.end(), std::uint16_t{1});
    return ports;
}();

}  // namespace

DatagramSenderCheck::DatagramSenderCheck(Links links) : links_(std::move(links)) {}

DatagramSenderCheck::Time DatagramSenderCheck::Now() {
    // A clock that steps back yields the last time returned: after 10010, a reading of 5000 still
    // gives 10010.
    lastNow_ = std::max(links_.now(), lastNow_);
    return lastNow_;
}

DatagramSenderCheck::Refusal DatagramSenderCheck::WhyNoSource(const Sockets& sockets, const sockaddr_in& to) const {
    sockaddr_storage storage{};
    // When IpEndOf yields nothing, no connected socket can match, and only wildcard sockets can
    // vouch.
    std::memcpy(&storage, &to, sizeof to);
    const std::optional<platform::IpEnd> sentTo = platform::IpEndOf(storage);
    // The first socket that vouches ends the search with None; otherwise NoSource stands, unless
    // an own wildcard socket of unknown IPv6-only state was met.
    Refusal why = Refusal::NoSource;
    for (const platform::PortSocket& socket : sockets) {
        // Root's sockets pass Allowed, but they vouch only when the service itself runs as root.
        if (socket.socket.uid != links_.self) continue;
        if (socket.peer) {
            if (sentTo && *socket.peer == *sentTo) return Refusal::None;
        } else if (socket.anyAddress) {
            // What is not known never vouches: it may be IPv6-only, with another user's socket on the port's IPv4.
            if (socket.sendsIpv4Known) return Refusal::None;
            why = Refusal::Ipv6OnlyUnknown;
        }
    }
    return why;
}

bool DatagramSenderCheck::StrangerThere(const Port& port) { return port.strangerSeen && !port.strangerGone; }

DatagramSenderCheck::Port* DatagramSenderCheck::Find(std::uint16_t port) {
    const auto found = ports_.find(port);
    // Pointers into ports_ stay valid while other entries are inserted, because an unordered_map
    // rehash does not move its elements.
    return found == ports_.end() ? nullptr : &found->second;
}

std::optional<Verdict> DatagramSenderCheck::EarlierRefusal(const Datagram& datagram, Time now) {
    const Port* port = Find(ntohs(datagram.sender.sin_port));
    if (port == nullptr || !port->strangerSeen) return std::nullopt;
    // A datagram is refused without a look in three cases: it may have come before the last
    // sighting, or before the look that found the stranger gone, or the stranger is not yet found
    // gone and was seen under kStrangerHold ago. With a stranger seen at 210, a datagram looked at
    // 300 is held; at 1215 the hold is over.
    const bool beforeGone = port->strangerGone && datagram.earliest <= *port->strangerGone;
    const bool holding = !port->strangerGone && now - *port->strangerSeen < kStrangerHold;
    if (datagram.earliest <= *port->strangerSeen || beforeGone || holding) {
        return Refused(beforeGone ? Refusal::SharedPort : port->strangerRefusal, port->stranger);
    }
    return std::nullopt;
}

bool DatagramSenderCheck::LooksAtEveryPort(std::span<const std::uint16_t> ports) const {
    // Many ports cost a look at every socket: what it finds on every port is kept, so that one look learns
    // every other user's port of a flood, and their seconds run out together for the next look to renew
    // them all. A port of another user's whose second is over makes that look too once they are many.
    if (ports.size() >= links_.wholeTable) return true;
    const bool strangerAgain = std::any_of(ports.begin(), ports.end(), [this](std::uint16_t number) {
        const auto port = ports_.find(number);
        return port != ports_.end() && StrangerThere(port->second);
    });
    // With wholeTable 4 and ten strangers' ports remembered, one of them sending again asks for
    // every port; with two remembered, its port alone is asked for.
    return strangerAgain && static_cast<std::size_t>(std::count_if(ports_.begin(), ports_.end(), [](const auto& entry) {
                                return StrangerThere(entry.second);
                            })) >= links_.wholeTable;
}

std::optional<DatagramSenderCheck::Answer> DatagramSenderCheck::Look(std::span<const std::uint16_t> ports) {
    std::optional<std::vector<platform::PortSocket>> found = links_.socketsOn(ports);
    if (!found) return std::nullopt;
    Answer byPort;
    for (const platform::PortSocket& socket : *found) {
        // A socket that cannot send IPv4 cannot have sent an IPv4 datagram.
        if (socket.sendsIpv4) byPort[socket.port].push_back(socket);
    }
    for (auto& [port, sockets] : byPort) {
        std::sort(sockets.begin(), sockets.end(),
                  [](const auto& a, const auto& b) { return a.socket.inode < b.socket.inode; });
    }
    return byPort;
}

DatagramSenderCheck::Found DatagramSenderCheck::NoteLook(Port& port, const Sockets& sockets, Time ended) {
    // The look found the port as it was at some moment before its end: a stranger seen may have stayed,
    // and one missed may have gone, as late as that.
    const auto stranger =
        std::find_if(sockets.begin(), sockets.end(), [&](const auto& listed) { return !Allowed(listed.socket.uid); });
    if (stranger != sockets.end()) {
        const bool shared =
            std::any_of(sockets.begin(), sockets.end(), [&](const auto& listed) { return Allowed(listed.socket.uid); });
        // Dropping the held sockets makes Gone report the port until a datagram is vouched for
        // again.
        port.held.clear();
        port.strangerSeen = ended;
        port.stranger = stranger->socket.uid;
        port.strangerRefusal = shared ? Refusal::SharedPort : Refusal::OtherUser;
        port.strangerGone.reset();
        return Found::Stranger;
    }
    // The end of the look marks the stranger gone, so a look over at 2310 still refuses a datagram
    // that may have come at 2303.
    if (port.strangerSeen && !port.strangerGone) port.strangerGone = ended;
    return sockets.empty() ? Found::Nothing : Found::Allowed;
}

std::unordered_map<std::uint16_t, DatagramSenderCheck::Found> DatagramSenderCheck::NoteAnswer(
    const Answer& answer, std::span<const std::uint16_t> ports, bool everyPort, Time ended) {
    const Sockets none;
    // Remembers a port once another user's socket, or a socket on a port a datagram came from, is found on it.
    const auto note = [&](std::uint16_t number, bool asked) {
        const auto listed = answer.find(number);
        const Sockets& there = listed == answer.end() ? none : listed->second;
        Port* port = Find(number);
        const bool stranger =
            std::any_of(there.begin(), there.end(), [&](const auto& s) { return !Allowed(s.socket.uid); });
        // An entry is made only for a stranger, or for a port that was asked about and had
        // sockets. An asked port with no sockets and no entry is Nothing.
        if (port == nullptr && (stranger || (asked && !there.empty()))) port = &ports_[number];
        return port == nullptr ? Found::Nothing : NoteLook(*port, there, ended);
    };
    std::unordered_map<std::uint16_t, Found> seen;
    // Every batch port gets a result here, so the lookups in Check always find one.
    for (const std::uint16_t number : ports) seen[number] = note(number, true);
    if (everyPort) {
        for (const auto& [number, sockets] : answer) {
            if (!seen.contains(number)) note(number, false);
        }
        // A remembered port that the whole-table look found empty is noted too, which marks a
        // stranger there as gone.
        for (auto& [number, port] : ports_) {
            if (!seen.contains(number) && !answer.contains(number)) NoteLook(port, none, ended);
        }
    }
    return seen;
}

Verdict DatagramSenderCheck::Judge(const Datagram& datagram, Found what, const Answer& answer) {
    const std::uint16_t number = ntohs(datagram.sender.sin_port);
    if (what == Found::Nothing) return Refused(Refusal::SenderGone, std::nullopt);
    // Only NoteLook on a stored port gives Allowed or Stranger, so this lookup inserts nothing.
    Port& port = ports_[number];
    if (what == Found::Stranger) return Refused(port.strangerRefusal, port.stranger);
    // With a look finding the port free at 1215, a datagram that may have come at 1210 is still
    // refused.
    if (port.strangerGone && datagram.earliest <= *port.strangerGone) return Refused(Refusal::SharedPort, port.stranger);
    // Allowed means the look listed sockets on this port, so the port is in the answer.
    const Sockets& sockets = answer.at(number);
    if (const Refusal why = WhyNoSource(sockets, datagram.to); why != Refusal::None) return Refused(why, std::nullopt);
    // Every listed socket on the port is kept, for Gone to compare with later looks.
    port.held = sockets;
    return Taken(true);
}

std::vector<Verdict> DatagramSenderCheck::Check(std::span<const Datagram> datagrams) {
    std::vector<Verdict> verdicts(datagrams.size());
    // now times the hold in EarlierRefusal; ended, taken after the look, stamps what the look
    // found.
    const Time now = Now();
    std::vector<std::size_t> unanswered;
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        const Datagram& datagram = datagrams[i];
        const std::uint16_t port = ntohs(datagram.sender.sin_port);
        if (!datagram.local) {
            verdicts[i] = Taken(false);
        } else if (links_.ownSending && links_.ownSending(port, datagram.earliest)) {
            verdicts[i] = Refused(Refusal::OwnOutput, std::nullopt);
        } else if (const std::optional<Verdict> refused = EarlierRefusal(datagram, now)) {
            verdicts[i] = *refused;
        } else {
            unanswered.push_back(i);
            ports.push_back(port);
        }
    }
    if (unanswered.empty()) return verdicts;
    // socketsOn expects each port once and in order; many datagrams from one port cost one entry.
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    const bool everyPort = LooksAtEveryPort(ports);
    const std::optional<Answer> answer = Look(everyPort ? std::span<const std::uint16_t>(kEveryPort) : std::span(ports));
    const Time ended = Now();
    if (!answer) {
        // A failed listing notes nothing, so what earlier looks found stays as it was.
        for (const std::size_t i : unanswered) verdicts[i] = Refused(Refusal::Unlisted, std::nullopt);
        return verdicts;
    }
    const std::unordered_map<std::uint16_t, Found> seen = NoteAnswer(*answer, ports, everyPort, ended);
    for (const std::size_t i : unanswered) {
        const Datagram& datagram = datagrams[i];
        verdicts[i] = Judge(datagram, seen.at(ntohs(datagram.sender.sin_port)), *answer);
    }
    return verdicts;
}

std::optional<std::vector<std::uint16_t>> DatagramSenderCheck::Gone(std::span<const std::uint16_t> ports) {
    const std::optional<Answer> found = Look(ports);
    const Time ended = Now();
    if (!found) return std::nullopt;
    std::vector<std::uint16_t> gone;
    const Sockets none;
    for (const std::uint16_t number : ports) {
        const auto listed = found->find(number);
        const Sockets& sockets = listed == found->end() ? none : listed->second;
        Port* port = Find(number);
        // A port never vouched for is reported gone, and so is one whose look finds no sockets or
        // another user's. NoteLook runs only when held sockets exist.
        if (port == nullptr || port->held.empty() || NoteLook(*port, sockets, ended) != Found::Allowed) {
            gone.push_back(number);
            continue;
        }
        // The source lives on while any held socket is listed again: with 7 and 8 held, 8 alone
        // keeps it, and a new socket 11 does not.
        const bool left = std::any_of(port->held.begin(), port->held.end(), [&](const auto& socket) {
            return std::find(sockets.begin(), sockets.end(), socket) != sockets.end();
        });
        if (!left) gone.push_back(number);
    }
    return gone;
}

}  // namespace TUIO
