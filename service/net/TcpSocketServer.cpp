/*
 * Serves NUL-terminated text messages over TCP to loopback peers and one optional remote host,
 * using two threads. The receive thread polls a wake eventfd, the listening socket and every
 * client. It accepts clients, splits what they send, answers policy requests itself and passes
 * other messages to OnMessage. SendToClients only appends to per-client queues under lock_, and
 * the send thread flushes those queues, waiting for room on full sockets. A client over its own
 * queue limit, or the slowest reader when the server-wide limit is reached, is dropped and shut
 * down, and the receive thread then retires it. Start, Stop and SetRemoteHost are serialized by
 * controlLock_.
 */
#include "service/net/TcpSocketServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <strings.h>
#include <utility>
#include <vector>

#include "commonlib/log/ErrorLog.h"
#include "platform/net/PeerUser.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {
namespace {

// Poll timeout of the receive thread; Stop also wakes it through wakeFd_.
constexpr int kPollWaitMs = 1000;
// Both the send poll's timeout and the longest delay a held wake gets.
constexpr int kSendWaitMs = 20;
// Messages of one client that go out in one write.
constexpr std::size_t kMessagesPerWrite = 64;
// Largest read per recv call, into a stack buffer one byte larger.
constexpr std::size_t kReceiveSize = 4095;
constexpr int kBacklog = 10;

// Queues that held this much give their memory back to the system once freed.
constexpr std::size_t kTrimAfterBytes = 64 * 1024;

// Hands freed heap pages back to the system, so that memory taken by clients
// that did not read returns once they are gone.
void ReturnFreedMemory() { ::malloc_trim(0); }

bool IsLoopback(std::uint32_t networkAddress) { return (ntohl(networkAddress) >> 24) == 127; }

// Returns the first IPv4 result in network order, or 0 when the name does not resolve; callers
// take 0 as no address.
std::uint32_t ResolveIpv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return 0;
    const std::uint32_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return address;
}

// The end of a connection the peer went away from: no fault of ours to report.
bool IsOrdinaryDisconnect(int error) { return error == EPIPE || error == ECONNRESET || error == ECONNABORTED; }

// A reset, not an orderly close: the peer learns at once that it was not taken.
void CloseWithReset(int socket) {
    // Linger on with a zero timeout makes close send a reset and discard unsent data.
    const linger reset{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(socket);
}

// The eventfds are non-blocking, so reading stops with an error once the counter is empty instead
// of blocking.
void DrainWake(int fd) {
    std::uint64_t value;
    while (::read(fd, &value, sizeof value) > 0) {
    }
}

}  // namespace

// If an eventfd cannot be made, it stays -1 and Start fails. ownOwner_ uses the same "user N" form
// that OwnerOf returns, so peers of the service's own user compare equal.
TcpSocketServer::TcpSocketServer(std::string threadPrefix)
    : threadPrefix_(std::move(threadPrefix)),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      sendWakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      ownOwner_("user " + std::to_string(::geteuid())) {
    GetErrorLog();  // the logger must outlive a server that logs while it stops at exit
}

// Stop joins both threads before the eventfds they poll are closed.
TcpSocketServer::~TcpSocketServer() {
    Stop();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (sendWakeFd_ >= 0) ::close(sendWakeFd_);
}

void TcpSocketServer::OnConnect(int) {}
void TcpSocketServer::OnDisconnect(int) {}
void TcpSocketServer::OnMessage(int, const std::string&) {}

// The send thread's wait for writable sockets, a plain poll here.
int TcpSocketServer::WaitForRoom(pollfd* fds, std::size_t count, int timeoutMs) {
    return ::poll(fds, count, timeoutMs);
}

// Read by Listen, which runs inside Start under the same lock, so it takes effect at the next
// Start.
void TcpSocketServer::SetRemoteHost(const std::string& host) {
    std::lock_guard<std::mutex> control(controlLock_);
    remoteHost_ = host;
}

// Under lock_ because SendToClients reads both limits under it.
void TcpSocketServer::SetSendQueueLimit(std::size_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    sendQueueLimit_ = bytes;
}

