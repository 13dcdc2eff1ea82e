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

Verdict Taken(bool local) { return {true, Refusal::None, std::nullopt, local}; }
// Only a datagram from this machine is ever refused.
Verdict Refused(Refusal why, std::optional<uid_t> user) { return {false, why, user, true}; }

// Every port a sender can have, in order, for a look at them all.
constexpr auto kEveryPort = [] {
    std::array<std::uint16_t, 65535> ports{};
    std::iota(ports.begin(), ports.end(), std::uint16_t{1});
    return ports;
}();

}  // namespace

DatagramSenderCheck::DatagramSenderCheck(Links links) : links_(std::move(links)) {}

DatagramSenderCheck::Time DatagramSenderCheck::Now() {
    lastNow_ = std::max(links_.now(), lastNow_);
    return lastNow_;
}

bool DatagramSenderCheck::Vouch(const Sockets& sockets, const sockaddr_in& to) const {
    sockaddr_storage storage{};
    std::memcpy(&storage, &to, sizeof to);
    const std::optional<platform::IpEnd> sentTo = platform::IpEndOf(storage);
    return std::any_of(sockets.begin(), sockets.end(), [&](const platform::PortSocket& socket) {
        if (socket.socket.uid != links_.self) return false;
        return socket.peer ? sentTo && *socket.peer == *sentTo : socket.anyAddress;
    });
}

bool DatagramSenderCheck::StrangerThere(const Port& port) { return port.strangerSeen && !port.strangerGone; }

DatagramSenderCheck::Port* DatagramSenderCheck::Find(std::uint16_t port) {
    const auto found = ports_.find(port);
    return found == ports_.end() ? nullptr : &found->second;
}

std::optional<Verdict> DatagramSenderCheck::Remembered(const Datagram& datagram, Time now) {
    const Port* port = Find(ntohs(datagram.sender.sin_port));
    if (port == nullptr) return std::nullopt;
    if (!port->held.empty() && port->from <= datagram.earliest && datagram.latest <= port->until &&
        Vouch(port->held, datagram.to)) {
        return Taken(true);
    }
    if (!port->strangerSeen) return std::nullopt;
    const bool beforeGone = port->strangerGone && datagram.earliest <= *port->strangerGone;
    const bool holding = !port->strangerGone && now - *port->strangerSeen < kStrangerHold;
    if (datagram.earliest <= *port->strangerSeen || beforeGone || holding) {
        return Refused(beforeGone ? Refusal::SharedPort : port->strangerRefusal, port->stranger);
    }
    return std::nullopt;
}

