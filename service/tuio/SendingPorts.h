#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace KX_MT_Service {

// The local ports of the service's own sending sockets (its TUIO output's):
// the TUIO input never takes a datagram from one of them. The output notes
// each socket's port for as long as the socket lives; the input asks, on its
// receive thread.
class SendingPorts {
public:
    void Add(std::uint16_t port);
    // Takes back one Add of `port`.
    void Remove(std::uint16_t port);
    bool Contains(std::uint16_t port) const;

private:
    mutable std::mutex lock_;
    std::vector<std::uint16_t> ports_;
};

}  // namespace KX_MT_Service
