#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/channel/LocalChannel.h"

namespace platform {

// The layer under the named channels. The peer's user and the send time-out are
// parameters here so that tests can reach the refusal and time-out paths; the
// named channels use DefaultLocalSocketOptions().
struct LocalSocketOptions {
    uid_t allowedUid = 0;                          // the only user a peer may run as
    std::chrono::milliseconds sendTimeout{5000};   // how long a Send waits for a peer that does not read
    RefusalSink onRefused;                         // told of every peer refused for its user
};

// The running user and a send time-out of a few seconds.
LocalSocketOptions DefaultLocalSocketOptions();

// Where channel `name` lives: "<runtime dir>/<name>". Empty with `error` when the
// runtime dir is unusable, the name is not a plain file name, or the path does
// not fit a socket address.
std::string LocalChannelPath(const std::string& name, std::string* error);

std::unique_ptr<LocalChannelListener> ListenLocalSocket(const std::string& path, const LocalSocketOptions& options,
                                                        std::string* error);
std::unique_ptr<LocalChannel> ConnectLocalSocket(const std::string& path, const LocalSocketOptions& options,
                                                 std::string* error);
LocalChannelPair MakeLocalSocketPair(std::chrono::milliseconds sendTimeout);

// Whether the peer of connected socket `fd` runs as `allowedUid`; false with
// `error` when it does not or its credentials cannot be read.
bool PeerIsAllowed(int fd, uid_t allowedUid, std::string* error);

}  // namespace platform
