#include "service/tuio/DatagramSenderCheck.h"

#include <utility>

#include "platform/clock/Clock.h"

namespace TUIO {

DatagramSenderCheck::DatagramSenderCheck(platform::Clock& clock, Links links)
    : clock_(clock), links_(std::move(links)) {}

std::list<DatagramSenderCheck::Seen>::iterator DatagramSenderCheck::Find(const sockaddr_in& sender) {
    for (auto it = seen_.begin(); it != seen_.end(); ++it) {
        if (it->address == sender.sin_addr.s_addr && it->port == sender.sin_port) return it;
    }
    return seen_.end();
}

DatagramSenderCheck::Verdict DatagramSenderCheck::Check(const sockaddr_in& sender) {
    if (!links_.onThisMachine(sender)) return {true, std::nullopt};
    const std::uint64_t now = clock_.NowMs();
    const auto known = Find(sender);
    if (const std::optional<uid_t> user = links_.userOf(sender)) {
        if (known != seen_.end()) seen_.erase(known);
        if (!Allowed(*user)) return {false, user};
        seen_.push_front({sender.sin_addr.s_addr, sender.sin_port, now});
        if (seen_.size() > kRemembered) seen_.pop_back();
        return {true, std::nullopt};
    }
    if (known != seen_.end() && now - known->atMs <= kRememberMs) return {true, std::nullopt};
    return {false, std::nullopt};
}

}  // namespace TUIO
