#include "service/tuio/DatagramSenderCheck.h"

#include <algorithm>
#include <utility>

namespace TUIO {

DatagramSenderCheck::DatagramSenderCheck(Links links) : links_(std::move(links)) {}

DatagramSenderCheck::Port* DatagramSenderCheck::Find(const sockaddr_in& sender) {
    const auto found = std::find_if(ports_.begin(), ports_.end(), [&](const Port& port) {
        return port.address == sender.sin_addr.s_addr && port.port == sender.sin_port;
    });
    if (found == ports_.end()) return nullptr;
    ports_.splice(ports_.begin(), ports_, found);
    return &ports_.front();
}

DatagramSenderCheck::Port& DatagramSenderCheck::Remember(const sockaddr_in& sender) {
    if (Port* known = Find(sender)) return *known;
    ports_.push_front({});
    ports_.front().address = sender.sin_addr.s_addr;
    ports_.front().port = sender.sin_port;
    if (ports_.size() > kRemembered) ports_.pop_back();
    return ports_.front();
}

DatagramSenderCheck::Verdict DatagramSenderCheck::Check(const sockaddr_in& sender, Time arrived) {
    if (!links_.onThisMachine(sender)) return {true, Refusal::None, std::nullopt};
    // Read before any look: whatever a look finds held the port at this time or later.
    const Time lookedAt = links_.now();
    // The wall clock set back makes every time remembered meaningless.
    if (lookedAt < lastNow_) ports_.clear();
    lastNow_ = lookedAt;
    // What an earlier look (made after this datagram came) found answers for
    // it too: a backlog of datagrams costs no look each.
    if (const Port* known = Find(sender)) {
        if (!known->held.empty() && known->from <= arrived && arrived <= known->until) {
            return {true, Refusal::None, std::nullopt};
        }
        if (known->strangerSeen && (arrived <= *known->strangerSeen ||
                                    (known->strangerGone && arrived <= *known->strangerGone))) {
            return {false, known->strangerRefusal, known->stranger};
        }
    }
    std::optional<std::vector<platform::LocalSocket>> sockets = links_.socketsOf(sender);
    if (!sockets || sockets->empty()) return {false, Refusal::SenderGone, std::nullopt};
    Port& port = Remember(sender);
    const auto stranger =
        std::find_if(sockets->begin(), sockets->end(), [&](const auto& socket) { return !Allowed(socket.uid); });
    if (stranger != sockets->end()) {
        const bool shared =
            std::any_of(sockets->begin(), sockets->end(), [&](const auto& socket) { return Allowed(socket.uid); });
        port.held.clear();
        port.strangerSeen = lookedAt;
        port.stranger = stranger->uid;
        port.strangerRefusal = shared ? Refusal::SharedPort : Refusal::OtherUser;
        port.strangerGone.reset();
        return {false, port.strangerRefusal, stranger->uid};
    }
    if (port.strangerSeen) {
        if (!port.strangerGone) port.strangerGone = lookedAt;
        if (arrived <= *port.strangerGone) return {false, Refusal::SharedPort, port.stranger};
    }
    std::sort(sockets->begin(), sockets->end(), [](const auto& a, const auto& b) { return a.inode < b.inode; });
    if (!port.held.empty() && port.held == *sockets) {
        port.until = std::max(port.until, lookedAt);
    } else {
        port.held = std::move(*sockets);
        port.from = arrived;
        port.until = lookedAt;
    }
    return {true, Refusal::None, std::nullopt};
}

}  // namespace TUIO
