/*
 * Opens a pidfd for the process with the pidfd_open system call and polls it without waiting; the
 * descriptor turns readable once the process ends.
 */
#include "platform/process/ProcessEndWatch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

UniqueFd OpenPidFd(int pid) {
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

ProcessEndWatch::ProcessEndWatch(int pid) {
    if (pid <= 0) return;
    fd_ = OpenPidFd(pid);
    // errno is read only when the open failed; a failure other than ESRCH, such as a kernel
    // without pidfd_open, leaves the watch never ended.
    goneAtStart_ = !fd_.Valid() && errno == ESRCH;
}

bool ProcessEndWatch::Ended() const {
    if (!fd_.Valid()) return goneAtStart_;
    pollfd watch{fd_.Get(), POLLIN, 0};
    return ::poll(&watch, 1, 0) > 0;
}

}  // namespace platform
