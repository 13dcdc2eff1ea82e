#include "service/tuio/DatagramSenderCheck.h"

#include <algorithm>
#include <utility>

namespace TUIO {
namespace {

using Verdict = DatagramSenderCheck::Verdict;
using Refusal = DatagramSenderCheck::Refusal;

Verdict Taken(bool local) { return {true, Refusal::None, std::nullopt, local}; }
// Only a datagram from this machine is ever refused.
Verdict Refused(Refusal why, std::optional<uid_t> user) { return {false, why, user, true}; }

}  // namespace

DatagramSenderCheck::DatagramSenderCheck(Links links) : links_(std::move(links)) {}

DatagramSenderCheck::Time DatagramSenderCheck::Now() {
    const Time now = links_.now();
    if (now < lastNow_) ports_.clear();
    lastNow_ = now;
    return now;
}

DatagramSenderCheck::Port* DatagramSenderCheck::Find(std::uint16_t port) {
    const auto found = ports_.find(port);
    return found == ports_.end() ? nullptr : &found->second;
}

DatagramSenderCheck::Port& DatagramSenderCheck::Remember(std::uint16_t port) {
    if (Port* known = Find(port)) return *known;
    if (ports_.size() >= kRemembered) {
        // A quarter at once, those looked at longest ago: the cost is spread over the ports remembered after.
        std::vector<Time> looks;
        looks.reserve(ports_.size());
        for (const auto& [number, known] : ports_) looks.push_back(known.lookedAt);
        auto quarter = looks.begin() + static_cast<std::ptrdiff_t>(looks.size() / 4);
        std::nth_element(looks.begin(), quarter, looks.end());
        const Time oldest = *quarter;
        std::erase_if(ports_, [&](const auto& entry) { return entry.second.lookedAt <= oldest; });
    }
    return ports_[port];
}

std::optional<Verdict> DatagramSenderCheck::Remembered(std::uint16_t number, Time arrived, Time now) {
    const Port* port = Find(number);
    if (port == nullptr) return std::nullopt;
    if (!port->held.empty() && port->from <= arrived && arrived <= port->until) return Taken(true);
    if (!port->strangerSeen) return std::nullopt;
    const bool beforeGone = port->strangerGone && arrived <= *port->strangerGone;
    const bool holding = !port->strangerGone && now - *port->strangerSeen < kStrangerHold;
    if (arrived <= *port->strangerSeen || beforeGone || holding) {
        return Refused(beforeGone ? Refusal::SharedPort : port->strangerRefusal, port->stranger);
    }
    return std::nullopt;
}

DatagramSenderCheck::Found DatagramSenderCheck::Saw(Port& port, const std::vector<platform::LocalSocket>& sockets,
                                                    Time lookedAt) {
    port.lookedAt = lookedAt;
    const auto stranger =
        std::find_if(sockets.begin(), sockets.end(), [&](const auto& socket) { return !Allowed(socket.uid); });
    if (stranger != sockets.end()) {
        const bool shared =
            std::any_of(sockets.begin(), sockets.end(), [&](const auto& socket) { return Allowed(socket.uid); });
        port.held.clear();
        port.strangerSeen = lookedAt;
        port.stranger = stranger->uid;
        port.strangerRefusal = shared ? Refusal::SharedPort : Refusal::OtherUser;
        port.strangerGone.reset();
        return Found::Stranger;
    }
    if (sockets.empty()) return Found::Nothing;
    if (port.strangerSeen && !port.strangerGone) port.strangerGone = lookedAt;
    return Found::Allowed;
}

std::optional<std::unordered_map<std::uint16_t, std::vector<platform::LocalSocket>>> DatagramSenderCheck::Look(
    std::span<const std::uint16_t> ports) {
    std::optional<std::vector<platform::PortSocket>> found = links_.socketsOn(ports);
    if (!found) return std::nullopt;
    std::unordered_map<std::uint16_t, std::vector<platform::LocalSocket>> byPort;
    for (const platform::PortSocket& socket : *found) byPort[socket.port].push_back(socket.socket);
    for (auto& [port, sockets] : byPort) {
        std::sort(sockets.begin(), sockets.end(), [](const auto& a, const auto& b) { return a.inode < b.inode; });
    }
    return byPort;
}

std::vector<Verdict> DatagramSenderCheck::Check(std::span<const Datagram> datagrams) {
    std::vector<Verdict> verdicts(datagrams.size());
    // Read before the look: whatever it finds held the port at this time or later.
    const Time lookedAt = Now();
    std::vector<std::size_t> unanswered;
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        const sockaddr_in& sender = datagrams[i].sender;
        if (!links_.onThisMachine(sender)) {
            verdicts[i] = Taken(false);
            continue;
        }
        const std::uint16_t port = ntohs(sender.sin_port);
        if (const std::optional<Verdict> known = Remembered(port, datagrams[i].arrived, lookedAt)) {
            verdicts[i] = *known;
            continue;
        }
        unanswered.push_back(i);
        ports.push_back(port);
    }
    if (unanswered.empty()) return verdicts;
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    const auto found = Look(ports);
    std::unordered_map<std::uint16_t, Found> seen;
    for (const std::uint16_t number : ports) {
        // Sockets that cannot be listed tell nothing, and neither does a port without any.
        seen[number] = found && found->contains(number) ? Saw(Remember(number), found->at(number), lookedAt)
                                                        : Found::Nothing;
    }
    for (const std::size_t i : unanswered) {
        const std::uint16_t number = ntohs(datagrams[i].sender.sin_port);
        const Time arrived = datagrams[i].arrived;
        const Found what = seen[number];
        Port* remembered = Find(number);
        if (what == Found::Nothing || remembered == nullptr) {
            verdicts[i] = Refused(Refusal::SenderGone, std::nullopt);
            continue;
        }
        Port& port = *remembered;
        if (what == Found::Stranger || (port.strangerGone && arrived <= *port.strangerGone)) {
            verdicts[i] = Refused(what == Found::Stranger ? port.strangerRefusal : Refusal::SharedPort, port.stranger);
            continue;
        }
        const std::vector<platform::LocalSocket>& sockets = found->at(number);
        if (!port.held.empty() && port.held == sockets) {
            port.until = std::max(port.until, lookedAt);
        } else {
            port.held = sockets;
            port.from = arrived;
            port.until = lookedAt;
        }
        verdicts[i] = Taken(true);
    }
    return verdicts;
}

std::vector<std::uint16_t> DatagramSenderCheck::Gone(std::span<const std::uint16_t> ports) {
    const Time lookedAt = Now();
    const auto found = Look(ports);
    if (!found) return {ports.begin(), ports.end()};
    std::vector<std::uint16_t> gone;
    const std::vector<platform::LocalSocket> none;
    for (const std::uint16_t number : ports) {
        const std::vector<platform::LocalSocket>& sockets = found->contains(number) ? found->at(number) : none;
        Port* port = Find(number);
        if (port == nullptr || port->held.empty() || Saw(*port, sockets, lookedAt) != Found::Allowed) {
            gone.push_back(number);
            continue;
        }
        const bool left = std::any_of(port->held.begin(), port->held.end(), [&](const auto& socket) {
            return std::find(sockets.begin(), sockets.end(), socket) != sockets.end();
        });
        if (!left) {
            gone.push_back(number);
        } else if (port->held == sockets) {
            port->until = std::max(port->until, lookedAt);
        }
    }
    return gone;
}

}  // namespace TUIO
