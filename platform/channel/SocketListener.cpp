#include "platform/channel/SocketListener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "platform/channel/Deadline.h"
#include "platform/channel/SocketChannel.h"
#include "platform/files/OwnFolder.h"

namespace platform {
namespace {

bool Fail(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
}

// Clears the way for binding the name of `place`: a socket file that no
// server answers is removed; a live server or a file of another kind keeps the name.
bool ClearStaleSocket(const ChannelPlace& place, std::string* error) {
    const std::string path = place.Path();
    struct stat info {};
    if (!place.folder.StatOf(place.name, info)) {
        return errno == ENOENT || Fail(error, "cannot inspect " + path);
    }
    if (!S_ISSOCK(info.st_mode)) {
        if (error) *error = path + " exists and is not a channel socket";
        return false;
    }
    UniqueFd probe(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe.Valid()) {
        return Fail(error, "cannot create a socket");
    }
    if (ConnectInFolder(probe.Get(), place.folder, place.name) == 0 || errno == EAGAIN) {
        if (error) *error = "channel " + path + " is already served by another process";
        return false;
    }
    if (errno != ECONNREFUSED) {
        return Fail(error, "cannot probe " + path);
    }
    if (!place.folder.Remove(place.name)) {
        return Fail(error, "cannot remove the stale socket " + path);
    }
    return true;
}

// Makes the socket at the name of `place` the user's alone. Where the kernel
// cannot change a mode without following a link (EOPNOTSUPP), a socket in a
// folder of the user's that no one else may enter is the user's alone already.
bool ProtectSocket(const ChannelPlace& place) {
    if (::fchmodat(place.folder.Fd(), place.name.c_str(), 0600, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno != EOPNOTSUPP) return false;
    struct stat folder {};
    if (::fstat(place.folder.Fd(), &folder) != 0) return false;
    errno = EOPNOTSUPP;
    return RefusalOf(folder, kClosedFolder) == ConfinedFolder::Refusal::NoRefusal;
}

}  // namespace

std::unique_ptr<SocketListener> SocketListener::Create(ChannelPlace place, const LocalSocketOptions& options,
                                                       std::string* error) {
    sockaddr_un address{};
    if (!SocketAddressIn(place.folder, place.name, address, error) || !ClearStaleSocket(place, error)) {
        return nullptr;
    }
    const std::string path = place.Path();
    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.Valid()) {
        Fail(error, "cannot create a socket");
        return nullptr;
    }
    if (bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        Fail(error, "cannot bind " + path);
        return nullptr;
    }
    const auto undo = [&](const std::string& what) {
        Fail(error, what + " " + path);
        place.folder.Remove(place.name);
        return nullptr;
    };
    // A link put at the name since the bind is refused, never followed.
    struct stat info {};
    if (!ProtectSocket(place) || !place.folder.StatOf(place.name, info) || !S_ISSOCK(info.st_mode)) {
        return undo("cannot protect");
    }
    if (listen(socket.Get(), SOMAXCONN) != 0) {
        return undo("cannot listen on");
    }
    UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop.Valid()) {
        return undo("cannot create the stop event for");
    }
    return std::make_unique<SocketListener>(CreateTag(), std::move(socket), std::move(stop), std::move(place), options,
                                            info.st_dev, info.st_ino);
}

SocketListener::SocketListener(CreateTag, UniqueFd socket, UniqueFd stop, ChannelPlace place,
                               const LocalSocketOptions& options, dev_t device, ino_t inode)
    : socket_(std::move(socket)),
      stop_(std::move(stop)),
      place_(std::move(place)),
      path_(place_.Path()),
      options_(options),
      device_(device),
      inode_(inode) {}

SocketListener::~SocketListener() {
    struct stat info {};
    if (place_.folder.StatOf(place_.name, info) && info.st_dev == device_ && info.st_ino == inode_) {
        place_.folder.Remove(place_.name);
    }
}

std::unique_ptr<LocalChannel> SocketListener::Accept(int timeoutMs) {
    const Deadline deadline(timeoutMs);
    for (;;) {
        pollfd fds[2] = {{stop_.Get(), POLLIN, 0}, {socket_.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, deadline.RemainingMs());
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (fds[0].revents & POLLIN)) {
            return nullptr;
        }
        UniqueFd peer(accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer.Valid()) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return nullptr;
        }
        // A refused peer is dropped and the wait goes on for the one expected.
        std::string reason;
        if (!PeerIsAllowed(peer.Get(), options_.allowedUid, &reason)) {
            if (options_.onRefused) options_.onRefused("refused a client of " + path_ + ": " + reason);
            continue;
        }
        if (auto channel = SocketChannel::Create(std::move(peer), options_.sendTimeout, nullptr)) {
            return channel;
        }
    }
}

void SocketListener::Interrupt() {
    eventfd_write(stop_.Get(), 1);
}

}  // namespace platform
