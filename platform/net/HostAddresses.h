#pragma once

#include <sys/socket.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/files/UniqueFd.h"
#include "platform/net/IpAddress.h"

namespace platform {

// True when `address` is this machine's as the kernel tells it: a loopback
// address, an address of an interface, or one its routing tables hold as
// local (a range given to the loopback, a local route), from any of which a
// program here may send. So is a source no other machine sends from here:
// 0.0.0.0/8 and ::, which the kernel gives what a program here sends out of
// an interface where this machine has no address, and multicast and limited
// broadcast addresses, which it drops as sources of what comes in. Reads the
// kernel's tables each time; when they cannot be read, every address counts
// as this machine's, so that a check of a local peer is never left out.
bool IsAddressOfThisMachine(const sockaddr_storage& address);

// This machine's addresses as IsAddressOfThisMachine tells them, kept between
// questions, for datagrams read in the order they came: whether a datagram's
// source was one of this machine's at any time from when it came to when it
// is read. The tables are read when it is made and again only when the kernel
// has told of a change to an address or a local route (its notices reach this
// object before a datagram can come from a new address) or lost some of its
// notices, so that a question costs no dump of the tables. The kernel lets
// only those notices reach it, so routes elsewhere never fill its buffer.
//
// Fails closed. An address taken away stays this machine's until
// ForgetRemovedUpTo lets it go, so that what came from it before it went
// still counts as this machine's: one the kernel told of taking away, and one
// a read of the tables no longer lists (its notice may have been lost), from
// that read on. What it cannot know counts as this machine's too (NotKnown):
// every address, for what came before its first read of the tables, and from
// a loss of notices up to the read that follows it (an address may have been
// given and taken away unseen meanwhile), until ForgetRemovedUpTo lets go of
// that read; and every address, for good, without the notices. What a read
// took away is let go no sooner than kHoldMs after it, by the clock given:
// the kernel may still hold a datagram sent before (in a queue of the
// interface it goes through) when the receiver finds nothing waiting. One
// thread's, of the network namespace of the thread that made it.
class HostAddresses {
public:
    enum class Whose {
        OtherMachine,
        ThisMachine,  // listed, taken away since, or one no machine sends from but this one
        NotKnown,     // not listed, but it may have been this machine's unseen: counts as this machine's
    };
    // How long what a read took away is kept after it, for what the kernel may still hold.
    static constexpr std::uint64_t kHoldMs = 1000;
    // What the kernel refused the notices, as errno values; 0 where nothing was refused.
    struct NoticeFaults {
        int socket = 0;  // no notices at all
        int room = 0;    // their buffer keeps the kernel's default size
        int filter = 0;  // every route change reaches them
    };

    // Where the reads stood at a moment: how many had found a change, and the clock's time.
    struct Mark {
        std::uint64_t changesRead = 0;
        std::uint64_t atMs = 0;
    };

    // Subscribes to the kernel's notices, then reads the tables. Times are of `clock` (not owned).
    explicit HostAddresses(Clock& clock = SystemClock());
    HostAddresses(const HostAddresses&) = delete;
    HostAddresses& operator=(const HostAddresses&) = delete;

    // Whose `address` is, for a datagram from it read now: the notices are read first.
    Whose Of(const sockaddr_storage& address);
    bool Contains(const sockaddr_storage& address) { return Of(address) != Whose::OtherMachine; }
    // Readable when the kernel has told of a change or lost notices; -1 without notices. A caller
    // that waits for it reads the notices when it is, so that they never pile up unread.
    int NoticeFd() const { return changes_.Get(); }
    // Reads what the kernel told; after a loss of notices, the tables too.
    void ReadNotices();
    const NoticeFaults& Faults() const { return faults_; }
    // How many reads of the kernel's notices, or of its tables, found an
    // address taken away or a change so far.
    std::uint64_t ChangesRead() const { return changesRead_; }
    Mark Now() const { return {changesRead_, clock_.NowMs()}; }
    // Lets go of what the reads up to `mark` took away, each that was read at
    // least kHoldMs before it: for a caller that found nothing waiting when
    // it took `mark`, so that it has asked about everything that came before.
    void ForgetRemovedUpTo(const Mark& mark);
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
    // The read that took a range away: its number among the reads that found a change, and its time.
    struct Stamp {
        std::uint64_t changesRead = 0;
        std::uint64_t readMs = 0;
    };
    struct RangeBefore {
        bool operator()(const Range& a, const Range& b) const;
    };
    using PrefixLengths = std::bitset<129>;

    // Reads the tables; false when they cannot be read.
    bool ReadTables();
    // Notes what the last read of the tables held and `now` does not as taken away by this read, and
    // every address when changes may have gone unseen since the last read; sorts `now`.
    void NoteTakenAway(std::vector<Range>& now);
    // Notes `range` as taken away by the read `by`.
    void NoteRemoved(const Range& range, Stamp by);
    // Whether the read `by` may be let go at `mark`.
    static bool Over(Stamp by, const Mark& mark);

    Clock& clock_;
    NoticeFaults faults_;
    UniqueFd changes_;  // routing netlink, subscribed to address and route changes
    std::vector<Range> addresses_;  // as the last read listed them, sorted
    PrefixLengths addressLengths_;  // of addresses_, so that a search tries only those
    // What reads took away, each by the last read that did, and how many of them have each prefix length.
    std::map<Range, Stamp, RangeBefore> removed_;
    std::array<std::uint32_t, 129> removedLengths_{};
    // Changes may have gone unseen since the last read of the tables: at the start, and after a loss of notices.
    bool unseen_ = true;
    // The read that took every address away for what came before it, while it is not let go.
    std::optional<Stamp> everyAddressTaken_;
    std::uint64_t changesRead_ = 0;
    std::uint64_t tableReads_ = 0;
    std::uint64_t lostNotices_ = 0;
    bool known_ = false;  // the last read of the tables holds: no change told since
};

// The name of `whose`, for test output.
std::ostream& operator<<(std::ostream& out, HostAddresses::Whose whose);

}  // namespace platform
