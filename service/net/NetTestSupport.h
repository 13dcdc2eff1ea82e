/*
 * Helpers for network tests: a blocking loopback TCP peer that sends and reads NUL-terminated
 * messages, a listener on a port the system picks, and a listener held as a given user whose
 * accepted connections become peers. A peer keeps what it received past a NUL in its buffer, so
 * one recv that brings several messages yields them one call at a time.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "commonlib/log/ErrorLog.h"
#include "testing/LogCapture.h"
#include "platform/files/UniqueFd.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service::net_test {

using LogCapture = testing_support::LogCapture;

// Polls a condition until it holds or the time is up.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
    // Twenty seconds by default.
    return testing_support::WaitUntil(condition, std::chrono::milliseconds(timeoutMs));
}

// A blocking loopback TCP socket that speaks NUL-terminated messages.
class LoopbackPeer {
public:
    // A positive receiveBuffer sets SO_RCVBUF on the new socket; zero or less keeps the system's
    // size.
    explicit LoopbackPeer(int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    // Takes an already connected descriptor, such as one from accept, and owns it; the bool only
    // tells this constructor from the other.
    explicit LoopbackPeer(int fd, bool) : fd_(fd) {}
    ~LoopbackPeer() { Close(); }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    bool Connect(unsigned port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    bool SendRaw(const std::string& bytes) {
        // MSG_NOSIGNAL makes a send on a closed connection fail with an error rather than raise
        // SIGPIPE; true only when one send took every byte.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool SendMessage(const std::string& text) { return SendRaw(text + std::string(1, '\0')); }
    // The next message without its NUL; nothing on time-out or end of stream.
    std::optional<std::string> ReadMessage(int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // A message already buffered is returned without polling; bytes after its NUL stay for
            // the next call.
            const auto nul = buffer_.find('\0');
            if (nul != std::string::npos) {
                std::string message = buffer_.substr(0, nul);
                buffer_.erase(0, nul + 1);
                return message;
            }
            // The time left is taken again each round, so one deadline covers every recv a message
            // needs.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[65536];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            // End of stream and errors both give nothing; bytes of an unfinished message stay
            // buffered.
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // True when the peer closed the stream within the time-out.
    bool WaitClosed(int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd entry{fd_, POLLIN, 0};
            // Polls in 50 ms steps until the deadline; data that arrives is read and thrown away,
            // and only a recv of zero or an error counts as closed.
            if (::poll(&entry, 1, 50) > 0) {
                char chunk[65536];
                const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
                if (got <= 0) return true;
            }
        }
        return false;
    }
    void Reset() {
        // Lingering on with a zero time makes the close send a reset instead of an orderly end.
        linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }
    void Close() {
        // The descriptor is set to -1, so closing twice, or destroying after Reset, closes nothing
        // again.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    // Whether `socket` is the other end of this connection.
    bool IsPeerOf(int socket) const {
        // Only ports are compared: the local port of this socket against the remote port of the
        // other; a failed lookup gives -1, which never matches a port of zero or more.
        const int port = PortOf(fd_, ::getsockname);
        return port >= 0 && PortOf(socket, ::getpeername) == port;
    }

private:
    using AddressQuery = int (*)(int, sockaddr*, socklen_t*);
    static int PortOf(int socket, AddressQuery query) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (query(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
        // A socket that is not IPv4 gives -1.
        return address.sin_family == AF_INET ? ntohs(address.sin_port) : -1;
    }

    int fd_;
    std::string buffer_;
};

// A loopback listener on an ephemeral port for client tests.
class LoopbackListener {
public:
    // Binding port 0 lets the kernel pick a free one, which getsockname then reads back; up to 4
    // connections may wait.
    LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() { ::close(fd_); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    unsigned port() const { return port_; }
    int Accept() { return ::accept(fd_, nullptr, nullptr); }
    // The next connection within `ms`; -1 when none came.
    int AcceptWithin(int ms) {
        pollfd entry{fd_, POLLIN, 0};
        // A readable listener means accept does not block; a time-out or poll error gives -1.
        return ::poll(&entry, 1, ms) == 1 ? Accept() : -1;
    }

private:
    int fd_;
    unsigned port_ = 0;
};

// A TCP listener on loopback held by `user`, as a program of that user would
// hold it, on `port` (0: one the system picks; taken again at once after a
// listener before it closed). Connections are accepted as that user.
class UserListener {
public:
    // SocketOfUser makes the socket as that user; SO_REUSEADDR lets a port just freed by an
    // earlier listener be bound again at once.
    explicit UserListener(uid_t user, unsigned port = 0)
        : user_(user), fd_(testing_support::SocketOfUser(AF_INET, user, SOCK_STREAM)) {
        const int on = 1;
        ::setsockopt(fd_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        socklen_t length = sizeof address;
        if (::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_.Get(), 4) != 0 ||
            ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // A failure at any of the three steps leaves the descriptor invalid, which Valid
            // reports.
            fd_.Reset();
        }
        port_ = ntohs(address.sin_port);
    }
    bool Valid() const { return fd_.Valid(); }
    unsigned port() const { return port_; }
    // The next connection within `ms`, as a peer; nothing when none came.
    std::unique_ptr<LoopbackPeer> Accept(int ms = 5000) {
        pollfd entry{fd_.Get(), POLLIN, 0};
        if (::poll(&entry, 1, ms) != 1) return nullptr;
        // The accepted descriptor is handed to a peer that owns it through the descriptor
        // constructor.
        return std::make_unique<LoopbackPeer>(testing_support::AcceptAsUser(fd_.Get(), user_), true);
    }

private:
    uid_t user_;
    platform::UniqueFd fd_;
    unsigned port_ = 0;
};

}  // namespace KX_MT_Service::net_test
