#pragma once

#include <linux/netlink.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/files/UniqueFd.h"

namespace platform {

// A netlink socket of `protocol` (NETLINK_ROUTE, NETLINK_SOCK_DIAG) whose
// answers are waited for at most a second; subscribed to the multicast
// `groups` when there are any, and then non-blocking. Invalid when it cannot
// be made.
UniqueFd NetlinkSocket(int protocol, std::uint32_t groups = 0);

// How a dump ended.
enum class DumpEnd {
    Done,
    Interrupted,  // the tables changed while they were dumped: what came may be incomplete
    Refused,      // the kernel answered with an error; the socket is fine
    Broken,       // the socket failed or an answer made no sense: answers may be left on it
};

// Sends `request` (a dump request whose header carries `sequence`) on `fd`
// and hands every answer of that sequence, other than its end and its errors,
// to `visit` in order, reading into `buffer` (which must hold a whole answer
// the kernel sends at once, 32 KiB does); `visit` returns false for an answer
// that makes no sense, which ends the dump as Broken.
DumpEnd NetlinkDump(int fd, std::span<const char> request, std::uint32_t sequence, std::vector<char>& buffer,
                    const std::function<bool(const nlmsghdr&)>& visit);

}  // namespace platform