DatagramSenderCheck::Found DatagramSenderCheck::NoteLook(Port& port, const Sockets& sockets, Time ended) {
    // The look found the port as it was at some moment before its end: a stranger seen may have stayed,
    // and one missed may have gone, as late as that.
    const auto stranger =
        std::find_if(sockets.begin(), sockets.end(), [&](const auto& listed) { return !Allowed(listed.socket.uid); });
    if (stranger != sockets.end()) {
        const bool shared =
            std::any_of(sockets.begin(), sockets.end(), [&](const auto& listed) { return Allowed(listed.socket.uid); });
        port.held.clear();
        port.strangerSeen = ended;
        port.stranger = stranger->socket.uid;
        port.strangerRefusal = shared ? Refusal::SharedPort : Refusal::OtherUser;
        port.strangerGone.reset();
        return Found::Stranger;
    }
    if (port.strangerSeen && !port.strangerGone) port.strangerGone = ended;
    return sockets.empty() ? Found::Nothing : Found::Allowed;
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

std::vector<Verdict> DatagramSenderCheck::Check(std::span<const Datagram> datagrams) {
    std::vector<Verdict> verdicts(datagrams.size());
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
        } else if (const std::optional<Verdict> known = Remembered(datagram, now)) {
            verdicts[i] = *known;
        } else {
            unanswered.push_back(i);
            ports.push_back(port);
        }
    }
    if (unanswered.empty()) return verdicts;
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    // Many ports cost a look at every socket: what it finds on every port is kept, so that one look learns
    // every other user's port of a flood, and their seconds run out together for the next look to renew
    // them all. A port of another user's whose second is over makes that look too once they are many.
    bool everyPort = ports.size() >= links_.wholeTable;
    const bool strangerAgain = std::any_of(ports.begin(), ports.end(), [this](std::uint16_t number) {
        const Port* port = Find(number);
        return port != nullptr && StrangerThere(*port);
    });
    if (!everyPort && strangerAgain) {
        everyPort = static_cast<std::size_t>(std::count_if(ports_.begin(), ports_.end(), [](const auto& entry) {
                        return StrangerThere(entry.second);
                    })) >= links_.wholeTable;
    }
    const Time began = Now();
    const std::optional<Answer> found = Look(everyPort ? std::span<const std::uint16_t>(kEveryPort) : std::span<const std::uint16_t>(ports));
    const Time ended = Now();
    if (!found) {
        for (const std::size_t i : unanswered) verdicts[i] = Refused(Refusal::Unlisted, std::nullopt);
        return verdicts;
    }
    const Sockets none;
    // Notes what the look found on a port, remembering the port once another user's socket, or a socket on a
    // port a datagram came from, is found on it.
    const auto noteFound = [&](std::uint16_t number, bool asked) {
        const auto sockets = found->find(number);
        const Sockets& there = sockets == found->end() ? none : sockets->second;
        Port* port = Find(number);
        const bool stranger =
            std::any_of(there.begin(), there.end(), [&](const auto& s) { return !Allowed(s.socket.uid); });
        if (port == nullptr && (stranger || (asked && !there.empty()))) port = &ports_[number];
        return port == nullptr ? Found::Nothing : NoteLook(*port, there, ended);
    };
    std::unordered_map<std::uint16_t, Found> seen;
    for (const std::uint16_t number : ports) seen[number] = noteFound(number, true);
    if (everyPort) {
        for (const auto& [number, sockets] : *found) {
            if (!seen.contains(number)) noteFound(number, false);
        }
        for (auto& [number, port] : ports_) {
            if (!seen.contains(number) && !found->contains(number)) NoteLook(port, none, ended);
        }
    }
    for (const std::size_t i : unanswered) {
        const Datagram& datagram = datagrams[i];
        const std::uint16_t number = ntohs(datagram.sender.sin_port);
        const Found what = seen[number];
        if (what == Found::Nothing) {
            verdicts[i] = Refused(Refusal::SenderGone, std::nullopt);
            continue;
        }
        Port& port = ports_[number];
        if (what == Found::Stranger || (port.strangerGone && datagram.earliest <= *port.strangerGone)) {
            verdicts[i] = Refused(what == Found::Stranger ? port.strangerRefusal : Refusal::SharedPort, port.stranger);
            continue;
        }
        const Sockets& sockets = found->at(number);
        if (!Vouch(sockets, datagram.to)) {
            verdicts[i] = Refused(Refusal::NoSource, std::nullopt);
            continue;
        }
        if (!port.held.empty() && port.held == sockets) {
            port.until = std::max(port.until, began);
        } else {
            port.held = sockets;
            port.from = datagram.earliest;
            port.until = began;
        }
        verdicts[i] = Taken(true);
    }
    return verdicts;
}

std::optional<std::vector<std::uint16_t>> DatagramSenderCheck::Gone(std::span<const std::uint16_t> ports) {
    const Time began = Now();
    const std::optional<Answer> found = Look(ports);
    const Time ended = Now();
    if (!found) return std::nullopt;
    std::vector<std::uint16_t> gone;
    const Sockets none;
    for (const std::uint16_t number : ports) {
        const auto listed = found->find(number);
        const Sockets& sockets = listed == found->end() ? none : listed->second;
        Port* port = Find(number);
        if (port == nullptr || port->held.empty() || NoteLook(*port, sockets, ended) != Found::Allowed) {
            gone.push_back(number);
            continue;
        }
        const bool left = std::any_of(port->held.begin(), port->held.end(), [&](const auto& socket) {
            return std::find(sockets.begin(), sockets.end(), socket) != sockets.end();
        });
        if (!left) {
            gone.push_back(number);
        } else if (port->held == sockets) {
            port->until = std::max(port->until, began);
        }
    }
    return gone;
}

}  // namespace TUIO