void TcpSocketServer::SetServerQueueLimit(std::size_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    serverQueueLimit_ = bytes;
}

// OwnerOf copies the lookup under lock_ and calls the copy after releasing it.
void TcpSocketServer::SetPeerUser(PeerUser peerUser) {
    std::lock_guard<std::mutex> guard(lock_);
    peerUser_ = std::move(peerUser);
}

std::size_t TcpSocketServer::QueuedBytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return queuedBytes_;
}

// Returns 0 with both threads running, or -1 when an eventfd or the listening socket could not be
// made. A running server is stopped first, which closes its clients.
int TcpSocketServer::Start(unsigned port) {
    std::lock_guard<std::mutex> control(controlLock_);
    if (receiveThread_.joinable()) StopLocked();
    if (wakeFd_ < 0 || sendWakeFd_ < 0 || Listen(port) != 0) return -1;
    // Stop wrote 1 to each eventfd; left there, it would end the first poll at once.
    DrainWake(wakeFd_);
    DrainWake(sendWakeFd_);
    stop_ = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        pending_ = 0;
        sendDue_ = false;
        deferWakes_ = false;
        wakeHeld_ = false;
        sendPolling_ = false;
        sendWakeDue_ = false;
    }
    receiveThread_ = std::thread([this] {
        platform::NameCurrentThread(threadPrefix_ + "-recv");
        ReceiveLoop();
    });
    sendThread_ = std::thread([this] {
        platform::NameCurrentThread(threadPrefix_ + "-send");
        SendLoop();
    });
    return 0;
}

// Binds to every interface only when the remote host resolved, otherwise to loopback only. With
// port 0 the system picks a free port, which getsockname reads back into port_.
int TcpSocketServer::Listen(unsigned port) {
    remoteAddress_ = 0;
    if (!remoteHost_.empty()) {
        remoteAddress_ = ResolveIpv4(remoteHost_);
        if (remoteAddress_ == 0) {
            GetErrorLog().LogError("cannot resolve remote host %s, serving loopback only\n", remoteHost_.c_str());
        }
    }
    // A larger value would be cut short by the 16-bit cast below.
    if (port > 65535) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(remoteAddress_ != 0 ? INADDR_ANY : INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Non-blocking, so an accept whose connection vanished after poll returns EAGAIN instead of
    // blocking the receive thread.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, kBacklog) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port_ = ntohs(address.sin_port);
    listenSocket_ = fd;
    return 0;
}

void TcpSocketServer::Stop() {
    std::lock_guard<std::mutex> control(controlLock_);
    StopLocked();
}

// Sets stop_ and wakes both threads (condition variable and both eventfds), then joins them. Once
// neither thread runs, it empties the queues, calls OnDisconnect for each client with lock_
// released, and closes each socket and the listening socket.
void TcpSocketServer::StopLocked() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    queued_.notify_all();
    for (const int fd : {wakeFd_, sendWakeFd_}) {
        if (fd < 0) continue;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    }
    if (receiveThread_.joinable()) receiveThread_.join();
    if (sendThread_.joinable()) sendThread_.join();

    // A copy, since the loop removes sockets from clientSet_ as it goes.
    SocketSet remaining;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& [socket, client] : clients_) EraseQueue(client);
        pending_ = 0;
        queuedBytes_ = 0;
        remaining = clientSet_;
    }
    for (int socket : remaining.Sockets()) {
        OnDisconnect(socket);
        {
            std::lock_guard<std::mutex> guard(lock_);
            RemoveFromSocketSet(clientSet_, socket);
            clients_.erase(socket);
        }
        ::close(socket);
    }
    receiveBuffers_.clear();
    // The exchange leaves -1 behind, so a second Stop closes nothing twice.
    const int listening = listenSocket_.exchange(-1);
    if (listening >= 0) ::close(listening);
    ReturnFreedMemory();
}

bool TcpSocketServer::IsListening() const { return listenSocket_ >= 0; }

unsigned TcpSocketServer::Port() const { return port_; }

bool TcpSocketServer::HasClients() const {
    std::lock_guard<std::mutex> guard(lock_);
    return !clientSet_.Empty();
}

