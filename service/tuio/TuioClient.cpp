/*
 * Receives TUIO cursor (/tuio/2Dcur) and object (/tuio/2Dobj) messages over UDP and hands their
 * changes to listeners frame by frame. The constructor binds the socket. Connect starts a thread
 * whose ReceiveLoop polls three things: that socket, an eventfd that StopReceiving writes to end
 * the thread, and the kernel's address-change notices. Each batch of datagrams passes
 * DatagramSenderCheck, and then OscBundleFits and OscMessageFits check their bytes before oscpack
 * builds messages from them. "set" and "alive" fill a pending frame, and "fseq" finishes it: live
 * sessions missing from the alive list become removals, and everything is applied to the live
 * lists, which cursorMutex_ and objectMutex_ guard while listeners are called with neither held.
 * Each session from a local sender keeps that sender's port, so EndGoneSources can end the
 * sessions of a sender whose socket is gone.
 */
#include "service/tuio/TuioClient.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <oscpack/osc/OscReceivedElements.h>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/OnceNotice.h"
#include "commonlib/text/OutsideText.h"
#include "platform/clock/Clock.h"
#include "platform/net/HostAddresses.h"
#include "platform/net/PeerUser.h"
#include "platform/net/SocketDiag.h"
#include "platform/thread/ThreadName.h"
#include "service/tuio/OscPacketCheck.h"

namespace TUIO {
namespace {

// The kind, among those of DatagramSenderCheck::Refusal, of a refusal for want of knowing this machine's
// addresses.
constexpr std::size_t kNotKnownKind = 15;
// Keeps kNotKnownKind above Ipv6OnlyUnknown, so the bit SayRefusal sets for "addresses not known"
// is not that refusal kind's bit.
static_assert(static_cast<std::size_t>(DatagramSenderCheck::Refusal::Ipv6OnlyUnknown) < kNotKnownKind);

// Whether `port` is met in `told` for the first time; it is noted there.
bool FirstTimeFor(std::bitset<65536>& told, int port) {
    // A port from ntohs is 0..65535, so every port has its own bit in the 65536-bit set.
    const auto at = static_cast<std::size_t>(port);
    if (told.test(at)) return false;
    told.set(at);
    return true;
}

// The session ids of an "alive" message; the stream throws on a wrong type,
// which the packet handler catches.
std::vector<std::int32_t> ReadAliveIds(osc::ReceivedMessageArgumentStream& args) {
    // An alive message with no ids yields an empty list. At the next fseq, every live session of
    // that kind then becomes a removal.
    std::vector<std::int32_t> ids;
    while (!args.Eos()) {
        osc::int32 id;
        args >> id;
        ids.push_back(id);
    }
    return ids;
}

// Frames 1 to 100 behind the current one count as late and are dropped (see AcceptFrame); a frame
// further behind is taken as a source that started counting again.
constexpr int kLateFrameWindow = 100;
// Bytes the receive buffer may hold (the kernel caps it at net.core.rmem_max).
constexpr int kReceiveBuffer = 4 << 20;
// For fseq numbers of 0 or below, the frame time advances only once more than this many
// milliseconds have passed.
constexpr std::int64_t kUnnumberedFrameRefreshMs = 100;

// An empty host means 127.0.0.1. Otherwise the first IPv4 address getaddrinfo finds is used,
// already in network byte order. Failure throws, and the constructor catches it and leaves the
// client unbound.
std::uint32_t ResolveBindHost(const std::string& host) {
    if (host.empty()) return htonl(INADDR_LOOPBACK);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
        throw std::runtime_error("cannot resolve " + host);
    }
    const std::uint32_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return address;
}

// Copies an IPv4 address into the generic storage that HostAddresses::Of takes.
sockaddr_storage AsStorage(const sockaddr_in& address) {
    sockaddr_storage storage{};
    std::memcpy(&storage, &address, sizeof address);
    return storage;
}

// The steady clock: the same clock that stamps lastEmpty_ and that SendingPorts compares its close
// times with.
DatagramSenderCheck::Time Now() { return std::chrono::steady_clock::now(); }

// What this machine tells of a sender to the socket with inode `receiver`.
DatagramSenderCheck::Links MachineLinks(ino_t receiver, platform::UdpPortSockets& sockets,
                                        std::shared_ptr<const KX_MT_Service::SendingPorts> ownPorts) {
    // socketsOn holds `sockets` by reference, so those sockets must outlive the check. Connect
    // makes portSockets_ before senders_ for this reason.
    DatagramSenderCheck::Links links;
    links.socketsOn = [receiver, &sockets](std::span<const std::uint16_t> ports) {
        auto found = sockets.On(ports);
        // A datagram that claims the receiver's own port is not the receiver's.
        if (found) std::erase_if(*found, [&](const platform::PortSocket& s) { return s.socket.inode == receiver; });
        return found;
    };
    // Without a SendingPorts, ownSending stays empty. When there is one, the lambda holds a
    // shared_ptr to it, which keeps it alive as long as the check is.
    if (ownPorts) {
        links.ownSending = [ownPorts](std::uint16_t port, DatagramSenderCheck::Time since) {
            return ownPorts->MayHaveSent(port, since);
        };
    }
    links.now = Now;
    links.self = ::geteuid();
    links.wholeTable = platform::SocketDiagnostics::kFilteredPorts + 1;
    return links;
}

// What IP_PKTINFO tells of a datagram: the interface it came through and the address it was sent to; all
// zero when not told.
in_pktinfo Arrival(msghdr& message) {
    // Walks every control message and keeps the first IP_PKTINFO. When there is none, the
    // interface index and the destination address stay zero.
    in_pktinfo info{};
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr; entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level == IPPROTO_IP && entry->cmsg_type == IP_PKTINFO) {
            std::memcpy(&info, CMSG_DATA(entry), sizeof info);
            break;
        }
    }
    return info;
}

