#pragma once

#include "platform/files/UniqueFd.h"

namespace platform {

// A descriptor of process `pid` (a pidfd): it stands for that process until it
// is closed, so a pid the system hands out again never passes for it. Invalid,
// with errno set, when the process is gone or the system cannot tell.
UniqueFd OpenPidFd(int pid);

// Tells whether one process has ended, by its pidfd.
class ProcessEndWatch {
public:
    // Watches nothing: never Ended().
    ProcessEndWatch() = default;
    // Watches process `pid` from now on; one already gone has ended. A pid
    // that cannot be told (0, or no pidfd here) never has.
    explicit ProcessEndWatch(int pid);

    bool Ended() const;

private:
    UniqueFd fd_;
    bool goneAtStart_ = false;
};

}  // namespace platform
