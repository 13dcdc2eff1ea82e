/*
 * Counts, under one mutex, how many sockets hold each local port and when the last of them was
 * closed, so the input can refuse datagrams that may be the service's own.
 */
#include "service/tuio/SendingPorts.h"

namespace KX_MT_Service {

void SendingPorts::Add(std::uint16_t port) {
    std::lock_guard<std::mutex> guard(lock_);
    ++ports_[port].open;
}

void SendingPorts::Remove(std::uint16_t port) {
    const Time closed = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = ports_.find(port);
    // A Remove without a matching Add changes nothing, so the count never goes below zero.
    if (found == ports_.end() || found->second.open == 0) return;
    --found->second.open;
    found->second.lastClosed = closed;
}

bool SendingPorts::MayHaveSent(std::uint16_t port, Time since) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = ports_.find(port);
    if (found == ports_.end()) return false;
    // For example, a close at t=10 covers datagrams queued since t=10 or earlier, but not those
    // since t=11.
    return found->second.open > 0 || (found->second.lastClosed && since <= *found->second.lastClosed);
}

}  // namespace KX_MT_Service
