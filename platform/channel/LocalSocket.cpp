/*
 * Names, reaches and checks the local packet sockets that channels run on. A name is validated and
 * bound to the runtime folder as a ChannelPlace. Socket addresses are built as /proc/self/fd
 * paths, so the kernel resolves them through open descriptors rather than through the folder's
 * path. ConnectLocalSocket creates a socket, connects it with ConnectInFolder, checks the peer's
 * user with PeerIsAllowed, and only then hands the socket to SocketChannel. Listening is passed on
 * to SocketListener, and MakeLocalSocketPair wraps both ends of an unnamed pair.
 */
#include "platform/channel/LocalSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/channel/SocketChannel.h"
#include "platform/channel/SocketListener.h"
#include "platform/files/RuntimeDir.h"

namespace platform {
LocalSocketOptions DefaultLocalSocketOptions() {
    LocalSocketOptions options;
    // The effective user, so a peer must run as the same user this process acts as. The send
    // time-out keeps the struct's default.
    options.allowedUid = geteuid();
    return options;
}

std::optional<ChannelPlace> LocalChannelPlace(const std::string& name, std::string* error) {
    // Only a plain file name passes: empty, ".", "..", any '/' and any NUL byte are refused. The
    // search set is built with an explicit length of 2 so the NUL byte is part of it; read as a C
    // string it would stop before the NUL.
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        if (error) *error = "invalid channel name \"" + name + "\"";
        return std::nullopt;
    }
    std::optional<ConfinedFolder> folder = OpenRuntimeFolder(error);
    if (!folder) return std::nullopt;
    // The address is built only to check that the name fits, and is discarded here.
    sockaddr_un address{};
    if (!SocketAddressIn(*folder, name, address, error)) return std::nullopt;
    return ChannelPlace{std::move(*folder), name};
}

bool SocketAddressIn(const ConfinedFolder& folder, const std::string& name, sockaddr_un& address, std::string* error) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(folder.Fd()) + "/" + name;
    // With the folder on descriptor 3, the prefix "/proc/self/fd/3/" takes 16 bytes. With Linux's
    // 108-byte sun_path, that leaves a name of at most 91 bytes, since the >= test keeps one byte
    // for the terminating NUL. An empty name would address the folder itself.
    if (name.empty() || path.size() >= sizeof address.sun_path) {
        if (error) *error = "channel name does not fit a socket address: " + folder.PathOf(name);
        return false;
    }
    // Copies the terminating NUL as well.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int ConnectInFolder(int socket, const ConfinedFolder& folder, const std::string& name) {
    // With O_PATH and O_NOFOLLOW, a symbolic link at the name is opened as the link itself, which
    // the S_ISSOCK test below then refuses. A missing name leaves openat's ENOENT in errno for the
    // caller.
    const UniqueFd node(::openat(folder.Fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!node.Valid() || ::fstat(node.Get(), &info) != 0) return -1;
    if (!S_ISSOCK(info.st_mode)) {
        errno = ECONNREFUSED;
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Connecting through the node's own descriptor reaches exactly the file checked above, even if
    // the name is replaced in between.
    const std::string path = "/proc/self/fd/" + std::to_string(node.Get());
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int result;
    // A connect interrupted by a signal is retried. The send time-out set by the caller bounds
    // each attempt.
    do {
        result = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    return result;
}

bool PeerIsAllowed(int fd, uid_t allowedUid, std::string* error) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // A short answer is treated as a failure, so a partly filled ucred is never compared.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        if (error) *error = std::string("cannot read the peer's credentials: ") + std::strerror(errno);
        return false;
    }
    if (peer.uid != allowedUid) {
        if (error) *error = "the peer runs as another user (uid " + std::to_string(peer.uid) + ")";
        return false;
    }
    return true;
}

std::unique_ptr<LocalChannelListener> ListenLocalSocket(ChannelPlace place, const LocalSocketOptions& options,
                                                        std::string* error) {
    return SocketListener::Create(std::move(place), options, error);
}

std::unique_ptr<LocalChannel> ConnectLocalSocket(const ChannelPlace& place, const LocalSocketOptions& options,
                                                 std::string* error) {
    // Computed up front only for the error messages below.
    const std::string path = place.Path();

    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    // The send time-out also bounds a connect to a server whose backlog is full.
    if (!socket.Valid() || !SetSendTimeout(socket.Get(), options.sendTimeout)) {
        if (error) *error = std::string("cannot create a socket: ") + std::strerror(errno);
        return nullptr;
    }
    if (ConnectInFolder(socket.Get(), place.folder, place.name) != 0) {
        if (error) {
            // errno comes from openat, fstat or connect. ENOENT means nothing is at the name;
            // ECONNREFUSED means either a non-socket is there or no one listens.
            if (errno == ENOENT) {
                *error = "no channel at " + path + " (its server is not running)";
            } else if (errno == ECONNREFUSED) {
                *error = "no server listens on " + path;
            } else {
                *error = "cannot connect to " + path + ": " + std::strerror(errno);
            }
        }
        return nullptr;
    }
    // A local buffer, so onRefused hears the reason even when the caller passes no error pointer.
    std::string peerError;
    if (!PeerIsAllowed(socket.Get(), options.allowedUid, &peerError)) {
        const std::string reason = "refused " + path + ": " + peerError;
        if (options.onRefused) options.onRefused(reason);
        if (error) *error = reason;
        return nullptr;
    }
    return SocketChannel::Create(std::move(socket), options.sendTimeout, error);
}

LocalChannelPair MakeLocalSocketPair(std::chrono::milliseconds sendTimeout) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        // An empty pair reports the failure; no error text is produced.
        return {};
    }
    UniqueFd first(fds[0]);
    UniqueFd second(fds[1]);
    LocalChannelPair pair;
    pair.first = SocketChannel::Create(std::move(first), sendTimeout, nullptr);
    pair.second = SocketChannel::Create(std::move(second), sendTimeout, nullptr);
    // If either end cannot be made into a channel, the whole pair is dropped, including an end
    // that succeeded.
    if (!pair.first || !pair.second) {
        return {};
    }
    return pair;
}

}  // namespace platform
