#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/files/UniqueFd.h"
#include "platform/net/IpAddress.h"

namespace platform {

// True when `address` is this machine's as the kernel tells it: a loopback
// address, an address of an interface, or one its routing tables hold as
// local (a range given to the loopback, a local route), from any of which a
// program here may send. Reads the kernel's tables each time; when they
// cannot be read, every address counts as this machine's, so that a check of
// a local peer is never left out.
bool IsAddressOfThisMachine(const sockaddr_storage& address);

// This machine's addresses as IsAddressOfThisMachine tells them, kept between
// questions: read again only when the kernel has told of a change since (its
// notifications reach this object before a datagram can come from a new
// address), so that a question costs no dump of the tables. An address the
// kernel told of taking away stays this machine's until Forget lets it go, as
// does every address once notifications were lost, so that what came from it
// before it went still counts as this machine's. Without the notifications the
// tables are read for every question. One thread's, of the network namespace
// of the thread that made it.
class HostAddresses {
public:
    HostAddresses();
    HostAddresses(const HostAddresses&) = delete;
    HostAddresses& operator=(const HostAddresses&) = delete;

    bool Contains(const sockaddr_storage& address);
    // The changes told so far, as Forget takes them.
    std::uint64_t Told() const { return told_; }
    // Lets go of what the changes up to `told` took away: for a caller that
    // has asked about everything that came before it read Told().
    void Forget(std::uint64_t told);

    // A range of addresses: its first `bits` bits.
    struct Range {
        IpAddress address{};
        unsigned bits = 128;
    };

private:
    struct Gone {
        Range range;
        std::uint64_t told = 0;
    };
    // Reads what the kernel told: notes what went, and whether the tables must be read again.
    void ReadChanges();

    UniqueFd changes_;  // routing netlink, subscribed to address and route changes
    std::vector<Range> addresses_;
    std::vector<Gone> gone_;
    std::optional<std::uint64_t> lost_;  // notifications lost at this change: every address counts
    std::uint64_t told_ = 0;
    bool known_ = false;
};

}  // namespace platform
