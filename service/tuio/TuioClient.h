#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "commonlib/log/InputComplaints.h"
#include "platform/files/UniqueFd.h"
#include "platform/net/HostAddresses.h"
#include "service/tuio/DatagramSenderCheck.h"
#include "service/tuio/SendingPorts.h"
#include "service/tuio/TuioListener.h"

namespace platform {
class Clock;
class UdpPortSockets;
}
namespace osc {
class ReceivedBundle;
class ReceivedMessage;
}

namespace TUIO {

// Receives TUIO 1.x packets on a UDP port, follows the "/tuio/2Dcur" cursors
// and "/tuio/2Dobj" objects and reports each completed frame to its listeners,
// on its receive thread. Datagrams are read whole, up to the largest an IPv4
// datagram can carry, so a bundle is never cut whatever its size; what is
// waiting is read in batches, whose senders are checked together. A datagram
// came from this machine when it came through the loopback interface or its
// source address was one of this machine's, or may have been for all the
// input knows, at any time from when it came to when it was read
// (HostAddresses); every datagram to a receiver bound to a loopback address
// did. The kernel's notices of address changes are read as they come, so they
// never pile up while only loopback datagrams come.
//
// A cursor or object belongs to the sender on this machine whose "set" came
// last for it. When that sender's socket is gone (or another user's socket
// holds its port), which the receive thread looks for every kGoneLookMs while
// such a sender has any, they end as if it had sent an empty alive list: the
// frames it sent last, before it closed, may have been refused.
class TuioClient {
public:
    static constexpr std::size_t kMaxCursors = 128;
    static constexpr std::size_t kMaxObjects = 128;
    static constexpr int kMaxBundleDepth = 8;
    static constexpr std::size_t kMaxDatagram = 65507;
    static constexpr std::size_t kBatch = 64;
    static constexpr std::uint64_t kGoneLookMs = 250;

    // Binds host:port (loopback when host is empty); a failure is told on
    // standard error and leaves the client without a socket. Datagrams are
    // taken as DatagramSenderCheck decides. Refused datagrams and packets that
    // do not parse are counted and logged at most once a second per kind, and
    // each reason of a refusal is said once on standard error too, where a
    // user hears it with the log off. Gone senders are looked for, and what
    // an address taken away leaves is held (HostAddresses), by the clock (not
    // owned; the system clock when null). Datagrams from the ports of
    // `ownPorts` are never taken.
    TuioClient(const std::string& host, int port, platform::Clock* clock = nullptr,
               std::shared_ptr<const KX_MT_Service::SendingPorts> ownPorts = nullptr);
    ~TuioClient();
    TuioClient(const TuioClient&) = delete;
    TuioClient& operator=(const TuioClient&) = delete;

    bool IsBound() const { return socket_.Valid(); }
    // The bound port (the chosen one when 0 was asked for); 0 when unbound.
    int Port() const { return port_; }
    void Connect();
    // Ends the receive thread; the state stays until Disconnect.
    void StopReceiving();
    void Disconnect();
    bool IsConnected() const { return connected_; }
    void AddListener(TuioListener* listener) { listeners_.push_back(listener); }
    void RemoveAllListeners() { listeners_.clear(); }
    std::list<TuioCursor> CursorList();
    // Packets and messages refused as malformed since construction.
    std::uint64_t InputErrors() const { return inputErrors_.load(); }
    // Datagrams refused for their sender since construction.
    std::uint64_t RefusedDatagrams() const { return refusedDatagrams_.load(); }
    // How often the receive thread read this machine's address tables whole,
    // and was told that notices of their changes were lost (never, for a
    // socket bound to a loopback address, which asks about no address).
    std::uint64_t AddressTableReads() const { return addressTableReads_.load(); }
    std::uint64_t LostAddressNotices() const { return lostAddressNotices_.load(); }

    // One packet, whoever sent it: every size in it is checked before it is read.
    void HandlePacket(const char* data, std::size_t size);

private:
    // A datagram of a batch: where it lies in the batch's buffer, and whether its sender counts as this
    // machine's only because the input could not know this machine's addresses when it came.
    struct Received {
        std::size_t offset = 0;
        std::size_t size = 0;
        bool cut = false;
        bool notKnown = false;
    };

