/*
 * Membership, append and removal for SocketSet, each a linear search of its vector; the capacity
 * and duplicate rules are checked only when adding.
 */
#include "service/net/SocketSet.h"

#include <algorithm>

namespace KX_MT_Service {

bool SocketSet::Contains(int socket) const {
    return std::find(sockets_.begin(), sockets_.end(), socket) != sockets_.end();
}

bool AddToSocketSet(SocketSet& set, int socket) {
    if (set.Full() || set.Contains(socket)) return false;
    set.sockets_.push_back(socket);
    return true;
}

bool RemoveFromSocketSet(SocketSet& set, int socket) {
    // erase shifts the later sockets down, so their order is kept.
    auto it = std::find(set.sockets_.begin(), set.sockets_.end(), socket);
    if (it == set.sockets_.end()) return false;
    set.sockets_.erase(it);
    return true;
}

}  // namespace KX_MT_Service