bool TcpSocketServer::HasClientRecord(int socket) const {
    std::lock_guard<std::mutex> guard(lock_);
    return clients_.count(socket) != 0;
}

bool TcpSocketServer::IsPeerAllowed(std::uint32_t address) const {
    return IsLoopback(address) || (remoteAddress_ != 0 && address == remoteAddress_);
}

// Each round rebuilds the poll list from a snapshot taken under lock_: the wake eventfd at index
// 0, the listening socket at 1, then the clients. A trim requested by EraseQueue on another thread
// runs here with no lock held.
void TcpSocketServer::ReceiveLoop() {
    std::vector<pollfd> fds;
    while (!stop_) {
        fds.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        bool trim = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            fds.push_back({listenSocket_, POLLIN, 0});
            for (int socket : clientSet_.Sockets()) fds.push_back({socket, POLLIN, 0});
            std::swap(trim, trimDue_);
        }
        if (trim) ReturnFreedMemory();
        complaints_.Flush();
        const int ready = ::poll(fds.data(), fds.size(), kPollWaitMs);
        if (ready < 0) {
            // Any other poll error sleeps 1 ms so that the loop does not spin.
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (ready == 0 || stop_) continue;
        // Starts at 1: the wake eventfd only breaks the poll and is never read here.
        for (std::size_t i = 1; i < fds.size() && !stop_; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == listenSocket_) {
                AcceptClient();
            } else {
                ReceiveFrom(fds[i].fd);
            }
        }
    }
}

// Refuses foreign peers with a plain close, and refuses with a reset when the set is full or other
// users hold their share. Otherwise it adds a fresh Client record and splitter and calls
// OnConnect.
void TcpSocketServer::AcceptClient() {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int socket = ::accept4(listenSocket_, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
        const int error = errno;
        if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
            complaints_.Report("accept", " accept socket error, @@:%d\n", error);
        }
        return;
    }
    if (peer.sin_family != AF_INET || !IsPeerAllowed(peer.sin_addr.s_addr)) {
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        complaints_.Report("foreign peer", "refused a connection from %s\n", text);
        ::close(socket);
        return;
    }
    // Computed before taking lock_, because OwnerOf takes lock_ itself.
    const std::string owner = OwnerOf(socket, peer);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (clientSet_.Full()) {
            RefuseWhileFull(socket);
            return;
        }
        // Peers that are not the service's own user are refused once they hold kPlacesForOthers
        // places; dropped clients no longer count.
        if (const std::size_t held = PlacesHeldByOthers(); owner != ownOwner_ && held >= kPlacesForOthers) {
            complaints_.Report("places of others",
                               " server on port %u refused a connection of %s: users other than the service's "
                               "hold %zu of the %zu places, the rest stay for its own user\n",
                               port_.load(), owner.c_str(), held, SocketSet::kCapacity);
            CloseWithReset(socket);
            return;
        }
        AddToSocketSet(clientSet_, socket);
        // A fresh record, since a closed socket's number can be handed out again.
        clients_[socket] = Client{};
        clients_[socket].owner = owner;
    }
    // Ends a full spell, so the next one is reported once again.
    refusingWhileFull_ = false;
    receiveBuffers_[socket].Reset();
    OnConnect(socket);
}

// A non-loopback peer is named by its address. A loopback peer is named by its user id, found by
// the injected lookup or else by platform::LocalTcpPeerUser.
std::string TcpSocketServer::OwnerOf(int socket, const sockaddr_in& peer) {
    if (!IsLoopback(peer.sin_addr.s_addr)) {
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        return std::string("address ") + text;
    }
    PeerUser lookup;
    {
        std::lock_guard<std::mutex> guard(lock_);
        lookup = peerUser_;
    }
    const std::optional<uid_t> user = lookup ? lookup(socket) : platform::LocalTcpPeerUser(socket);
    // Peers whose user cannot be told count with the other users.
    return user ? "user " + std::to_string(*user) : std::string("an unknown user");
}

// Caller holds lock_.
std::size_t TcpSocketServer::PlacesHeldByOthers() const {
    std::size_t held = 0;
    for (const auto& [socket, client] : clients_) {
        if (client.owner != ownOwner_ && !client.dropped) ++held;
    }
    return held;
}

