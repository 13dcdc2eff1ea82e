/*
 * Wraps one connected SOCK_SEQPACKET socket as a message channel with a send time-out,
 * interruptible reads and end-of-stream detection. Create configures the socket with SO_SNDTIMEO
 * and SO_PASSCRED, adds an eventfd as a stop event, and records the peer's pid. Read waits with
 * poll on the stop event and the socket until a deadline, then Receive takes one message without
 * blocking. Two flags are shared by the methods: closed_, set once by Close, and peerGone_, set
 * when a send or receive finds the peer gone. IsOpen is false after either.
 */
#include "platform/channel/SocketChannel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "platform/channel/Deadline.h"

namespace platform {
namespace {

std::string SystemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Builds a result carrying only a status and an errno value; the length fields keep their
// defaults.
ReadResult Status(ReadStatus status, int error = 0) {
    ReadResult result;
    result.status = status;
    result.error = error;
    return result;
}

}  // namespace

bool SetSendTimeout(int fd, std::chrono::milliseconds timeout) {
    timeval value{};
    // 5000 ms gives 5 s and 0 µs; 1500 ms gives 1 s and 500000 µs. A zero time-out makes sends
    // block without limit.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0;
}

std::unique_ptr<SocketChannel> SocketChannel::Create(UniqueFd socket, std::chrono::milliseconds sendTimeout,
                                                     std::string* error) {
    if (!SetSendTimeout(socket.Get(), sendTimeout)) {
        if (error) *error = SystemError("cannot set the send time-out");
        return nullptr;
    }
    // Every received message then carries a credentials record, which is how an
    // empty message is told apart from the end of the stream (both read 0 bytes).
    const int on = 1;
    if (setsockopt(socket.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        if (error) *error = SystemError("cannot enable credentials passing");
        return nullptr;
    }
    // Starts at 0. Interrupt adds to it and nothing here reads it back, so once signalled it stays
    // readable.
    UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop.Valid()) {
        if (error) *error = SystemError("cannot create the stop event");
        return nullptr;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    // The pid the peer had when the connection was made, or 0 when it cannot be read.
    const int peerPid = getsockopt(socket.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
    return std::make_unique<SocketChannel>(CreateTag(), std::move(socket), std::move(stop), peerPid);
}

SocketChannel::SocketChannel(CreateTag, UniqueFd socket, UniqueFd stop, int peerPid)
    : socket_(std::move(socket)), stop_(std::move(stop)), peerPid_(peerPid) {}

bool SocketChannel::Send(const void* data, std::size_t length) {
    // A closed channel fails at once with EPIPE, without touching the socket.
    if (closed_) {
        errno = EPIPE;
        return false;
    }
    for (;;) {
        // MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of a SIGPIPE signal.
        const ssize_t sent = ::send(socket_.Get(), data, length, MSG_NOSIGNAL);
        if (sent >= 0) {
            // A packet socket sends all or nothing; anything else is a fault.
            if (static_cast<std::size_t>(sent) == length) {
                return true;
            }
            errno = EIO;
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        // Only these two mark the peer gone. A send that runs into the time-out fails with EAGAIN
        // or EWOULDBLOCK and leaves the channel open.
        if (errno == EPIPE || errno == ECONNRESET) {
            peerGone_ = true;
        }
        return false;
    }
}

ReadResult SocketChannel::Read(void* buffer, std::size_t capacity, int timeoutMs) {
    const Deadline deadline(timeoutMs);
    for (;;) {
        if (closed_) {
            return Status(ReadStatus::Closed);
        }
        pollfd fds[2] = {{stop_.Get(), POLLIN, 0}, {socket_.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, deadline.RemainingMs());
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Status(ReadStatus::Failed, errno);
        }
        // The stop event is tested before the time-out and before the socket. After Interrupt, a
        // Read returns Stopped even when a message is waiting, and every later Read does too.
        if (fds[0].revents & POLLIN) {
            return Status(ReadStatus::Stopped);
        }
        if (ready == 0) {
            return Status(ReadStatus::TimedOut);
        }
        // Close shuts the socket down, which makes it readable. Checking closed_ again reports
        // Closed instead of treating that as the peer leaving.
        if (closed_) {
            return Status(ReadStatus::Closed);
        }
        ReadResult result = Receive(buffer, capacity);
        // poll said readable but the non-blocking receive found nothing, for example because
        // another reader took the message. The loop waits again within the same deadline.
        if (result.status == ReadStatus::Failed && (result.error == EAGAIN || result.error == EINTR)) {
            continue;
        }
        return result;
    }
}

ReadResult SocketChannel::Receive(void* buffer, std::size_t capacity) {
    iovec part{buffer, capacity};
    // Room for exactly one credentials record, aligned as control headers require.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_TRUNC makes the call return the whole message's length; the kernel
    // drops the part that did not fit, so it never reads as a message of its own.
    const ssize_t got = ::recvmsg(socket_.Get(), &message, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    if (got < 0) {
        if (errno == ECONNRESET) {
            peerGone_ = true;
            return Status(ReadStatus::Closed);
        }
        return Status(ReadStatus::Failed, errno);
    }
    // Zero bytes with no credentials record is the end of the stream. An empty message still
    // carries the record that SO_PASSCRED asks for.
    if (got == 0 && CMSG_FIRSTHDR(&message) == nullptr) {
        peerGone_ = true;
        return Status(ReadStatus::Closed);
    }
    ReadResult result;
    // With capacity 100 and a 150-byte message, got is 150, so length is 100, fullLength is 150
    // and the status is Truncated.
    result.fullLength = static_cast<std::size_t>(got);
    result.length = result.fullLength < capacity ? result.fullLength : capacity;
    result.status = (message.msg_flags & MSG_TRUNC) || result.fullLength > capacity ? ReadStatus::Truncated
                                                                                   : ReadStatus::Message;
    return result;
}

void SocketChannel::Interrupt() {
    // Makes the eventfd counter nonzero, which wakes a Read blocked in poll on any thread. A Read
    // that starts later sees it as well.
    eventfd_write(stop_.Get(), 1);
}

void SocketChannel::Close() {
    // exchange lets only the first Close shut the socket down, even when several threads call it.
    if (!closed_.exchange(true)) {
        // Wakes a Read blocked on another thread and tells the peer at once.
        ::shutdown(socket_.Get(), SHUT_RDWR);
    }
}

bool SocketChannel::IsOpen() const {
    // closed_ covers this side closing and peerGone_ the other side; a send time-out affects
    // neither.
    return !closed_ && !peerGone_;
}

}  // namespace platform
