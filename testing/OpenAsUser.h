#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/files/UniqueFd.h"

namespace testing_support {

// `path` opened with `flags` as a program of `user` would open it: by a thread
// whose file-system user is `user` for that moment, so that the kernel checks
// that user's access. Invalid when that user may not. Needs root for a user
// other than this process's.
inline platform::UniqueFd OpenAsUser(const std::string& path, int flags, uid_t user) {
    platform::UniqueFd fd;
    std::thread opener([&] {
        // The raw call changes this thread only; the library call would change every thread.
        const long saved = ::syscall(SYS_setfsuid, user);
        fd.Reset(::open(path.c_str(), flags | O_CLOEXEC));
        ::syscall(SYS_setfsuid, saved);
    });
    opener.join();
    return fd;
}

}  // namespace testing_support
