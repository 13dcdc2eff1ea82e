#pragma once

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <thread>

namespace testing_support {

// A user other than the one running the tests.
inline constexpr uid_t kOtherUser = 65534;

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

inline bool CanActAsOtherUser() { return ::geteuid() == 0; }

}  // namespace testing_support