// A "set" whose values are not all finite numbers is dropped: a position of NaN or infinity has no place
// on the screen. Finite values outside 0..1 stay.
bool AllFinite(std::initializer_list<float> values) {
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

bool Contains(const std::vector<std::int32_t>& ids, std::int32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A linear scan of the live list; nullptr when no item has that session id.
template <typename T>
T* FindSession(std::list<std::unique_ptr<T>>& list, std::int32_t sessionId) {
    for (auto& item : list) {
        if (item->SessionId() == sessionId) return item.get();
    }
    return nullptr;
}

// Puts a frame entry in place of an earlier one of the same session, so that a
// session is never added twice in one frame.
template <typename T>
void PutFrameEntry(std::list<std::unique_ptr<T>>& frame, std::unique_ptr<T> entry) {
    // Two "set"s of session 7 in one frame leave one entry, the later one, in the earlier one's
    // place in the list.
    for (auto& existing : frame) {
        if (existing->SessionId() == entry->SessionId()) {
            existing = std::move(entry);
            return;
        }
    }
    frame.push_back(std::move(entry));
}

// Notes the local sender's port (0: none) as the one a session belongs to.
void Attribute(std::unordered_map<std::int32_t, std::uint16_t>& sources, std::int32_t session, std::uint16_t port) {
    // source_ is 0 for datagrams from other machines. Erasing then means a session last set from
    // another machine is never ended by EndGoneSources. A set from another local port moves the
    // session to that port.
    if (port != 0) {
        sources[session] = port;
    } else {
        sources.erase(session);
    }
}

// Drops the entries of a frame not yet finished that `picked` names, and the
// sender of each that is no live one's.
template <typename T, typename Pick>
void ForgetPending(std::list<std::unique_ptr<T>>& frame, std::list<std::unique_ptr<T>>& live,
                   std::unordered_map<std::int32_t, std::uint16_t>& sources, const Pick& picked) {
    // A session that is still live keeps its source, because EndGoneSources still needs the port
    // to end it. Only the sources of pending-only sessions are erased.
    frame.remove_if([&](const std::unique_ptr<T>& entry) {
        if (!picked(entry->SessionId())) return false;
        if (!FindSession(live, entry->SessionId())) sources.erase(entry->SessionId());
        return true;
    });
}

// Picks every pending entry, for a frame that AcceptFrame refused as late.
constexpr auto kEveryEntry = [](std::int32_t) { return true; };

// Adds the port of the local sender of each live item that has one.
template <typename T>
void AddSourcePorts(const std::list<std::unique_ptr<T>>& live,
                    const std::unordered_map<std::int32_t, std::uint16_t>& sources, std::vector<std::uint16_t>& ports) {
    // Ports may repeat, once for each session of the same sender. EndGoneSources sorts them and
    // removes the duplicates.
    for (const auto& item : live) {
        if (const auto source = sources.find(item->SessionId()); source != sources.end()) {
            ports.push_back(source->second);
        }
    }
}

// The removals that end what the local sender on `port` had, as an empty alive
// list of its own would, and what it left of a frame it never finished dropped.
template <typename T>
std::list<std::unique_ptr<T>> EndingOf(std::uint16_t port, std::list<std::unique_ptr<T>>& frame,
                                       std::list<std::unique_ptr<T>>& live,
                                       std::unordered_map<std::int32_t, std::uint16_t>& sources, TuioTimeStamp time) {
    // Matches sessions whose recorded source is exactly `port`. Sessions with no source, which are
    // remote, never match.
    const auto itsOwn = [&](std::int32_t session) {
        const auto source = sources.find(session);
        return source != sources.end() && source->second == port;
    };
    ForgetPending(frame, live, sources, itsOwn);
    std::list<std::unique_ptr<T>> removals;
    for (const auto& item : live) {
        if (!itsOwn(item->SessionId())) continue;
        // The live item is copied and marked removed. The live list itself stays as it is until
        // Apply*Frame takes the removal.
        removals.push_back(std::make_unique<T>(*item));
        removals.back()->RemoveAt(time);
    }
    return removals;
}

}  // namespace

// When any step fails, port_ is 0 and socket_ stays invalid, so Connect and Disconnect return at
// once.
TuioClient::TuioClient(const std::string& host, int port, platform::Clock* clock,
                       std::shared_ptr<const KX_MT_Service::SendingPorts> ownPorts)
    : clock_(clock != nullptr ? *clock : platform::SystemClock()),
      ownPorts_(std::move(ownPorts)),
      lastEmpty_(Now()),
      complaints_(clock_, KX_MT_Service::InputComplaints::kPeriodMs) {
    try {
        // Port 0 is accepted: the kernel picks a port, and getsockname reads back which one.
        if (port < 0 || port > 65535) throw std::runtime_error("bad port");
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_addr.s_addr = ResolveBindHost(host);
        bound.sin_port = htons(static_cast<std::uint16_t>(port));
        // No address reuse: a port another listener holds must fail here rather than be shared with it.
        platform::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        // The eventfd is the stop signal for the receive thread. It is non-blocking, so the drain
        // loop in Connect ends once the count is zero.
        platform::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        socklen_t length = sizeof bound;
        const int on = 1;
        struct stat status {};
        // The steps run in order and stop at the first failure. IP_PKTINFO makes recvmsg report
        // the arrival interface and the destination address, and fstat gives the inode that
        // MachineLinks uses to recognise this socket.
        if (!socket.Valid() || !wake.Valid() ||
            ::bind(socket.Get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
            ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
            ::setsockopt(socket.Get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
            ::fstat(socket.Get(), &status) != 0) {
            throw std::runtime_error("cannot bind");
        }
        // Room for a burst while the thread waits for a core: as much as the kernel allows up to this.
        ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
        port_ = ntohs(bound.sin_port);
        inode_ = status.st_ino;
        boundToLoopback_ = (ntohl(bound.sin_addr.s_addr) >> 24) == 127;
        // The members take the descriptors only after every step has succeeded, so a failed
        // constructor leaves them invalid.
        socket_ = std::move(socket);
        wake_ = std::move(wake);
        std::cout << "listening to TUIO messages on UDP port " << port_ << std::endl;
    } catch (const std::exception&) {
        port_ = 0;
        std::cerr << "could not bind to UDP port " << port << std::endl;
    }
}

TuioClient::~TuioClient() { Disconnect(); }

// Does nothing when the socket is not bound or the client is already connected. Disconnect
// followed by Connect starts a new thread on the same socket.
void TuioClient::Connect() {
    if (!socket_.Valid() || connected_) return;
    TuioTimeStamp::StartSession();
    currentTime_ = TuioTimeStamp();
    std::uint64_t stale;
    // Clears any count that an earlier StopReceiving left, which would otherwise make the new
    // thread return at its first poll.
    while (::read(wake_.Get(), &stale, sizeof stale) > 0) {
    }
    // Room for a batch of small datagrams and at least a few of the largest.
    buffer_.resize(4 * kMaxDatagram);
    // Every datagram to a loopback address came from this machine: no address needs asking about.
    if (!boundToLoopback_) {
        // Only a socket that is not bound to loopback needs to know this machine's addresses.
        // Otherwise hostAddresses_ stays null, and SenderOf never asks it.
        hostAddresses_ = std::make_unique<platform::HostAddresses>(clock_);
        ReportNoticeFaults();
        LetGoIfNothingWaits();
    }
    portSockets_ = std::make_unique<platform::UdpPortSockets>();
    senders_ = std::make_unique<DatagramSenderCheck>(MachineLinks(inode_, *portSockets_, ownPorts_));
    // When there is no interface named "lo", loopback_ keeps the value it already had.
    if (const unsigned index = ::if_nametoindex("lo"); index != 0) loopback_ = static_cast<int>(index);
    lastGoneLook_ = clock_.NowMs();
    // ReceiveLoop runs on this thread until StopReceiving writes to wake_. Every state the
    // handlers change is reached from here.
    receiveThread_ = std::thread([this] {
        platform::NameCurrentThread("tuio-receive");
        ReceiveLoop();
    });
    connected_ = true;
}

// Each pass waits at most kGoneLookMs. It then ends the thread on a wake, reads address notices,
// receives a batch, copies the address counters, and every kGoneLookMs looks for local senders
// that are gone.
void TuioClient::ReceiveLoop() {
    // When there is no HostAddresses the third descriptor is -1, and poll ignores entries with a
    // negative descriptor.
    pollfd entries[3] = {{socket_.Get(), POLLIN, 0},
                         {wake_.Get(), POLLIN, 0},
                         {hostAddresses_ ? hostAddresses_->NoticeFd() : -1, POLLIN, 0}};
    for (;;) {
        complaints_.Flush();
        int ready = 0;
        // Wakes at least once a look for gone senders, which also tells in time what was left out. Nothing
        // waiting when the wait ended was not waiting when it began either.
        LookFindsEmpty([&] {
            ready = ::poll(entries, 3, static_cast<int>(kGoneLookMs));
            // Counts as "empty" only when poll did not fail and the socket has nothing readable.
            // The time taken before the wait then becomes lastEmpty_.
            return ready >= 0 && (entries[0].revents & POLLIN) == 0;
        });
        // A failure other than EINTR is retried after 1 ms, so the loop does not spin. After
        // EINTR, ready is negative, which skips the event checks but still lets the gone look run.
        if (ready < 0 && errno != EINTR) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // The wake is checked before the socket, so a stop wins over datagrams still queued.
        if (ready > 0 && entries[1].revents != 0) return;
        if (ready > 0 && entries[2].revents != 0) {
            hostAddresses_->ReadNotices();
            LetGoIfNothingWaits();
        }
        if (ready > 0 && entries[0].revents != 0) ReceiveBatch();
        if (hostAddresses_) {
            addressTableReads_ = hostAddresses_->TableReads();
            lostAddressNotices_ = hostAddresses_->LostNotices();
        }
        if (clock_.NowMs() - lastGoneLook_ >= kGoneLookMs) {
            lastGoneLook_ = clock_.NowMs();
            EndGoneSources();
        }
    }
}

// The time and the address mark are taken before the look. If nothing was waiting then, anything
// received later arrived no earlier than `began`. lastEmpty_ moves to that moment, and
// HostAddresses may forget the removals noted up to the mark. When something was waiting, neither
// changes.
bool TuioClient::LookFindsEmpty(const std::function<bool()>& look) {
    const DatagramSenderCheck::Time began = Now();
    const std::optional<platform::HostAddresses::Mark> reads =
        hostAddresses_ ? std::optional(hostAddresses_->Now()) : std::nullopt;
    if (!look()) return false;
    lastEmpty_ = began;
    if (reads) hostAddresses_->ForgetRemovedUpTo(*reads);
    return true;
}

void TuioClient::LetGoIfNothingWaits() {
    // A zero-timeout poll: it finds the socket empty only when no datagram is queued at that
    // instant.
    LookFindsEmpty([this] {
        pollfd waiting{socket_.Get(), POLLIN, 0};
        return ::poll(&waiting, 1, 0) == 0;
    });
}

platform::HostAddresses::Whose TuioClient::SenderOf(const sockaddr_in& sender, int arrivedOn) {
    // A datagram that came through lo, or to a socket bound to loopback, is this machine's without
    // asking HostAddresses.
    if (boundToLoopback_ || arrivedOn == loopback_) return platform::HostAddresses::Whose::ThisMachine;
    return hostAddresses_->Of(AsStorage(sender));
}

// Receives up to kBatch datagrams into buffer_, always leaving a full kMaxDatagram of room for the
// next. It asks DatagramSenderCheck about the whole batch at once, then handles the packets that
// were taken, in order.
void TuioClient::ReceiveBatch() {
    batch_.clear();
    received_.clear();
    std::size_t used = 0;
    while (batch_.size() < kBatch && buffer_.size() - used >= kMaxDatagram) {
        sockaddr_in from{};
        iovec chunk{buffer_.data() + used, kMaxDatagram};
        // Room for two IP_PKTINFO control messages, aligned as cmsghdr needs.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo)) * 2];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &chunk;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t received = -1;
        // EAGAIN means the queue is empty: lastEmpty_ moves forward and the batch ends.
        if (LookFindsEmpty([&] {
                received = ::recvmsg(socket_.Get(), &message, MSG_DONTWAIT);
                return received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            })) {
            break;
        }
        // Any other receive error also ends the batch. The datagrams already collected are still
        // handled.
        if (received < 0) break;
        if (from.sin_family != AF_INET) continue;
        const in_pktinfo arrival = Arrival(message);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // `to` is the address the datagram was sent to, with this socket's port. It is all zero
        // when IP_PKTINFO was missing.
        to.sin_addr = arrival.ipi_addr;
        to.sin_port = htons(static_cast<std::uint16_t>(port_));
        const platform::HostAddresses::Whose whose = SenderOf(from, arrival.ipi_ifindex);
        // NotKnown counts as local here, so such a datagram needs a local socket to vouch for it.
        // lastEmpty_ is the last moment the queue was seen empty before this datagram, so the
        // datagram arrived no earlier than that.
        batch_.push_back({from, to, whose != platform::HostAddresses::Whose::OtherMachine, lastEmpty_});
        // Each datagram's slot starts at an offset rounded up to 8: a 13-byte datagram at offset 0
        // puts the next one at offset 16.
        received_.push_back({used, static_cast<std::size_t>(received), (message.msg_flags & MSG_TRUNC) != 0,
                             whose == platform::HostAddresses::Whose::NotKnown});
        // The next one starts aligned, as the first does.
        used += (static_cast<std::size_t>(received) + 7) & ~std::size_t{7};
    }
    if (batch_.empty()) return;
    // verdicts is read by the same index as batch_ and received_.
    const std::vector<DatagramSenderCheck::Verdict> verdicts = senders_->Check(batch_);
    for (std::size_t i = 0; i < batch_.size(); ++i) {
        if (!verdicts[i].taken) {
            ReportRefusal(batch_[i].sender, verdicts[i], received_[i].notKnown);
            continue;
        }
        // None is larger over IPv4; should one be, it is not read cut short.
        if (received_[i].cut) {
            ReportInputError("malformed OSC bundle: ", "datagram over 65507 bytes");
            continue;
        }
        // source_ is the local sender's port, read by Attribute while the packet is handled. It is
        // reset to 0 after the batch.
        source_ = verdicts[i].local ? ntohs(batch_[i].sender.sin_port) : 0;
        HandlePacket(buffer_.data() + received_[i].offset, received_[i].size);
    }
    source_ = 0;
}

// Writing 1 makes the eventfd readable, so ReceiveLoop returns at its next poll. The join then
// waits for it.
void TuioClient::StopReceiving() {
    if (!receiveThread_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
    receiveThread_.join();
}

// The lists are cleared only after the receive thread has been joined, each under its own mutex,
// objects first. The socket stays open for a later Connect.
void TuioClient::Disconnect() {
    if (!socket_.Valid()) return;
    StopReceiving();
    {
        std::lock_guard<std::mutex> guard(objectMutex_);
        aliveObjectIds_.clear();
        objects_.clear();
        frameObjects_.clear();
        objectSources_.clear();
    }
    std::lock_guard<std::mutex> guard(cursorMutex_);
    aliveCursorIds_.clear();
    cursors_.clear();
    frameCursors_.clear();
    freeCursors_.clear();
    cursorSources_.clear();
    maxCursorId_ = -1;
    connected_ = false;
}

// Copies the cursors under the lock, so the caller's snapshot does not change while the receive
// thread works.
std::list<TuioCursor> TuioClient::CursorList() {
    std::lock_guard<std::mutex> guard(cursorMutex_);
    std::list<TuioCursor> copy;
    for (const auto& cursor : cursors_) copy.push_back(*cursor);
    return copy;
}

// Every refusal adds to refusedDatagrams_. When addresses were not known, that case is reported
// whatever the verdict's own refusal kind is.
void TuioClient::ReportRefusal(const sockaddr_in& sender, const DatagramSenderCheck::Verdict& verdict,
                               bool notKnown) {
    ++refusedDatagrams_;
    const int port = ntohs(sender.sin_port);
    if (notKnown) {
        SayRefusal(kNotKnownKind,
                   "datagrams that came while this machine's addresses were not known (from its start, or a loss of "
                   "the kernel's notices of their changes, until a second after it read them again; for good where "
                   "the kernel gives no notices): they counted as this machine's and no socket here vouched for "
                   "them");
        // Said once a port: a source on another machine loses only what came while the input could not know.
        if (!FirstTimeFor(addressesNotKnownTold_, port)) return;
        // The buffer keeps "?" when inet_ntop fails.
        char address[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &sender.sin_addr, address, sizeof address);
        complaints_.Report("addresses not known " + std::to_string(port),
                           " tuio input: refused datagrams from %s port %d: they came while this machine's addresses "
                           "were not known (at the input's start, after the kernel's notices of their changes were "
                           "lost, or for good where it gives none), so they counted as this machine's and no socket "
                           "here vouched for them\n",
                           address, port);
        return;
    }
    // The refusal kind is also its bit in refusalsSaid_, so each kind's general line is said once.
    const auto kind = static_cast<std::size_t>(verdict.refusal);
    switch (verdict.refusal) {
        case DatagramSenderCheck::Refusal::OtherUser:
            SayRefusal(kind, "datagrams of another local user: a source on this machine must be a program of the "
                             "service's own user");
            complaints_.Report("other user", " tuio input: refused datagrams of local user %u\n",
                               static_cast<unsigned>(verdict.user.value_or(0)));
            break;
        case DatagramSenderCheck::Refusal::SharedPort:
            SayRefusal(kind, "datagrams from a port that a socket of another local user shares");
            complaints_.Report("shared port",
                               " tuio input: refused datagrams from port %d, which a socket of local user %u "
                               "shares\n",
                               port, static_cast<unsigned>(verdict.user.value_or(0)));
            break;
        case DatagramSenderCheck::Refusal::Unlisted:
            SayRefusal(kind, "datagrams of a local sender: the sockets on its port could not be listed");
            complaints_.Report("unlisted",
                               " tuio input: refused datagrams from port %d of a local sender: the sockets on it "
                               "could not be listed\n",
                               port);
            break;
        case DatagramSenderCheck::Refusal::NoSource:
            SayRefusal(kind, "datagrams from a port where no socket of the service's user can be a TUIO source "
                             "(root's count only for a service run as root); run the source as the service's user, "
                             "bound to the wildcard address (0.0.0.0) or connected to the input");
            // Said once a port: it is the own user's program, which the line tells how to send instead.
            if (!FirstTimeFor(noSourceTold_, port)) break;
            complaints_.Report("no source " + std::to_string(port),
                               " tuio input: refused datagrams from port %d: no socket of the service's user on it "
                               "can be a TUIO source (root's count only for a service run as root); run the source "
                               "as the service's user, bound to the wildcard address (0.0.0.0) or connected to the "
                               "input\n",
                               port);
            break;
        case DatagramSenderCheck::Refusal::Ipv6OnlyUnknown:
            SayRefusal(kind, "datagrams from a port where only a socket of the service's user on [::] could be a "
                             "source, and the kernel did not say whether it is IPv6-only; bind the source to "
                             "0.0.0.0 or connect it to the input");
            // Said once a port too: the line tells the own user's program how to send instead.
            if (!FirstTimeFor(ipv6OnlyUnknownTold_, port)) break;
            complaints_.Report("ipv6-only unknown " + std::to_string(port),
                               " tuio input: refused datagrams from port %d: whether the service user's socket on "
                               "[::] is IPv6-only is not known (the kernel's socket diagnostics did not say), so it "
                               "vouches for nothing; bind the source to 0.0.0.0 or connect it to the input\n",
                               port);
            break;
        case DatagramSenderCheck::Refusal::OwnOutput:
            SayRefusal(kind, "datagrams from a port of the service's own TUIO output");
            complaints_.Report("own output",
                               " tuio input: refused datagrams from port %d, a port of the service's own TUIO "
                               "output\n",
                               port);
            break;
        // Every remaining refusal kind ends here. Each keeps its own bit for SayRefusal, but all
        // share this text.
        default:
            SayRefusal(kind, "datagrams of a local sender whose socket was gone when the input looked; send from "
                             "one socket kept open for the whole session");
            complaints_.Report("unknown user",
                               " tuio input: refused datagrams from port %d of a local sender whose user is unknown "
                               "(its socket is gone)\n",
                               port);
    }
}

// Once for each kind in the life of this client; after that, SayOnce decides whether the line is
// written.
void TuioClient::SayRefusal(std::size_t kind, const char* reason) {
    if (refusalsSaid_.test(kind)) return;
    refusalsSaid_.set(kind);
    KX_MT_Service::SayOnce("tuio input on UDP port " + std::to_string(port_) + " refused " + reason);
}

// Reports each of the three notice faults whose error number is not zero, with the system's text
// for it.
void TuioClient::ReportNoticeFaults() {
    const platform::HostAddresses::NoticeFaults& faults = hostAddresses_->Faults();
    if (faults.socket != 0) {
        complaints_.Report("address notices",
                           " tuio input: this machine's address changes cannot be followed (%s): every datagram that "
                           "does not come through the loopback interface counts as this machine's, so other "
                           "machines' are refused\n",
                           std::strerror(faults.socket));
    }
    if (faults.room != 0) {
        complaints_.Report("address notices room",
                           " tuio input: the notices of address changes keep the kernel's default buffer (%s): a "
                           "burst of changes loses them sooner, and what other machines sent meanwhile is refused\n",
                           std::strerror(faults.room));
    }
    if (faults.filter != 0) {
        complaints_.Report("address notices filter",
                           " tuio input: the notices of address changes cannot be filtered (%s): every route change "
                           "reaches them and may fill them\n",
                           std::strerror(faults.filter));
    }
}

// Collects the source ports of live cursors and objects under each mutex in turn and removes
// duplicates. For example, cursors from 5000 and 5000 and an object from 5001 give [5000, 5001].
// When the sockets cannot be listed, every port counts as gone.
void TuioClient::EndGoneSources() {
    std::vector<std::uint16_t> ports;
    {
        std::lock_guard<std::mutex> guard(cursorMutex_);
        AddSourcePorts(cursors_, cursorSources_, ports);
    }
    {
        std::lock_guard<std::mutex> guard(objectMutex_);
        AddSourcePorts(objects_, objectSources_, ports);
    }
    if (ports.empty()) return;
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    std::optional<std::vector<std::uint16_t>> gone = senders_->Gone(ports);
    if (!gone) {
        // Whether they are still there cannot be told: at worst their touches end.
        complaints_.Report("unlisted senders",
                           " tuio input: the sockets on local senders' ports could not be listed; their touches "
                           "end\n");
        gone = ports;
    }
    for (const std::uint16_t port : *gone) EndSource(port);
}

// Removals are built under each kind's mutex and applied outside it, and each Apply*Frame calls
// the listeners and OnFrame. A kind with nothing from this port gets no frame.
void TuioClient::EndSource(std::uint16_t port) {
    // A new frame, as the sender's own would be.
    currentTime_ = TuioTimeStamp::SessionTime();
    std::list<std::unique_ptr<TuioCursor>> cursors;
    {
        std::lock_guard<std::mutex> guard(cursorMutex_);
        cursors = EndingOf(port, frameCursors_, cursors_, cursorSources_, currentTime_);
    }
    // Skipping empty removal lists means listeners get no empty frame for a port that had nothing
    // of this kind.
    if (!cursors.empty()) ApplyCursorFrame(std::move(cursors));
    std::list<std::unique_ptr<TuioObject>> objects;
    {
        std::lock_guard<std::mutex> guard(objectMutex_);
        objects = EndingOf(port, frameObjects_, objects_, objectSources_, currentTime_);
    }
    if (!objects.empty()) ApplyObjectFrame(std::move(objects));
}

// oscpack takes an int size, so larger packets are refused first. OscBundleFits passes any packet
// that does not start with '#'. A plain message is then checked by OscMessageFits before
// ReceivedMessage reads its arguments.
void TuioClient::HandlePacket(const char* data, std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        !OscBundleFits(data, size, kMaxBundleDepth)) {
        ReportInputError("malformed OSC bundle: ", "element size out of range");
        return;
    }
    try {
        const osc::ReceivedPacket packet(data, static_cast<int>(size));
        if (packet.IsBundle()) {
            HandleBundle(osc::ReceivedBundle(packet), 0);
        } else if (OscMessageFits(data, size)) {
            HandleMessage(osc::ReceivedMessage(packet));
        } else {
            ReportInputError("malformed OSC message: ", "argument out of range");
        }
    } catch (const osc::Exception& error) {
        // An error thrown anywhere in the packet, including the depth limit below, abandons the
        // rest of it. Messages already handled stay applied.
        ReportInputError("malformed OSC bundle: ", error.what());
    }
}

void TuioClient::HandleBundle(const osc::ReceivedBundle& bundle, int depth) {
    // Uses the same limit as OscBundleFits, so no bundle the check left unread is ever walked
    // here.
    if (depth >= kMaxBundleDepth) throw osc::MalformedBundleException("bundles nested too deep");
    for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element) {
        if (element->IsBundle()) {
            HandleBundle(osc::ReceivedBundle(*element), depth + 1);
        } else if (OscMessageFits(element->Contents(), static_cast<std::size_t>(element->Size()))) {
            HandleMessage(osc::ReceivedMessage(*element));
        } else {
            // The element's size was checked, so the next one is still found.
            ReportInputError("malformed OSC message: ", "argument out of range");
        }
    }
}

// Other addresses are ignored without a word. Errors are caught per message, so the rest of a
// bundle is still handled.
void TuioClient::HandleMessage(const osc::ReceivedMessage& message) {
    try {
        if (std::strcmp(message.AddressPattern(), "/tuio/2Dcur") == 0) {
            HandleCursorMessage(message);
        } else if (std::strcmp(message.AddressPattern(), "/tuio/2Dobj") == 0) {
            HandleObjectMessage(message);
        }
    } catch (const osc::Exception& error) {
        ReportInputError("error parsing TUIO message: ", std::string(message.AddressPattern()) + " - " + error.what());
    }
}

// kind is also the complaint's key. The detail may come from the network, so OutsideText is
// applied to it before it is written.
void TuioClient::ReportInputError(const char* kind, const std::string& detail) {
    ++inputErrors_;
    complaints_.Report(kind, " tuio input: %s%s\n", kind, KX_MT_Service::OutsideText(detail).c_str());
}

// With currentFrame_ at 500: frame 450 is 50 behind and refused. Frame 300 is 200 behind, so it is
// taken and becomes current. Frame 501 starts a new frame time. Frame 500 is taken and keeps the
// time. A frame of 0 or below is always taken, but renews the time only after 100 ms.
bool TuioClient::AcceptFrame(std::int32_t frame) {
    if (frame > 0) {
        if (frame > currentFrame_) currentTime_ = TuioTimeStamp::SessionTime();
        const std::int64_t behind = static_cast<std::int64_t>(currentFrame_) - frame;
        if (behind > 0 && behind <= kLateFrameWindow) return false;
        currentFrame_ = frame;
    } else if ((TuioTimeStamp::SessionTime() - currentTime_).TotalMilliseconds() > kUnnumberedFrameRefreshMs) {
        currentTime_ = TuioTimeStamp::SessionTime();
    }
    return true;
}

// "set" must carry exactly a session and five floats, since EndMessage throws on more. Its entry
// goes into frameCursors_ and waits for "fseq". "alive" replaces the alive list, and "fseq"
// finishes the frame or drops it as late.
void TuioClient::HandleCursorMessage(const osc::ReceivedMessage& message) {
    osc::ReceivedMessageArgumentStream args = message.ArgumentStream();
    const char* command;
    args >> command;
    if (std::strcmp(command, "set") == 0) {
        osc::int32 sessionId;
        float x, y, xSpeed, ySpeed, accel;
        args >> sessionId >> x >> y >> xSpeed >> ySpeed >> accel >> osc::EndMessage;
        if (!AllFinite({x, y, xSpeed, ySpeed, accel})) {
            ReportInputError("error parsing TUIO message: ", "/tuio/2Dcur - a value that is not a finite number");
            return;
        }
        std::lock_guard<std::mutex> guard(cursorMutex_);
        TuioCursor* found = FindSession(cursors_, sessionId);
        // The cap counts live and pending entries together. A set for a session not yet live is
        // ignored once their sum reaches kMaxCursors.
        if (!found && cursors_.size() + frameCursors_.size() >= kMaxCursors) {
            complaints_.Report("cursor cap", " tuio input: the source exceeds %zu cursors, new ones ignored\n",
                               kMaxCursors);
            return;
        }
        Attribute(cursorSources_, sessionId, source_);
        if (!found) {
            // A new session gets cursor id -1 here. ApplyCursorFrame chooses the real id when it
            // adds the cursor.
            PutFrameEntry(frameCursors_, std::make_unique<TuioCursor>(sessionId, -1, x, y));
        } else if (found->X() != x || found->Y() != y || found->SpeedX() != xSpeed ||
                   found->SpeedY() != ySpeed || found->MotionAccel() != accel) {
            auto update = std::make_unique<TuioCursor>(sessionId, found->CursorId(), x, y);
            update->SetMotion(x, y, xSpeed, ySpeed, accel);
            PutFrameEntry(frameCursors_, std::move(update));
        }
    } else if (std::strcmp(command, "alive") == 0) {
        std::vector<std::int32_t> ids = ReadAliveIds(args);
        std::lock_guard<std::mutex> guard(cursorMutex_);
        // Takes effect only at the next accepted fseq, where sessions missing from it are removed.
        aliveCursorIds_ = std::move(ids);
    } else if (std::strcmp(command, "fseq") == 0) {
        osc::int32 frame;
        args >> frame >> osc::EndMessage;
        // A late frame's pending entries are dropped, together with the sources of sessions that
        // are not live.
        if (!AcceptFrame(frame)) {
            std::lock_guard<std::mutex> guard(cursorMutex_);
            ForgetPending(frameCursors_, cursors_, cursorSources_, kEveryEntry);
            return;
        }
        FinishCursorFrame();
    }
}

// Called under cursorMutex_. With live ids 0 and 1 and maxCursorId_ 1, the new id is 2. With live
// ids 0 and 2, maxCursorId_ 2 and a free cursor with id 1, the free cursor nearest to (x, y) gives
// its id back.
std::int32_t TuioClient::ChooseCursorId(float x, float y) {
    const auto live = static_cast<std::int32_t>(cursors_.size());
    if (maxCursorId_ < live || freeCursors_.empty()) {
        maxCursorId_ = std::max(maxCursorId_, live);
        return live;
    }
    auto nearest = freeCursors_.begin();
    for (auto it = freeCursors_.begin(); it != freeCursors_.end(); ++it) {
        if ((*it)->DistanceTo(x, y) < (*nearest)->DistanceTo(x, y)) nearest = it;
    }
    const std::int32_t id = (*nearest)->CursorId();
    freeCursors_.erase(nearest);
    return id;
}

// Only the removal of the highest id changes anything. The maximum is recomputed from the live
// cursors and free ids above it are dropped, or every free id when none are live.
void TuioClient::RecycleCursorId(std::int32_t cursorId) {
    if (cursorId == maxCursorId_) {
        maxCursorId_ = -1;
        for (const auto& cursor : cursors_) maxCursorId_ = std::max(maxCursorId_, cursor->CursorId());
        if (cursors_.empty()) {
            freeCursors_.clear();
        } else {
            freeCursors_.remove_if([this](const auto& c) { return c->CursorId() > maxCursorId_; });
        }
    }
}

// Adds a removal for each live cursor missing from the alive list. The pending frame is then
// swapped out under the lock and applied outside it.
void TuioClient::FinishCursorFrame() {
    std::list<std::unique_ptr<TuioCursor>> frame;
    {
        std::lock_guard<std::mutex> guard(cursorMutex_);
        for (const auto& cursor : cursors_) {
            if (!Contains(aliveCursorIds_, cursor->SessionId())) {
                auto removal = std::make_unique<TuioCursor>(*cursor);
                removal->RemoveAt(currentTime_);
                PutFrameEntry(frameCursors_, std::move(removal));
            }
        }
        frame.swap(frameCursors_);
    }
    ApplyCursorFrame(std::move(frame));
}

// Takes the lock for each entry and calls listeners without it, so a listener may call CursorList.
// A removal or update for a session that is not live is skipped.
void TuioClient::ApplyCursorFrame(std::list<std::unique_ptr<TuioCursor>> frame) {
    for (auto& entry : frame) {
        if (entry->State() == Removed) {
            std::unique_ptr<TuioCursor> removed;
            {
                std::lock_guard<std::mutex> guard(cursorMutex_);
                auto it = std::find_if(cursors_.begin(), cursors_.end(),
                                       [&](const auto& c) { return c->SessionId() == entry->SessionId(); });
                if (it == cursors_.end()) continue;
                removed = std::move(*it);
                cursors_.erase(it);
                cursorSources_.erase(removed->SessionId());
            }
            removed->RemoveAt(currentTime_);
            for (TuioListener* listener : listeners_) listener->OnCursorRemoved(removed.get());
            std::lock_guard<std::mutex> guard(cursorMutex_);
            const std::int32_t cursorId = removed->CursorId();
            // With live ids 0, 1 and 2, removing 1 keeps it as free for reuse. Removing 2 then
            // makes RecycleCursorId lower the maximum to 0 and drop free id 1.
            if (cursorId < maxCursorId_) freeCursors_.push_back(std::move(removed));
            RecycleCursorId(cursorId);
        } else if (entry->State() == Added) {
            TuioCursor* added;
            {
                std::lock_guard<std::mutex> guard(cursorMutex_);
                const std::int32_t cursorId = ChooseCursorId(entry->X(), entry->Y());
                cursors_.push_back(
                    std::make_unique<TuioCursor>(currentTime_, entry->SessionId(), cursorId, entry->X(), entry->Y()));
                added = cursors_.back().get();
            }
            for (TuioListener* listener : listeners_) listener->OnCursorAdded(added);
        } else {
            TuioCursor* live;
            {
                std::lock_guard<std::mutex> guard(cursorMutex_);
                live = FindSession(cursors_, entry->SessionId());
                if (!live) continue;
                // A position change that arrives with zero speed on that axis moves the cursor
                // with MoveTo. Otherwise the speeds and acceleration from the message are set with
                // SetMotionAt.
                if ((entry->X() != live->X() && entry->SpeedX() == 0) ||
                    (entry->Y() != live->Y() && entry->SpeedY() == 0)) {
                    live->MoveTo(currentTime_, entry->X(), entry->Y());
                } else {
                    live->SetMotionAt(currentTime_, entry->X(), entry->Y(), entry->SpeedX(), entry->SpeedY(),
                                      entry->MotionAccel());
                }
            }
            for (TuioListener* listener : listeners_) listener->OnCursorUpdated(live);
        }
    }
    // OnFrame is called once the whole frame is applied, even when the frame was empty.
    for (TuioListener* listener : listeners_) listener->OnFrame(currentTime_);
}

// Reads the same three commands as HandleCursorMessage. "set" carries session, symbol, position,
// angle and five motion values, and the cap is kMaxObjects, enforced without a complaint.
void TuioClient::HandleObjectMessage(const osc::ReceivedMessage& message) {
    osc::ReceivedMessageArgumentStream args = message.ArgumentStream();
    const char* command;
    args >> command;
    if (std::strcmp(command, "set") == 0) {
        osc::int32 sessionId, symbolId;
        float x, y, angle, xSpeed, ySpeed, rotationSpeed, accel, rotationAccel;
        args >> sessionId >> symbolId >> x >> y >> angle >> xSpeed >> ySpeed >> rotationSpeed >> accel >>
            rotationAccel >> osc::EndMessage;
        if (!AllFinite({x, y, angle, xSpeed, ySpeed, rotationSpeed, accel, rotationAccel})) {
            ReportInputError("error parsing TUIO message: ", "/tuio/2Dobj - a value that is not a finite number");
            return;
        }
        std::lock_guard<std::mutex> guard(objectMutex_);
        TuioObject* found = FindSession(objects_, sessionId);
        if (!found && objects_.size() + frameObjects_.size() >= kMaxObjects) return;
        Attribute(objectSources_, sessionId, source_);
        if (!found) {
            PutFrameEntry(frameObjects_, std::make_unique<TuioObject>(sessionId, symbolId, x, y, angle));
        } else if (found->X() != x || found->Y() != y || found->Angle() != angle || found->SpeedX() != xSpeed ||
                   found->SpeedY() != ySpeed || found->RotationSpeed() != rotationSpeed ||
                   found->MotionAccel() != accel || found->RotationAccel() != rotationAccel) {
            // An update takes the symbol id from the message, whereas a cursor update keeps the
            // live cursor's id.
            auto update = std::make_unique<TuioObject>(sessionId, symbolId, x, y, angle);
            update->SetMotion(x, y, angle, xSpeed, ySpeed, rotationSpeed, accel, rotationAccel);
            PutFrameEntry(frameObjects_, std::move(update));
        }
    } else if (std::strcmp(command, "alive") == 0) {
        std::vector<std::int32_t> ids = ReadAliveIds(args);
        std::lock_guard<std::mutex> guard(objectMutex_);
        aliveObjectIds_ = std::move(ids);
    } else if (std::strcmp(command, "fseq") == 0) {
        osc::int32 frame;
        args >> frame >> osc::EndMessage;
        if (!AcceptFrame(frame)) {
            std::lock_guard<std::mutex> guard(objectMutex_);
            ForgetPending(frameObjects_, objects_, objectSources_, kEveryEntry);
            return;
        }
        FinishObjectFrame();
    }
}

// Adds removals for objects missing from the alive list, swaps out the pending frame under
// objectMutex_ and applies it outside the lock.
void TuioClient::FinishObjectFrame() {
    std::list<std::unique_ptr<TuioObject>> frame;
    {
        std::lock_guard<std::mutex> guard(objectMutex_);
        for (const auto& object : objects_) {
            if (!Contains(aliveObjectIds_, object->SessionId())) {
                auto removal = std::make_unique<TuioObject>(*object);
                removal->RemoveAt(currentTime_);
                PutFrameEntry(frameObjects_, std::move(removal));
            }
        }
        frame.swap(frameObjects_);
    }
    ApplyObjectFrame(std::move(frame));
}

// Each entry changes the list under one lock. The listener is called afterwards, and a non-null
// `removed` marks a removal, which also owns the object until the listener has seen it.
void TuioClient::ApplyObjectFrame(std::list<std::unique_ptr<TuioObject>> frame) {
    for (auto& entry : frame) {
        TuioObject* subject = nullptr;
        std::unique_ptr<TuioObject> removed;
        {
            std::lock_guard<std::mutex> guard(objectMutex_);
            if (entry->State() == Removed) {
                auto it = std::find_if(objects_.begin(), objects_.end(),
                                       [&](const auto& o) { return o->SessionId() == entry->SessionId(); });
                if (it == objects_.end()) continue;
                removed = std::move(*it);
                objects_.erase(it);
                objectSources_.erase(removed->SessionId());
                // The removed object is now owned only by `removed`, so stamping its removal time
                // does not touch the live list.
                removed->RemoveAt(currentTime_);
            } else if (entry->State() == Added) {
                objects_.push_back(std::make_unique<TuioObject>(currentTime_, entry->SessionId(), entry->SymbolId(),
                                                                entry->X(), entry->Y(), entry->Angle()));
                subject = objects_.back().get();
            } else {
                subject = FindSession(objects_, entry->SessionId());
                if (!subject) continue;
                if ((entry->X() != subject->X() && entry->SpeedX() == 0) ||
                    (entry->Y() != subject->Y() && entry->SpeedY() == 0)) {
                    subject->MoveTo(currentTime_, entry->X(), entry->Y(), entry->Angle());
                } else {
                    subject->SetMotionAt(currentTime_, entry->X(), entry->Y(), entry->Angle(), entry->SpeedX(),
                                         entry->SpeedY(), entry->RotationSpeed(), entry->MotionAccel(),
                                         entry->RotationAccel());
                }
            }
        }
        // Calls the listener for the removal, addition or update that the locked step above made
        // for this entry.
        for (TuioListener* listener : listeners_) {
            if (removed) {
                listener->OnObjectRemoved(removed.get());
            } else if (entry->State() == Added) {
                listener->OnObjectAdded(subject);
            } else {
                listener->OnObjectUpdated(subject);
            }
        }
    }
    for (TuioListener* listener : listeners_) listener->OnFrame(currentTime_);
}

}  // namespace TUIO