void TcpSocketServer::RefuseWhileFull(int socket) {
    if (!refusingWhileFull_) {
        refusingWhileFull_ = true;
        complaints_.Report("full", " server on port %u is full (%zu clients), closing new connections\n",
                           port_.load(), SocketSet::kCapacity);
    }
    CloseWithReset(socket);
}

// Zero bytes (an orderly close) or a hard error retires the client; the socket is non-blocking, so
// a spurious wake gives EAGAIN and is ignored. Complete messages are delivered even from a read
// that overflowed, and the client is retired after them.
void TcpSocketServer::ReceiveFrom(int socket) {
    char buffer[kReceiveSize + 1];
    const ssize_t received = ::recv(socket, buffer, kReceiveSize, 0);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (received <= 0) {
        RetireClient(socket);
        return;
    }
    std::vector<std::string> messages;
    const bool fits = receiveBuffers_[socket].Feed(buffer, static_cast<std::size_t>(received), messages);
    for (const std::string& message : messages) {
        if (!AnswerPolicyRequest(socket, message)) OnMessage(socket, message);
    }
    if (!fits) {
        complaints_.Report("endless message", "client %d sent a message over %zu bytes, dropped\n", socket,
                           MessageSplitter::kDefaultMaxMessage);
        RetireClient(socket);
    }
}

// The queue is emptied and the record marked dropped first, so the send thread and SendToClients
// skip it while OnDisconnect runs. The socket is closed last, so OnDisconnect still sees an open
// socket.
void TcpSocketServer::RetireClient(int socket) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = clients_.find(socket);
        if (it != clients_.end()) {
            EraseQueue(it->second);
            it->second.dropped = true;
        }
    }
    OnDisconnect(socket);
    {
        std::lock_guard<std::mutex> guard(lock_);
        RemoveFromSocketSet(clientSet_, socket);
        clients_.erase(socket);
    }
    receiveBuffers_.erase(socket);
    ::close(socket);
}

// Compares without regard to case and answers through the ordinary send queue to that socket
// alone. It returns true whenever the text matched, so the request never reaches OnMessage.
bool TcpSocketServer::AnswerPolicyRequest(int socket, const std::string& text) {
    if (strcasecmp(text.c_str(), "<policy-file-request/>") != 0) return false;
    char answer[1024];
    std::snprintf(answer, sizeof answer,
                  "<?xml version=\"1.0\"?><cross-domain-policy><allow-access-from domain=\"*\" "
                  "to-ports=\"%d\"/></cross-domain-policy>",
                  static_cast<int>(port_));
    if (listenSocket_ >= 0) {
        SocketSet target;
        AddToSocketSet(target, socket);
        SendToClients(target, answer);
    }
    return true;
}

// Sends to a snapshot of the clients, so lock_ is not held while sending.
void TcpSocketServer::SendToAllClients(const std::string& text) {
    if (listenSocket_ < 0) return;
    SocketSet targets;
    {
        std::lock_guard<std::mutex> guard(lock_);
        targets = clientSet_;
    }
    SendToClients(targets, text);
}

// Appends the NUL terminator, so "abc" queues 4 bytes. For example, a client with sendQueueLimit_
// - 3 bytes already waiting is dropped instead of queuing it. Wakes go out after lock_ is
// released.
void TcpSocketServer::SendToClients(const SocketSet& targets, const std::string& text) {
    if (stop_ || targets.Empty()) return;
    std::string message = text;
    message.push_back('\0');
    bool signal = false;
    bool poke = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        bool added = false;
        for (int socket : targets.Sockets()) {
            auto it = clients_.find(socket);
            if (it == clients_.end() || it->second.dropped) continue;
            Client& client = it->second;
            if (client.queuedBytes + message.size() > sendQueueLimit_) {
                complaints_.Report("non-reader", "client %d does not read its messages, dropped\n", socket);
                DropClient(socket, client);
                continue;
            }
            MakeRoomFor(message.size());
            // MakeRoomFor may have dropped this very client as the slowest reader.
            if (client.dropped) continue;
            // The send thread writes, so that many clients never hold up the thread that
            // produces their messages; what it has not sent yet goes out with the next ones.
            client.queue.push_back(message);
            client.queuedBytes += message.size();
            queuedBytes_ += message.size();
            ++pending_;
            added = true;
        }
        // While wakes are deferred, only the first held message notifies, and the send thread then
        // waits at most kSendWaitMs for the real wake.
        if (added && deferWakes_) {
            // The first held message starts the send thread's clock.
            signal = !std::exchange(wakeHeld_, true);
        } else if (added) {
            signal = MarkSendDue(&poke);
        }
    }
    SignalSender(signal, poke);
}

