#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "platform/files/UniqueFd.h"

namespace KX_MT_Service::core_testing {

// The standard streams of the service joined to a peer: what the peer writes
// to `peerOut` the service reads from `serviceIn`, and what the service writes
// to `serviceOut` the peer reads from `peerIn`.
struct CrossedPipes {
    // False, with nothing open, when the system gives no pipes.
    bool Open() {
        int toService[2];
        int fromService[2];
        if (::pipe2(toService, O_CLOEXEC) != 0) return false;
        if (::pipe2(fromService, O_CLOEXEC) != 0) {
            ::close(toService[0]);
            ::close(toService[1]);
            return false;
        }
        serviceIn.Reset(toService[0]);
        peerOut.Reset(toService[1]);
        peerIn.Reset(fromService[0]);
        serviceOut.Reset(fromService[1]);
        return true;
    }

    platform::UniqueFd serviceIn, peerOut, peerIn, serviceOut;
};

}  // namespace KX_MT_Service::core_testing