    void ReceiveLoop();
    // Reads what is waiting, up to a batch; the senders are checked together,
    // then each taken datagram is handled in its turn.
    void ReceiveBatch();
    void ReportRefusal(const sockaddr_in& sender, const DatagramSenderCheck::Verdict& verdict, bool notKnown);
    // Says on standard error, once for the input, why it refused datagrams: `reason` goes after "refused ".
    void SayRefusal(std::size_t kind, const char* reason);
    // Tells what the kernel refused the notices of address changes.
    void ReportNoticeFaults();
    // Ends what the senders on this machine whose sockets are gone had.
    void EndGoneSources();
    void EndSource(std::uint16_t port);
    void HandleBundle(const osc::ReceivedBundle& bundle, int depth);
    void HandleMessage(const osc::ReceivedMessage& message);
    void HandleCursorMessage(const osc::ReceivedMessage& message);
    void HandleObjectMessage(const osc::ReceivedMessage& message);
    // Applies an fseq to the frame number and time; false for a late frame.
    bool AcceptFrame(std::int32_t frame);
    void FinishCursorFrame();
    void FinishObjectFrame();
    // Reports a frame's changes to the listeners, then the frame.
    void ApplyCursorFrame(std::list<std::unique_ptr<TuioCursor>> frame);
    void ApplyObjectFrame(std::list<std::unique_ptr<TuioObject>> frame);
    void RecycleCursorId(std::int32_t cursorId);
    std::int32_t ChooseCursorId(float x, float y);
    void ReportInputError(const char* kind, const std::string& detail);

    // Runs `look` at the socket's queue, which tells whether it found nothing waiting. When it did, every
    // datagram that came before the look began has been asked about: the sender check learns when that
    // was, and what the addresses' changes read by then took away is let go once it has been held long
    // enough for what the kernel may still hold (HostAddresses). True when the look found nothing waiting.
    bool LookFindsEmpty(const std::function<bool()>& look);
    // The same for a look that only asks whether anything waits.
    void LetGoIfNothingWaits();
    // Whose a datagram that came through interface `arrivedOn` from `sender` is.
    platform::HostAddresses::Whose SenderOf(const sockaddr_in& sender, int arrivedOn);

    platform::Clock& clock_;
    std::shared_ptr<const KX_MT_Service::SendingPorts> ownPorts_;
    platform::UniqueFd socket_;
    platform::UniqueFd wake_;  // eventfd: ends the receive thread
    int port_ = 0;
    ino_t inode_ = 0;  // of the socket: a datagram from its own port is not its own
    bool boundToLoopback_ = false;
    int loopback_ = 1;  // the loopback interface's index
    // The receive thread's: when a read or a wait last found nothing waiting
    // began. Every datagram read later came after it.
    DatagramSenderCheck::Time lastEmpty_{};
    // The receive thread's: the batch's buffer and what lies in it.
    std::vector<char> buffer_;
    std::vector<DatagramSenderCheck::Datagram> batch_;
    std::vector<Received> received_;
    std::vector<TuioListener*> listeners_;

    std::mutex objectMutex_;
    std::list<std::unique_ptr<TuioObject>> objects_;
    std::list<std::unique_ptr<TuioObject>> frameObjects_;
    std::vector<std::int32_t> aliveObjectIds_;
    // The local sender's port of each session, by the last "set" (none: another machine's).
    std::unordered_map<std::int32_t, std::uint16_t> objectSources_;

    std::mutex cursorMutex_;
    std::list<std::unique_ptr<TuioCursor>> cursors_;
    std::list<std::unique_ptr<TuioCursor>> frameCursors_;
    std::vector<std::int32_t> aliveCursorIds_;
    std::list<std::unique_ptr<TuioCursor>> freeCursors_;
    std::int32_t maxCursorId_ = -1;
    std::unordered_map<std::int32_t, std::uint16_t> cursorSources_;
    // The port of the local sender of the packet handled now; 0 for another machine's.
    std::uint16_t source_ = 0;

    std::int32_t currentFrame_ = -1;
    TuioTimeStamp currentTime_;
    std::thread receiveThread_;
    bool connected_ = false;
    std::atomic<std::uint64_t> inputErrors_{0};
    std::atomic<std::uint64_t> refusedDatagrams_{0};
    std::atomic<std::uint64_t> addressTableReads_{0};
    std::atomic<std::uint64_t> lostAddressNotices_{0};
    KX_MT_Service::InputComplaints complaints_;
    // The receive thread's, made when it starts: this machine's addresses
    // (none for a socket bound to a loopback address) and UDP sockets, and
    // the check that asks them.
    std::unique_ptr<platform::HostAddresses> hostAddresses_;
    std::unique_ptr<platform::UdpPortSockets> portSockets_;
    std::unique_ptr<DatagramSenderCheck> senders_;
    std::uint64_t lastGoneLook_ = 0;
    // The receive thread's: the ports whose datagrams were refused for want of a socket that can be a source,
    // for want of knowing whether the one that could be is IPv6-only, and for want of knowing this machine's
    // addresses when they came.
    std::bitset<65536> noSourceTold_;
    std::bitset<65536> ipv6OnlyUnknownTold_;
    std::bitset<65536> addressesNotKnownTold_;
    // The receive thread's: the reasons of refusals said on standard error, by kind.
    std::bitset<16> refusalsSaid_;
};

}  // namespace TUIO