// Turning deferral off releases a held wake at once.
void TcpSocketServer::DeferWakes(bool defer) {
    bool signal = false;
    bool poke = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        deferWakes_ = defer;
        if (!defer && std::exchange(wakeHeld_, false)) signal = MarkSendDue(&poke);
    }
    SignalSender(signal, poke);
}

// Returns true only when sendDue_ was false, so a burst of sends notifies once. It sets poke only
// while the send thread is in poll and has not been poked yet. Caller holds lock_.
bool TcpSocketServer::MarkSendDue(bool* poke) {
    if (std::exchange(sendDue_, true)) return false;
    *poke = sendPolling_ && !std::exchange(sendWakeDue_, true);
    return true;
}

void TcpSocketServer::SignalSender(bool signal, bool poke) {
    if (poke) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(sendWakeFd_, &one, sizeof one);
    }
    if (signal) queued_.notify_one();
}

// Gathers up to kMessagesPerWrite messages per sendmsg, skipping the part of the front one already
// sent; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. Caller holds lock_.
void TcpSocketServer::FlushQueue(int socket, Client& client) {
    iovec parts[kMessagesPerWrite];
    while (!client.queue.empty() && !client.dropped) {
        std::size_t count = 0;
        std::size_t total = 0;
        for (auto it = client.queue.begin(); it != client.queue.end() && count < kMessagesPerWrite; ++it, ++count) {
            const std::size_t skip = count == 0 ? client.sentOfFront : 0;
            parts[count].iov_base = const_cast<char*>(it->data()) + skip;
            parts[count].iov_len = it->size() - skip;
            total += parts[count].iov_len;
        }
        msghdr header{};
        header.msg_iov = parts;
        header.msg_iovlen = count;
        const ssize_t sent = ::sendmsg(socket, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (!IsOrdinaryDisconnect(errno)) complaints_.Report("send", " send fail, @@:%d \n", errno);
            DropClient(socket, client);
            return;
        }
        // A partial send resumes where it stopped, never from the start again.
        auto left = static_cast<std::size_t>(sent);
        // For example, with "ab\0" and "cd\0" queued and 4 bytes sent, the first message is popped
        // (3 bytes), then 1 left is less than 3, so sentOfFront becomes 1.
        while (left > 0) {
            const std::string& front = client.queue.front();
            const std::size_t rest = front.size() - client.sentOfFront;
            if (left < rest) {
                client.sentOfFront += left;
                break;
            }
            left -= rest;
            client.queuedBytes -= front.size();
            queuedBytes_ -= front.size();
            client.queue.pop_front();
            client.sentOfFront = 0;
            --pending_;
        }
        // A short write means the socket's buffer is full; the send thread waits for POLLOUT.
        if (static_cast<std::size_t>(sent) < total) return;  // the socket is full
    }
}

// Takes the client's counts out of the server totals and clears them. A queue of at least
// kTrimAfterBytes asks the receive thread to trim the heap outside the lock. Caller holds lock_.
void TcpSocketServer::EraseQueue(Client& client) {
    pending_ -= client.queue.size();
    queuedBytes_ -= client.queuedBytes;
    if (client.queuedBytes >= kTrimAfterBytes) trimDue_ = true;
    // Swapped out, so the queue's blocks go back as well.
    std::deque<std::string>().swap(client.queue);
    client.queuedBytes = 0;
    client.sentOfFront = 0;
}

