#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace KX_MT_Service {

// The local ports of the service's own sending sockets (its TUIO output's):
// the TUIO input never takes a datagram that may have come from one of them.
// The output notes each socket's port before the socket sends anything, and
// takes it back once the socket is closed; the input asks, on its receive
// thread, about datagrams that may have waited in its queue since.
class SendingPorts {
public:
    using Time = std::chrono::steady_clock::time_point;

    void Add(std::uint16_t port);
    // Takes back one Add of `port`, once its socket is closed: the moment is noted.
    void Remove(std::uint16_t port);
    // Whether a datagram from `port` that came no earlier than `since` may be
    // from one of the sockets: one holds the port, or one that did was closed
    // no earlier than `since`.
    bool MayHaveSent(std::uint16_t port, Time since) const;

private:
    struct Entry {
        int open = 0;
        std::optional<Time> lastClosed;
    };
    mutable std::mutex lock_;
    std::unordered_map<std::uint16_t, Entry> ports_;  // at most one entry for each port
};

}  // namespace KX_MT_Service
