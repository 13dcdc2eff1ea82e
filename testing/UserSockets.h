#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>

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

// The local port of socket `fd`; 0 when unbound.
inline std::uint16_t BoundPort(int fd) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    return ntohs(bound.sin_port);
}

}  // namespace testing_support
