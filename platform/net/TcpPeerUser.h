#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace platform {

// The user that owns the far end of connected TCP socket `fd` when that end is
// a socket of this machine, as the kernel's tables of TCP sockets
// (/proc/net/tcp and /proc/net/tcp6) tell it; nothing when it is not listed.
std::optional<uid_t> LocalTcpPeerUser(int fd);

// The owner in one such table of the socket whose local end is `local` and
// whose remote end is `remote` (IPv4 or IPv6; an IPv4 pair is also found in
// its IPv4-mapped IPv6 form).
std::optional<uid_t> FindTcpSocketOwner(std::string_view table, const sockaddr_storage& local,
                                        const sockaddr_storage& remote);

}  // namespace platform
