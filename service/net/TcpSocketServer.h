#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commonlib/log/InputComplaints.h"
#include "service/net/MessageSplitter.h"
#include "service/net/SocketSet.h"

namespace KX_MT_Service {

// A TCP server for NUL-terminated text messages with up to 64 clients. The
// receive thread accepts clients, splits their data into messages and calls the
// hooks; the send thread drains per-client queues for clients that could not
// take a message at once. While 64 clients are connected a newcomer is closed
// at once, so nobody waits on a full server. Peers of users other than the
// service's own (of this machine, or unknown) and peers elsewhere together
// hold at most half of the places, each of them at most what is left of that
// half, so the service's own user can always connect. Queued bytes are
// bounded per client and for the whole server. Only the receive thread (or
// Stop, after both threads ended) retires a client, so OnDisconnect runs once
// per client and a socket is closed once, after it left the client set.
//
// A class that overrides the hooks must call Stop() in its own destructor.
class TcpSocketServer {
public:
    static constexpr std::size_t kDefaultSendQueueLimit = 4 * 1024 * 1024;
    static constexpr std::size_t kDefaultServerQueueLimit = 16 * 1024 * 1024;
    // Places all peers but those of the service's own user may hold together.
    static constexpr std::size_t kPlacesForOthers = SocketSet::kCapacity / 2;
    // The user of a loopback peer's socket; nothing when unknown.
    using PeerUser = std::function<std::optional<uid_t>(int socket)>;

    // `threadPrefix` names the server's threads ("<prefix>-recv", "<prefix>-send").
    explicit TcpSocketServer(std::string threadPrefix = "tcp");
    virtual ~TcpSocketServer();
    TcpSocketServer(const TcpSocketServer&) = delete;
    TcpSocketServer& operator=(const TcpSocketServer&) = delete;

    // 0 when listening, -1 when the port could not be taken (nothing is then
    // left open). Port 0 lets the system choose; Port() then tells which.
    int Start(unsigned port);
    void Stop();

    void SendToClients(const SocketSet& targets, const std::string& text);
    void SendToAllClients(const std::string& text);
    // While deferred, new messages do not wake the send thread: a producer that
    // sends a frame's messages one by one ends the deferral at the frame's end,
    // so each client gets the frame in one write. Messages never wait longer
    // than the send thread's next look (a few tens of milliseconds).
    void DeferWakes(bool defer);
    bool HasClients() const;
    bool HasClientRecord(int socket) const;
    bool IsListening() const;
    unsigned Port() const;

    // Without a remote host the server listens on loopback only. With one, it
    // listens on every interface and accepts loopback peers and that host.
    // Takes effect at the next Start.
    void SetRemoteHost(const std::string& host);
    // Bytes that may wait for one client; a client that lets more pile up does
    // not read and is dropped.
    void SetSendQueueLimit(std::size_t bytes);
    // Bytes that may wait for all clients together; past it the client with
    // the most waiting (the slowest reader) is dropped first.
    void SetServerQueueLimit(std::size_t bytes);
    std::size_t QueuedBytes() const;
    // How the user of a loopback peer is found; the kernel's socket tables
    // unless set. Takes effect for later connections.
    void SetPeerUser(PeerUser peerUser);

    // The first IPv4 address of this machine's host name; empty when unknown.
    static std::string GetLocalAddress();

protected:
    // What this server and its derived class complain of peers; told of again
    // by the receive loop as it wakes.
    InputComplaints& Complaints() { return complaints_; }
    virtual void OnConnect(int socket);
    virtual void OnDisconnect(int socket);
    virtual void OnMessage(int socket, const std::string& text);
    // The send thread's wait, as poll(2), for room on the sockets it could not
    // write all to; `fds[0]` is its wake, which a stop sets too.
    virtual int WaitForRoom(pollfd* fds, std::size_t count, int timeoutMs);

private:
    struct Client {
        std::string owner;              // "user <uid>" or "address <a.b.c.d>"
        std::deque<std::string> queue;  // each message with its NUL
        std::size_t sentOfFront = 0;    // bytes of the front message already sent
        std::size_t queuedBytes = 0;
        bool dropped = false;
    };

    int Listen(unsigned port);
    void StopLocked();
    void ReceiveLoop();
    void SendLoop();
    void AcceptClient();
    void ReceiveFrom(int socket);
    void RetireClient(int socket);
    bool AnswerPolicyRequest(int socket, const std::string& text);
    bool IsPeerAllowed(std::uint32_t address) const;
    // Caller holds lock_. Marks the send thread due; true when it must be
    // signalled, with `poke` set when it waits in poll rather than for the signal.
    bool MarkSendDue(bool* poke);
    void SignalSender(bool signal, bool poke);
    // Caller holds lock_.
    void FlushQueue(int socket, Client& client);
    void DropClient(int socket, Client& client);
    void EraseQueue(Client& client);
    // Drops the slowest readers until `incoming` more bytes fit the server's bound.
    void MakeRoomFor(std::size_t incoming);
    void RefuseWhileFull(int socket);
    // Who holds a connection from `peer`, for the places each may hold.
    std::string OwnerOf(int socket, const sockaddr_in& peer);
    // Caller holds lock_.
    std::size_t PlacesHeldByOthers() const;

    const std::string threadPrefix_;
    std::mutex controlLock_;  // orders Start and Stop
    std::atomic<bool> stop_{false};
    std::atomic<int> listenSocket_{-1};
    std::atomic<unsigned> port_{0};
    int wakeFd_ = -1;      // wakes the receive thread
    int sendWakeFd_ = -1;  // wakes the send thread from its wait for room
    std::string remoteHost_;
    std::uint32_t remoteAddress_ = 0;  // network order; 0 when none
    std::thread receiveThread_;
    std::thread sendThread_;
    std::map<int, MessageSplitter> receiveBuffers_;  // receive thread only

    mutable std::mutex lock_;  // guards the client set, the records and the queues
    std::condition_variable queued_;
    SocketSet clientSet_;
    std::map<int, Client> clients_;
    std::size_t pending_ = 0;      // messages queued for all clients
    std::size_t queuedBytes_ = 0;  // their bytes
    std::size_t sendQueueLimit_ = kDefaultSendQueueLimit;
    std::size_t serverQueueLimit_ = kDefaultServerQueueLimit;
    bool trimDue_ = false;  // queues were freed: memory goes back to the system
    bool sendDue_ = false;      // messages came that the send thread has not looked at
    bool deferWakes_ = false;   // see DeferWakes
    bool wakeHeld_ = false;     // messages came while wakes were deferred
    bool sendPolling_ = false;  // the send thread waits for room; new messages must wake it
    bool sendWakeDue_ = false;  // a wake is on its way to it

    bool refusingWhileFull_ = false;  // receive thread only
    PeerUser peerUser_;               // guarded by lock_
    const std::string ownOwner_;      // the service's own user as OwnerOf names it
    InputComplaints complaints_;      // what peers did, once a second per kind
};

}  // namespace KX_MT_Service