// While the total plus the incoming message is over the server limit, drops the live client with
// the most bytes waiting (the first found on a tie). For example, with a limit of 100, A at 60, B
// at 30 and 20 incoming, A is dropped and 50 remain. It stops when no client has bytes waiting, so
// an oversized message is still queued.
void TcpSocketServer::MakeRoomFor(std::size_t incoming) {
    while (queuedBytes_ + incoming > serverQueueLimit_) {
        auto slowest = clients_.end();
        for (auto it = clients_.begin(); it != clients_.end(); ++it) {
            if (!it->second.dropped && (slowest == clients_.end() || it->second.queuedBytes > slowest->second.queuedBytes)) {
                slowest = it;
            }
        }
        if (slowest == clients_.end() || slowest->second.queuedBytes == 0) return;
        complaints_.Report("slowest reader", "client %d is the slowest reader with %zu bytes waiting, dropped\n",
                           slowest->first, slowest->second.queuedBytes);
        DropClient(slowest->first, slowest->second);
    }
}

// The record stays, marked dropped and skipped by every sender, until the receive thread retires
// it.
void TcpSocketServer::DropClient(int socket, Client& client) {
    EraseQueue(client);
    client.dropped = true;
    // Wakes the receive thread, which sees the end of the stream and retires the client.
    ::shutdown(socket, SHUT_RDWR);
}

// After a round that polled, the queues are flushed again without waiting. Otherwise the thread
// waits for a due send or a held wake, and for a held wake gives the producer up to kSendWaitMs.
// Clients still full are polled for POLLOUT. While sendPolling_ is set, MarkSendDue pokes
// sendWakeFd_ so that new messages cut the poll short.
void TcpSocketServer::SendLoop() {
    std::vector<pollfd> fds;
    bool polled = false;  // a full socket was waited on: it is tried again at once
    // The loop ends only after a last flush under the lock, so that what was
    // queued just before a stop (a closing frame) still goes out.
    for (;;) {
        fds.clear();
        fds.push_back({sendWakeFd_, POLLIN, 0});
        {
            std::unique_lock<std::mutex> guard(lock_);
            if (!std::exchange(polled, false)) {
                const auto due = [this] { return stop_ || sendDue_; };
                queued_.wait(guard, [&] { return due() || wakeHeld_; });
                // Messages whose wake is deferred wait for their producer's wake, but
                // no longer than kSendWaitMs.
                if (!due()) queued_.wait_for(guard, std::chrono::milliseconds(kSendWaitMs), due);
            }
            sendDue_ = false;
            wakeHeld_ = false;
            // Each client's queue goes out in as few writes as it takes; a client whose
            // socket is full waits for room while the others go on.
            for (auto& [socket, client] : clients_) {
                if (client.queue.empty() || client.dropped) continue;
                FlushQueue(socket, client);
                if (!client.queue.empty() && !client.dropped) fds.push_back({socket, POLLOUT, 0});
            }
            // At a stop what the sockets take at once still goes out; the rest is dropped.
            if (stop_) return;
            // No socket is waiting for room, so the thread goes back to waiting for messages.
            if (fds.size() == 1) continue;
            sendPolling_ = true;
        }
        // Polls outside lock_ so producers can go on queuing meanwhile.
        const int ready = WaitForRoom(fds.data(), fds.size(), kSendWaitMs);
        // Read at once, before the locking below can change errno.
        const int error = errno;
        {
            std::lock_guard<std::mutex> guard(lock_);
            sendPolling_ = false;
            sendWakeDue_ = false;
        }
        DrainWake(sendWakeFd_);
        polled = true;
        if (ready < 0 && error != EINTR) {
            complaints_.Report("poll", " socket error: %d \n", error);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// Resolves this machine's host name to its first IPv4 address as text; empty on any failure. The
// size passed leaves the last zeroed byte, so the name stays terminated even when cut short.
std::string TcpSocketServer::GetLocalAddress() {
    char name[256] = "";
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    const std::uint32_t address = ResolveIpv4(name);
    if (address == 0) return {};
    char text[INET_ADDRSTRLEN] = "";
    in_addr value{};
    value.s_addr = address;
    if (!::inet_ntop(AF_INET, &value, text, sizeof text)) return {};
    return text;
}

}  // namespace KX_MT_Service
