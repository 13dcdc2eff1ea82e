#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/channel/LocalChannel.h"
#include "platform/files/ConfinedFolder.h"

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

// Where a channel lives: the runtime folder, as this channel opened and
// checked it, and the channel's name in it. Everything made or reached there
// goes through the folder's descriptor.
struct ChannelPlace {
    ConfinedFolder folder;
    std::string name;
    // "<runtime dir>/<name>", for messages.
    std::string Path() const { return folder.PathOf(name); }
};

// The place of channel `name` in the runtime folder (OpenRuntimeFolder).
// Nothing, with `error`, when the runtime folder is refused or the name is not
// a plain file name that fits a socket address.
std::optional<ChannelPlace> LocalChannelPlace(const std::string& name, std::string* error);

// The socket address of `name` in `folder`: "/proc/self/fd/<folder's
// descriptor>/<name>", which the kernel resolves through the open folder
// itself, so that no link swapped on the folder's path can move a bind or a
// connect elsewhere. False with `error` when it does not fit an address.
bool SocketAddressIn(const ConfinedFolder& folder, const std::string& name, sockaddr_un& address, std::string* error);

// Connects `socket` to the socket `name` of `folder` without following a link
// at the name: the socket file itself is opened (O_PATH, no follow) and
// reached through its own descriptor. As connect(): -1 with errno, ENOENT when
// nothing is there and ECONNREFUSED when what is there is no socket.
int ConnectInFolder(int socket, const ConfinedFolder& folder, const std::string& name);

std::unique_ptr<LocalChannelListener> ListenLocalSocket(ChannelPlace place, const LocalSocketOptions& options,
                                                        std::string* error);
std::unique_ptr<LocalChannel> ConnectLocalSocket(const ChannelPlace& place, const LocalSocketOptions& options,
                                                 std::string* error);
LocalChannelPair MakeLocalSocketPair(std::chrono::milliseconds sendTimeout);

// Whether the peer of connected socket `fd` runs as `allowedUid`; false with
// `error` when it does not or its credentials cannot be read.
bool PeerIsAllowed(int fd, uid_t allowedUid, std::string* error);

}  // namespace platform
