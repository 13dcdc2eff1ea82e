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
// questions: read again only when the kernel has told of a change to an
// address or a local route since (its notices reach this object before a
// datagram can come from a new address), or lost some of its notices, so that
// a question costs no dump of the tables. The kernel lets only those notices
// reach it, so routes elsewhere never fill its buffer. An address taken away
// stays this machine's until ForgetRemovedUpTo lets it go, so that what came
// from it before it went still counts as this machine's: one the kernel told
// of taking away, and one a read of the tables no longer lists (its notice may
// have been lost), from that read on. Without the notices the tables are read
// for every question. One thread's, of the network namespace of the thread
// that made it.
class HostAddresses {
public:
    HostAddresses();
    HostAddresses(const HostAddresses&) = delete;
    HostAddresses& operator=(const HostAddresses&) = delete;

    bool Contains(const sockaddr_storage& address);
    // How many reads of the kernel's notices, or of its tables, found an
    // address taken away or a change so far.
    std::uint64_t ChangesRead() const { return changesRead_; }
    // Lets go of the addresses that the first `changesRead` such reads took
    // away: for a caller that has asked about everything that came before it
    // read ChangesRead().
    void ForgetRemovedUpTo(std::uint64_t changesRead);
    // How often the kernel's tables were read whole.
    std::uint64_t TableReads() const { return tableReads_; }
    // How often the kernel told that notices were lost (its buffer was full).
    std::uint64_t LostNotices() const { return lostNotices_; }

    // A range of addresses: its first `bits` bits.
    struct Range {
        IpAddress address{};
        unsigned bits = 128;
        bool operator==(const Range&) const = default;
    };

private:
    struct Removed {
        Range range;
        std::uint64_t changesRead = 0;  // by the read that told of it
    };
    // Reads what the kernel told: notes what went, and whether the tables must be read again.
    void ReadChanges();
    // Notes what the last read of the tables held and `now` does not as taken away by this read.
    void NoteTakenAway(const std::vector<Range>& now);

    UniqueFd changes_;  // routing netlink, subscribed to address and route changes
    std::vector<Range> addresses_;
    std::vector<Removed> removed_;
    std::uint64_t changesRead_ = 0;
    std::uint64_t tableReads_ = 0;
    std::uint64_t lostNotices_ = 0;
    bool known_ = false;
};

}  // namespace platform
