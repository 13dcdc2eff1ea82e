#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform/files/UniqueFd.h"

namespace testing_support {
namespace syscall_faults {

#if defined(__x86_64__)
inline constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
inline constexpr std::uint32_t kArchitecture = 0;
#endif

// Where the low 32 bits of system call argument `index` lie in what a filter reads.
constexpr std::uint32_t ArgumentLow(unsigned index) {
    const auto at = static_cast<std::uint32_t>(offsetof(seccomp_data, args) + index * sizeof(std::uint64_t));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return at + 4;
#else
    return at;
#endif
}

// The start of a filter whose own part, `ownPart` instructions, follows it
// and ends with an allow: calls of another architecture's numbering, and
// calls other than `number`, go to that allow.
inline std::vector<sock_filter> ForCall(long number, unsigned char ownPart) {
    return {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 0, static_cast<unsigned char>(ownPart + 1)),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, static_cast<unsigned char>(ownPart - 1)),
    };
}

// Runs `body` on a thread of its own under filter `program` (installed with
// `flags`), which every thread the body starts keeps too; `installed` gets
// what installing it gave (the listener of a user notification filter), on
// the calling thread, before the body runs. False, with `body` not run, where
// no filter can be installed.
inline bool UnderFilter(std::vector<sock_filter> program, unsigned flags, const std::function<void()>& body,
                        const std::function<void(int)>& installed = nullptr) {
    if (kArchitecture == 0) return false;
    std::promise<int> made;
    std::future<int> result = made.get_future();
    std::promise<void> go;
    std::thread confined([&] {
        // No new privileges, so that a process without CAP_SYS_ADMIN may filter; this thread's alone.
        const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
        const long got = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
                             ? ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &filter)
                             : -1;
        made.set_value(got < 0 ? -1 : static_cast<int>(got));
        if (got < 0) return;
        go.get_future().wait();
        body();
    });
    const int got = result.get();
    if (got >= 0 && installed) installed(got);
    go.set_value();
    confined.join();
    return got >= 0;
}

}  // namespace syscall_faults

// Runs `body` on a thread of its own on which, and on every thread it starts,
// the kernel refuses netlink sockets of `protocol` (socket() fails with
// EPROTONOSUPPORT), as a kernel built without them does. False, with `body`
// not run, where no such filter can be set.
inline bool WithoutNetlinkSockets(int protocol, const std::function<void()>& body) {
    const std::vector<sock_filter> refuse = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, syscall_faults::ArgumentLow(0)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, syscall_faults::ArgumentLow(2)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(protocol), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPROTONOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    std::vector<sock_filter> program = syscall_faults::ForCall(SYS_socket, static_cast<unsigned char>(refuse.size()));
    program.insert(program.end(), refuse.begin(), refuse.end());
    return syscall_faults::UnderFilter(std::move(program), 0, body);
}

// The same for the netlink sockets of the kernel's socket diagnostics.
inline bool WithoutSocketDiagnostics(const std::function<void()>& body) {
    return WithoutNetlinkSockets(NETLINK_SOCK_DIAG, body);
}

// Runs `body` on a thread of its own on which, and on every thread it starts,
// the kernel refuses to set socket option `name` of `level` with `error`.
// False, with `body` not run, where no such filter can be set.
inline bool WithSocketOptionRefused(int level, int name, int error, const std::function<void()>& body) {
    const std::vector<sock_filter> refuse = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, syscall_faults::ArgumentLow(1)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(level), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, syscall_faults::ArgumentLow(2)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(name), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    std::vector<sock_filter> program =
        syscall_faults::ForCall(SYS_setsockopt, static_cast<unsigned char>(refuse.size()));
    program.insert(program.end(), refuse.begin(), refuse.end());
    return syscall_faults::UnderFilter(std::move(program), 0, body);
}

// Runs `body` on a thread of its own whose first recvmsg fails with EINTR
// without being made, as when a signal comes while it waits; every later one
// runs. `interrupted` counts the calls so failed. False, with `body` not run,
// where this cannot be set up (a kernel without user notification filters).
inline bool WithFirstRecvmsgInterrupted(const std::function<void()>& body, int& interrupted) {
    std::vector<sock_filter> program = syscall_faults::ForCall(SYS_recvmsg, 2);
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    interrupted = 0;
    platform::UniqueFd listener;
    std::thread answering;
    const bool ran = syscall_faults::UnderFilter(std::move(program), SECCOMP_FILTER_FLAG_NEW_LISTENER, body, [&](int fd) {
        listener.Reset(fd);
        // Answers each call of the body's threads until they are all gone, which hangs the listener up.
        answering = std::thread([&] {
            pollfd waiting{listener.Get(), POLLIN, 0};
            while (::poll(&waiting, 1, -1) >= 0 && (waiting.revents & POLLIN) != 0) {
                seccomp_notif call{};
                if (::ioctl(listener.Get(), SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
                seccomp_notif_resp answer{};
                answer.id = call.id;
                if (interrupted == 0) {
                    answer.error = -EINTR;
                    ++interrupted;
                } else {
                    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                }
                ::ioctl(listener.Get(), SECCOMP_IOCTL_NOTIF_SEND, &answer);
            }
        });
    });
    if (answering.joinable()) answering.join();
    return ran;
}

}  // namespace testing_support
