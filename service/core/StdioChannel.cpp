/*
 * Frames control messages over a pair of file descriptors, each message a 4-byte little-endian
 * length followed by its bytes. Send builds a frame under sendLock_ and writes it in chunks within
 * one deadline, polling for room before each chunk. Read waits for input or a stop signal, reads
 * the header, then the body, and discards any part that does not fit the caller's buffer. The
 * eventfd made by Create lets Interrupt and Close wake a blocked reader. Once closed_ or peerGone_
 * is set, both Send and Read refuse at once.
 */
#include "service/core/StdioChannel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "commonlib/log/ErrorLog.h"

namespace KX_MT_Service {

namespace {

constexpr std::size_t kHeaderSize = 4;
// Both the largest single write and the size of the discard buffer used by ReadExactly.
constexpr std::size_t kChunk = 4096;
// No control message is longer than 4096 bytes; a length far beyond that is a
// broken or hostile stream, not a message worth waiting for.
constexpr std::uint32_t kMaxFrameLength = 8192;

}  // namespace

// Returns null when the eventfd cannot be made. The eventfd starts at zero and is non-blocking, so
// Interrupt's write does not wait.
std::unique_ptr<StdioChannel> StdioChannel::Create(int readFd, int writeFd, std::chrono::milliseconds sendTimeout) {
    platform::UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop.Valid()) {
        return nullptr;
    }
    return std::make_unique<StdioChannel>(readFd, writeFd, std::move(stop), sendTimeout);
}

StdioChannel::StdioChannel(int readFd, int writeFd, platform::UniqueFd stop, std::chrono::milliseconds sendTimeout)
    : readFd_(readFd), writeFd_(writeFd), stop_(std::move(stop)), sendTimeout_(sendTimeout) {}

