/*
 * TCP client that runs two threads per connection: the receive thread polls the socket, cuts the
 * stream into NUL-terminated messages and queues them within count and byte limits, and the
 * handler thread takes them off and passes each to OnMessage. stateLock_ guards the socket and
 * threads, queueLock_ the queue, and lifeLock_ a count of running threads that a new connection
 * and the destructor wait on. CreateSocket comes before Connect, which starts the threads; Close
 * may run on the receive thread itself, and a thread that cannot join itself is kept in deferred_
 * for a later join.
 */
#include "service/net/SocketClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "commonlib/log/ErrorLog.h"
#include "service/net/MessageSplitter.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {
namespace {

// The receive poll wakes at least this often to flush complaints and look at its stop token.
constexpr int kReceiveWaitMs = 2000;
// One less than the buffer, which is declared a byte larger.
constexpr std::size_t kReadSize = 4095;

// A thread joining itself makes std::thread throw, so the current thread is moved to `deferred`
// and joined later from another thread.
void JoinUnlessSelf(std::jthread& thread, std::vector<std::jthread>& deferred) {
    if (!thread.joinable()) return;
    thread.request_stop();
    if (thread.get_id() == std::this_thread::get_id()) {
        deferred.push_back(std::move(thread));
    } else {
        thread.join();
    }
}

}  // namespace

// Without a clock the error log's clock paces the complaints.
SocketClient::SocketClient(platform::Clock* clock)
    : complaints_(clock != nullptr ? *clock : GetErrorLog().GetClock(), InputComplaints::kPeriodMs) {}

SocketClient::~SocketClient() {
    // Close joins what it can; waiting on the count also covers threads it could only defer.
    SocketClient::Close();
    WaitThreadsEnded();
}

void SocketClient::WaitThreadsEnded() {
    {
        std::unique_lock<std::mutex> guard(lifeLock_);
        // Each thread lowers the count as the last step of its body, so zero means none still runs
        // client code, though some may still need a join.
        lifeEnded_.wait(guard, [this] { return liveThreads_ == 0; });
    }
    JoinDeferred();
}

void SocketClient::ThreadEnded() {
    std::lock_guard<std::mutex> guard(lifeLock_);
    --liveThreads_;
    lifeEnded_.notify_all();
}

bool SocketClient::CreateSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return false;
    int old;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        // A running receive thread means a connection is in use, and its socket is not replaced
        // under it.
        if (receiveThread_.joinable()) {
            ::close(fd);
            return false;
        }
        old = std::exchange(socket_, fd);
    }
    // The replaced socket is closed outside the lock.
    if (old >= 0) ::close(old);
    return true;
}

bool SocketClient::IsConnected() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    // After a Close the receive thread has been moved out, so this is false even before the socket
    // is closed.
    return socket_ >= 0 && receiveThread_.joinable();
}

int SocketClient::Connect(const std::string& host, unsigned port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    int fd;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        fd = socket_;
    }
    int error = 0;
    // A blocking connect waits at most as long as a send may.
    const timeval limit{kConnectLimitMs / 1000, (kConnectLimitMs % 1000) * 1000};
    const timeval none{0, 0};
    if (fd < 0) {
        error = EBADF;
    } else if (port > 65535 || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        error = EINVAL;
    } else if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
               ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
    } else {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
        error = CheckPeer(fd);
    }
    if (error != 0) {
        std::lock_guard<std::mutex> guard(stateLock_);
        // Only the socket this call used is closed, and only if no receive thread took it
        // meanwhile; socket_ becomes -1, so another try needs CreateSocket first.
        if (socket_ == fd && fd >= 0 && !receiveThread_.joinable()) {
            ::close(fd);
            socket_ = -1;
        }
        return error;
    }
    return StartThreads();
}

int SocketClient::StartThreads() {
    // The threads of the last connection may still be closing it; they end first.
    WaitThreadsEnded();
    std::lock_guard<std::mutex> guard(stateLock_);
    {
        std::lock_guard<std::mutex> life(lifeLock_);
        // Both threads are counted before either starts, so one that ends at once cannot leave the
        // count below what still runs.
        liveThreads_ += 2;
    }
    try {
        handlerThread_ = std::jthread([this](std::stop_token stop) {
            platform::NameCurrentThread("client-handler");
            HandlerLoop(stop);
            ThreadEnded();
        });
    } catch (const std::system_error& error) {
        // Neither thread runs, so both counts are taken back.
        ThreadEnded();
        ThreadEnded();
        return error.code().value();
    }
    try {
        receiveThread_ = std::jthread([this](std::stop_token stop) {
            platform::NameCurrentThread("client-receive");
            ReceiveLoop(stop);
            ThreadEnded();
        });
    } catch (const std::system_error& error) {
        // The receive thread's count is taken back; the handler, woken from its queue wait by its
        // stop token and the notify, lowers its own count as it ends and is joined.
        ThreadEnded();
        handlerThread_.request_stop();
        queued_.notify_all();
        handlerThread_.join();
        return error.code().value();
    }
    // Kept so that Close can tell it runs on the receive thread even after receiveThread_ was
    // moved out.
    receiveId_ = receiveThread_.get_id();
    return 0;
}

