/*
 * Opens netlink sockets and runs one dump request to its end. NetlinkSocket binds a socket with a
 * one-second receive timeout, so a kernel that stops answering ends the dump as Broken instead of
 * blocking it forever. NetlinkDump sends the request to the kernel and reads datagrams into the
 * caller's buffer, handing each message of its sequence to visit until the closing NLMSG_DONE or
 * an error. Interruption is noted on any message and reported only at that end.
 */
#include "platform/net/Netlink.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace platform {
namespace {

constexpr int kAnswerWaitMs = 1000;

}  // namespace

UniqueFd NetlinkSocket(int protocol, std::uint32_t groups) {
    // A socket with multicast groups is made non-blocking; one without stays blocking and relies
    // on the timeout.
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | (groups != 0 ? SOCK_NONBLOCK : 0), protocol));
    if (!fd.Valid()) return fd;
    // 1000 ms becomes {1 s, 0 us}.
    const timeval wait{kAnswerWaitMs / 1000, (kAnswerWaitMs % 1000) * 1000};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    // nl_pid stays 0, so the kernel picks the port id; a socket that cannot be bound is closed and
    // handed back invalid.
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) fd.Reset();
    return fd;
}

DumpEnd NetlinkDump(int fd, std::span<const char> request, std::uint32_t sequence, std::vector<char>& buffer,
                    const std::function<bool(const nlmsghdr&)>& visit) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        return DumpEnd::Broken;
    }
    bool interrupted = false;
    for (;;) {
        iovec chunk{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_iov = &chunk;
        message.msg_iovlen = 1;
        const ssize_t received = ::recvmsg(fd, &message, 0);
        // A signal came while it waited: the rest of the dump is still to come on this socket.
        if (received < 0 && errno == EINTR) continue;
        // MSG_TRUNC means the datagram was longer than the buffer and its tail is lost, so nothing
        // in it can be trusted to parse.
        if (received <= 0 || (message.msg_flags & MSG_TRUNC) != 0) return DumpEnd::Broken;
        auto left = static_cast<unsigned>(received);
        for (auto* answer = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(answer, left);
             answer = NLMSG_NEXT(answer, left)) {
            // Messages of another sequence, such as leftovers of an earlier dump, are skipped.
            if (answer->nlmsg_seq != sequence) continue;
            if ((answer->nlmsg_flags & NLM_F_DUMP_INTR) != 0) interrupted = true;
            if (answer->nlmsg_type == NLMSG_DONE) {
                // The end of a dump carries its error, if any.
                if (answer->nlmsg_len >= NLMSG_LENGTH(sizeof(int)) &&
                    *static_cast<const int*>(NLMSG_DATA(answer)) < 0) {
                    return DumpEnd::Refused;
                }
                return interrupted ? DumpEnd::Interrupted : DumpEnd::Done;
            }
            if (answer->nlmsg_type == NLMSG_ERROR) return DumpEnd::Refused;
            if (!visit(*answer)) return DumpEnd::Broken;
        }
    }
}

}  // namespace platform