// Refuses a closed or peer-gone channel and any length over 32 bits. errno is set to EBADF, EPIPE
// or EMSGSIZE, checked in that order.
bool StdioChannel::Send(const void* data, std::size_t length) {
    std::lock_guard<std::mutex> guard(sendLock_);
    if (!IsOpen() || length > UINT32_MAX) {
        errno = closed_ ? EBADF : (peerGone_ ? EPIPE : EMSGSIZE);
        return false;
    }
    std::vector<std::uint8_t> framed(kHeaderSize + length);
    const auto size = static_cast<std::uint32_t>(length);
    // The length goes out least significant byte first, so 300 is written as 2C 01 00 00.
    for (std::size_t i = 0; i < kHeaderSize; ++i) {
        framed[i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    std::copy_n(static_cast<const std::uint8_t*>(data), length, framed.begin() + kHeaderSize);
    return WriteAll(framed.data(), framed.size());
}

bool StdioChannel::WriteAll(const std::uint8_t* data, std::size_t length) {
    // One deadline covers the whole frame, not each chunk. Once it passes, poll returns 0 and the
    // call fails with ETIMEDOUT even if part of the frame was written.
    const auto deadline = std::chrono::steady_clock::now() + sendTimeout_;
    while (length > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{writeFd_, POLLOUT, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        // EINTR restarts the poll with only the time still left.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        // An error, hangup or invalid descriptor marks the peer gone, so later Send and Read calls
        // fail at once.
        if (ready < 0 || (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            peerGone_ = true;
            errno = EPIPE;
            return false;
        }
        // At most one pipe page per write, so a write after POLLOUT does not block.
        const ssize_t wrote = ::write(writeFd_, data, std::min(length, kChunk));
        if (wrote < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            if (errno == EPIPE) {
                peerGone_ = true;
            }
            return false;
        }
        data += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// The stop eventfd is checked before the timeout and data results, so Interrupt or Close wins over
// data that is also ready. Nothing here reads the eventfd back, so once it is signalled every
// later wait reports Stopped.
StdioChannel::Wait StdioChannel::WaitReadable(int timeoutMs) {
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{readFd_, POLLIN, 0}, pollfd{stop_.Get(), POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return Wait::Failed;
        }
        if (fds[1].revents != 0 || closed_) {
            return Wait::Stopped;
        }
        if (ready == 0) {
            return Wait::TimedOut;
        }
        return Wait::Ready;
    }
}

// Blocks with no timeout until length bytes have arrived. With a null target the bytes go into
// scratch and are dropped, at most kChunk at a time. End of file marks the peer gone.
platform::ReadStatus StdioChannel::ReadExactly(std::uint8_t* target, std::size_t length, int& error) {
    std::array<std::uint8_t, kChunk> scratch{};
    while (length > 0) {
        switch (WaitReadable(-1)) {
        case Wait::Stopped:
            return platform::ReadStatus::Stopped;
        case Wait::Failed:
            error = errno;
            return platform::ReadStatus::Failed;
        default:
            break;
        }
        std::uint8_t* into = target != nullptr ? target : scratch.data();
        // A real target asks for everything left in one read; read may still return fewer bytes,
        // and the loop goes on.
        const std::size_t want = target != nullptr ? length : std::min(length, scratch.size());
        const ssize_t got = ::read(readFd_, into, want);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            error = errno;
            return platform::ReadStatus::Failed;
        }
        if (got == 0) {
            peerGone_ = true;
            return platform::ReadStatus::Closed;
        }
        if (target != nullptr) {
            target += got;
        }
        length -= static_cast<std::size_t>(got);
    }
    return platform::ReadStatus::Message;
}

// Only the wait for the first byte honours timeoutMs. Once a frame has started, the header and
// body are read to their end with no deadline.
platform::ReadResult StdioChannel::Read(void* buffer, std::size_t capacity, int timeoutMs) {
    platform::ReadResult result;
    if (closed_ || peerGone_) {
        result.status = platform::ReadStatus::Closed;
        return result;
    }
    switch (WaitReadable(timeoutMs)) {
    case Wait::Stopped:
        result.status = platform::ReadStatus::Stopped;
        return result;
    case Wait::TimedOut:
        result.status = platform::ReadStatus::TimedOut;
        return result;
    case Wait::Failed:
        result.error = errno;
        return result;
    case Wait::Ready:
        break;
    }
    std::array<std::uint8_t, kHeaderSize> header{};
    result.status = ReadExactly(header.data(), header.size(), result.error);
    if (result.status != platform::ReadStatus::Message) {
        return result;
    }
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < kHeaderSize; ++i) {
        size |= static_cast<std::uint32_t>(header[i]) << (8 * i);
    }
    // Marks the peer gone, so every later Read returns Closed without touching the stream.
    if (size > kMaxFrameLength) {
        GetErrorLog().LogError(" control frame of %u bytes is over %u, link ended\n", size, kMaxFrameLength);
        peerGone_ = true;
        result.status = platform::ReadStatus::Closed;
        return result;
    }
    // For example, a 5000-byte frame read into a 4096-byte buffer keeps 4096 bytes and discards
    // 904. It returns Truncated with length 4096 and fullLength 5000.
    const std::size_t kept = std::min<std::size_t>(size, capacity);
    result.status = ReadExactly(static_cast<std::uint8_t*>(buffer), kept, result.error);
    if (result.status == platform::ReadStatus::Message && kept < size) {
        result.status = ReadExactly(nullptr, size - kept, result.error);
        if (result.status == platform::ReadStatus::Message) {
            result.status = platform::ReadStatus::Truncated;
        }
    }
    result.length = kept;
    result.fullLength = size;
    return result;
}

// Adds one to the eventfd counter to wake WaitReadable; the write's result is ignored.
void StdioChannel::Interrupt() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(stop_.Get(), &one, sizeof(one));
}

// closed_ is set before the wake, so a waiter that wakes already sees it.
void StdioChannel::Close() {
    closed_ = true;
    Interrupt();
}

bool StdioChannel::IsOpen() const {
    return !closed_ && !peerGone_;
}

}  // namespace KX_MT_Service
