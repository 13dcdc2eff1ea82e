/*
 * Resolves a host name and opens a non-blocking TCP connection to the first of its addresses that
 * accepts within the time-out. TcpConnect asks getaddrinfo for stream addresses of any family,
 * then hands each one in list order to ConnectOne. ConnectOne starts a non-blocking connect, polls
 * for writability and reads SO_ERROR to learn the outcome. The socket moves into the result only
 * when an address succeeds, and the error left behind is the one from the last address tried.
 */
#include "commonlib/mail/TcpConnect.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "platform/channel/Deadline.h"

namespace KX_MT_Service {
namespace {

// Deleter that lets a unique_ptr release a getaddrinfo list.
struct FreeAddresses {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// 0 when connected, else the errno of the failure.
int ConnectOne(const addrinfo& address, int timeoutMs, platform::UniqueFd& out) {
    platform::UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                   address.ai_protocol));
    if (!fd.Valid()) {
        return errno;
    }
    if (::connect(fd.Get(), address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            return errno;
        }
        // Set once before the loop, so a poll retried after EINTR waits only for the time still
        // left.
        const platform::Deadline deadline(timeoutMs);
        pollfd watch{fd.Get(), POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&watch, 1, deadline.RemainingMs());
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            return errno;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        // Writability only says the connect finished; SO_ERROR says whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            return errno;
        }
        if (error != 0) {
            return error;
        }
    }
    out = std::move(fd);
    return 0;
}

}  // namespace

TcpConnection TcpConnect(const std::string& host, std::uint16_t port, int timeoutMs) {
    TcpConnection result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    // Owns the list from here on, so every return below frees it.
    std::unique_ptr<addrinfo, FreeAddresses> addresses(found);
    if (status != 0 || found == nullptr) {
        // getaddrinfo reports EAI_* codes rather than errno values, so only EAI_SYSTEM with a set
        // errno passes errno through; any other failure becomes EHOSTUNREACH.
        result.error = status == EAI_SYSTEM && errno != 0 ? errno : EHOSTUNREACH;
        return result;
    }
    result.resolved = true;
    // Starts as EHOSTUNREACH and is overwritten by each ConnectOne result.
    result.error = EHOSTUNREACH;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        result.error = ConnectOne(*address, timeoutMs, result.socket);
        if (result.error == 0) {
            break;
        }
    }
    return result;
}

}  // namespace KX_MT_Service
