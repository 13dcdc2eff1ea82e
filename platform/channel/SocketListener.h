#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/channel/LocalSocket.h"
#include "platform/files/UniqueFd.h"

namespace platform {

// A bound, listening AF_UNIX SOCK_SEQPACKET socket. Hands out only peers of the
// allowed user, and removes its socket file when it goes away, unless another
// server has replaced it by then.
class SocketListener final : public LocalChannelListener {
public:
    // Binds the name of `place` through its folder's descriptor, replacing a
    // socket file that no server answers on any more; the socket is made 0600
    // without following a link at its name. Null with `error` when the name is
    // held by a live server or by something that is not a socket, or on any
    // system error.
    static std::unique_ptr<SocketListener> Create(ChannelPlace place, const LocalSocketOptions& options,
                                                  std::string* error);
    // Only Create() can name the tag, so every object went through its checks.
    struct CreateTag {
    private:
        friend class SocketListener;
        CreateTag() = default;
    };
    SocketListener(CreateTag, UniqueFd socket, UniqueFd stop, ChannelPlace place, const LocalSocketOptions& options,
                   dev_t device, ino_t inode);
    ~SocketListener() override;

    std::unique_ptr<LocalChannel> Accept(int timeoutMs = -1) override;
    void Interrupt() override;

private:
    UniqueFd socket_;
    UniqueFd stop_;  // eventfd, readable once Interrupt() was called
    ChannelPlace place_;
    std::string path_;  // for messages
    LocalSocketOptions options_;
    dev_t device_;
    ino_t inode_;
};

}  // namespace platform