void SocketClient::JoinDeferred() {
    std::vector<std::jthread> deferred;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        deferred.swap(deferred_);
    }
    for (std::jthread& thread : deferred) {
        // The current thread's own entry goes back to deferred_ to be joined later by another
        // thread.
        if (thread.get_id() == std::this_thread::get_id()) {
            std::lock_guard<std::mutex> guard(stateLock_);
            deferred_.push_back(std::move(thread));
        } else if (thread.joinable()) {
            thread.join();
        }
    }
}

void SocketClient::Close() {
    std::jthread receive;
    std::jthread handler;
    std::vector<std::jthread> deferred;
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (receiveThread_.joinable()) receiveThread_.request_stop();
        if (handlerThread_.joinable()) handlerThread_.request_stop();
        if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);  // wakes the receive thread's poll
        // Read before receiveId_ is cleared; a Close on the receive thread may close the socket at
        // once, since that thread reads it no more.
        const bool onReceiver = receiveId_ == std::this_thread::get_id();
        receiveId_ = {};
        receive = std::move(receiveThread_);
        handler = std::move(handlerThread_);
        deferred.swap(deferred_);
        // The socket is closed once no thread can still read it: now when the
        // receive thread closes itself or none runs, else after it was joined.
        if (onReceiver || !receive.joinable()) fd = std::exchange(socket_, -1);
    }
    queued_.notify_all();
    std::vector<std::jthread> keep;
    JoinUnlessSelf(handler, keep);
    JoinUnlessSelf(receive, keep);
    // Threads deferred by earlier closes are joined here too, unless one of them is the current
    // thread.
    for (std::jthread& thread : deferred) JoinUnlessSelf(thread, keep);
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        // The socket kept open while the receive thread ran is closed now that it has been joined.
        if (fd < 0) fd = std::exchange(socket_, -1);
        for (std::jthread& thread : keep) deferred_.push_back(std::move(thread));
    }
    if (fd >= 0) ::close(fd);
}

// The default hooks: OnMessage ignores each message, CheckPeer accepts any peer; HandlerLoop does
// not use OnMessage's result.
int SocketClient::OnMessage(const std::string&) { return 0; }

int SocketClient::CheckPeer(int) { return 0; }

void SocketClient::CloseFromReceiver(const std::stop_token& stop) {
    // A stop already requested means a Close is under way that joins this thread, so the receiver
    // only returns.
    if (!stop.stop_requested()) Close();
}

void SocketClient::ReceiveLoop(std::stop_token stop) {
    int fd;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        fd = socket_;
    }
    MessageSplitter splitter;
    char buffer[kReadSize + 1];
    while (!stop.stop_requested()) {
        complaints_.Flush();
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, kReceiveWaitMs);
        if (stop.stop_requested()) return;
        // A poll that timed out or was interrupted goes round again, flushing complaints first.
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        ssize_t received = -1;
        // Any other poll failure leaves received at -1 with poll's errno, and is ended below like
        // a receive error.
        if (ready > 0) received = ::recv(fd, buffer, kReadSize, 0);
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        // Zero bytes means the peer ended the stream.
        if (received == 0) {
            CloseFromReceiver(stop);
            return;
        }
        if (received < 0) {
            const int error = errno;
            // Resets, aborts, refusals and broken pipes are ordinary ends of a connection and go
            // unlogged.
            if (error != ECONNRESET && error != ECONNABORTED && error != ECONNREFUSED && error != EPIPE) {
                complaints_.Report("socket error", "socket error:%d\n", error);
            }
            // Any receive error ends the connection; looping on it would spin.
            CloseFromReceiver(stop);
            return;
        }
        std::vector<std::string> complete;
        const bool fits = splitter.Feed(buffer, static_cast<std::size_t>(received), complete);
        // Messages completed before the overlong one are still queued.
        QueueMessages(complete);
        if (!fits) {
            complaints_.Report("endless message", "peer sent a message over %zu bytes, connection closed\n",
                               MessageSplitter::kDefaultMaxMessage);
            CloseFromReceiver(stop);
            return;
        }
    }
}

void SocketClient::QueueMessages(std::vector<std::string>& complete) {
    if (complete.empty()) return;
    std::uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> queue(queueLock_);
        for (std::string& message : complete) {
            // Both limits are checked per message, so one that would push the byte total over
            // kQueueBytes is dropped while a smaller one after it may still fit.
            if (messages_.size() >= kQueueMessages || queuedBytes_ + message.size() > kQueueBytes) {
                ++dropped;
                continue;
            }
            queuedBytes_ += message.size();
            messages_.push_back(std::move(message));
        }
    }
    queued_.notify_all();
    // One complaint a message: the log's count of those left out counts messages.
    for (std::uint64_t i = 0; i < dropped; ++i) {
        complaints_.Report("queue full", "peer sends faster than its messages are handled: a message dropped\n");
    }
}

void SocketClient::HandlerLoop(std::stop_token stop) {
    while (true) {
        std::string message;
        {
            std::unique_lock<std::mutex> queue(queueLock_);
            // Once stop is requested the wait no longer blocks but still yields true while
            // messages remain, so the handler works through what is queued before it ends.
            if (!queued_.wait(queue, stop, [this] { return !messages_.empty(); })) return;
            message = std::move(messages_.front());
            messages_.pop_front();
            // queuedBytes_ stays the sum of the sizes of the queued messages.
            queuedBytes_ -= message.size();
        }
        // Empty messages, from two NULs in a row, are not handed to OnMessage.
        if (!message.empty()) OnMessage(message);
    }
}

}  // namespace KX_MT_Service
