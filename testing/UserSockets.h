#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "platform/files/UniqueFd.h"
#include "testing/OtherUsers.h"

namespace testing_support {

// The inodes of the sockets this process holds.
inline std::set<ino_t> SocketsOfThisProcess() {
    std::set<ino_t> inodes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0) inodes.insert(std::stoul(target.substr(8)));
    }
    return inodes;
}

// A socket owned by `user`, as another local user's program would hold it: made
// by a thread whose file-system user is `user` for that moment (the kernel's
// socket tables name that owner). Needs root for a user other than its own.
inline int SocketOfUser(int family, uid_t user, int type = SOCK_STREAM) {
    int fd = -1;
    std::thread maker([&] {
        // The raw call changes this thread only; the library call would change every thread.
        const long saved = ::syscall(SYS_setfsuid, user);
        fd = ::socket(family, type | SOCK_CLOEXEC, 0);
        ::syscall(SYS_setfsuid, saved);
    });
    maker.join();
    return fd;
}

// The next connection on `listener`, accepted as `user`'s program would: the
// kernel names the accepting user as the owner of the connection's socket.
inline int AcceptAsUser(int listener, uid_t user) {
    int fd = -1;
    std::thread taker([&] {
        const long saved = ::syscall(SYS_setfsuid, user);
        fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::syscall(SYS_setfsuid, saved);
    });
    taker.join();
    return fd;
}

// A UDP socket of `user` bound to IPv4 `address` on `port` (0: one the system
// picks), sharing it (SO_REUSEADDR) when `shared`; -1 when it cannot be bound.
inline int BoundDatagramSocketOfUser(uid_t user, const char* address, std::uint16_t port = 0, bool shared = false) {
    const int fd = SocketOfUser(AF_INET, user, SOCK_DGRAM);
    const int on = 1;
    if (shared) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    if (::inet_pton(AF_INET, address, &bound.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The address of the AF_UNIX socket at `path`; false when it does not fit.
inline bool LocalAddress(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Runs `step` on a thread whose effective user is `user` while its
// file-system user stays root's: the kernel then names `user` as the one at
// that end of a local socket (SO_PEERCRED), and the thread still reaches a
// socket in a folder no one else may enter, as root or a program with
// CAP_DAC_OVERRIDE could. Needs root.
template <typename Step>
void AsPeerOfUser(uid_t user, Step step) {
    std::thread peer([&] {
        // Raw calls change this thread only; the real user stays root, so both may be changed back.
        ::syscall(SYS_setresuid, -1, user, -1);
        ::syscall(SYS_setfsuid, 0);
        step();
        ::syscall(SYS_setresuid, -1, 0, -1);
    });
    peer.join();
}

// A local channel (AF_UNIX, SOCK_SEQPACKET) served at `path` by a program of
// `user`: it is that user who listens, which is who its clients see. Invalid
// when it cannot be made. Needs root for a user other than this process's.
inline platform::UniqueFd ServeAsUser(const std::string& path, uid_t user) {
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    if (!socket.Valid() || !LocalAddress(path, address) ||
        ::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    bool listening = false;
    AsPeerOfUser(user, [&] { listening = ::listen(socket.Get(), 4) == 0; });
    return listening ? std::move(socket) : platform::UniqueFd();
}

// A client of the local channel at `path` as a program of `user` would be:
// the server sees that user at the other end. A read waits 10 s at most, so
// that a test whose server wrongly keeps it fails rather than hangs. Invalid
// when it cannot connect. Needs root for a user other than this process's.
inline platform::UniqueFd ConnectAsUser(const std::string& path, uid_t user) {
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    const timeval limit{10, 0};
    if (!socket.Valid() || !LocalAddress(path, address) ||
        ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        return {};
    }
    bool connected = false;
    AsPeerOfUser(user, [&] {
        connected = ::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    });
    return connected ? std::move(socket) : platform::UniqueFd();
}

// The local port of socket `fd`; 0 when unbound.
inline std::uint16_t BoundPort(int fd) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    return ntohs(bound.sin_port);
}

}  // namespace testing_support
