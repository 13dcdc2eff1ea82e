#pragma once

#include <cstddef>
#include <vector>

namespace KX_MT_Service {

// An ordered list of at most 64 socket descriptors, each at most once.
class SocketSet {
public:
    static constexpr std::size_t kCapacity = 64;

    std::size_t Count() const { return sockets_.size(); }
    bool Empty() const { return sockets_.empty(); }
    bool Full() const { return sockets_.size() >= kCapacity; }
    bool Contains(int socket) const;
    int operator[](std::size_t index) const { return sockets_[index]; }
    const std::vector<int>& Sockets() const { return sockets_; }
    void Clear() { sockets_.clear(); }

private:
    friend bool AddToSocketSet(SocketSet& set, int socket);
    friend bool RemoveFromSocketSet(SocketSet& set, int socket);
    std::vector<int> sockets_;
};

// Appends the socket unless it is already there or the set is full; true when added.
bool AddToSocketSet(SocketSet& set, int socket);
// Removes the socket, keeping the order of the others; true when it was there.
bool RemoveFromSocketSet(SocketSet& set, int socket);

}  // namespace KX_MT_Service
