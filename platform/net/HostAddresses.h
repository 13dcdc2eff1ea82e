#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/files/UniqueFd.h"

namespace platform {

// True for a loopback address and for an address of one of this machine's
// interfaces: a peer there is a program on this machine. Reads the interfaces
// each time; when they cannot be read, every address counts as this machine's,
// so that a check of a local peer is never left out.
bool IsAddressOfThisMachine(const sockaddr_storage& address);

// This machine's addresses as IsAddressOfThisMachine tells them, kept between
// questions: read again only when the kernel has told of a change since (its
// address notifications reach this object before a datagram can come from a
// new address), so that a question costs no dump of the interfaces. Without
// the notifications the interfaces are read for every question. One thread's.
class HostAddresses {
public:
    HostAddresses();
    HostAddresses(const HostAddresses&) = delete;
    HostAddresses& operator=(const HostAddresses&) = delete;

    bool Contains(const sockaddr_storage& address);

private:
    // Reads what the kernel told; true when an address may have changed.
    bool Changed();

    UniqueFd changes_;  // routing netlink, subscribed to address changes
    std::vector<std::array<std::uint8_t, 16>> addresses_;
    bool known_ = false;
};

}  // namespace platform
